/*
 * Feeds samples into a DirectShow graph from test code, through a single output pin. The filter's
 * public fields hold the media type and the buffer wishes; while connecting, the pin reads them,
 * offers just that type, raises the allocator request to those sizes and leaves the grant in
 * m_granted, so a test sets them before it connects. After that, Push takes one buffer per call,
 * fills it from a STestSample and delivers it before returning. The seeking methods hold no state:
 * duration, capabilities and time format get fixed answers, the rest return E_NOTIMPL.
 */
#include "tests/support/dshow/TestSource.h"

#include <algorithm>
#include <cstring>

namespace kyn::test {

const CLSID CTestSource::CLSID_TestSource = {
    0x6b1e0001, 0x2f4a, 0x4c3e, {0x9a, 0x51, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01}};

CTestSourcePin::CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(pFilter, pLock, phr, L"Out"), m_pSource(pFilter) {}

STDMETHODIMP CTestSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // The cast picks the IMediaSeeking base, whose vtable is not that of the output pin. A null
    // ppv skips this branch and goes on to the base class.
    if (ppv && IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTestSourcePin::CheckMediaType(const CMediaType* pmt) {
    // S_FALSE passes SUCCEEDED, so a refusal shows only to a caller that compares with S_OK.
    return pmt->Equals(m_pSource->m_mt) ? S_OK : S_FALSE;
}

HRESULT CTestSourcePin::GetMediaType(int nPosition, CMediaType* pmt) {
    if (nPosition != 0)
        return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_pSource->m_mt);
}

HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator* pAllocator,
                                         ALLOCATOR_PROPERTIES* pRequest) {
    // The request may already hold larger wishes, and the larger value wins: 8192 bytes stay 8192
    // against the default 4096, while a request of zeros becomes 1 buffer of 4096.
    pRequest->cBuffers = std::max(pRequest->cBuffers, m_pSource->m_nBuffers);
    pRequest->cbBuffer = std::max(pRequest->cbBuffer, m_pSource->m_nBufferSize);
    HRESULT hr = pAllocator->SetProperties(pRequest, &m_pSource->m_granted);
    // SetProperties can succeed and still grant less than asked, hence the look at the granted
    // size.
    if (SUCCEEDED(hr) && m_pSource->m_granted.cbBuffer < pRequest->cbBuffer)
        hr = E_FAIL;
    return hr;
}

HRESULT CTestSourcePin::Push(const STestSample& s) {
    IMediaSample* pSample = nullptr;
    // Without AM_GBF_NOWAIT in the flags this may wait until downstream gives a buffer back.
    HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    // Data longer than the buffer is cut: 5000 bytes into a 4096-byte buffer deliver 4096.
    const auto nLength = std::min(static_cast<LONG>(s.data.size()), pSample->GetSize());
    std::memcpy(pData, s.data.data(), static_cast<size_t>(nLength));
    pSample->SetActualDataLength(nLength);
    // Copies, because SetTime takes pointers to non-const and s is const.
    REFERENCE_TIME nStart = s.nStart;
    REFERENCE_TIME nStop = s.nStop;
    // Cleared explicitly when unset: a recycled buffer may still carry earlier times.
    pSample->SetTime(s.bTime ? &nStart : nullptr, s.bTime && s.bStopTime ? &nStop : nullptr);
    LONGLONG nMediaStart = s.nMediaStart;
    LONGLONG nMediaStop = s.nMediaStop;
    if (s.bMediaTime)
        pSample->SetMediaTime(&nMediaStart, &nMediaStop);
    pSample->SetSyncPoint(s.bSyncPoint);
    pSample->SetPreroll(s.bPreroll);
    pSample->SetDiscontinuity(s.bDiscontinuity);
    if (s.pType)
        pSample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(s.pType));
    // The stream id has no setter on IMediaSample; it goes through the property block of
    // IMediaSample2.
    if (s.nStreamId != AM_STREAM_MEDIA) {
        IMediaSample2* pSample2 = nullptr;
        hr = pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2));
        if (SUCCEEDED(hr)) {
            AM_SAMPLE2_PROPERTIES props = {};
            // Reading the block first keeps the times, flags and length set above when it is
            // written back with the new id.
            hr = pSample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
            props.dwStreamId = s.nStreamId;
            if (SUCCEEDED(hr))
                hr = pSample2->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
            pSample2->Release();
        }
    }
    // A failure to set the id skips delivery, but the release below runs either way, or the buffer
    // would not return to the allocator.
    if (SUCCEEDED(hr))
        hr = Deliver(pSample);
    pSample->Release();
    return hr;
}

STDMETHODIMP CTestSourcePin::GetCapabilities(DWORD* pCaps) {
    if (!pCaps)
        return E_POINTER;
    *pCaps = AM_SEEKING_CanGetDuration;
    return S_OK;
}

STDMETHODIMP CTestSourcePin::CheckCapabilities(DWORD* /*pCaps*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CTestSourcePin::QueryPreferredFormat(GUID* pFormat) {
    return GetTimeFormat(pFormat);
}

STDMETHODIMP CTestSourcePin::GetTimeFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CTestSourcePin::IsUsingTimeFormat(const GUID* pFormat) {
    return IsFormatSupported(pFormat);
}

STDMETHODIMP CTestSourcePin::SetTimeFormat(const GUID* /*pFormat*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::GetDuration(LONGLONG* pDuration) {
    if (!pDuration)
        return E_POINTER;
    *pDuration = CTestSource::kDuration;
    return S_OK;
}

STDMETHODIMP CTestSourcePin::GetStopPosition(LONGLONG* /*pStop*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::GetCurrentPosition(LONGLONG* /*pCurrent*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::ConvertTimeFormat(LONGLONG* /*pTarget*/, const GUID* /*pTargetFormat*/,
                                               LONGLONG /*nSource*/,
                                               const GUID* /*pSourceFormat*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::SetPositions(LONGLONG* /*pCurrent*/, DWORD /*dwCurrentFlags*/,
                                          LONGLONG* /*pStop*/, DWORD /*dwStopFlags*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::GetPositions(LONGLONG* /*pCurrent*/, LONGLONG* /*pStop*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::GetAvailable(LONGLONG* /*pEarliest*/, LONGLONG* /*pLatest*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::SetRate(double /*dRate*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::GetRate(double* /*pdRate*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestSourcePin::GetPreroll(LONGLONG* /*pPreroll*/) {
    return E_NOTIMPL;
}

CTestSource::CTestSource(const AM_MEDIA_TYPE& mt)
    : CBaseFilter(nullptr, &m_csFilter, CLSID_TestSource), m_mt(mt), m_nBufferSize(4096),
      m_nBuffers(1), m_granted(), m_csFilter(), m_pPin(nullptr) {
    HRESULT hr = S_OK;
    m_pPin = new CTestSourcePin(this, &m_csFilter, &hr);
}

CTestSource::~CTestSource() {
    // The filter owns its pin, so a pointer got from Pin() ends with the filter.
    delete m_pPin;
}

} // namespace kyn::test
