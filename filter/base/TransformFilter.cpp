#include "filter/base/TransformFilter.h"

#include "filter/base/TransformInputPin.h"
#include "filter/base/TransformOutputPin.h"

#include <cstddef>

namespace kyn {

CTransformFilter::CTransformFilter(IUnknown* pOuter, REFCLSID clsid)
    : CBaseFilter(pOuter, &m_csFilter, clsid), m_csFilter(), m_csReceive(), m_pInput(nullptr),
      m_pOutput(nullptr), m_bQualityChanged(false) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

int CTransformFilter::GetPinCount() {
    return 2;
}

CBasePin* CTransformFilter::GetPin(int nIndex) {
    if (nIndex == 0)
        return m_pInput;
    if (nIndex == 1)
        return m_pOutput;
    return nullptr;
}

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (IsStopped())
        return S_OK;
    // Decommit both allocators before waiting for m_csReceive: the streaming thread may
    // hold it while it waits for an output buffer, and decommitting ends that wait (and
    // upstream's wait for one of our input buffers).
    const HRESULT hr = CBaseFilter::Stop();
    CAutoLock lockReceive(&m_csReceive);
    if (m_pInput->IsConnected() && m_pOutput->IsConnected()) {
        const HRESULT hrStop = StopStreaming();
        if (SUCCEEDED(hr))
            return hrStop;
    }
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // Coming from running, streaming has already started, and without both connections there is
    // nothing to stream; in either case only the base class acts.
    if (!IsStopped() || !m_pInput || !m_pInput->IsConnected() || !m_pOutput ||
        !m_pOutput->IsConnected())
        return CBaseFilter::Pause();
    // m_csFilter, then m_csReceive: StartStreaming never overlaps Transform.
    CAutoLock lockReceive(&m_csReceive);
    m_bQualityChanged = false;
    HRESULT hr = StartStreaming();
    if (SUCCEEDED(hr)) {
        // Commits the output allocator; a failure leaves the filter stopped.
        hr = CBaseFilter::Pause();
        if (FAILED(hr))
            StopStreaming();
    }
    return hr;
}

HRESULT CTransformFilter::StartStreaming() {
    return S_OK;
}

HRESULT CTransformFilter::FollowInputType(IMediaSample* /*pSample*/, const CMediaType* /*pmt*/) {
    return S_OK;
}

HRESULT CTransformFilter::StopStreaming() {
    return S_OK;
}

HRESULT CTransformFilter::AlterQuality(const Quality& /*q*/) {
    return S_FALSE;
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION /*dir*/, const CMediaType* /*pmt*/) {
    return S_OK;
}

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION /*dir*/, IPin* /*pPin*/) {
    return S_OK;
}

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION /*dir*/) {
    return S_OK;
}

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION /*dir*/, IPin* /*pReceivePin*/) {
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    // Only the leading fields up to the stream id are read: the media type pointer that
    // follows them belongs to the sample.
    AM_SAMPLE2_PROPERTIES props = {};
    IMediaSample2* pSample2 = nullptr;
    if (SUCCEEDED(
            pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2)))) {
        pSample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType),
                                reinterpret_cast<BYTE*>(&props));
        pSample2->Release();
    }
    if (props.dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(pSample);

    IMediaSample* pOut = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &pOut);
    if (FAILED(hr))
        return hr;
    hr = Transform(pSample, pOut);
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(pOut);
    } else if (hr == S_FALSE) {
        hr = S_OK;
        if (!m_bQualityChanged) {
            m_bQualityChanged = true;
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
        }
    }
    pOut->Release();
    return hr;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pIn, IMediaSample** ppOut) {
    HRESULT hr = m_pOutput->GetDeliveryBuffer(ppOut, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    IMediaSample* pOut = *ppOut;
    REFERENCE_TIME nStart = 0;
    REFERENCE_TIME nStop = 0;
    hr = pIn->GetTime(&nStart, &nStop);
    if (hr == S_OK)
        pOut->SetTime(&nStart, &nStop);
    else if (hr == VFW_S_NO_STOP_TIME)
        pOut->SetTime(&nStart, nullptr);
    else
        pOut->SetTime(nullptr, nullptr);
    LONGLONG nMediaStart = 0;
    LONGLONG nMediaStop = 0;
    if (pIn->GetMediaTime(&nMediaStart, &nMediaStop) == S_OK)
        pOut->SetMediaTime(&nMediaStart, &nMediaStop);
    else
        pOut->SetMediaTime(nullptr, nullptr);
    pOut->SetSyncPoint(pIn->IsSyncPoint() == S_OK);
    pOut->SetPreroll(pIn->IsPreroll() == S_OK);
    pOut->SetDiscontinuity(pIn->IsDiscontinuity() == S_OK);
    return S_OK;
}

// The input pin has released m_csReceive by the time it calls this, so an override cannot count on
// holding that lock.
HRESULT CTransformFilter::EndOfStream() {
    return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush() {
    return m_pOutput->DeliverBeginFlush();
}

// The input pin calls this before its base class ends its own flush, the reverse of the order in
// BeginFlush.
HRESULT CTransformFilter::EndFlush() {
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}

} // namespace kyn
