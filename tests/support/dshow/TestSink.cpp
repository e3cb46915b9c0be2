/*
 * Ends a stream by recording what arrives, and can be set to refuse or stall it. The pin reads its
 * settings from the sink that owns it. An accepted sample goes from Receive to Record, which
 * copies it under m_mutex and wakes waiting tests; the accessors return copies, so tests can read
 * while streaming continues. Samples held on request go back on a flush, on deactivation or on
 * destruction.
 */
#include "tests/support/dshow/TestSink.h"

#include <chrono>

namespace kyn::test {

const CLSID CTestSink::CLSID_TestSink = {
    0x6b1e0002, 0x2f4a, 0x4c3e, {0x9a, 0x51, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02}};

CTestSinkPin::CTestSinkPin(CTestSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(pFilter, pLock, phr, L"In"), m_pSink(pFilter) {}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType* pmt) {
    // S_FALSE is a success code, so a caller has to compare with S_OK to see a refusal.
    return pmt->MatchesPartial(m_pSink->m_accept) ? S_OK : S_FALSE;
}

STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (!m_pSink->m_bRequirements)
        return CBaseInputPin::GetAllocatorRequirements(pProps);
    *pProps = m_pSink->m_req;
    return S_OK;
}

STDMETHODIMP CTestSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!m_pSink->m_pOnlyAllocator)
        return CBaseInputPin::GetAllocator(ppAllocator);
    if (!ppAllocator)
        return E_POINTER;
    *ppAllocator = m_pSink->m_pOnlyAllocator;
    (*ppAllocator)->AddRef();
    return S_OK;
}

// When the sink insists on one allocator, any other is refused before the base pin hears of it.
STDMETHODIMP CTestSinkPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (m_pSink->m_pOnlyAllocator && pAllocator != m_pSink->m_pOnlyAllocator)
        return E_FAIL;
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CTestSinkPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!m_pSink->m_bBlankType || !pmt)
        return CBaseInputPin::ConnectionMediaType(pmt);
    // The blank type is written even if m_hrBlankType is a failure, so the caller gets both.
    const CMediaType empty;
    *pmt = empty;
    return m_pSink->m_hrBlankType;
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // The base pin decides first. S_FALSE also means the sample was not taken, so testing with
    // FAILED would record samples refused during a flush.
    if (hr != S_OK)
        return hr;
    if (m_pSink->m_hrReceive != S_OK)
        return m_pSink->m_hrReceive;
    m_pSink->Record(pSample);
    return S_OK;
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
    // Counted before the wait, so a test can see the call arrive while its thread is still
    // blocked. The gate delays for at most 5 seconds, and the answer is S_OK even on timeout.
    InterlockedIncrement(&m_pSink->m_nEndOfStream);
    if (m_pSink->m_hEndOfStreamGate)
        WaitForSingleObject(m_pSink->m_hEndOfStreamGate, 5000);
    return S_OK;
}

STDMETHODIMP CTestSinkPin::BeginFlush() {
    ++m_pSink->m_nBeginFlush;
    // Held samples keep buffers from their allocator, and an upstream thread may be blocked
    // waiting for a free one.
    m_pSink->ReleaseHeld();
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CTestSinkPin::EndFlush() {
    ++m_pSink->m_nEndFlush;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTestSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    ++m_pSink->m_nNewSegment;
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

HRESULT CTestSinkPin::Inactive() {
    // An allocator cannot finish decommitting while samples are outstanding, so they are returned
    // before the base deactivates the pin.
    m_pSink->ReleaseHeld();
    return CBaseInputPin::Inactive();
}

// The base receives the address of m_csFilter before that lock is constructed, so its constructor
// may store the pointer but not enter the lock.
CTestSink::CTestSink()
    : CBaseFilter(nullptr, &m_csFilter, CLSID_TestSink), m_accept(), m_csFilter(), m_pPin(nullptr) {
    m_accept.majortype = MEDIATYPE_Audio;
    HRESULT hr = S_OK;
    m_pPin = new CTestSinkPin(this, &m_csFilter, &hr);
}

CTestSink::~CTestSink() {
    ReleaseHeld();
    delete m_pPin;
}

void CTestSink::Record(IMediaSample* pSample) {
    SReceived r;
    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    // The bytes are copied because the buffer can be reused once Receive has returned.
    r.data.assign(pData, pData + pSample->GetActualDataLength());
    // The result code is kept with the times, since it tells whether both, only the start, or
    // neither was set.
    r.hrTime = pSample->GetTime(&r.nStart, &r.nStop);
    r.hrMediaTime = pSample->GetMediaTime(&r.nMediaStart, &r.nMediaStop);
    r.bSyncPoint = pSample->IsSyncPoint() == S_OK;
    r.bPreroll = pSample->IsPreroll() == S_OK;
    r.bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
    IMediaSample2* pSample2 = nullptr;
    if (SUCCEEDED(
            pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2)))) {
        AM_SAMPLE2_PROPERTIES props = {};
        if (SUCCEEDED(pSample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props))))
            r.nStreamId = props.dwStreamId;
        pSample2->Release();
    }
    // Recording and holding share one lock, so a test woken by the count also finds the sample
    // held.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.push_back(r);
    if (m_bHoldSamples) {
        pSample->AddRef();
        m_held.push_back(pSample);
    }
    m_cvSample.notify_all();
}

bool CTestSink::WaitForSamples(size_t nCount, DWORD nTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // nCount is the total since the last clear, not the number of new samples: with 3 recorded,
    // waiting for 2 more means asking for 5.
    return m_cvSample.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                               [&] { return m_samples.size() >= nCount; });
}

std::vector<SReceived> CTestSink::Samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

std::vector<BYTE> CTestSink::Bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<BYTE> bytes;
    for (const SReceived& r : m_samples)
        bytes.insert(bytes.end(), r.data.begin(), r.data.end());
    return bytes;
}

void CTestSink::ClearSamples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the records go; held samples keep their references until ReleaseHeld.
    m_samples.clear();
}

void CTestSink::ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap empties the list under the lock, so each reference is released once. Releasing
        // happens outside it, because a returned buffer can wake a thread that soon needs m_mutex
        // in Record.
        held.swap(m_held);
    }
    for (IMediaSample* pSample : held)
        pSample->Release();
}

} // namespace kyn::test
