// Types and samples that no well-behaved peer sends, offered to the resampler through
// Wine's filter graph: each is refused with a result, and the filter still works after.
#include "tests/support/Signals.h"
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/ResamplerRig.h"
#include "tests/support/dshow/TestDoubles.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace kyn::test {
namespace {

// Gives each test a fresh resampler inside its own source-to-sink graph. The type tests offer bad
// formats both through the graph and straight to the pin's ReceiveConnection, the sample tests
// feed odd data to a running stream. The two type tests and the bad-sample test end by sending
// good audio through the same objects, so state damaged by a refusal shows up there.
class HostileInputTest : public CComTest {
  protected:
    void SetUp() override {
        CComTest::SetUp();
        m_pFilter = NewResampler();
        ASSERT_NE(m_pFilter, nullptr);
        m_pRig = std::make_unique<CGraphRig>(m_pFilter, m_in);
    }
    // Runs even when SetUp stopped at its assertion, hence the null check. The rig has to go
    // first: while it lives, the graph holds references to the filter and Release could not return
    // 0.
    void TearDown() override {
        m_pRig.reset();
        if (m_pFilter) {
            EXPECT_EQ(m_pFilter->Release(), 0u);
        }
        CComTest::TearDown();
    }

    // A good connection on both sides, then one sample through the running graph.
    void ExpectStreams() {
        // A failed ASSERT leaves only this helper, not the test that called it, so the callers use
        // it as their last step.
        ASSERT_TRUE(m_pRig->m_pIn && m_pRig->m_pOut);
        // Connects only the sides that are open: the input test arrives with both pins free, the
        // output test with its input still connected.
        if (!IsConnected(m_pRig->m_pIn)) {
            ASSERT_EQ(m_pRig->ConnectInput(m_in), S_OK);
        }
        if (!IsConnected(m_pRig->m_pOut)) {
            ASSERT_EQ(m_pRig->ConnectOutput(&m_out), S_OK);
        }
        // Empties the sink so that the wait for one sample below can only be met by the block
        // pushed here.
        m_pRig->m_pSink->ClearSamples();
        ASSERT_EQ(m_pRig->m_pControl->Run(), S_OK);
        EXPECT_EQ(m_pRig->Push(Signal16(1024, 2), 0), S_OK);
        EXPECT_TRUE(m_pRig->m_pSink->WaitForSamples(1, kTimeoutMs));
        m_pRig->StopAll();
    }

    CMediaType m_in = WaveType(Plain(2, 44100, 16));
    CMediaType m_out = WaveType(Plain(2, 22050, 16));
    IBaseFilter* m_pFilter = nullptr;
    // A pointer rather than a plain member, so that TearDown can destroy the rig before it checks
    // the filter's last reference.
    std::unique_ptr<CGraphRig> m_pRig;
};

struct SBadType {
    const char* pName;
    CMediaType mt;
    bool bPartial; // names no format type: the output pin picks one of its own
};

// Starting from a good type of nRate and nChannels, the ways a host or a file can lie.
std::vector<SBadType> BadTypes(DWORD nRate, WORD nChannels) {
    // Two bytes per 16-bit sample: 2 channels give a block of 4 bytes.
    const WORD nAlign = static_cast<WORD>(2 * nChannels);
    const WORD kPcm = WAVE_FORMAT_PCM;
    // The rows start from a consistent 16-bit type and spoil one aspect each. Lengths 0, 10 and 17
    // fall short of the 18 bytes of WAVEFORMATEX, and 30 falls short of the 40 that the extensible
    // tag calls for.
    std::vector<SBadType> types = {
        {"cbFormat 0", WaveType({kPcm, nChannels, nRate, 16, nAlign, 0}, 0), false},
        {"cbFormat 10", WaveType({kPcm, nChannels, nRate, 16, nAlign, 0}, 10), false},
        {"cbFormat 17", WaveType({kPcm, nChannels, nRate, 16, nAlign, 0}, 17), false},
        {"extensible in 30 bytes",
         WaveType({WAVE_FORMAT_EXTENSIBLE, nChannels, nRate, 16, nAlign, 0}, 30), false},
        {"no channels", WaveType({kPcm, 0, nRate, 16, nAlign, 0}), false},
        // 65535 x 2 bytes wrapped to 65534 in the WORD.
        {"65535 channels", WaveType({kPcm, 65535, nRate, 16, 65534, 0}), false},
        {"block align 0", WaveType({kPcm, nChannels, nRate, 16, 0, 0}), false},
        {"rate 0", WaveType({kPcm, nChannels, 0, 16, nAlign, 0}), false},
        {"FORMAT_VideoInfo",
         WaveType({kPcm, nChannels, nRate, 16, nAlign, 0}, sizeof(WAVEFORMATEX), FORMAT_VideoInfo),
         false},
        {"GUID_NULL format type",
         WaveType({kPcm, nChannels, nRate, 16, nAlign, 0}, sizeof(WAVEFORMATEX), GUID_NULL), true},
    };
    return types;
}

// The record as a host may hand it over, before any copy: a null block that claims bytes.
AM_MEDIA_TYPE NullBlockClaiming(const CMediaType& good, ULONG cbFormat) {
    // Copies the bare fields, so pbFormat briefly points at the block that good owns. Nulling it
    // leaves a record that owns nothing and needs no FreeMediaType.
    AM_MEDIA_TYPE mt = good;
    mt.pbFormat = nullptr;
    mt.cbFormat = cbFormat;
    mt.pUnk = nullptr;
    return mt;
}

TEST_F(HostileInputTest, InputRefusesBadTypesAndStaysUsable) {
    IPin* pSourcePin = m_pRig->m_pSource->Pin();
    for (const SBadType& t : BadTypes(44100, 2)) {
        SCOPED_TRACE(t.pName);
        // Any failure will do through the graph, where the source and the graph have a say too;
        // the direct call below pins down the filter's own code.
        EXPECT_TRUE(FAILED(m_pRig->ConnectInput(t.mt)));
        EXPECT_EQ(m_pRig->m_pIn->ReceiveConnection(pSourcePin, &t.mt), VFW_E_TYPE_NOT_ACCEPTED);
        // Both ends are checked because a half-made connection would make the next row fail for
        // the wrong reason.
        EXPECT_FALSE(IsConnected(m_pRig->m_pIn));
        EXPECT_FALSE(IsConnected(pSourcePin));
    }
    // 18 is the full size of WAVEFORMATEX, so a check of the length alone would let this record
    // through to a null read.
    for (ULONG cbFormat : {0ul, 18ul}) {
        SCOPED_TRACE(cbFormat);
        const AM_MEDIA_TYPE raw = NullBlockClaiming(m_in, cbFormat);
        EXPECT_EQ(m_pRig->m_pIn->ReceiveConnection(pSourcePin, &raw), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_TRUE(FAILED(m_pRig->m_pGraph->ConnectDirect(pSourcePin, m_pRig->m_pIn, &raw)));
        EXPECT_FALSE(IsConnected(m_pRig->m_pIn));
    }
    ExpectStreams();
}

TEST_F(HostileInputTest, OutputRefusesBadTypesAndStaysUsable) {
    // With the input connected, a refusal at the output cannot be put down to a missing input
    // type.
    ASSERT_EQ(m_pRig->ConnectInput(m_in), S_OK);
    IPin* pSinkPin = m_pRig->m_pSink->Pin();
    for (const SBadType& t : BadTypes(22050, 2)) {
        SCOPED_TRACE(t.pName);
        // Holds for the partial type as well: a pin receiving a connection needs a complete type,
        // while ConnectDirect may take a partial one as a hint.
        EXPECT_EQ(m_pRig->m_pOut->ReceiveConnection(pSinkPin, &t.mt), VFW_E_TYPE_NOT_ACCEPTED);
        if (!t.bPartial) {
            // A sink that takes only this very type.
            m_pRig->m_pSink->m_accept = t.mt;
            EXPECT_EQ(m_pRig->ConnectOutput(&t.mt), VFW_E_TYPE_NOT_ACCEPTED);
            EXPECT_FALSE(IsConnected(m_pRig->m_pOut));
        } else {
            // A sink taking any audio gets a complete type of the output's own.
            m_pRig->m_pSink->m_accept = CMediaType();
            m_pRig->m_pSink->m_accept.majortype = MEDIATYPE_Audio;
            ASSERT_EQ(m_pRig->ConnectOutput(&t.mt), S_OK);
            AM_MEDIA_TYPE mt = {};
            ASSERT_EQ(m_pRig->m_pOut->ConnectionMediaType(&mt), S_OK);
            EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, mt.formattype));
            EXPECT_GE(mt.cbFormat, sizeof(WAVEFORMATEX));
            // ConnectionMediaType handed out a copy with its own format block, which the caller
            // has to free.
            FreeMediaType(mt);
            // The graph's Disconnect breaks one pin at a time, so both ends are named; otherwise
            // the attempts below would meet connected pins.
            m_pRig->m_pGraph->Disconnect(m_pRig->m_pOut);
            m_pRig->m_pGraph->Disconnect(pSinkPin);
        }
    }
    // Set again so that what follows does not depend on which row came last. With a sink open to
    // any audio, the refusals below are not due to its taste.
    m_pRig->m_pSink->m_accept = CMediaType();
    m_pRig->m_pSink->m_accept.majortype = MEDIATYPE_Audio;
    for (ULONG cbFormat : {0ul, 18ul}) {
        SCOPED_TRACE(cbFormat);
        const AM_MEDIA_TYPE raw = NullBlockClaiming(m_out, cbFormat);
        EXPECT_EQ(m_pRig->m_pOut->ReceiveConnection(pSinkPin, &raw), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_TRUE(FAILED(m_pRig->ConnectOutput(&raw)));
        EXPECT_FALSE(IsConnected(m_pRig->m_pOut));
    }
    ExpectStreams();
}

struct SBadSample {
    const char* pName;
    size_t nBuffer; // bytes the sample's buffer holds
    LONG nActual;   // what it claims as its data length
    bool bTime;     // it carries time stamps
    bool bNullData; // GetPointer hands out null
    HRESULT hrExpected;
    LONG nOutBytes; // delivered output bytes, -1: nothing delivered
};

TEST_F(HostileInputTest, BadSamplesGetClearResults) {
    ASSERT_EQ(m_pRig->ConnectBoth(m_in, m_out), S_OK);
    ASSERT_EQ(m_pRig->m_pControl->Run(), S_OK);
    // 44100 -> 22050 Hz stereo: one half-band stage, every two input frames make one.
    const SBadSample cases[] = {
        {"zero length", 4096, 0, true, false, S_OK, 0},
        {"one byte past whole frames", 4097, 4097, true, false, S_OK, 2048},
        {"three bytes past whole frames", 4099, 4099, true, false, S_OK, 2048},
        {"without time stamps", 4096, 4096, false, false, S_OK, 2048},
        {"16 MiB", 16u << 20, 16 << 20, true, false, VFW_E_BUFFER_OVERFLOW, -1},
        {"length beyond its buffer", 4096, 1 << 20, true, false, E_INVALIDARG, -1},
        {"negative length", 4096, -4, true, false, E_INVALIDARG, -1},
        {"null data", 4096, 4096, true, true, E_POINTER, -1},
    };
    // All cases share one run, so each result also shows that the case before it did not break the
    // stream. Lengths work out as 4097 / 4 = 1024 whole frames in, 512 out, 2048 bytes.
    for (const SBadSample& c : cases) {
        SCOPED_TRACE(c.pName);
        m_pRig->m_pSink->ClearSamples();
        CFakeSample sample(c.nBuffer);
        // Whole frames only, so the signal never exceeds the buffer: 4099 bytes get 4096 bytes of
        // signal and the last three stay as they were.
        const std::vector<BYTE> signal = Signal16(c.nBuffer / 4, 2);
        std::memcpy(sample.m_Buffer.data(), signal.data(), signal.size());
        // Changes the claim alone; the buffer keeps its nBuffer bytes, which is how the two come
        // to disagree.
        sample.m_nLength = c.nActual;
        sample.m_nTimes = c.bTime ? 2 : 0;
        sample.m_bNullData = c.bNullData;
        sample.m_nStart = 1000;
        sample.m_nStop = 2000;
        EXPECT_EQ(m_pRig->Receive(&sample), c.hrExpected);
        // The sample lives on the stack and dies at the end of this pass, so a reference kept by
        // the filter would dangle.
        EXPECT_EQ(RefCount(&sample), 1u) << "the filter kept the sample";
        const std::vector<SReceived> received = m_pRig->m_pSink->Samples();
        if (c.nOutBytes < 0) {
            EXPECT_TRUE(received.empty());
            continue;
        }
        ASSERT_EQ(received.size(), 1u);
        // The first block of a stream primes the converter: allow its few samples of delay.
        EXPECT_NEAR(c.nOutBytes, static_cast<LONG>(received[0].data.size()), 16);
        // Output stays in whole stereo frames of 2 x 2 bytes even when the input had a ragged
        // tail.
        EXPECT_EQ(received[0].data.size() % 4, 0u);
        // Missing time stamps must stay missing downstream instead of turning into invented ones.
        EXPECT_EQ(c.bTime ? S_OK : VFW_E_SAMPLE_TIME_NOT_SET, received[0].hrTime);
    }
    // The stream goes on.
    EXPECT_EQ(m_pRig->Push(Signal16(1024, 2), 0), S_OK);
}

TEST_F(HostileInputTest, NonFiniteFloatInputGivesFiniteOutput) {
    const CMediaType in = WaveType(Plain(2, 44100, 32));
    const CMediaType out = WaveType(Plain(2, 22050, 32));
    ASSERT_EQ(m_pRig->ConnectBoth(in, out), S_OK);
    ASSERT_EQ(m_pRig->m_pControl->Run(), S_OK);
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            FLT_MAX,
                            -FLT_MAX,
                            FLT_MIN / 4,
                            1.0f};
    constexpr size_t kSamples = 2048;
    CFakeSample sample(kSamples * sizeof(float));
    // The index runs 0, 2, 4, 7, 1, 3, 6, 0, ... and repeats after 24 samples. Within that span
    // both the even (left) and the odd (right) positions meet all eight values.
    for (size_t n = 0; n < kSamples; ++n)
        std::memcpy(&sample.m_Buffer[n * 4], &values[(n * 7 / 3) % 8], 4);
    // Repeated so that later blocks run over the history left by earlier ones, where a retained
    // NaN would spread into the output.
    for (int nBlock = 0; nBlock < 4; ++nBlock)
        EXPECT_EQ(m_pRig->Receive(&sample), S_OK);
    const std::vector<BYTE> bytes = m_pRig->m_pSink->Bytes();
    // Without any output the loop below would pass having checked nothing.
    ASSERT_GT(bytes.size(), 0u);
    for (size_t n = 0; n + 4 <= bytes.size(); n += 4) {
        float x = 0;
        std::memcpy(&x, &bytes[n], 4);
        ASSERT_TRUE(std::isfinite(x)) << n;
        // Full scale is 1.0, with a little room for rounding, so infinities and FLT_MAX have to
        // come out limited and not merely finite.
        ASSERT_LE(std::fabs(x), 1.0001f) << n;
    }
}

} // namespace
} // namespace kyn::test
