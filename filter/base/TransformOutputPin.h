// The output pin of a CTransformFilter. It answers IMediaSeeking and IMediaPosition
// through the platform's seeking pass-through, which forwards them upstream through the
// filter's input pin.
#pragma once

#include "filter/base/BaseOutputPin.h"

namespace kyn {

class CTransformFilter;

class CTransformOutputPin : public CBaseOutputPin {
  public:
    // The pin's lock is the filter's m_csFilter.
    CTransformOutputPin(CTransformFilter* pFilter, HRESULT* phr, LPCWSTR pName);
    // Releases the pass-through.
    ~CTransformOutputPin() override;

    // IMediaSeeking and IMediaPosition (creating the pass-through on the first request),
    // then the base pin's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The filter's CheckTransform against the input's type; refused without an input.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // The filter's GetMediaType while the input is connected, none otherwise.
    HRESULT GetMediaType(int nPosition, CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    // E_UNEXPECTED while the input is unconnected.
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    // The filter's CompleteConnect, then the allocator negotiation.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) override;

    // IQualityControl: the filter's AlterQuality; S_FALSE passes the message upstream.
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

  protected:
    // Output types exist only while the filter's input is connected.
    bool IsInputConnected() const;

    CTransformFilter* m_pTransformFilter; // the owner, as its own class

  private:
    // Creates the pass-through aggregated by this pin and binds it to the input pin.
    HRESULT CreatePassThru();

    CCritSec m_csPosition; // guards the creation of m_pPosition
    IUnknown* m_pPosition; // inner unknown of the seeking pass-through, owned
};

} // namespace kyn
