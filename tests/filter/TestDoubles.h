// COM doubles for calling the resampler directly: an allocator whose grant and reported
// size are chosen, and a media sample over a plain buffer.
#pragma once

#include "filter/base/DShow.h"

#include <cstdint>
#include <vector>

namespace kyn::test {

// An allocator that grants what it is told (or the request) and reports a chosen size.
class CFakeAllocator : public IMemAllocator {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_nRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_nRef); }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

    long                 m_nRef = 1;       // lives on the test's stack
    ALLOCATOR_PROPERTIES m_Requested = {}; // the last SetProperties request
    bool                 m_bGrantRequest = true;
    ALLOCATOR_PROPERTIES m_Grant = {};  // granted when m_bGrantRequest is false
    ALLOCATOR_PROPERTIES m_Report = {}; // what GetProperties reports
};

// A media sample over a vector; only what Transform uses does anything.
class CFakeSample : public IMediaSample {
  public:
    explicit CFakeSample(size_t nSize) : m_Buffer(nSize, 0xCD) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_nRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_nRef); }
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

    long                 m_nRef = 1;
    std::vector<uint8_t> m_Buffer;
    LONG                 m_nLength = 0;
    int                  m_nTimes = 0; // 0 none, 1 start only, 2 start and stop
    REFERENCE_TIME       m_nStart = 0;
    REFERENCE_TIME       m_nStop = 0;
};

} // namespace kyn::test
