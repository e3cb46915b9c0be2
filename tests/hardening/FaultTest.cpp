// Allocation failures injected at every allocation the filter makes, and peers that fail
// it: each failure gives its documented result, leaves the object consistent, and the
// next call works again. A sweep arms the N-th allocation for N = 1, 2, ... until the
// operation runs through without reaching it.
#include "filter/ResamplerFilter.h"
#include "memory/Allocation.h"
#include "tests/hardening/Rig.h"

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
    bool     Fired() const { return g_nFailAllocationCountdown.load() == 0; }
};

// The result of call with the nth allocation failing; *pFired tells whether call got as
// far as that allocation.
template <typename TCall> auto CallFailingAt(long n, bool* pFired, TCall call) {
    CFailAt    failure(n);
    const auto result = call();
    *pFired = failure.Fired();
    return result;
}

constexpr long kMaxSweep = 64; // more allocations than any operation here makes

CKynResamplerFilter* NewFilter() {
    HRESULT   hr = S_OK;
    CUnknown* pObject = CKynResamplerFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(S_OK, hr);
    if (pObject)
        pObject->NonDelegatingAddRef();
    return static_cast<CKynResamplerFilter*>(pObject);
}

bool IsConnected(IPin* pPin) {
    IPin* pPeer = nullptr;
    if (pPin->ConnectedTo(&pPeer) != S_OK)
        return false;
    pPeer->Release();
    return true;
}

class FaultTest : public CComTest {
  protected:
    // The sink's samples, one byte vector each, for these blocks streamed by a filter
    // that is already connected in rig.
    static std::vector<std::vector<BYTE>> Stream(CGraphRig&                            rig,
                                                 const std::vector<std::vector<BYTE>>& blocks) {
        rig.m_pSink->ClearSamples();
        EXPECT_EQ(S_OK, rig.m_pControl->Run());
        for (const std::vector<BYTE>& block : blocks)
            EXPECT_EQ(S_OK, rig.Push(block, 0));
        rig.StopAll();
        std::vector<std::vector<BYTE>> out;
        for (const SReceived& r : rig.m_pSink->Samples())
            out.push_back(r.data);
        return out;
    }

    // What a fresh filter, untouched by any failure, makes of the blocks.
    std::vector<std::vector<BYTE>> Reference(const std::vector<std::vector<BYTE>>& blocks) {
        CKynResamplerFilter*           pFilter = NewFilter();
        std::vector<std::vector<BYTE>> out;
        {
            CGraphRig rig(pFilter, m_in);
            rig.m_pSource->m_nBufferSize = kBigBlock;
            EXPECT_EQ(S_OK, rig.ConnectBoth(m_in, m_out));
            out = Stream(rig, blocks);
        }
        EXPECT_EQ(0u, pFilter->Release());
        return out;
    }

    static constexpr LONG kBigBlock = 65536; // grows the work and accumulation buffers
    CMediaType            m_in = PcmType(44100, 2, 16);
    CMediaType            m_out = PcmType(22050, 2, 16);
    std::vector<BYTE>     m_block = Signal16(1024, 2);
};

TEST_F(FaultTest, ConstructionFailsWithOutOfMemory) {
    const std::vector<std::vector<BYTE>> reference = Reference({m_block, m_block});
    long                                 n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE(n);
        HRESULT         hr = S_OK;
        bool            bFired = false;
        CUnknown* const pObject = CallFailingAt(
            n, &bFired, [&] { return CKynResamplerFilter::CreateInstance(nullptr, &hr); });
        if (!pObject) {
            // No memory for the object itself: the result is not touched.
            EXPECT_EQ(S_OK, hr);
            continue;
        }
        if (FAILED(hr)) {
            EXPECT_EQ(E_OUTOFMEMORY, hr);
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
            ASSERT_EQ(S_OK, rig.ConnectBoth(m_in, m_out));
            EXPECT_EQ(reference, Stream(rig, {m_block, m_block}));
        }
        EXPECT_EQ(0u, pFilter->Release());
        if (!bFired)
            break;
    }
    EXPECT_LT(n, kMaxSweep);
}

TEST_F(FaultTest, FormatBlocksFailWithOutOfMemory) {
    CKynResamplerFilter* pFilter = NewFilter();
    {
        CMediaType mt;
        {
            CFailAt failure(1);
            EXPECT_EQ(E_OUTOFMEMORY, pFilter->GetMediaType(0, &mt));
        }
        EXPECT_FALSE(mt.IsValid());
        EXPECT_EQ(S_OK, pFilter->GetMediaType(0, &mt));

        CGraphRig rig(pFilter, m_in);
        ASSERT_EQ(S_OK, rig.ConnectBoth(m_in, m_out));
        for (IPin* pPin : {rig.m_pIn, rig.m_pOut}) {
            AM_MEDIA_TYPE connected = {};
            {
                CFailAt failure(1);
                EXPECT_EQ(E_OUTOFMEMORY, pPin->ConnectionMediaType(&connected));
            }
            EXPECT_EQ(nullptr, connected.pbFormat);
            EXPECT_EQ(0u, connected.cbFormat);
            EXPECT_EQ(nullptr, connected.pUnk);
            ASSERT_EQ(S_OK, pPin->ConnectionMediaType(&connected));
            EXPECT_EQ(sizeof(WAVEFORMATEX), connected.cbFormat);
            FreeMediaType(connected);
        }
        // Enumeration: a failed copy ends nothing, the enumerator still works.
        IEnumMediaTypes* pEnum = nullptr;
        ASSERT_EQ(S_OK, rig.m_pOut->EnumMediaTypes(&pEnum));
        AM_MEDIA_TYPE* pmt = nullptr;
        {
            CFailAt failure(1);
            EXPECT_NE(S_OK, pEnum->Next(1, &pmt, nullptr));
        }
        EXPECT_EQ(nullptr, pmt);
        EXPECT_EQ(S_OK, pEnum->Reset());
        ASSERT_EQ(S_OK, pEnum->Next(1, &pmt, nullptr));
        DeleteMediaType(pmt);
        pEnum->Release();
    }
    EXPECT_EQ(0u, pFilter->Release());
}

// Connecting either side under every injected failure: a failed connection leaves both
// pins unconnected with E_OUTOFMEMORY, and a connection that succeeds streams exactly what
// a fresh filter streams.
TEST_F(FaultTest, ConnectionsFailCleanly) {
    const std::vector<std::vector<BYTE>> reference = Reference({m_block, m_block});
    for (bool bOutput : {false, true}) {
        SCOPED_TRACE(bOutput ? "output" : "input");
        CKynResamplerFilter* pFilter = NewFilter();
        {
            CGraphRig rig(pFilter, m_in);
            if (bOutput) {
                ASSERT_EQ(S_OK, rig.ConnectInput(m_in));
            }
            IPin* pFrom = bOutput ? rig.m_pOut : static_cast<IPin*>(rig.m_pSource->Pin());
            IPin* pTo = bOutput ? static_cast<IPin*>(rig.m_pSink->Pin()) : rig.m_pIn;
            const CMediaType& mt = bOutput ? m_out : m_in;
            long              n = 1;
            for (; n < kMaxSweep; ++n) {
                SCOPED_TRACE(n);
                bool          bFired = false;
                const HRESULT hr = CallFailingAt(
                    n, &bFired, [&] { return rig.m_pGraph->ConnectDirect(pFrom, pTo, &mt); });
                if (FAILED(hr)) {
                    EXPECT_TRUE(bFired);
                    EXPECT_EQ(E_OUTOFMEMORY, hr);
                    EXPECT_FALSE(IsConnected(pFrom));
                    EXPECT_FALSE(IsConnected(pTo));
                    continue;
                }
                if (!bOutput) {
                    ASSERT_EQ(S_OK, rig.ConnectOutput(&m_out));
                }
                EXPECT_EQ(reference, Stream(rig, {m_block, m_block}));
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
        EXPECT_EQ(0u, pFilter->Release());
    }
}

// StartStreaming allocates the converters' stage arrays: without them the filter would
// pass the audio through at the wrong rate, so the pause fails and the filter stays
// stopped.
TEST_F(FaultTest, PauseFailsWithOutOfMemoryAndStaysStopped) {
    const std::vector<std::vector<BYTE>> reference = Reference({m_block, m_block});
    CKynResamplerFilter*                 pFilter = NewFilter();
    {
        CGraphRig rig(pFilter, m_in);
        ASSERT_EQ(S_OK, rig.ConnectBoth(m_in, m_out));
        long n = 1;
        for (; n < kMaxSweep; ++n) {
            SCOPED_TRACE(n);
            bool          bFired = false;
            const HRESULT hr = CallFailingAt(n, &bFired, [&] { return pFilter->Pause(); });
            if (!bFired) {
                EXPECT_EQ(S_OK, hr);
                break;
            }
            EXPECT_EQ(E_OUTOFMEMORY, hr);
            EXPECT_EQ(State_Stopped, rig.FilterState());
        }
        EXPECT_LT(n, kMaxSweep);
        EXPECT_GT(n, 1) << "no allocation at StartStreaming";
        rig.StopAll();
        // Through the graph too: Run fails and the filter is left stopped.
        {
            CFailAt failure(1);
            EXPECT_EQ(E_OUTOFMEMORY, rig.m_pControl->Run());
        }
        EXPECT_EQ(State_Stopped, rig.FilterState());
        rig.StopAll();
        EXPECT_EQ(reference, Stream(rig, {m_block, m_block}));
    }
    EXPECT_EQ(0u, pFilter->Release());
}

// A large block grows the two work buffers and the two converters' accumulation buffers.
// Its failure drops that block: either nothing saw it, or both channels did (the second
// converter catches up on the next block); the output is then exactly a fresh filter's
// for the blocks without it, or with its output alone missing.
TEST_F(FaultTest, StreamingFailsWithEFailAndRecovers) {
    const std::vector<BYTE>              big = Signal16(kBigBlock / 4, 2, 1024);
    const std::vector<BYTE>              after = Signal16(1024, 2, 1024 + kBigBlock / 4);
    const std::vector<std::vector<BYTE>> withoutBig = Reference({m_block, after});
    std::vector<std::vector<BYTE>>       cutBig = Reference({m_block, big, after});
    ASSERT_EQ(3u, cutBig.size());
    cutBig.erase(cutBig.begin() + 1);

    long n = 1;
    for (; n < kMaxSweep; ++n) {
        SCOPED_TRACE(n);
        CKynResamplerFilter* pFilter = NewFilter();
        bool                 bFired = false;
        {
            CGraphRig rig(pFilter, m_in);
            rig.m_pSource->m_nBufferSize = kBigBlock;
            ASSERT_EQ(S_OK, rig.ConnectBoth(m_in, m_out));
            ASSERT_EQ(S_OK, rig.m_pControl->Run());
            EXPECT_EQ(S_OK, rig.Push(m_block, 0));
            const HRESULT hr = CallFailingAt(n, &bFired, [&] { return rig.Push(big, 0); });
            EXPECT_EQ(bFired ? E_FAIL : S_OK, hr);
            EXPECT_EQ(S_OK, rig.Push(after, 0));
            rig.StopAll();
            std::vector<std::vector<BYTE>> out;
            for (const SReceived& r : rig.m_pSink->Samples())
                out.push_back(r.data);
            if (bFired) {
                EXPECT_TRUE(out == withoutBig || out == cutBig);
            }
        }
        EXPECT_EQ(0u, pFilter->Release());
        if (!bFired)
            break;
    }
    EXPECT_LT(n, kMaxSweep);
    EXPECT_GE(n, 5) << "the block should need four allocations";
}

TEST_F(FaultTest, DownstreamRefusalsReachUpstream) {
    CKynResamplerFilter* pFilter = NewFilter();
    {
        CGraphRig rig(pFilter, m_in);
        ASSERT_EQ(S_OK, rig.ConnectBoth(m_in, m_out));
        ASSERT_EQ(S_OK, rig.m_pControl->Run());
        for (HRESULT hrDownstream : {S_FALSE, E_FAIL, VFW_E_WRONG_STATE}) {
            rig.m_pSink->m_hrReceive = hrDownstream;
            EXPECT_EQ(hrDownstream, rig.Push(m_block, 0));
        }
        rig.m_pSink->m_hrReceive = S_OK;
        EXPECT_EQ(S_OK, rig.Push(m_block, 0));
        EXPECT_EQ(1u, rig.m_pSink->Samples().size());
    }
    EXPECT_EQ(0u, pFilter->Release());
}

TEST_F(FaultTest, AllocatorGrantingLessFailsTheConnection) {
    CKynResamplerFilter* pFilter = NewFilter();
    {
        CStingyAllocator stingy;
        CGraphRig        rig(pFilter, m_in);
        ASSERT_EQ(S_OK, rig.ConnectInput(m_in));
        rig.m_pSink->m_pOnlyAllocator = &stingy;
        EXPECT_EQ(E_FAIL, rig.ConnectOutput(&m_out));
        EXPECT_FALSE(IsConnected(rig.m_pOut));
        EXPECT_FALSE(IsConnected(rig.m_pSink->Pin()));
        ALLOCATOR_PROPERTIES request = {};
        EXPECT_EQ(E_FAIL, pFilter->DecideBufferSize(&stingy, &request));
        rig.m_pSink->m_pOnlyAllocator = nullptr;
        ASSERT_EQ(S_OK, rig.ConnectOutput(&m_out));
        ASSERT_EQ(S_OK, rig.m_pControl->Run());
        EXPECT_EQ(S_OK, rig.Push(m_block, 0));
        rig.StopAll();
        EXPECT_EQ(1u, RefCount(&stingy));
    }
    EXPECT_EQ(0u, pFilter->Release());
}

} // namespace
} // namespace kyn::test
