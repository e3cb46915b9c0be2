// The resampler in Wine's filter graph: between the test source and sink, where the bytes
// must equal the portable pipeline's, and between the system's file source, WAVE parser
// and Null Renderer.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/ResamplerRig.h"

#include "filter/base/BaseOutputPin.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/TransformPipeline.h"
#include "tests/support/Signals.h"
#include "tests/support/dshow/SystemFilters.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace kyn::test {
namespace {

// Takes the pointer by reference so that the caller's variable becomes null after the release; a
// null pointer is left alone. In a range-for over an initializer list the variable is the loop's
// copy, so only that copy is cleared.
template <typename T> void SafeRelease(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

// The portable pipeline under the same formats, fed block by block and drained at the end
// as the tool converts a file.
class CReference {
  public:
    CReference(const std::vector<uint8_t>& in, const CMediaType& out,
               const CSettings& settings = CSettings{})
        : m_Settings(settings) {
        m_Params.SetInputFormat(AsFormat(in));
        m_Params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat));
        Configure();
    }
    void Configure() { EXPECT_TRUE(m_Pipeline.Configure(m_Params, m_Settings)); }
    void Feed(const std::vector<uint8_t>& block) {
        std::vector<uint8_t> out(
            m_Pipeline.MaxOutputBytes(m_Params, static_cast<uint32_t>(block.size())));
        uint32_t nFrames = 0;
        ASSERT_EQ(m_Pipeline.Process(m_Params, block.data(), static_cast<uint32_t>(block.size()),
                                     out.data(), static_cast<uint32_t>(out.size()), &nFrames),
                  ETransformResult::Ok);
        Append(&out, nFrames);
    }
    // The end of the stream: what the converter holds; its frame count.
    uint32_t Drain() {
        std::vector<uint8_t> out(m_Pipeline.TailBytes(m_Params));
        uint32_t nFrames = 0;
        EXPECT_EQ(
            m_Pipeline.Drain(m_Params, out.data(), static_cast<uint32_t>(out.size()), &nFrames),
            ETransformResult::Ok);
        Append(&out, nFrames);
        return nFrames;
    }
    std::vector<uint8_t> m_Bytes;

  private:
    void Append(std::vector<uint8_t>* pOut, uint32_t nFrames) {
        pOut->resize(nFrames * m_Params.m_wfOut.nBlockAlign);
        m_Bytes.insert(m_Bytes.end(), pOut->begin(), pOut->end());
    }

    CSettings m_Settings;
    CStreamParams m_Params;
    CTransformPipeline m_Pipeline;
};

CSettings CleanSettings() {
    CSettings settings;
    settings.m_eQuality = EQuality::Clean;
    return settings;
}

std::vector<uint8_t> RandomBytes(CRandom& random, size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(random.Next() >> 24);
    return v;
}

struct CStreamCase {
    const char* pName;
    CFormatDesc in;
    int nOutPosition;
    LONG nBuffer; // the source's buffer size; blocks of it and of odd sizes below it
};

// Each nBuffer is a whole number of input frames and holds more than the 441 frames of the test's
// middle-sized block: 18432 bytes at 18 bytes a frame are 1024 frames.
const CStreamCase kStreamCases[] = {
    {"44100 stereo to 22050 stereo", Plain(2, 44100, 16), 67, 4096},
    {"22050 mono to 44100 stereo 24-bit", Plain(1, 22050, 16), 72, 4410},
    {"48000 float extensible to 8000 mono 8-bit",
     {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, 8, 3},
     31,
     7680},
    {"96000 24-bit 6 channels to 11025 mono 24-bit",
     {WAVE_FORMAT_EXTENSIBLE, 6, 96000, 24, 18, 0x3F},
     14,
     18432},
    {"8000 8-bit mono to 44100 float stereo", Plain(1, 8000, 8), 80, 4000},
};

// Which of a sample's times count as set. Block writes nStart and nStop in all three modes; only
// the two flags differ.
enum class ETimes { StartStop, StartOnly, None };

// One sample of the bytes, stamped as asked.
STestSample Block(const std::vector<uint8_t>& data, ETimes eTimes = ETimes::StartStop,
                  REFERENCE_TIME nStart = 0, REFERENCE_TIME nStop = 0) {
    STestSample s;
    s.data = data;
    s.bTime = eTimes != ETimes::None;
    s.bStopTime = eTimes == ETimes::StartStop;
    s.nStart = nStart;
    s.nStop = nStop;
    return s;
}

using GraphTest = CComTest;

TEST_F(GraphTest, StreamsTheSameBytesAsThePipelineAcrossStateChanges) {
    for (const CStreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.pName);
        const std::vector<uint8_t> inBlock = MakeBlock(c.in);
        const CMediaType outType = OutputType(c.nOutPosition);
        CKynResamplerFilter* pFilter = NewResampler();
        {
            const CMediaType inType = AudioType(inBlock);
            CGraphRig graph(pFilter, inType);
            CTestSource* pSource = graph.m_pSource;
            CTestSink* pSink = graph.m_pSink;
            pSource->m_nBufferSize = c.nBuffer;
            pSource->m_nBuffers = 2;
            ASSERT_EQ(graph.ConnectInput(inType), S_OK);
            ASSERT_EQ(graph.ConnectOutput(&outType), S_OK);
            EXPECT_TRUE(pSink->Pin()->CurrentMediaType().Equals(outType));

            CRandom random(7);
            std::vector<std::vector<uint8_t>> blocks;
            const size_t nFrame = c.in.nBlockAlign;
            for (size_t n : {size_t(c.nBuffer), nFrame * 13, size_t(c.nBuffer), nFrame, size_t(0),
                             nFrame * 441, size_t(c.nBuffer)})
                blocks.push_back(RandomBytes(random, n / nFrame * nFrame));

            CReference reference(inBlock, outType);
            ASSERT_TRUE(SUCCEEDED(graph.Run()));
            REFERENCE_TIME nTime = 0;
            for (size_t i = 0; i < blocks.size(); ++i) {
                // Paused and running both stream; a flush and a new segment in the middle
                // go downstream and keep the converters' state.
                if (i == 2) {
                    ASSERT_EQ(graph.Pause(), S_OK);
                }
                if (i == 4) {
                    ASSERT_TRUE(SUCCEEDED(graph.Run()));
                    EXPECT_EQ(pSource->Pin()->DeliverBeginFlush(), S_OK);
                    EXPECT_EQ(pSource->Pin()->DeliverEndFlush(), S_OK);
                    EXPECT_EQ(pSource->Pin()->DeliverNewSegment(0, 10000000, 1.0), S_OK);
                }
                const ETimes eTimes = i == 1   ? ETimes::StartOnly
                                      : i == 3 ? ETimes::None
                                               : ETimes::StartStop;
                ASSERT_EQ(pSource->Pin()->Push(Block(blocks[i], eTimes, nTime, nTime + 100)), S_OK)
                    << i;
                reference.Feed(blocks[i]);
                const SReceived r = pSink->Samples().back();
                if (eTimes == ETimes::None) {
                    EXPECT_EQ(r.hrTime, VFW_E_SAMPLE_TIME_NOT_SET);
                } else {
                    EXPECT_EQ(r.hrTime, S_OK) << i;
                    EXPECT_EQ(r.nStart, nTime);
                    EXPECT_EQ(r.nStop, nTime + (eTimes == ETimes::StartOnly ? 1 : 100));
                }
                nTime += 100;
            }
            EXPECT_EQ(pSink->Samples().size(), blocks.size());
            EXPECT_EQ(pSink->Bytes(), reference.m_Bytes);
            EXPECT_EQ(pSink->m_nBeginFlush, 1);
            EXPECT_EQ(pSink->m_nEndFlush, 1);
            EXPECT_EQ(pSink->m_nNewSegment, 1);
            EXPECT_EQ(pSource->Pin()->DeliverEndOfStream(), S_OK);
            EXPECT_EQ(pSink->m_nEndOfStream, 1);

            // Running again reconfigures the converters: the output equals the pipeline's
            // after a Configure of its own.
            ASSERT_EQ(graph.Stop(), S_OK);
            ASSERT_TRUE(SUCCEEDED(graph.Run()));
            pSink->ClearSamples();
            reference.m_Bytes.clear();
            reference.Configure();
            for (const std::vector<uint8_t>& block : blocks) {
                ASSERT_EQ(pSource->Pin()->Push(Block(block)), S_OK);
                reference.Feed(block);
            }
            EXPECT_EQ(pSink->Bytes(), reference.m_Bytes);
            ASSERT_EQ(graph.Stop(), S_OK);
        }
        EXPECT_EQ(pFilter->Release(), 0u);
    }
}

// A source whose samples change the type mid-stream, in rate, channels and format: each
// part comes out as a conversion of its own from fresh converters, as the tool converts
// it, into the one output type. A sample whose conversion would not fit the output
// buffers, sized for the connected type, is refused and the stream goes on; a refused
// type ends it.
TEST_F(GraphTest, FollowsTheInputTypeAsTheStreamChangesIt) {
    const CFormatDesc kParts[] = {
        Plain(2, 44100, 16),                          // the connected type
        Plain(2, 48000, 16),                          // the rate changes
        Plain(1, 48000, 16),                          // the channels
        {WAVE_FORMAT_EXTENSIBLE, 2, 32000, 24, 6, 3}, // the format and the rate
        Plain(2, 22050, 32),                          // float
    };
    const CMediaType outType = OutputType(68); // 16000 Hz stereo 16-bit
    const LONG nBuffer = 4096;
    CKynResamplerFilter* pFilter = NewResampler();
    {
        const CMediaType inType = AudioType(MakeBlock(kParts[0]));
        CGraphRig graph(pFilter, inType);
        graph.m_pSource->m_nBufferSize = nBuffer;
        ASSERT_EQ(graph.ConnectInput(inType), S_OK);
        ASSERT_EQ(graph.ConnectOutput(&outType), S_OK);
        ASSERT_TRUE(SUCCEEDED(graph.Run()));

        CRandom random(11);
        std::vector<uint8_t> expected;
        for (const CFormatDesc& part : kParts) {
            const std::vector<uint8_t> block = MakeBlock(part);
            const CMediaType partType = WaveType(part);
            CReference reference(block, outType);
            const size_t nFrame = part.nBlockAlign;
            bool bFirst = true;
            for (const size_t n : {size_t(nBuffer), nFrame * 301, size_t(nBuffer)}) {
                STestSample s = Block(RandomBytes(random, n / nFrame * nFrame));
                // The first part's type is the connection's: it carries none.
                s.pType = bFirst && &part != &kParts[0] ? &partType : nullptr;
                bFirst = false;
                ASSERT_EQ(graph.m_pSource->Pin()->Push(s), S_OK) << part.nRate;
                reference.Feed(s.data);
            }
            expected.insert(expected.end(), reference.m_Bytes.begin(), reference.m_Bytes.end());
        }
        EXPECT_EQ(graph.m_pSink->Bytes(), expected);
        EXPECT_TRUE(graph.m_pSink->Pin()->CurrentMediaType().Equals(outType));

        // 8-bit mono at 22050 Hz: a full buffer makes 2972 frames, 11888 bytes, where the
        // buffers hold 4112; a short one fits.
        const size_t nDelivered = graph.m_pSink->Samples().size();
        const CMediaType tooMuch = WaveType(Plain(1, 22050, 8));
        STestSample s = Block(std::vector<uint8_t>(nBuffer, 0x80));
        s.pType = &tooMuch;
        EXPECT_EQ(graph.m_pSource->Pin()->Push(s), VFW_E_BUFFER_OVERFLOW);
        EXPECT_EQ(graph.m_pSink->Samples().size(), nDelivered);
        s = Block(std::vector<uint8_t>(1000, 0x80));
        EXPECT_EQ(graph.m_pSource->Pin()->Push(s), S_OK);
        EXPECT_EQ(graph.m_pSink->Samples().size(), nDelivered + 1);

        // A type the input check refuses still ends the stream.
        const CMediaType refused = WaveType(Plain(2, 44100, 16), 0);
        s.pType = &refused;
        EXPECT_EQ(graph.m_pSource->Pin()->Push(s), VFW_E_INVALIDMEDIATYPE);
        s.pType = nullptr;
        EXPECT_EQ(graph.m_pSource->Pin()->Push(s), VFW_E_RUNTIME_ERROR);
        graph.StopAll();
        graph.DisconnectAll();
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

// The resampler in the clean quality between the test source, whose buffers hold nBuffer
// bytes, and the test sink, running; stopped and disconnected when it goes.
class CCleanGraph {
  public:
    CCleanGraph(const CFormatDesc& in, const CMediaType& out, LONG nBuffer)
        : m_pFilter(NewResampler()), m_inType(AudioType(MakeBlock(in))),
          m_Rig(m_pFilter, m_inType) {
        EXPECT_EQ(m_pFilter->SetQuality(KYN_QUALITY_CLEAN), S_OK);
        m_Rig.m_pSource->m_nBufferSize = nBuffer;
        EXPECT_EQ(m_Rig.ConnectInput(m_inType), S_OK);
        EXPECT_EQ(m_Rig.ConnectOutput(&out), S_OK);
        EXPECT_TRUE(SUCCEEDED(m_Rig.Run()));
    }
    ~CCleanGraph() {
        m_Rig.DisconnectAll();
        m_Rig.Close();
        m_pFilter->Release();
    }
    CCleanGraph(const CCleanGraph&) = delete;
    CCleanGraph& operator=(const CCleanGraph&) = delete;

    HRESULT Push(const STestSample& s) { return m_Rig.m_pSource->Pin()->Push(s); }
    HRESULT EndOfStream() { return m_Rig.m_pSource->Pin()->DeliverEndOfStream(); }
    // The reasons of the EC_ERRORABORT events since the last call.
    std::vector<HRESULT> TakeAborts() {
        std::vector<HRESULT> reasons;
        for (const auto& event : m_Rig.TakeEvents())
            if (event.first == EC_ERRORABORT)
                reasons.push_back(static_cast<HRESULT>(event.second));
        return reasons;
    }
    // Downstream's allocator hands out buffers of nBytes from here on, or none at all
    // (decommitted, as Stop leaves it) for 0.
    void ChangeBuffers(LONG nBytes) {
        IMemAllocator* pAllocator = static_cast<CBaseOutputPin*>(m_pFilter->GetPin(1))->Allocator();
        ALLOCATOR_PROPERTIES props = {};
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(pAllocator->GetProperties(&props), S_OK);
        ASSERT_EQ(pAllocator->Decommit(), S_OK);
        if (nBytes == 0)
            return;
        props.cbBuffer = nBytes;
        ASSERT_EQ(pAllocator->SetProperties(&props, &actual), S_OK);
        ASSERT_EQ(pAllocator->Commit(), S_OK);
    }

    CKynResamplerFilter* m_pFilter;
    CMediaType m_inType;
    CGraphRig m_Rig;
};

REFERENCE_TIME DurationOf(size_t nFrames, REFERENCE_TIME nRate) {
    return static_cast<REFERENCE_TIME>(nFrames) * 10000000 / nRate;
}

// The clean quality at a type change: the old part's tail comes out before the new part,
// its times running on from the part's last sample, and the whole stream equals each part
// converted by itself and drained, as the tool converts one file after another.
TEST_F(GraphTest, CleanTypeChangesEndEachPartAsTheToolDoes) {
    // Rates whose tail is a frame or two at the chosen lengths: a down-conversion's is
    // mostly none.
    const CFormatDesc kParts[] = {
        Plain(2, 8000, 16),                           // the connected type
        Plain(1, 16000, 16),                          // the rate and the channels
        {WAVE_FORMAT_EXTENSIBLE, 2, 12000, 24, 6, 3}, // the format
        Plain(2, 8000, 32),                           // float
    };
    const CMediaType outType = OutputType(FindOutputPosition(44100, 2, 16));
    const LONG nBuffer = 4096;
    const size_t nBlocks = 3;
    CCleanGraph graph(kParts[0], outType, nBuffer);
    CRandom random(13);
    std::vector<uint8_t> expected;
    std::vector<uint32_t> tails;
    REFERENCE_TIME nTime = 0;
    for (const CFormatDesc& part : kParts) {
        const CMediaType partType = WaveType(part);
        CReference reference(MakeBlock(part), outType, CleanSettings());
        const size_t nFrame = part.nBlockAlign;
        const size_t kSizes[nBlocks] = {size_t(nBuffer), nFrame * 302, size_t(nBuffer)};
        for (size_t i = 0; i < nBlocks; ++i, nTime += 1000) {
            STestSample s = Block(RandomBytes(random, kSizes[i] / nFrame * nFrame),
                                  ETimes::StartStop, nTime, nTime + 1000);
            // The first part's type is the connection's: it carries none.
            s.pType = i == 0 && &part != &kParts[0] ? &partType : nullptr;
            ASSERT_EQ(graph.Push(s), S_OK) << part.nRate;
            reference.Feed(s.data);
        }
        tails.push_back(reference.Drain());
        expected.insert(expected.end(), reference.m_Bytes.begin(), reference.m_Bytes.end());
    }
    ASSERT_EQ(graph.EndOfStream(), S_OK);
    EXPECT_EQ(graph.m_Rig.m_pSink->Bytes(), expected);

    const std::vector<SReceived> samples = graph.m_Rig.m_pSink->Samples();
    ASSERT_EQ(samples.size(), std::size(kParts) * (nBlocks + 1));
    for (size_t p = 0; p < std::size(kParts); ++p) {
        SCOPED_TRACE(p);
        const SReceived& tail = samples[p * (nBlocks + 1) + nBlocks];
        EXPECT_GT(tails[p], 0u);
        EXPECT_EQ(tail.data.size(), tails[p] * 4u);
        EXPECT_EQ(tail.hrTime, S_OK);
        EXPECT_EQ(tail.nStart, samples[p * (nBlocks + 1) + nBlocks - 1].nStop);
        EXPECT_EQ(tail.nStop - tail.nStart, DurationOf(tails[p], 44100));
    }
    EXPECT_TRUE(graph.TakeAborts().empty());
}

// A tail larger than downstream's buffers comes in as many samples as it needs, its times
// running on from where the last sample's output ends: its stop, or its start and its
// length when it has only a start. After a sample without times the tail has none either.
TEST_F(GraphTest, CleanTailFillsAsManyBuffersAsItNeeds) {
    const CFormatDesc in = Plain(1, 8000, 16);
    const CMediaType outType = OutputType(80); // 44100 Hz stereo float
    const size_t nOutFrame = 8;
    const size_t nBlocks = 4;
    const size_t nBlockFrames = 250; // 312.5 ms
    for (const ETimes eLast : {ETimes::StartStop, ETimes::StartOnly, ETimes::None}) {
        SCOPED_TRACE(static_cast<int>(eLast));
        CCleanGraph graph(in, outType, 4096);
        CReference reference(MakeBlock(in), outType, CleanSettings());
        CRandom random(17);
        for (size_t i = 0; i < nBlocks; ++i) {
            const REFERENCE_TIME nStart =
                static_cast<REFERENCE_TIME>(i) * DurationOf(nBlockFrames, 8000);
            STestSample s = Block(RandomBytes(random, nBlockFrames * 2),
                                  i + 1 == nBlocks ? eLast : ETimes::StartStop, nStart,
                                  nStart + DurationOf(nBlockFrames, 8000));
            ASSERT_EQ(graph.Push(s), S_OK);
            reference.Feed(s.data);
        }
        const uint32_t nTail = reference.Drain();
        ASSERT_GE(nTail, 2u) << "the tail would fit one frame's buffer";
        graph.ChangeBuffers(static_cast<LONG>(nOutFrame));
        ASSERT_EQ(graph.EndOfStream(), S_OK);
        EXPECT_EQ(graph.m_Rig.m_pSink->Bytes(), reference.m_Bytes);

        const std::vector<SReceived> samples = graph.m_Rig.m_pSink->Samples();
        ASSERT_EQ(samples.size(), nBlocks + nTail);
        const SReceived& last = samples[nBlocks - 1];
        const REFERENCE_TIME nBase =
            eLast == ETimes::StartStop
                ? last.nStop
                : last.nStart + DurationOf(last.data.size() / nOutFrame, 44100);
        for (size_t n = 0; n < nTail; ++n) {
            const SReceived& piece = samples[nBlocks + n];
            EXPECT_EQ(piece.data.size(), nOutFrame);
            if (eLast == ETimes::None) {
                EXPECT_EQ(piece.hrTime, VFW_E_SAMPLE_TIME_NOT_SET);
                continue;
            }
            EXPECT_EQ(piece.hrTime, S_OK);
            EXPECT_EQ(piece.nStart, nBase + DurationOf(n, 44100));
            EXPECT_EQ(piece.nStop, nBase + DurationOf(n + 1, 44100));
        }
        EXPECT_EQ(graph.m_Rig.m_pSink->m_nEndOfStream, 1);
        EXPECT_TRUE(graph.TakeAborts().empty());
    }
}

// A flush discards what the stream held: nothing from before it comes out after it, and
// what follows converts as a new stream, tail included. An end of stream that passed the
// pin just before a flush began meets the flush: its tail goes nowhere.
TEST_F(GraphTest, CleanFlushDropsTheTail) {
    const CFormatDesc in = Plain(2, 8000, 16);
    const CMediaType outType = OutputType(FindOutputPosition(44100, 2, 16));
    CCleanGraph graph(in, outType, 4096);
    CTestSourcePin* pSource = graph.m_Rig.m_pSource->Pin();
    CRandom random(19);
    std::vector<uint8_t> expected;
    enum class EEnd { Flush, EndOfStreamInAFlush, EndOfStream };
    for (const EEnd eEnd : {EEnd::Flush, EEnd::EndOfStreamInAFlush, EEnd::EndOfStream}) {
        CReference reference(MakeBlock(in), outType, CleanSettings());
        for (const size_t nFrames : {size_t{1024}, size_t{301}, size_t{777}}) {
            const STestSample s = Block(RandomBytes(random, nFrames * 4));
            ASSERT_EQ(graph.Push(s), S_OK);
            reference.Feed(s.data);
        }
        if (eEnd == EEnd::EndOfStream) {
            ASSERT_GT(reference.Drain(), 0u);
            ASSERT_EQ(graph.EndOfStream(), S_OK);
        } else {
            EXPECT_EQ(pSource->DeliverBeginFlush(), S_OK);
            if (eEnd == EEnd::EndOfStreamInAFlush) {
                EXPECT_EQ(graph.m_pFilter->EndOfStream(), S_OK);
            }
            EXPECT_EQ(pSource->DeliverEndFlush(), S_OK);
            EXPECT_EQ(pSource->DeliverNewSegment(0, 10000000, 1.0), S_OK);
        }
        expected.insert(expected.end(), reference.m_Bytes.begin(), reference.m_Bytes.end());
    }
    EXPECT_EQ(graph.m_Rig.m_pSink->Bytes(), expected);
    EXPECT_EQ(graph.m_Rig.m_pSink->m_nEndOfStream, 2);
    EXPECT_TRUE(graph.TakeAborts().empty());
}

// The tail cannot be delivered: while the stream stops (downstream stopped, the allocator
// decommitted) it is dropped without a word; any other failure is reported as a streaming
// error, at the end of stream (which still goes on) as at a type change (which aborts the
// stream).
TEST_F(GraphTest, CleanTailFailuresAreReportedUnlessTheStreamStops) {
    enum class EEnd { EndOfStream, TypeChange };
    struct SCase {
        const char* pName;
        HRESULT hrDownstream; // the sink's answer to every sample from the tail on
        LONG nBuffers;        // downstream's buffers from the tail on: 0 none, -1 unchanged
        EEnd eEnd;
        HRESULT hrReported; // EC_ERRORABORT's reason; S_OK for none
    };
    const SCase kCases[] = {
        {"downstream fails", E_FAIL, -1, EEnd::EndOfStream, E_FAIL},
        {"buffers smaller than a frame", S_OK, 2, EEnd::EndOfStream, VFW_E_BUFFER_OVERFLOW},
        {"downstream fails at a type change", E_FAIL, -1, EEnd::TypeChange, E_FAIL},
        {"downstream stopped", VFW_E_WRONG_STATE, -1, EEnd::EndOfStream, S_OK},
        {"allocator decommitted", S_OK, 0, EEnd::EndOfStream, S_OK},
    };
    const CFormatDesc in = Plain(2, 8000, 16);
    const CMediaType outType = OutputType(FindOutputPosition(44100, 2, 16));
    const CMediaType other = WaveType(Plain(2, 16000, 16));
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pName);
        CCleanGraph graph(in, outType, 4096);
        CTestSink* pSink = graph.m_Rig.m_pSink;
        ASSERT_EQ(graph.Push(Block(std::vector<uint8_t>(4096, 0x21))), S_OK);
        graph.TakeAborts();
        pSink->m_hrReceive = c.hrDownstream;
        if (c.nBuffers >= 0)
            graph.ChangeBuffers(c.nBuffers);
        if (c.eEnd == EEnd::TypeChange) {
            STestSample s = Block(std::vector<uint8_t>(400, 0x21));
            s.pType = &other;
            EXPECT_EQ(graph.Push(s), c.hrReported);
        } else {
            EXPECT_EQ(graph.EndOfStream(), S_OK);
            EXPECT_EQ(pSink->m_nEndOfStream, 1);
        }
        EXPECT_EQ(pSink->Samples().size(), 1u);
        const std::vector<HRESULT> aborts = graph.TakeAborts();
        EXPECT_EQ(aborts, c.hrReported == S_OK ? std::vector<HRESULT>{}
                                               : std::vector<HRESULT>{c.hrReported});
    }
}

// A RIFF WAVE file of nFrames frames of a sine in every channel.
std::wstring WriteWave(const CFormatDesc& desc, uint32_t nFrames) {
    const std::vector<uint8_t> fmt = MakeBlock(desc);
    std::vector<uint8_t> data(size_t{nFrames} * desc.nBlockAlign);
    const std::vector<int16_t> sine = Sine16(440.0, desc.nRate, 20000.0, static_cast<int>(nFrames));
    const uint32_t nBytes = desc.nBits / 8u;
    for (uint32_t i = 0; i < nFrames; ++i)
        for (uint32_t ch = 0; ch < desc.nChannels; ++ch) {
            uint8_t* p = &data[i * desc.nBlockAlign + ch * nBytes];
            if (desc.nBits == 32) {
                const float f = static_cast<float>(sine[i]) / 32768.0f;
                std::memcpy(p, &f, 4);
            } else if (desc.nBits == 8) {
                *p = static_cast<uint8_t>((sine[i] >> 8) + 128);
            } else {
                const int32_t v = sine[i] * 256;
                for (uint32_t b = 0; b < nBytes; ++b)
                    p[b] = static_cast<uint8_t>(v >> (8 * (b + 3 - nBytes)));
            }
        }
    if (data.size() % 2)
        data.push_back(0); // the parser drops odd-sized data chunks
    auto put32 = [](std::vector<uint8_t>& v, uint32_t n) {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(n >> (8 * i)));
    };
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    put32(file, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(file, static_cast<uint32_t>(fmt.size()));
    file.insert(file.end(), fmt.begin(), fmt.end());
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put32(file, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());

    WCHAR szDir[MAX_PATH] = {};
    WCHAR szPath[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, szDir);
    GetTempFileNameW(szDir, L"kyn", 0, szPath);
    FILE* pFile = _wfopen(szPath, L"wb");
    EXPECT_NE(pFile, nullptr);
    if (pFile) {
        fwrite(file.data(), 1, file.size(), pFile);
        fclose(pFile);
    }
    return szPath;
}

struct CFileCase {
    const char* pName;
    CFormatDesc file;
    int nOutPosition;
    bool bSeek; // seek to the middle while running
};

const CFileCase kFileCases[] = {
    {"16-bit stereo PCM", Plain(2, 44100, 16), 71, false},
    {"8-bit mono", Plain(1, 22050, 8), 72, false},
    {"float stereo", Plain(2, 48000, 32), 8, false},
    {"24-bit stereo", Plain(2, 96000, 24), 104, false},
    {"6-channel 16-bit", Plain(6, 48000, 16), 80, false},
    {"16-bit stereo with a seek", Plain(2, 44100, 16), 14, true},
};

TEST_F(GraphTest, PlaysWaveFilesThroughTheSystemsParts) {
    for (const CFileCase& c : kFileCases) {
        SCOPED_TRACE(c.pName);
        const std::wstring path = WriteWave(c.file, c.bSeek ? c.file.nRate * 8 : c.file.nRate / 2);
        CKynResamplerFilter* pFilter = NewResampler();
        IBaseFilter* pReader = CreateSystemFilter(CLSID_AsyncReader);
        IBaseFilter* pParser = CreateSystemFilter(CLSID_WAVEParser);
        IBaseFilter* pRenderer = CreateSystemFilter(CLSID_NullRenderer);
        ASSERT_TRUE(pReader && pParser && pRenderer);
        {
            CClocklessGraph graph;
            ASSERT_EQ(graph.m_pGraph->AddFilter(pReader, L"reader"), S_OK);
            ASSERT_EQ(graph.m_pGraph->AddFilter(pParser, L"parser"), S_OK);
            ASSERT_EQ(graph.m_pGraph->AddFilter(pFilter, L"resampler"), S_OK);
            ASSERT_EQ(graph.m_pGraph->AddFilter(pRenderer, L"renderer"), S_OK);
            IFileSourceFilter* pLoad = nullptr;
            ASSERT_EQ(
                pReader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&pLoad)),
                S_OK);
            ASSERT_EQ(pLoad->Load(path.c_str(), nullptr), S_OK);
            pLoad->Release();

            IPin* pReaderOut = PinOf(pReader, PINDIR_OUTPUT);
            IPin* pParserIn = PinOf(pParser, PINDIR_INPUT);
            IPin* pParserOut = nullptr;
            IPin* pRendererIn = PinOf(pRenderer, PINDIR_INPUT);
            EXPECT_EQ(graph.m_pGraph->ConnectDirect(pReaderOut, pParserIn, nullptr), S_OK);
            pParserOut = PinOf(pParser, PINDIR_OUTPUT);
            ASSERT_NE(pParserOut, nullptr);
            EXPECT_EQ(graph.m_pGraph->ConnectDirect(pParserOut, pFilter->GetPin(0), nullptr), S_OK);

            // The output type as a host picks it: from the output pin's enumerator.
            IEnumMediaTypes* pEnum = nullptr;
            ASSERT_EQ(pFilter->GetPin(1)->EnumMediaTypes(&pEnum), S_OK);
            pEnum->Skip(static_cast<ULONG>(c.nOutPosition));
            AM_MEDIA_TYPE* pmt = nullptr;
            ASSERT_EQ(pEnum->Next(1, &pmt, nullptr), S_OK);
            pEnum->Release();
            EXPECT_EQ(graph.m_pGraph->ConnectDirect(pFilter->GetPin(1), pRendererIn, pmt), S_OK);
            DeleteMediaType(pmt);

            IMediaEvent* pEvent = nullptr;
            graph.m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&pEvent));
            ASSERT_TRUE(SUCCEEDED(graph.Run()));
            if (c.bSeek) {
                IMediaSeeking* pSeeking = nullptr;
                graph.m_pGraph->QueryInterface(IID_IMediaSeeking,
                                               reinterpret_cast<void**>(&pSeeking));
                LONGLONG nMiddle = 40000000; // 4 s of 8
                EXPECT_EQ(pSeeking->SetPositions(&nMiddle, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning),
                          S_OK);
                pSeeking->Release();
            }
            LONG nCode = 0;
            EXPECT_EQ(pEvent->WaitForCompletion(20000, &nCode), S_OK);
            EXPECT_EQ(nCode, EC_COMPLETE);
            EXPECT_EQ(graph.Stop(), S_OK);
            pEvent->Release();
            for (IPin* p : {pReaderOut, pParserIn, pParserOut, pRendererIn})
                SafeRelease(p);
            for (IBaseFilter* p : {pReader, pParser, static_cast<IBaseFilter*>(pFilter), pRenderer})
                graph.m_pGraph->RemoveFilter(p);
        }
        pReader->Release();
        pParser->Release();
        pRenderer->Release();
        pFilter->Release();
        DeleteFileW(path.c_str());
    }
}

} // namespace
} // namespace kyn::test
