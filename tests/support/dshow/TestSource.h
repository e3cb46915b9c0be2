// A source filter for tests: one output pin "Out" that offers one media type and delivers
// samples pushed by the test on the caller's thread. Its pin answers IMediaSeeking with a
// fixed duration, so that a seeking pass-through downstream has something to reach.
#pragma once

#include "filter/base/BaseFilter.h"
#include "filter/base/BaseOutputPin.h"

#include <vector>

namespace kyn::test {

// What one pushed sample carries.
struct STestSample {
    std::vector<BYTE> data;
    bool bTime = true; // start and stop below are set
    bool bStopTime = true;
    REFERENCE_TIME nStart = 0;
    REFERENCE_TIME nStop = 0;
    bool bMediaTime = false;
    LONGLONG nMediaStart = 0;
    LONGLONG nMediaStop = 0;
    bool bSyncPoint = true;
    bool bPreroll = false;
    bool bDiscontinuity = false;
    DWORD nStreamId = AM_STREAM_MEDIA;
    const AM_MEDIA_TYPE* pType = nullptr; // a type change carried by the sample
};

class CTestSource;

class CTestSourcePin : public CBaseOutputPin, public IMediaSeeking {
  public:
    CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr);

    KYN_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int nPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) override;

    // Fills a buffer from the negotiated allocator and delivers it.
    HRESULT Push(const STestSample& sample);

    // IMediaSeeking: only the duration and the capabilities are answered.
    STDMETHODIMP GetCapabilities(DWORD* pCaps) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCaps) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG nSource,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pPreroll) override;

  private:
    CTestSource* m_pSource;
};

class CTestSource : public CBaseFilter {
  public:
    static const CLSID CLSID_TestSource;
    static constexpr LONGLONG kDuration = 12345678; // reported by IMediaSeeking

    explicit CTestSource(const AM_MEDIA_TYPE& mt);
    ~CTestSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int nIndex) override { return nIndex == 0 ? m_pPin : nullptr; }

    CTestSourcePin* Pin() const { return m_pPin; }

    CMediaType m_mt;                // the one type offered and accepted
    LONG m_nBufferSize;             // cbBuffer asked for
    LONG m_nBuffers;                // cBuffers asked for
    ALLOCATOR_PROPERTIES m_granted; // what the allocator granted

  private:
    CCritSec m_csFilter;
    CTestSourcePin* m_pPin;
};

} // namespace kyn::test
