// A filter with one input and one output pin that turns every input sample into one
// output sample. A derived filter supplies the type checks, the output types, the output
// buffer size and Transform; it creates both pins in its constructor (GetPin creates
// none), for example:
//     m_pOutput = new (std::nothrow) CTransformOutputPin(this, phr, L"Out");
//     m_pInput = new (std::nothrow) CTransformInputPin(this, phr, L"In");
// Locks: m_csFilter (state, connections, both pins) is always taken before m_csReceive
// (the streaming path), never the other way round.
#pragma once

#include "filter/base/BaseFilter.h"
#include "filter/base/MediaType.h"

namespace kyn {

class CTransformInputPin;
class CTransformOutputPin;

class CTransformFilter : public CBaseFilter {
  public:
    CTransformFilter(IUnknown* pOuter, REFCLSID clsid);
    // Deletes the input pin, then the output pin.
    ~CTransformFilter() override;

    // Pin 0 is the input, pin 1 the output.
    int GetPinCount() override;
    CBasePin* GetPin(int nIndex) override;

    // Stop decommits both allocators before it waits for the streaming path, then calls
    // StopStreaming.
    STDMETHODIMP Stop() override;
    // From stopped with both pins connected: StartStreaming, then the output allocator is
    // committed; on failure the filter stays stopped.
    STDMETHODIMP Pause() override;

    // What a derived filter supplies. Checks accept with S_OK only.
    // Fills pOut (whose times and flags are already those of pIn, its actual length
    // untouched) from pIn: S_OK delivers pOut, S_FALSE drops it, an error is returned
    // upstream.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) = 0;
    virtual HRESULT CheckInputType(const CMediaType* pmtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut) = 0;
    // Sizes the output allocator (see CBaseOutputPin::DecideBufferSize).
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) = 0;
    // Output type at nPosition while the input is connected; VFW_S_NO_MORE_ITEMS past
    // the end.
    virtual HRESULT GetMediaType(int nPosition, CMediaType* pmt) = 0;

    // Hooks with a default. StartStreaming and StopStreaming run under m_csFilter and
    // m_csReceive; the connection hooks under m_csFilter.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    // A quality message from downstream; S_FALSE passes it upstream.
    virtual HRESULT AlterQuality(const Quality& q);
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* pmt);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    // Called before the pin completes its own side; a failure fails the connection.
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin);

    // A type carried by pSample that CheckInputType accepted, under m_csReceive before
    // pSample goes to Receive; a failure aborts the stream. The default keeps converting
    // as the connected type says.
    virtual HRESULT FollowInputType(IMediaSample* pSample, const CMediaType* pmt);

    // The streaming path, called by the input pin under m_csReceive once the sample has
    // passed the pin's checks.
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    // Called by the input pin under m_csFilter; passed downstream.
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  protected:
    // An output sample from the output allocator carrying pIn's times, media times and
    // flags; the caller releases it.
    HRESULT InitializeOutputSample(IMediaSample* pIn, IMediaSample** ppOut);

    CCritSec m_csFilter;            // state lock of the filter and both pins
    CCritSec m_csReceive;           // streaming lock, taken after m_csFilter
    CTransformInputPin* m_pInput;   // owned; created by the derived filter
    CTransformOutputPin* m_pOutput; // owned; created by the derived filter

  private:
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    bool m_bQualityChanged; // EC_QUALITY_CHANGE raised since streaming started
};

} // namespace kyn
