// Small filters and COM doubles around the resampler: a source that delivers chosen
// blocks from the test's own thread, a sink that records what arrives, an allocator whose
// grant and reported size are chosen, and a media sample over a plain buffer.
#pragma once

#include "filter/base/BaseFilter.h"
#include "filter/base/BaseInputPin.h"
#include "filter/base/BaseOutputPin.h"
#include "filter/base/MediaType.h"

#include <cstdint>
#include <vector>

namespace kyn::test {

// A media type over a wave format block (18 or 40 bytes), majortype audio, subtype PCM.
CMediaType MakeAudioType(const std::vector<uint8_t>& block);

enum class ETimes { StartStop, StartOnly, None };

class CTestSource;

class CTestSourcePin : public CBaseOutputPin {
  public:
    CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr);

    // Offers and accepts only the source's type.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int nPosition, CMediaType* pmt) override;
    // Two buffers of the source's buffer size.
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) override;

  private:
    CTestSource* m_pSource;
};

class CTestSource : public CBaseFilter {
  public:
    CTestSource(const CMediaType& mt, LONG nBufferBytes);
    ~CTestSource() override;

    int       GetPinCount() override { return 1; }
    CBasePin* GetPin(int nIndex) override;

    // One sample of the given bytes, stamped as asked; the downstream result.
    HRESULT         Deliver(const uint8_t* pData, size_t nBytes, ETimes eTimes = ETimes::StartStop,
                            REFERENCE_TIME nStart = 0, REFERENCE_TIME nStop = 0);
    CTestSourcePin* Pin() { return m_pPin; }

    CMediaType m_mt;           // the one type offered
    LONG       m_nBufferBytes; // cbBuffer of the allocator the source sets up

  private:
    CCritSec        m_csLock;
    CTestSourcePin* m_pPin;
};

struct CReceived {
    std::vector<uint8_t> data;
    HRESULT              hrTime; // GetTime's result
    REFERENCE_TIME       nStart;
    REFERENCE_TIME       nStop;
    LONG                 nSize; // the sample's buffer size
};

class CTestSinkPin : public CBaseInputPin {
  public:
    CTestSinkPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    // Any audio type.
    HRESULT      CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    std::vector<CReceived> m_Samples;
    int                    m_nEndOfStream = 0;
    int                    m_nBeginFlush = 0;
    int                    m_nEndFlush = 0;
    int                    m_nNewSegment = 0;

    // All received bytes in order.
    std::vector<uint8_t> Bytes() const;
};

class CTestSink : public CBaseFilter {
  public:
    CTestSink();
    ~CTestSink() override;

    int           GetPinCount() override { return 1; }
    CBasePin*     GetPin(int nIndex) override;
    CTestSinkPin* Pin() { return m_pPin; }

  private:
    CCritSec      m_csLock;
    CTestSinkPin* m_pPin;
};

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
