// Allocation failures injected at every allocation the filter makes, and peers that fail
// it: each failure gives its documented result, leaves the object consistent, and the
// next call works again. A sweep arms the N-th allocation for N = 1, 2, ... until the
// operation runs through without reaching it.
#include "memory/Allocation.h"
#include "tests/support/Signals.h"
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/ResamplerRig.h"
#include "tests/support/dshow/TestDoubles.h"

#include <memory>

namespace kyn::test {
namespace {

// The N-th allocation from here on fails, until the scope ends.
class CFailAt {
  public:
    explicit CFailAt(long n) { g_nFailAllocationCountdown = n; }
    ~CFailAt() { g_nFailAllocationCountdown = 0; }
    CFailAt(const CFailAt&) = delete;
    CFailAt& operator=(const CFailAt&) = delete;
    bool Fired() const { return g_nFailAllocationCountdown.load() == 0; }
};

// The result of call with the nth allocation failing; *pFired tells whether call got as
// far as that allocation.
template <typename TCall> auto CallFailingAt(long n, bool* pFired, TCall call) {
    CFailAt failure(n);
    const auto result = call();
    *pFired = failure.Fired();
    return result;
}

constexpr long kMaxSweep = 64; // more allocations than any operation here makes

// The allocations that call makes, counted down from a figure no call reaches.
template <typename TCall> long AllocationsOf(TCall call) {
    constexpr long kUnreached = 1L << 30;
    CFailAt count(kUnreached);
    call();
    return kUnreached - g_nFailAllocationCountdown.load();
}

class FaultTest : public CComTest {
  protected:
    // The sink's samples, one byte vector each, for these blocks streamed by a filter
    // that is already connected in rig.
    static std::vector<std::vector<BYTE>> Stream(CGraphRig& rig,
                                                 const std::vector<std::vector<BYTE>>& blocks) {
        rig.m_pSink->ClearSamples();
        EXPECT_EQ(rig.m_pControl->Run(), S_OK);
        for (const std::vector<BYTE>& block : blocks)
            EXPECT_EQ(rig.Push(block, 0), S_OK);
        rig.StopAll();
        std::vector<std::vector<BYTE>> out;
        for (const SReceived& r : rig.m_pSink->Samples())
            out.push_back(r.data);
        return out;
    }

    // What a fresh filter, untouched by any failure, makes of the blocks.
    std::vector<std::vector<BYTE>> Reference(const std::vector<std::vector<BYTE>>& blocks) {
        CKynResamplerFilter* pFilter = NewResampler();
        std::vector<std::vector<BYTE>> out;
        {
            CGraphRig rig(pFilter, m_in);
            rig.m_pSource->m_nBufferSize = kBigBlock;
            EXPECT_EQ(rig.ConnectBoth(m_in, m_out), S_OK);
            out = Stream(rig, blocks);
        }
        EXPECT_EQ(pFilter->Release(), 0u);
        return out;
    }

    static constexpr LONG kBigBlock = 65536; // grows the work and accumulation buffers
    CMediaType m_in = WaveType(Plain(2, 44100, 16));
    CMediaType m_out = WaveType(Plain(2, 22050, 16));
    std::vector<BYTE> m_block = Signal16(1024, 2);
};

TEST_F(FaultTest, ConstructionFailsWithOutOfMemory) {
    const std::vector<std::vector<BYTE>> reference = Reference({m_block, m_block});
    long n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE(n);
        HRESULT hr = S_OK;
        bool bFired = false;
        CUnknown* const pObject = CallFailingAt(
            n, &bFired, [&] { return CKynResamplerFilter::CreateInstance(nullptr, &hr); });
        if (!pObject) {
            // No memory for the object itself: the result is not touched.
            EXPECT_EQ(hr, S_OK);
            continue;
        }
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            // What the class factory does with an object whose construction failed.
            delete pObject;
            continue;
        }
        // Constructed: a converter that could not get its first buffer grows it later,
        // so the audio is the same.
        auto* pFilter = static_cast<CKynResamplerFilter*>(pObject);
        pFilter->NonDelegatingAddRef();
        {
            CGraphRig rig(pFilter, m_in);
            ASSERT_EQ(rig.ConnectBoth(m_in, m_out), S_OK);
            EXPECT_EQ(Stream(rig, {m_block, m_block}), reference);
        }
        EXPECT_EQ(pFilter->Release(), 0u);
        if (!bFired)
            break;
    }
    EXPECT_LT(n, kMaxSweep);
}

TEST_F(FaultTest, FormatBlocksFailWithOutOfMemory) {
    CKynResamplerFilter* pFilter = NewResampler();
    {
        CMediaType mt;
        {
            CFailAt failure(1);
            EXPECT_EQ(pFilter->GetMediaType(0, &mt), E_OUTOFMEMORY);
        }
        EXPECT_FALSE(mt.IsValid());
        EXPECT_EQ(pFilter->GetMediaType(0, &mt), S_OK);

        CGraphRig rig(pFilter, m_in);
        ASSERT_EQ(rig.ConnectBoth(m_in, m_out), S_OK);
        for (IPin* pPin : {rig.m_pIn, rig.m_pOut}) {
            AM_MEDIA_TYPE connected = {};
            {
                CFailAt failure(1);
                EXPECT_EQ(pPin->ConnectionMediaType(&connected), E_OUTOFMEMORY);
            }
            EXPECT_EQ(connected.pbFormat, nullptr);
            EXPECT_EQ(connected.cbFormat, 0u);
            EXPECT_EQ(connected.pUnk, nullptr);
            ASSERT_EQ(pPin->ConnectionMediaType(&connected), S_OK);
            EXPECT_EQ(sizeof(WAVEFORMATEX), connected.cbFormat);
            FreeMediaType(connected);
        }
        // Enumeration: a failed copy ends nothing, the enumerator still works.
        IEnumMediaTypes* pEnum = nullptr;
        ASSERT_EQ(rig.m_pOut->EnumMediaTypes(&pEnum), S_OK);
        AM_MEDIA_TYPE* pmt = nullptr;
        {
            CFailAt failure(1);
            EXPECT_NE(pEnum->Next(1, &pmt, nullptr), S_OK);
        }
        EXPECT_EQ(pmt, nullptr);
        EXPECT_EQ(pEnum->Reset(), S_OK);
        ASSERT_EQ(pEnum->Next(1, &pmt, nullptr), S_OK);
        DeleteMediaType(pmt);
        pEnum->Release();
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

// Connecting either side under every injected failure: a failed connection leaves both
// pins unconnected with E_OUTOFMEMORY, and a connection that succeeds streams exactly what
// a fresh filter streams.
TEST_F(FaultTest, ConnectionsFailCleanly) {
    const std::vector<std::vector<BYTE>> reference = Reference({m_block, m_block});
    for (bool bOutput : {false, true}) {
        SCOPED_TRACE(bOutput ? "output" : "input");
        CKynResamplerFilter* pFilter = NewResampler();
        {
            CGraphRig rig(pFilter, m_in);
            if (bOutput) {
                ASSERT_EQ(rig.ConnectInput(m_in), S_OK);
            }
            IPin* pFrom = bOutput ? rig.m_pOut : static_cast<IPin*>(rig.m_pSource->Pin());
            IPin* pTo = bOutput ? static_cast<IPin*>(rig.m_pSink->Pin()) : rig.m_pIn;
            const CMediaType& mt = bOutput ? m_out : m_in;
            long n = 1;
            for (; n < kMaxSweep; ++n) {
                SCOPED_TRACE(n);
                bool bFired = false;
                const HRESULT hr = CallFailingAt(
                    n, &bFired, [&] { return rig.m_pGraph->ConnectDirect(pFrom, pTo, &mt); });
                if (FAILED(hr)) {
                    EXPECT_TRUE(bFired);
                    EXPECT_EQ(hr, E_OUTOFMEMORY);
                    EXPECT_FALSE(IsConnected(pFrom));
                    EXPECT_FALSE(IsConnected(pTo));
                    continue;
                }
                if (!bOutput) {
                    ASSERT_EQ(rig.ConnectOutput(&m_out), S_OK);
                }
                EXPECT_EQ(Stream(rig, {m_block, m_block}), reference);
                if (!bFired)
                    break;
                rig.m_pGraph->Disconnect(pFrom);
                rig.m_pGraph->Disconnect(pTo);
                if (!bOutput) {
                    rig.m_pGraph->Disconnect(rig.m_pOut);
                    rig.m_pGraph->Disconnect(rig.m_pSink->Pin());
                }
            }
            EXPECT_LT(n, kMaxSweep);
        }
        EXPECT_EQ(pFilter->Release(), 0u);
    }
}

// StartStreaming allocates the converters' stage arrays: without them the filter would
// pass the audio through at the wrong rate, so the pause fails and the filter stays
// stopped.
TEST_F(FaultTest, PauseFailsWithOutOfMemoryAndStaysStopped) {
    const std::vector<std::vector<BYTE>> reference = Reference({m_block, m_block});
    CKynResamplerFilter* pFilter = NewResampler();
    {
        CGraphRig rig(pFilter, m_in);
        ASSERT_EQ(rig.ConnectBoth(m_in, m_out), S_OK);
        long n = 1;
        for (; n < kMaxSweep; ++n) {
            SCOPED_TRACE(n);
            bool bFired = false;
            const HRESULT hr = CallFailingAt(n, &bFired, [&] { return pFilter->Pause(); });
            if (!bFired) {
                EXPECT_EQ(hr, S_OK);
                break;
            }
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(rig.FilterState(), State_Stopped);
        }
        EXPECT_LT(n, kMaxSweep);
        EXPECT_GT(n, 1) << "no allocation at StartStreaming";
        rig.StopAll();
        // Through the graph too: Run fails and the filter is left stopped. Wine's graph
        // first asks every filter for its pins and uses the answer unchecked (a failed
        // enumerator crashes it), so the failure is armed past those requests, at the
        // filter's own first allocation.
        const long nPause = AllocationsOf([&] { return pFilter->Pause(); });
        rig.StopAll();
        const long nRun = AllocationsOf([&] { return rig.m_pControl->Run(); });
        rig.StopAll();
        ASSERT_GT(nPause, 0);
        ASSERT_GE(nRun, nPause);
        {
            CFailAt failure(nRun - nPause + 1);
            EXPECT_EQ(rig.m_pControl->Run(), E_OUTOFMEMORY) << nRun << " " << nPause;
        }
        EXPECT_EQ(rig.FilterState(), State_Stopped);
        rig.StopAll();
        EXPECT_EQ(Stream(rig, {m_block, m_block}), reference);
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

// A large block grows the two work buffers and the two converters' accumulation buffers.
// Its failure drops that block: either nothing saw it, or both channels did (the second
// converter catches up on the next block); the output is then exactly a fresh filter's
// for the blocks without it, or with its output alone missing.
TEST_F(FaultTest, StreamingFailsWithEFailAndRecovers) {
    const std::vector<BYTE> big = Signal16(kBigBlock / 4, 2, 1024);
    const std::vector<BYTE> after = Signal16(1024, 2, 1024 + kBigBlock / 4);
    const std::vector<std::vector<BYTE>> withoutBig = Reference({m_block, after});
    std::vector<std::vector<BYTE>> cutBig = Reference({m_block, big, after});
    ASSERT_EQ(cutBig.size(), 3u);
    cutBig.erase(cutBig.begin() + 1);

    long n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE(n);
        CKynResamplerFilter* pFilter = NewResampler();
        bool bFired = false;
        {
            CGraphRig rig(pFilter, m_in);
            rig.m_pSource->m_nBufferSize = kBigBlock;
            ASSERT_EQ(rig.ConnectBoth(m_in, m_out), S_OK);
            ASSERT_EQ(rig.m_pControl->Run(), S_OK);
            EXPECT_EQ(rig.Push(m_block, 0), S_OK);
            const HRESULT hr = CallFailingAt(n, &bFired, [&] { return rig.Push(big, 0); });
            EXPECT_EQ(bFired ? E_FAIL : S_OK, hr);
            EXPECT_EQ(rig.Push(after, 0), S_OK);
            rig.StopAll();
            std::vector<std::vector<BYTE>> out;
            for (const SReceived& r : rig.m_pSink->Samples())
                out.push_back(r.data);
            if (bFired) {
                EXPECT_TRUE(out == withoutBig || out == cutBig);
            }
        }
        EXPECT_EQ(pFilter->Release(), 0u);
        if (!bFired)
            break;
    }
    EXPECT_LT(n, kMaxSweep);
    EXPECT_GE(n, 5) << "the block should need four allocations";
}

TEST_F(FaultTest, DownstreamRefusalsReachUpstream) {
    CKynResamplerFilter* pFilter = NewResampler();
    {
        CGraphRig rig(pFilter, m_in);
        ASSERT_EQ(rig.ConnectBoth(m_in, m_out), S_OK);
        ASSERT_EQ(rig.m_pControl->Run(), S_OK);
        for (HRESULT hrDownstream : {S_FALSE, E_FAIL, VFW_E_WRONG_STATE}) {
            rig.m_pSink->m_hrReceive = hrDownstream;
            EXPECT_EQ(rig.Push(m_block, 0), hrDownstream);
        }
        rig.m_pSink->m_hrReceive = S_OK;
        EXPECT_EQ(rig.Push(m_block, 0), S_OK);
        EXPECT_EQ(rig.m_pSink->Samples().size(), 1u);
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

TEST_F(FaultTest, AllocatorGrantingLessFailsTheConnection) {
    CKynResamplerFilter* pFilter = NewResampler();
    {
        CFakeAllocator stingy;
        stingy.m_eGrant = CFakeAllocator::EGrant::HalfBuffers;
        CGraphRig rig(pFilter, m_in);
        ASSERT_EQ(rig.ConnectInput(m_in), S_OK);
        rig.m_pSink->m_pOnlyAllocator = &stingy;
        EXPECT_EQ(rig.ConnectOutput(&m_out), E_FAIL);
        EXPECT_FALSE(IsConnected(rig.m_pOut));
        EXPECT_FALSE(IsConnected(rig.m_pSink->Pin()));
        ALLOCATOR_PROPERTIES request = {};
        EXPECT_EQ(pFilter->DecideBufferSize(&stingy, &request), E_FAIL);
        rig.m_pSink->m_pOnlyAllocator = nullptr;
        ASSERT_EQ(rig.ConnectOutput(&m_out), S_OK);
        ASSERT_EQ(rig.m_pControl->Run(), S_OK);
        EXPECT_EQ(rig.Push(m_block, 0), S_OK);
        rig.StopAll();
        EXPECT_EQ(RefCount(&stingy), 1u);
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

} // namespace
} // namespace kyn::test
