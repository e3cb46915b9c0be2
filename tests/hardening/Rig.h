// What the hardening tests build around the resampler: a crafted media sample that can
// lie about itself, an allocator that grants less than asked, crafted wave types, and a
// graph of Wine's with a test source, the filter under test and a test sink.
#pragma once

#include "tests/dshow/support/ComTest.h"
#include "tests/dshow/support/TestSink.h"
#include "tests/dshow/support/TestSource.h"

#include <vector>

namespace kyn::test {

constexpr DWORD kTimeoutMs = 5000;

// A media sample owning its buffer, with whatever length and times the test gives it. It
// lives on the test's stack: its count must be back at 1 once the filter is done with it.
class CCraftedSample : public IMediaSample {
  public:
    explicit CCraftedSample(size_t nBytes);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG nLength) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override;

    std::vector<BYTE> m_data;
    LONG              m_nActual;           // what GetActualDataLength reports
    bool              m_bTime = true;      // GetTime reports the times below
    bool              m_bNullData = false; // GetPointer hands out null
    REFERENCE_TIME    m_nStart = 0;
    REFERENCE_TIME    m_nStop = 0;

  private:
    LONG m_nRef = 1;
};

// Wraps Wine's memory allocator and grants half the buffer size asked for.
class CStingyAllocator : public IMemAllocator {
  public:
    CStingyAllocator();
    ~CStingyAllocator();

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

  private:
    IMemAllocator* m_pInner = nullptr;
    LONG           m_nRef = 1;
};

// A wave format type; cbFormat may cut the block short and formattype may lie about it.
CMediaType WaveType(WORD nTag, WORD nChannels, DWORD nRate, WORD nBits, WORD nBlockAlign,
                    ULONG       cbFormat = sizeof(WAVEFORMATEX),
                    const GUID& formattype = FORMAT_WaveFormatEx);
// Plain PCM (or tag 3 float when nBits is 32 and bFloat) with a consistent block.
CMediaType PcmType(DWORD nRate, WORD nChannels, WORD nBits, bool bFloat = false);

// source -> filter -> sink in a filter graph of Wine's without a clock. The filter is
// whatever IBaseFilter the test made; its pins are found by id.
class CGraphRig {
  public:
    CGraphRig(IBaseFilter* pFilter, const AM_MEDIA_TYPE& inType);
    ~CGraphRig();
    CGraphRig(const CGraphRig&) = delete;
    CGraphRig& operator=(const CGraphRig&) = delete;

    // The source offers exactly *pmt, which ConnectDirect then names.
    HRESULT ConnectInput(const AM_MEDIA_TYPE& mt);
    HRESULT ConnectOutput(const AM_MEDIA_TYPE* pmt);
    HRESULT ConnectBoth(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out);
    void    DisconnectAll();
    // Every filter stopped by itself, since a failed Run leaves some of them paused.
    void         StopAll();
    FILTER_STATE FilterState();

    // Pushes bytes through the source's allocator (at most its buffer size).
    HRESULT Push(const std::vector<BYTE>& data, REFERENCE_TIME nStart);
    HRESULT Receive(IMediaSample* pSample) { return m_pInputMem->Receive(pSample); }

    IBaseFilter*   m_pFilter = nullptr;
    IPin*          m_pIn = nullptr;
    IPin*          m_pOut = nullptr;
    IMemInputPin*  m_pInputMem = nullptr;
    CTestSource*   m_pSource = nullptr;
    CTestSink*     m_pSink = nullptr;
    IGraphBuilder* m_pGraph = nullptr;
    IMediaControl* m_pControl = nullptr;
};

// A deterministic test signal: nFrames interleaved 16-bit frames (channel c of frame i a
// sine of its own frequency, phase counted from nFirstFrame).
std::vector<BYTE> Signal16(size_t nFrames, WORD nChannels, size_t nFirstFrame = 0);

} // namespace kyn::test
