// An output pin that delivers samples to a downstream IMemInputPin from an allocator it
// negotiates at connection time.
#pragma once

#include "filter/base/BasePin.h"

namespace kyn {

class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Sizes the buffers of pAllocator: called during connection with the downstream
    // pin's requirements in pRequest (alignment at least 1); call SetProperties and
    // check what was granted.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) = 0;
    // Downstream's allocator, else a new default one; DecideBufferSize, then
    // NotifyAllocator. On failure nothing is kept.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAllocator);

    // A buffer from the negotiated allocator (IMemAllocator::GetBuffer's arguments).
    HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart,
                              REFERENCE_TIME* pStop, DWORD dwFlags);
    // Hands a sample, or a stream event, to the downstream pin; VFW_E_NOT_CONNECTED
    // without one.
    HRESULT Deliver(IMediaSample* pSample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // The downstream pin must have IMemInputPin.
    HRESULT CheckConnect(IPin* pPin) override;
    // Negotiates the allocator (DecideAllocator).
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Releases the allocator and the downstream IMemInputPin.
    HRESULT BreakConnect() override;
    // Commit and decommit the allocator with the filter's state.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Stream events flow downstream: an output pin receives none (E_UNEXPECTED).
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    IMemAllocator* Allocator() const { return m_pAllocator; }

  protected:
    IMemAllocator* m_pAllocator; // negotiated allocator, referenced while connected
    IMemInputPin* m_pInputPin;   // downstream's IMemInputPin, referenced while connected

  private:
    // DecideBufferSize and NotifyAllocator on one allocator; releases it on failure.
    HRESULT OfferAllocator(IMemInputPin* pPin, IMemAllocator* pAllocator,
                           const ALLOCATOR_PROPERTIES& request);
};

} // namespace kyn
