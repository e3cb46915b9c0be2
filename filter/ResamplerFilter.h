// The resampler filter: converts every input sample to the output pin's rate, channel
// count and sample format. Its settings are the two negotiated media types alone.
#pragma once

#include "filter/base/TransformFilter.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TransformPipeline.h"

#include <KynRsm.h>

namespace kyn {

class CKynResamplerFilter : public CTransformFilter {
  public:
    // The class factory's creation function: null when the object cannot be allocated;
    // otherwise the object, also when construction stored a failure in *phr (the factory
    // then deletes it).
    static CUnknown* CreateInstance(IUnknown* pOuter, HRESULT* phr);

    // Creates the output pin, then the input pin; E_OUTOFMEMORY in *phr when a pin
    // cannot be allocated (the pins already created are kept for the destructor).
    CKynResamplerFilter(IUnknown* pOuter, HRESULT* phr);

    // CTransformFilter
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* pmtIn) override;
    // The input's own check; the output type is judged by the output pin alone.
    HRESULT CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut) override;
    // Requests 2 to 16 buffers, as many as the input side's allocator has, each large
    // enough for everything one input buffer can turn into, aligned to the largest power of two
    // dividing the output frame (the platform's allocator takes no other alignment).
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT GetMediaType(int nPosition, CMediaType* pmt) override;
    // Every run starts from fresh converter state.
    HRESULT StartStreaming() override;
    // Delivers what the converter still holds (the clean quality's tail) as one last
    // sample, then passes the end of stream on; a tail that cannot be delivered is dropped.
    HRESULT EndOfStream() override;
    // Captures the connected format of each side; the output side also configures both
    // converters.
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) override;

  private:
    // Both converters for the recorded rates; E_OUTOFMEMORY when a converter's stages
    // cannot be allocated (it would pass the audio through at the wrong rate).
    HRESULT ConfigureConverters();
    // The tail as one sample, under the streaming lock.
    HRESULT DeliverTail();

    CStreamParams      m_Params;    // the connected formats and what derives from them
    CTransformPipeline m_Pipeline;  // work buffers and the two rate converters
    REFERENCE_TIME     m_tLastStop; // stop time of the last sample delivered, where it had one
};

} // namespace kyn
