/*
 * Gives a caller preset allocator answers and a sample whose stamps and length sit in plain
 * members that a test can set or inspect. Reference counts do not control lifetime: AddRef and
 * Release only move a number, so whoever owns the object decides when it dies.
 */
#include "tests/filter/TestDoubles.h"

namespace kyn::test {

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
    // Saved before pActual is written, so the request survives even if both pointers name the same
    // struct.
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

STDMETHODIMP CFakeSample::GetPointer(BYTE** ppBuffer) {
    *ppBuffer = m_Buffer.data();
    return S_OK;
}

// A start-only stamp of 1000 reads back as stop 1001 with VFW_S_NO_STOP_TIME, a success code; with
// no stamp, both outputs stay untouched.
STDMETHODIMP CFakeSample::GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
    if (m_nTimes == 0)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pStart = m_nStart;
    *pStop = m_nTimes == 2 ? m_nStop : m_nStart + 1;
    return m_nTimes == 2 ? S_OK : VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CFakeSample::SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
    // A null start means no times, even when a stop is given.
    m_nTimes = !pStart ? 0 : (pStop ? 2 : 1);
    m_nStart = pStart ? *pStart : 0;
    m_nStop = pStop ? *pStop : 0;
    return S_OK;
}

STDMETHODIMP CFakeSample::SetActualDataLength(LONG nLength) {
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
