// The input pin of a CTransformFilter: the type checks and the streaming path go to the
// filter.
#pragma once

#include "filter/base/BaseInputPin.h"

namespace kyn {

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
  public:
    // The pin's lock is the filter's m_csFilter.
    CTransformInputPin(CTransformFilter* pFilter, HRESULT* phr, LPCWSTR pName);

    // The filter's CheckInputType, then CheckTransform against the output's type when
    // the output is connected.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;

    // Under the filter's m_csReceive: refused while the output is unconnected or the pin
    // may not stream, else the filter's Receive or EndOfStream. A type change that the
    // filter's CheckInputType accepts goes to its FollowInputType first; one it refuses,
    // or one FollowInputType fails, aborts the stream (EC_ERRORABORT with the reason,
    // VFW_E_INVALIDMEDIATYPE for a refused type).
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    // Under m_csFilter, passed downstream through the filter.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  protected:
    CTransformFilter* m_pTransformFilter; // the owner, as its own class

  private:
    // Refuses this sample and the rest until a flush or a stop, and tells the graph why.
    HRESULT AbortStream(HRESULT hrReason);
};

} // namespace kyn
