// A sink filter for tests: one input pin "In" that accepts the types matching a partial
// type, records every sample and stream event it receives, and can state allocator
// requirements or hold on to samples (so that upstream runs out of buffers).
#pragma once

#include "filter/base/BaseFilter.h"
#include "filter/base/BaseInputPin.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace kyn::test {

// What the sink saw of one sample.
struct SReceived {
    std::vector<BYTE> data;
    HRESULT hrTime = E_FAIL; // GetTime's result
    REFERENCE_TIME nStart = 0;
    REFERENCE_TIME nStop = 0;
    HRESULT hrMediaTime = E_FAIL;
    LONGLONG nMediaStart = 0;
    LONGLONG nMediaStop = 0;
    bool bSyncPoint = false;
    bool bPreroll = false;
    bool bDiscontinuity = false;
    DWORD nStreamId = AM_STREAM_MEDIA;
};

class CTestSink;

class CTestSinkPin : public CBaseInputPin {
  public:
    CTestSinkPin(CTestSink* pFilter, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT Inactive() override;

    IMemAllocator* Allocator() const { return m_pAllocator; }

  private:
    CTestSink* m_pSink;
};

class CTestSink : public CBaseFilter {
  public:
    static const CLSID CLSID_TestSink;

    CTestSink();
    ~CTestSink() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int nIndex) override { return nIndex == 0 ? m_pPin : nullptr; }

    CTestSinkPin* Pin() const { return m_pPin; }

    // Waits until nCount samples have arrived, at most nTimeoutMs.
    bool WaitForSamples(size_t nCount, DWORD nTimeoutMs);
    std::vector<SReceived> Samples();
    // The bytes of every sample recorded, in order.
    std::vector<BYTE> Bytes();
    // Releases the samples held with m_bHoldSamples.
    void ReleaseHeld();
    // Forgets the samples recorded so far.
    void ClearSamples();

    CMediaType m_accept;          // partial type a connection must match
    bool m_bRequirements = false; // GetAllocatorRequirements answers m_req
    ALLOCATOR_PROPERTIES m_req = {};
    bool m_bHoldSamples = false; // keep a reference to every sample
    HRESULT m_hrReceive = S_OK;  // Receive's answer to an acceptable sample
    // When set, ConnectionMediaType gives an empty type and m_hrBlankType: a peer that
    // cannot report its connection yet, or (with S_OK) one that reports nothing usable.
    bool m_bBlankType = false;
    HRESULT m_hrBlankType = VFW_E_NOT_CONNECTED;
    // When set, the only allocator the pin hands out and takes (others get E_FAIL); the
    // test keeps its own reference.
    IMemAllocator* m_pOnlyAllocator = nullptr;
    // When set, EndOfStream waits for it (5 s at most), as a renderer reporting to a busy
    // graph does.
    HANDLE m_hEndOfStreamGate = nullptr;

    // Stream events, counted on the caller's thread.
    LONG m_nEndOfStream = 0;
    LONG m_nBeginFlush = 0;
    LONG m_nEndFlush = 0;
    LONG m_nNewSegment = 0;

  private:
    friend class CTestSinkPin;
    void Record(IMediaSample* pSample);

    CCritSec m_csFilter;
    CTestSinkPin* m_pPin;
    std::mutex m_mutex; // guards the records below
    std::condition_variable m_cvSample;
    std::vector<SReceived> m_samples;
    std::vector<IMediaSample*> m_held;
};

} // namespace kyn::test
