/*
 * Accepts samples from an upstream pin and decides whether each may enter the filter. During
 * connection upstream asks for an allocator and reports its choice, and the pin holds one
 * reference to the current one. While streaming, Receive defers to CheckStreaming, which takes no
 * lock, so the flush and error flags it reads are atomic.
 */
#include "filter/base/BaseInputPin.h"

namespace kyn {

CBaseInputPin::CBaseInputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pFilter, pLock, phr, pName, PINDIR_INPUT), m_pAllocator(nullptr), m_bReadOnly(FALSE),
      m_bFlushing(false), m_bRunTimeError(false) {}

CBaseInputPin::~CBaseInputPin() {
    // GetAllocator can create an allocator on a pin that is not connected, so BreakConnect may not
    // have released it.
    if (m_pAllocator)
        m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMemInputPin))
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *ppAllocator = nullptr;
    if (!m_pAllocator) {
        const HRESULT hr =
            CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
        if (FAILED(hr)) {
            m_pAllocator = nullptr;
            return hr;
        }
    }
    *ppAllocator = m_pAllocator;
    // The reference from creation stays with the pin; this one belongs to the caller.
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    CAutoLock lock(m_pLock);
    if (!pAllocator)
        return E_POINTER;
    // Referenced before the old one is released: upstream may hand back the allocator the pin
    // already holds, and releasing first could destroy it.
    pAllocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample)
        return E_POINTER;
    return CheckStreaming();
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples,
                                            LONG* pnProcessed) {
    if (!ppSamples || !pnProcessed)
        return E_POINTER;
    HRESULT hr = S_OK;
    *pnProcessed = 0;
    while (*pnProcessed < nSamples) {
        hr = Receive(ppSamples[*pnProcessed]);
        // S_FALSE stops the batch too. If a flush begins after the first of three samples, the
        // result is S_FALSE with *pnProcessed at 1.
        if (hr != S_OK)
            break;
        ++*pnProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    // S_OK means Receive may block; only a pin that never blocks may answer S_FALSE.
    return S_OK;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    // S_FALSE is a success code, so callers must compare with S_OK, not use SUCCEEDED. Tested
    // before the state, it is also the answer when a stopped pin is flushing.
    if (m_bFlushing)
        return S_FALSE;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::PassNotify(const Quality& q) {
    if (m_pQSink)
        return m_pQSink->Notify(m_pFilter, q);
    if (!m_pConnected)
        return VFW_E_NOT_FOUND;
    IQualityControl* pQc = nullptr;
    HRESULT hr = m_pConnected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pQc));
    if (SUCCEEDED(hr)) {
        hr = pQc->Notify(m_pFilter, q);
        pQc->Release();
    }
    return hr;
}

} // namespace kyn
