/*
 * Drives a filter under test from both ends. The source offers one media type, copies the caller's
 * bytes into a sample from its pin's allocator and pushes it downstream on the calling thread; the
 * sink pin stores a copy of each sample its base class accepts and counts stream events. Pins must
 * be connected before Deliver can obtain a buffer. The fake allocator and sample stand apart from
 * this path and serve direct calls without a connection.
 */
#include "tests/filter/TestFilters.h"

#include <cstring>
#include <new>

namespace kyn::test {
namespace {

// The test filters have no class of their own.
constexpr CLSID kTestClsid = {
    0x5e1e3c01, 0x0b7a, 0x4c55, {0x9d, 0x11, 0x2f, 0x6e, 0x0c, 0x41, 0x7a, 0x90}};

} // namespace

CMediaType MakeAudioType(const std::vector<uint8_t>& block) {
    CMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return mt;
}

CTestSourcePin::CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(pFilter, pLock, phr, L"Out"), m_pSource(pFilter) {}

// Compares with the source's current m_mt. The refusal, S_FALSE, still passes SUCCEEDED, so
// callers must test for S_OK.
HRESULT CTestSourcePin::CheckMediaType(const CMediaType* pmt) {
    return pmt->Equals(m_pSource->m_mt) ? S_OK : S_FALSE;
}

HRESULT CTestSourcePin::GetMediaType(int nPosition, CMediaType* pmt) {
    if (nPosition != 0)
        return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_pSource->m_mt);
}

HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator*        pAllocator,
                                         ALLOCATOR_PROPERTIES* pRequest) {
    pRequest->cBuffers = 2;
    pRequest->cbBuffer = m_pSource->m_nBufferBytes;
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT        hr = pAllocator->SetProperties(pRequest, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed yet grant less than was asked: 4096 requested and 2048 granted
    // fails here. The granted buffer count is not checked.
    return actual.cbBuffer >= pRequest->cbBuffer ? S_OK : E_FAIL;
}

// The base receives the address of m_csLock before that member is constructed, so the base
// constructor may keep the pointer but must not take the lock.
CTestSource::CTestSource(const CMediaType& mt, LONG nBufferBytes)
    : CBaseFilter(nullptr, &m_csLock, kTestClsid), m_mt(mt), m_nBufferBytes(nBufferBytes),
      m_csLock(), m_pPin(nullptr) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) CTestSourcePin(this, &m_csLock, &hr);
}

CTestSource::~CTestSource() {
    delete m_pPin;
}

CBasePin* CTestSource::GetPin(int nIndex) {
    return nIndex == 0 ? m_pPin : nullptr;
}

HRESULT CTestSource::Deliver(const uint8_t* pData, size_t nBytes, ETimes eTimes,
                             REFERENCE_TIME nStart, REFERENCE_TIME nStop) {
    IMediaSample* pSample = nullptr;
    HRESULT       hr = m_pPin->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* pBuffer = nullptr;
    pSample->GetPointer(&pBuffer);
    // The sample already belongs to this call, so the early exit has to release it or the
    // allocator would stay one buffer short.
    if (static_cast<LONG>(nBytes) > pSample->GetSize()) {
        pSample->Release();
        return E_INVALIDARG;
    }
    // Lets an empty delivery pass a null pData, which memcpy does not permit even for zero bytes.
    if (nBytes)
        std::memcpy(pBuffer, pData, nBytes);
    pSample->SetActualDataLength(static_cast<LONG>(nBytes));
    // Times are set in every case, because a reused sample may still carry the stamps of an
    // earlier delivery.
    if (eTimes == ETimes::StartStop)
        pSample->SetTime(&nStart, &nStop);
    else if (eTimes == ETimes::StartOnly)
        pSample->SetTime(&nStart, nullptr);
    else
        pSample->SetTime(nullptr, nullptr);
    hr = m_pPin->Deliver(pSample);
    // Drops only this call's reference; a downstream filter that keeps the sample must hold its
    // own.
    pSample->Release();
    return hr;
}

CTestSinkPin::CTestSinkPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(pFilter, pLock, phr, L"In") {}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType* pmt) {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Tests for S_OK rather than FAILED, so a sample the base declines with S_FALSE, as during a
    // flush, is not recorded either.
    if (hr != S_OK)
        return hr;
    CReceived r;
    BYTE*     p = nullptr;
    pSample->GetPointer(&p);
    // The bytes are copied because the buffer can be refilled once the sample goes back to its
    // allocator.
    r.data.assign(p, p + pSample->GetActualDataLength());
    // GetTime may write nothing for an unstamped sample, so -1 marks times that were never filled
    // in; hrTime tells the cases apart.
    r.nStart = r.nStop = -1;
    r.hrTime = pSample->GetTime(&r.nStart, &r.nStop);
    r.nSize = pSample->GetSize();
    m_Samples.push_back(std::move(r));
    return S_OK;
}

// Counts the call without passing it to the base class, unlike the flush and segment methods.
STDMETHODIMP CTestSinkPin::EndOfStream() {
    ++m_nEndOfStream;
    return S_OK;
}

// Counted before the base runs, so the call shows even if the base fails. Samples already recorded
// are kept across a flush.
STDMETHODIMP CTestSinkPin::BeginFlush() {
    ++m_nBeginFlush;
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CTestSinkPin::EndFlush() {
    ++m_nEndFlush;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTestSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    ++m_nNewSegment;
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

// Joins the recorded samples and loses their boundaries: blocks of 4 and 2 bytes come back as 6.
std::vector<uint8_t> CTestSinkPin::Bytes() const {
    std::vector<uint8_t> all;
    for (const CReceived& r : m_Samples)
        all.insert(all.end(), r.data.begin(), r.data.end());
    return all;
}

CTestSink::CTestSink() : CBaseFilter(nullptr, &m_csLock, kTestClsid), m_csLock(), m_pPin(nullptr) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) CTestSinkPin(this, &m_csLock, &hr);
}

CTestSink::~CTestSink() {
    delete m_pPin;
}

CBasePin* CTestSink::GetPin(int nIndex) {
    return nIndex == 0 ? m_pPin : nullptr;
}

STDMETHODIMP CFakeAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CFakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
    m_Requested = *pRequest;
    *pActual = m_bGrantRequest ? *pRequest : m_Grant;
    return S_OK;
}

STDMETHODIMP CFakeAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    *pProps = m_Report;
    return S_OK;
}

STDMETHODIMP CFakeSample::QueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The pointer goes straight into m_Buffer, so resizing that vector can invalidate it.
STDMETHODIMP CFakeSample::GetPointer(BYTE** ppBuffer) {
    *ppBuffer = m_Buffer.data();
    return S_OK;
}

STDMETHODIMP CFakeSample::GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
    if (m_nTimes == 0)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pStart = m_nStart;
    *pStop = m_nTimes == 2 ? m_nStop : m_nStart + 1;
    return m_nTimes == 2 ? S_OK : VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CFakeSample::SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
    // Start and stop give 2, start alone 1, and a null start 0 whatever the stop; GetTime picks
    // its answer from this count.
    m_nTimes = !pStart ? 0 : (pStop ? 2 : 1);
    m_nStart = pStart ? *pStart : 0;
    m_nStop = pStop ? *pStop : 0;
    return S_OK;
}

STDMETHODIMP CFakeSample::SetActualDataLength(LONG nLength) {
    // For a 16-byte buffer, 0 to 16 are accepted; 17 or -1 is refused and the earlier length
    // stays.
    if (nLength < 0 || nLength > GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    m_nLength = nLength;
    return S_OK;
}

STDMETHODIMP CFakeSample::GetMediaType(AM_MEDIA_TYPE** ppType) {
    *ppType = nullptr;
    return S_FALSE;
}

} // namespace kyn::test
