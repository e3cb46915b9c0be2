/*
 * Answers IMediaSample and IMemAllocator calls from public fields that a test sets and inspects.
 * The sample works entirely on its own buffer and fields. The allocator settles size negotiation
 * from its fields or through an inner COM memory allocator, and forwards committing and buffer
 * traffic to that inner one. COM must therefore be initialised before an allocator is constructed.
 * Apart from the interlocked reference counts, the fields have no locking.
 */
#include "tests/support/dshow/TestDoubles.h"

namespace kyn::test {
namespace {

// One QueryInterface for both doubles: IUnknown and their one interface.
template <typename TItf> HRESULT QueryOne(TItf* pThis, REFIID riidOwn, REFIID riid, void** ppv) {
    // Keeps COM's rules: a null ppv gives E_POINTER, a found interface carries its own reference,
    // and an unknown one leaves *ppv null. A filter asking the sample for IMediaSample2 is thus
    // refused and has to manage with IMediaSample.
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, riidOwn)) {
        *ppv = pThis;
        pThis->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

} // namespace

CFakeSample::CFakeSample(size_t nBytes)
    : m_Buffer(nBytes, 0xCD), m_nLength(static_cast<LONG>(nBytes)) {}

STDMETHODIMP CFakeSample::QueryInterface(REFIID riid, void** ppv) {
    return QueryOne<IMediaSample>(this, IID_IMediaSample, riid, ppv);
}

STDMETHODIMP_(ULONG) CFakeSample::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_nRef));
}

STDMETHODIMP_(ULONG) CFakeSample::Release() {
    // Reaching 0 deletes nothing, so the count can still be read afterwards.
    return static_cast<ULONG>(InterlockedDecrement(&m_nRef));
}

STDMETHODIMP CFakeSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = m_bNullData ? nullptr : m_Buffer.data();
    return S_OK;
}

STDMETHODIMP CFakeSample::GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
    // Without times nothing is written to the outputs. With a start only, the stop is made up and
    // the result is a different success code: a start of 500 gives 500 and 501 with
    // VFW_S_NO_STOP_TIME.
    if (m_nTimes == 0)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pStart = m_nStart;
    *pStop = m_nTimes == 2 ? m_nStop : m_nStart + 1;
    return m_nTimes == 2 ? S_OK : VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CFakeSample::SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
    // The start decides: without it the sample has no times, even if a stop was passed.
    m_nTimes = !pStart ? 0 : (pStop ? 2 : 1);
    m_nStart = pStart ? *pStart : 0;
    m_nStop = pStop ? *pStop : 0;
    return S_OK;
}

STDMETHODIMP CFakeSample::SetActualDataLength(LONG nLength) {
    // Lengths from 0 to the full buffer size pass. A test that wants a false length writes
    // m_nLength directly.
    if (nLength < 0 || nLength > GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    m_nLength = nLength;
    return S_OK;
}

STDMETHODIMP CFakeSample::GetMediaType(AM_MEDIA_TYPE** ppType) {
    *ppType = nullptr;
    // S_FALSE with a null type means that the format has not changed since the previous sample.
    return S_FALSE;
}

CFakeAllocator::CFakeAllocator() {
    // If creation fails, m_pInner stays null and the forwarding methods return E_FAIL; the Request
    // and Chosen grants still work.
    CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                     reinterpret_cast<void**>(&m_pInner));
}

CFakeAllocator::~CFakeAllocator() {
    if (m_pInner)
        m_pInner->Release();
}

STDMETHODIMP CFakeAllocator::QueryInterface(REFIID riid, void** ppv) {
    return QueryOne<IMemAllocator>(this, IID_IMemAllocator, riid, ppv);
}

STDMETHODIMP_(ULONG) CFakeAllocator::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_nRef));
}

STDMETHODIMP_(ULONG) CFakeAllocator::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&m_nRef));
}

STDMETHODIMP CFakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual)
        return E_POINTER;
    // Recorded before the grant is chosen, so the test sees the size really asked for, even when
    // it is halved below.
    m_Requested = *pRequest;
    // Request and Chosen do not touch the inner allocator, so GetProperties does not reflect their
    // grant unless m_bReport is set.
    switch (m_eGrant) {
    case EGrant::Request:
        *pActual = *pRequest;
        return S_OK;
    case EGrant::Chosen:
        *pActual = m_Grant;
        return S_OK;
    case EGrant::HalfBuffers:
        break;
    }
    // Halving a copy leaves the caller's request as it was. A request of 4096 bytes reaches the
    // inner allocator as 2048, and *pActual receives what that one grants.
    ALLOCATOR_PROPERTIES half = *pRequest;
    half.cbBuffer /= 2;
    return m_pInner ? m_pInner->SetProperties(&half, pActual) : E_FAIL;
}

STDMETHODIMP CFakeAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps)
        return E_POINTER;
    if (m_bReport) {
        *pProps = m_Report;
        return S_OK;
    }
    return m_pInner ? m_pInner->GetProperties(pProps) : E_FAIL;
}

STDMETHODIMP CFakeAllocator::Commit() {
    return m_pInner ? m_pInner->Commit() : E_FAIL;
}

STDMETHODIMP CFakeAllocator::Decommit() {
    return m_pInner ? m_pInner->Decommit() : E_FAIL;
}

STDMETHODIMP CFakeAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStart,
                                       REFERENCE_TIME* pEnd, DWORD dwFlags) {
    // The samples belong to the inner allocator, so their last Release returns them there without
    // passing through ReleaseBuffer of this class.
    return m_pInner ? m_pInner->GetBuffer(ppBuffer, pStart, pEnd, dwFlags) : E_FAIL;
}

STDMETHODIMP CFakeAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    return m_pInner ? m_pInner->ReleaseBuffer(pBuffer) : E_FAIL;
}

} // namespace kyn::test
