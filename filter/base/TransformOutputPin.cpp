/*
 * Ties the downstream side of the filter to its owner: type, connection and buffer questions go to
 * the filter, and the base pin does the rest. The input has to be connected first, because output
 * types are checked against the input's current type. The connection hooks run before the base
 * pin's own step, while SetMediaType runs after it. Seeking requests and unhandled quality
 * messages travel the other way, towards the input pin.
 */
#include "filter/base/TransformOutputPin.h"

#include "filter/base/TransformFilter.h"
#include "filter/base/TransformInputPin.h"

namespace kyn {

CTransformOutputPin::CTransformOutputPin(CTransformFilter* pFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pFilter, &pFilter->m_csFilter, phr, pName), m_pTransformFilter(pFilter),
      m_pPosition(nullptr) {}

CTransformOutputPin::~CTransformOutputPin() {
    // Still null if seeking was never requested. This is the inner unknown, so the release drops
    // the pass-through's own count and not this pin's.
    if (m_pPosition)
        m_pPosition->Release();
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IMediaPosition)) {
        // Not the filter lock: a downstream renderer asks for our seeking interface on the
        // streaming thread inside EndOfStream, while a Stop on the host's thread holds
        // m_csFilter and waits for that thread to leave m_csReceive.
        CAutoLock lock(&m_csPosition);
        // Tested under the lock, so two threads asking at once share one object. A failed creation
        // leaves the pointer null, and the next request tries again.
        if (!m_pPosition) {
            const HRESULT hr = CreatePassThru();
            if (FAILED(hr)) {
                *ppv = nullptr;
                return hr;
            }
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CreatePassThru() {
    IPin* pInput = m_pTransformFilter->m_pInput;
    if (!pInput)
        return E_UNEXPECTED;
    IUnknown* pInner = nullptr;
    // COM aggregation requires asking for IID_IUnknown here; that pointer alone controls the inner
    // object's lifetime.
    HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, GetOwner(), CLSCTX_INPROC_SERVER,
                                  IID_IUnknown, reinterpret_cast<void**>(&pInner));
    if (FAILED(hr))
        return hr;
    // Bound at once: the platform's pass-through fails badly when asked anything unbound.
    // The interface obtained from the aggregated object counts on us; releasing it right
    // away keeps the balance.
    ISeekingPassThru* pPassThru = nullptr;
    hr = pInner->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(&pPassThru));
    if (SUCCEEDED(hr)) {
        hr = pPassThru->Init(FALSE, pInput);
        pPassThru->Release();
    }
    // Reached when either the query or Init failed; m_pPosition is set only after both succeed, so
    // an unbound object is never handed out.
    if (FAILED(hr)) {
        pInner->Release();
        return hr;
    }
    m_pPosition = pInner;
    return S_OK;
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmt) {
    CTransformInputPin* pInput = m_pTransformFilter->m_pInput;
    if (!pInput || !pInput->IsConnected())
        return E_UNEXPECTED;
    return m_pTransformFilter->CheckTransform(&pInput->CurrentMediaType(), pmt);
}

bool CTransformOutputPin::IsInputConnected() const {
    const CTransformInputPin* pInput = m_pTransformFilter->m_pInput;
    return pInput && pInput->IsConnected();
}

HRESULT CTransformOutputPin::GetMediaType(int nPosition, CMediaType* pmt) {
    // A success code, so an enumeration sees an empty list and not an error.
    if (!IsInputConnected())
        return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(nPosition, pmt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    const HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    if (!IsInputConnected())
        return E_UNEXPECTED;
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    // The hook's result is dropped so that the base pin undoes its side even if the filter reports
    // a failure.
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAllocator,
                                              ALLOCATOR_PROPERTIES* pRequest) {
    return m_pTransformFilter->DecideBufferSize(pAllocator, pRequest);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter* /*pSelf*/, Quality q) {
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // Only S_FALSE continues upstream; S_OK or an error ends the message here and goes back to the
    // sender.
    if (hr != S_FALSE)
        return hr;
    return m_pTransformFilter->m_pInput->PassNotify(q);
}

} // namespace kyn
