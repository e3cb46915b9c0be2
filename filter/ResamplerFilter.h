// The resampler filter: converts every input sample to the output pin's rate, channel
// count and sample format, with the settings a host chooses through
// IKynResamplerSettings and saves with the graph through IPersistStream.
#pragma once

#include "filter/PlanInfo.h"
#include "filter/SavedState.h"
#include "filter/base/TransformFilter.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TransformPipeline.h"

#include <KynRsm.h>

namespace kyn {

class CKynResamplerOutputPin;

class CKynResamplerFilter : public CTransformFilter,
                            public IKynResamplerSettings,
                            public IPersistStream,
                            public ISpecifyPropertyPages,
                            public IKynResamplerPlan {
  public:
    // The class factory's creation function: null when the object cannot be allocated;
    // otherwise the object, also when construction stored a failure in *phr (the factory
    // then deletes it).
    static CUnknown* CreateInstance(IUnknown* pOuter, HRESULT* phr);

    // Creates the output pin, then the input pin; E_OUTOFMEMORY in *phr when a pin
    // cannot be allocated (the pins already created are kept for the destructor).
    CKynResamplerFilter(IUnknown* pOuter, HRESULT* phr);
    ~CKynResamplerFilter() override;

    KYN_DECLARE_IUNKNOWN
    // The base filter's interfaces, IKynResamplerSettings, IPersistStream,
    // ISpecifyPropertyPages and the page's IKynResamplerPlan.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist, through IBaseFilter and IPersistStream alike.
    STDMETHODIMP GetClassID(CLSID* pClsid) override;

    // IKynResamplerSettings, under the filter lock. Setting the value a setting already
    // has is no change and succeeds in any state.
    STDMETHODIMP GetQuality(DWORD* pdwQuality) override;
    STDMETHODIMP SetQuality(DWORD dwQuality) override;
    STDMETHODIMP GetChannelMix(DWORD* pdwMix) override;
    STDMETHODIMP SetChannelMix(DWORD dwMix) override;
    STDMETHODIMP GetDither(DWORD* pdwDither) override;
    STDMETHODIMP SetDither(DWORD dwDither) override;

    // IPersistStream: the settings and the output pin's chosen type. Dirty after a change of
    // either, clean after Load or a Save told to clear it. Load takes a whole valid stream or
    // nothing, and changes the settings or the choice only while stopped, as the setters do;
    // a stream without a choice (any version 1 stream) clears it.
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* pStream) override;
    STDMETHODIMP Save(IStream* pStream, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // ISpecifyPropertyPages: the filter's one page, CLSID_KynResamplerPropertyPage.
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // IKynResamplerPlan, under the filter lock.
    STDMETHODIMP GetPlan(CConversionPlan* pPlan) override;

    // CTransformFilter
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* pmtIn) override;
    // The input's own check; the output type is judged by the output pin alone.
    HRESULT CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut) override;
    // Requests 2 to 16 buffers, as many as the input side's allocator has, each large
    // enough for everything one input buffer can turn into under any setting (a setting
    // may change after the connection, before streaming starts), aligned to the largest power of
    // two dividing the output frame (the platform's allocator takes no other alignment).
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT GetMediaType(int nPosition, CMediaType* pmt) override;
    // Every run starts from fresh converter state.
    HRESULT StartStreaming() override;
    // Delivers what the converter still holds (the clean quality's tail, see DeliverTail),
    // then passes the end of stream on; a tail lost to a failure is reported as a streaming
    // error (EC_ERRORABORT with the reason) and the end of stream still goes on.
    HRESULT EndOfStream() override;
    // A flush discards what the stream held: the clean quality's tail from before it never
    // comes out after it, nor do the times it would have followed.
    HRESULT EndFlush() override;
    // Captures the connected format of each side; the output side also configures both
    // converters.
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) override;
    // A new input type within the stream: what the old configuration still holds is
    // delivered first, as at an end of stream (a failure to deliver it aborts the stream);
    // then the stream parameters and fresh converters from this sample on, as at a start,
    // with the output type and the settings unchanged; it stays the input's type until the
    // next (the pin keeps the one it connected with).
    // E_OUTOFMEMORY, which aborts the stream, when a converter cannot be configured. The
    // output buffers stay as sized for the connected type: a sample whose conversion does
    // not fit one is refused by Transform (VFW_E_BUFFER_OVERFLOW).
    HRESULT FollowInputType(IMediaSample* pSample, const CMediaType* pmt) override;

    // The settings the stream runs with: those of the last output connection or start.
    const CSettings& StreamSettings() const { return m_Pipeline.GetSettings(); }

    // The output pin's choice changed: the saved state is dirty. Takes the filter lock.
    void MarkDirty();

  private:
    CKynResamplerOutputPin* OutputPin() const;

    // Both converters for the recorded rates; E_OUTOFMEMORY when a converter's stages
    // cannot be allocated (it would pass the audio through at the wrong rate).
    HRESULT ConfigureConverters();
    // The tail, under the streaming lock: drained, then delivered in as many samples as
    // the output buffers need, its times running on from where the last sample's output
    // ends (none when that had none). S_OK also when there is none or it is dropped because
    // the stream is stopping or flushing (the allocator decommitted, the input flushing,
    // downstream stopped or wanting no more); any other failure is returned, the tail lost.
    HRESULT DeliverTail();
    // m_pTail holds at least nBytes; false when memory is short.
    bool ReserveTail(uint32_t nBytes);
    // One piece of the drained tail, its nFrames frames from frame nFirst on, into pOut.
    HRESULT FillTailSample(IMediaSample* pOut, uint32_t nFirst, uint32_t nFrames);

    // One setting's value into *pdwValue, or its change to dwValue (see SetQuality).
    template <typename E> HRESULT GetSetting(E CSettings::*pSetting, DWORD* pdwValue);
    template <typename E> HRESULT ChangeSetting(E CSettings::*pSetting, DWORD dwValue);

    CStreamParams m_Params;        // the connected formats and what derives from them
    CTransformPipeline m_Pipeline; // work buffers and the two rate converters
    CSettings m_Settings;          // under m_csFilter, saved with a graph with the pin's choice
    bool m_bDirty;                 // either changed since the last Load or clearing Save
    REFERENCE_TIME m_tLastStop;    // where the last sample's output ends, if m_bLastStopKnown
    bool m_bLastStopKnown;         // the last sample had times (a start at least)
    uint8_t* m_pTail;              // owned: the drained tail, handed out in pieces
    uint32_t m_nTailLen;           // capacity of m_pTail in bytes
};

} // namespace kyn
