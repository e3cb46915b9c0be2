// COM doubles for calling pins and filters directly: a media sample over a buffer of its
// own that says whatever the test makes it say, and an allocator whose grant and reported
// size are chosen. Both live on the test's stack: their counts start at 1 and must be
// back at 1 once the object under test is done with them.
#pragma once

#include "filter/base/DShow.h"

#include <cstddef>
#include <vector>

namespace kyn::test {

// Only what the filters read and write does anything; the rest answers harmlessly.
class CFakeSample : public IMediaSample {
  public:
    // A buffer of nBytes filled with 0xCD, so that bytes nobody wrote show; its actual
    // length is the whole buffer.
    explicit CFakeSample(size_t nBytes);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(m_Buffer.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override;
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_nLength; }
    STDMETHODIMP SetActualDataLength(LONG nLength) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

    LONG m_nRef = 1;
    std::vector<BYTE> m_Buffer;
    LONG m_nLength;           // what GetActualDataLength reports, true or not
    bool m_bNullData = false; // GetPointer hands out null
    int m_nTimes = 2;         // 0 none, 1 start only, 2 start and stop
    REFERENCE_TIME m_nStart = 0;
    REFERENCE_TIME m_nStop = 0;
};

// Records the request and grants it as it is or as the test chose (the grant alone), or
// hands Wine's memory allocator half the buffer size asked for (real buffers, for a
// graph); GetProperties reports a chosen size or Wine's allocator's.
class CFakeAllocator : public IMemAllocator {
  public:
    CFakeAllocator();
    ~CFakeAllocator();
    CFakeAllocator(const CFakeAllocator&) = delete;
    CFakeAllocator& operator=(const CFakeAllocator&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    enum class EGrant {
        Request,     // the request is answered as it is
        Chosen,      // m_Grant is answered
        HalfBuffers, // Wine's allocator is set to half the buffer size asked for
    };

    LONG m_nRef = 1;
    EGrant m_eGrant = EGrant::Request;
    ALLOCATOR_PROPERTIES m_Requested = {}; // the last SetProperties request
    ALLOCATOR_PROPERTIES m_Grant = {};     // answered with EGrant::Chosen
    bool m_bReport = false;                // GetProperties answers m_Report
    ALLOCATOR_PROPERTIES m_Report = {};

  private:
    IMemAllocator* m_pInner = nullptr;
};

} // namespace kyn::test
