#include "filter/base/TransformInputPin.h"

#include "filter/base/TransformFilter.h"
#include "filter/base/TransformOutputPin.h"

namespace kyn {

CTransformInputPin::CTransformInputPin(CTransformFilter* pFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pFilter, &pFilter->m_csFilter, phr, pName), m_pTransformFilter(pFilter) {}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
    const HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    if (hr != S_OK)
        return hr;
    CTransformOutputPin* pOutput = m_pTransformFilter->m_pOutput;
    if (pOutput && pOutput->IsConnected())
        return m_pTransformFilter->CheckTransform(pmt, &pOutput->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* pmt) {
    const HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    if (!m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    AM_MEDIA_TYPE* pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
        // A changed type that the input check accepts is the filter's to follow; one it
        // refuses ends the stream.
        CMediaType mt;
        hr = mt.Set(*pmt);
        DeleteMediaType(pmt);
        if (FAILED(hr))
            return hr;
        if (m_pTransformFilter->CheckInputType(&mt) != S_OK)
            return AbortStream(VFW_E_INVALIDMEDIATYPE);
        hr = m_pTransformFilter->FollowInputType(pSample, &mt);
        if (FAILED(hr))
            return AbortStream(hr);
    }
    return m_pTransformFilter->Receive(pSample);
}

HRESULT CTransformInputPin::AbortStream(HRESULT hrReason) {
    m_bRunTimeError = true;
    m_pTransformFilter->NotifyEvent(EC_ERRORABORT, hrReason, 0);
    return hrReason;
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    {
        // Waits for a sample still being transformed, then lets go before delivering: a
        // renderer's EndOfStream reports to the graph, which can be inside Stop at that
        // moment, holding its own lock while our Stop waits for m_csReceive.
        CAutoLock lock(&m_pTransformFilter->m_csReceive);
        if (!m_pTransformFilter->m_pOutput->IsConnected())
            return VFW_E_NOT_CONNECTED;
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK)
            return hr;
    }
    return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
    // Not m_csReceive: the streaming thread may hold it while it waits for a buffer that
    // only the flush downstream gives back.
    CAutoLock lock(m_pLock);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                            double dRate) {
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

} // namespace kyn
