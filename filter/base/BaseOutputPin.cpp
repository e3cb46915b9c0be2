/*
 * Carries samples and stream events to the connected input pin, in buffers from an allocator
 * agreed while connecting. CheckConnect fetches the peer's IMemInputPin, CompleteConnect settles
 * the allocator with it, and Active commits that allocator, after which GetDeliveryBuffer can hand
 * out samples for Deliver. Inactive and BreakConnect undo these steps. Samples travel through
 * m_pInputPin, stream events through the base pin's m_pConnected.
 */
#include "filter/base/BaseOutputPin.h"

namespace kyn {

CBaseOutputPin::CBaseOutputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(nullptr),
      m_pInputPin(nullptr) {}

CBaseOutputPin::~CBaseOutputPin() {
    // In a destructor this call reaches this class's BreakConnect, not an override, so a derived
    // pin must release its own resources itself.
    BreakConnect();
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAllocator) {
    *ppAllocator = nullptr;
    ALLOCATOR_PROPERTIES request = {};
    // Downstream may state no requirements (E_NOTIMPL): the request then stays zero.
    pPin->GetAllocatorRequirements(&request);
    if (request.cbAlign < 1)
        request.cbAlign = 1;

    IMemAllocator* pAllocator = nullptr;
    HRESULT hr = pPin->GetAllocator(&pAllocator);
    if (SUCCEEDED(hr)) {
        hr = OfferAllocator(pPin, pAllocator, request);
        if (SUCCEEDED(hr)) {
            *ppAllocator = pAllocator;
            return hr;
        }
    }
    // OfferAllocator has already released an allocator it failed with, so pAllocator may be
    // overwritten here. The first failure is dropped; the fallback's result is the one returned.
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(&pAllocator));
    if (FAILED(hr))
        return hr;
    hr = OfferAllocator(pPin, pAllocator, request);
    if (SUCCEEDED(hr))
        *ppAllocator = pAllocator;
    return hr;
}

HRESULT CBaseOutputPin::OfferAllocator(IMemInputPin* pPin, IMemAllocator* pAllocator,
                                       const ALLOCATOR_PROPERTIES& request) {
    // Each allocator tried starts from downstream's request, not from what a previous
    // DecideBufferSize made of it.
    ALLOCATOR_PROPERTIES props = request;
    HRESULT hr = DecideBufferSize(pAllocator, &props);
    if (SUCCEEDED(hr))
        hr = pPin->NotifyAllocator(pAllocator, FALSE);
    if (FAILED(hr))
        pAllocator->Release();
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart,
                                          REFERENCE_TIME* pStop, DWORD dwFlags) {
    if (!ppSample)
        return E_POINTER;
    *ppSample = nullptr;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    // Waits for a free buffer unless dwFlags says not to, and fails once the allocator is
    // decommitted, which is how Inactive frees a waiting thread.
    return m_pAllocator->GetBuffer(ppSample, pStart, pStop, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_pConnected)
        return VFW_E_NOT_CONNECTED;
    return m_pConnected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_pConnected)
        return VFW_E_NOT_CONNECTED;
    return m_pConnected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_pConnected)
        return VFW_E_NOT_CONNECTED;
    return m_pConnected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
    if (!m_pConnected)
        return VFW_E_NOT_CONNECTED;
    return m_pConnected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    // The reference taken here serves every media type tried in this connection attempt, so it is
    // kept until BreakConnect.
    return pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // The downstream pin may hold its own reference, so releasing ours alone could leave the
        // allocator committed. The null pointers let BreakConnect run again, after a failed
        // connection or in the destructor.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    // Without an allocator there is nothing to decommit, and S_OK keeps Stop from reporting a
    // failure.
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

} // namespace kyn
