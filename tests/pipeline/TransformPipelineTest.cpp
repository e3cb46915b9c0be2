/*
 * Runs blocks of bytes through CTransformPipeline, which decodes them into a pair of work buffers,
 * converts the rate with one converter per channel and encodes the result. The converters carry
 * state from block to block, so many tests compare with a fresh pipeline or drive two pipelines
 * through the same blocks. Allocations are watched through the global g_nAllocationCount and made
 * to fail through g_nFailAllocationCountdown, which has to be back at 0 before the next ordinary
 * call. Other tests pin exact sample values, buffer lengths, output bounds and refusals.
 */
#include "pipeline/TransformPipeline.h"
#include "memory/Allocation.h"
#include "pipeline/SampleCodec.h"
#include "tests/pipeline/PipelineFixture.h"
#include "tests/support/Formats.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <memory>

namespace kyn::test {
namespace {

// Whether channel 1's converter of pipe is still as configured: a stereo block at the same
// rates comes out of that channel as from a fresh pipeline.
void ExpectFreshSecondConverter(CTransformPipeline& pipe, uint32_t nInRate, uint32_t nOutRate) {
    // This block moves both converters of pipe on, so a test calls the check last.
    const CStreamParams params = MakeParams(Plain(2, nInRate, 16), Plain(2, nOutRate, 16));
    const std::vector<uint8_t> input = Noise(4000, 99);
    const std::vector<int16_t> seen = As16(RunBlock(pipe, params, input));
    const std::vector<int16_t> fresh = As16(RunBlock(*MakePipeline(params), params, input));
    ASSERT_EQ(seen.size(), fresh.size());
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i) {
        // Even samples belong to channel 0, whose converter has already run in the calling tests
        // and may rightly differ.
        if (i % 2 == 0)
            continue;
        ASSERT_EQ(seen[i], fresh[i]) << "sample " << i;
    }
}

// 16-bit mono to 16-bit mono at one rate is copied and skips the single-precision scale, which
// would move some samples by a step (the next test counts them).
TEST(TransformPipeline, SixteenBitMonoAtTheSameRateIsByteIdentical) {
    const CStreamParams params = MakeParams(Plain(1, 44100, 16), Plain(1, 44100, 16));
    auto pipe = MakePipeline(params);
    const std::vector<uint8_t> input = Noise(4096, 1);
    const COutcome outcome = Transform(*pipe, params, input, 4096);
    EXPECT_EQ(outcome.eResult, R::Ok);
    EXPECT_EQ(outcome.nFrames, 2048u);
    EXPECT_EQ(outcome.output, input);
}

TEST(TransformPipeline, WorkSamplesPassThroughTheSinglePrecisionScale) {
    // Every work value, as 16-bit mono input copied straight into the work buffer.
    std::vector<int16_t> all;
    // The counter is an int32_t because an int16_t cannot exceed 32767 and the loop would not end.
    for (int32_t v = -32768; v <= 32767; ++v)
        all.push_back(static_cast<int16_t>(v));
    const std::vector<uint8_t> input = Samples16(all);

    // A second output channel rules out the plain copy, so the values do pass through the scale.
    const CStreamParams stereo = MakeParams(Plain(1, 44100, 16), Plain(2, 44100, 16));
    std::vector<int16_t> out = As16(RunBlock(*MakePipeline(stereo), stereo, input));
    ASSERT_EQ(out.size(), 2 * all.size());
    int nMoved = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const int16_t v = all[i];
        ASSERT_EQ(out[2 * i], out[2 * i + 1]);
        if (out[2 * i] != v) {
            ++nMoved;
            // A value that moves goes one step toward zero, as 513 to 512 and -20000 to -19999.
            ASSERT_EQ(out[2 * i], v > 0 ? v - 1 : v + 1) << v;
        }
    }
    // The exact count out of 65536 values pins the arithmetic: another factor or precision could
    // move a different set of samples.
    EXPECT_EQ(nMoved, 1536);
    const struct {
        int16_t v, nWritten;
    } kTable[] = {{513, 512}, {20000, 19999}, {-20000, -19999}, {0, 0},         {1, 1},
                  {-1, -1},   {512, 512},     {16384, 16384},   {32767, 32767}, {-32768, -32768}};
    // The input starts at -32768, so v is at index v + 32768, doubled for stereo: 513 is read from
    // out[66562].
    for (const auto& row : kTable)
        EXPECT_EQ(out[2 * static_cast<size_t>(row.v + 32768)], row.nWritten) << row.v;

    // 16-bit mono output is a copy.
    const CStreamParams mono = MakeParams(Plain(1, 44100, 16), Plain(1, 44100, 16));
    EXPECT_EQ(RunBlock(*MakePipeline(mono), mono, input), input);

    // Float output shows the normalised values themselves.
    const CStreamParams toFloat = MakeParams(Plain(1, 44100, 16), Plain(1, 44100, 32));
    const std::vector<uint8_t> floats =
        RunBlock(*MakePipeline(toFloat), toFloat, Samples16({32767, -32767, -32768, 16384}));
    float x[4];
    ASSERT_EQ(floats.size(), sizeof x);
    std::memcpy(x, floats.data(), sizeof x);
    // The scale is 1/32767, so 32767 gives exactly 1, while -32768 lies just beyond -1 and float
    // output leaves it unclipped.
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[1], -1.0f);
    EXPECT_EQ(x[2], -1.000030517578125f);
    EXPECT_EQ(x[3], 0.5000152587890625f);
}

TEST(TransformPipeline, WorkBuffersGrowOnlyWhenNeeded) {
    const CStreamParams params = MakeParams(Plain(2, 44100, 16), Plain(2, 44100, 16));
    auto pipe = MakePipeline(params);
    // The length is the frame count plus 4: 4096 / 4 + 4 = 1028. 4000 bytes need only 1004 and
    // reuse the buffers, 8192 bytes replace both, and the last step shows that a smaller block
    // does not shrink them.
    const struct {
        size_t nBytes;
        uint32_t nWorkLen;
        long nAllocations;
    } kSteps[] = {{4096, 1028, 2}, {4000, 1028, 0}, {8192, 2052, 2}, {4096, 2052, 0}};
    for (const auto& step : kSteps) {
        // The vectors made between the two readings are not counted, or the steps that expect 0
        // allocations would fail.
        const long nBefore = g_nAllocationCount.load();
        const COutcome outcome = Transform(*pipe, params, Noise(step.nBytes, 5), 8192);
        EXPECT_EQ(outcome.eResult, R::Ok);
        EXPECT_EQ(outcome.nFrames, step.nBytes / 4);
        EXPECT_EQ(pipe->GetWorkLength(), step.nWorkLen) << step.nBytes;
        EXPECT_EQ(g_nAllocationCount.load() - nBefore, step.nAllocations) << step.nBytes;
    }
}

TEST(TransformPipeline, UpsamplingSizesTheWorkBuffersByTheEstimate) {
    const CStreamParams params = MakeParams(Plain(1, 22050, 16), Plain(1, 44100, 16));
    auto pipe = MakePipeline(params);
    const COutcome outcome = Transform(*pipe, params, Noise(2000, 2), 4000);
    EXPECT_EQ(outcome.eResult, R::Ok);
    // 2000 bytes are 1000 frames, which double to 2000; with 4 more that is 2004, where the input
    // alone would need 1004.
    EXPECT_EQ(pipe->GetWorkLength(), 2004u);
    EXPECT_EQ(outcome.nFrames, 2000u);
}

TEST(TransformPipeline, EmptyInputGivesEmptyOutput) {
    const CStreamParams params = MakeParams(Plain(2, 44100, 16), Plain(2, 22050, 24));
    auto pipe = MakePipeline(params);
    // The 7 shows that the count is written even when there is nothing to convert.
    uint32_t nFrames = 7;
    EXPECT_EQ(pipe->Process(params, nullptr, 0, nullptr, 0, &nFrames), R::Ok);
    EXPECT_EQ(nFrames, 0u);
}

// A silenced stream is converted like a usable one of the same format (mask 3 or 4), so
// that it has the same length in every block, and holds nothing but silence.
TEST(TransformPipeline, SilencedStreamIsSilentAndAsLongAsAUsableOne) {
    // nZero is the byte that silence consists of: 128 for unsigned 8-bit samples, 0 for the wider
    // formats.
    const struct {
        CFormatDesc in, out;
        size_t nBytes;
        uint32_t nUsableMask;
        uint8_t nZero;
    } kCases[] = {
        {{WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16, 4, 1}, Plain(1, 22050, 8), 4410, 3, 128},
        {{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, 4, 0x3C}, Plain(2, 22050, 24), 4410, 3, 0},
        {{WAVE_FORMAT_EXTENSIBLE, 2, 8000, 16, 4, 2}, Plain(2, 44100, 32), 1000, 3, 0},
        // Silenced 16-bit mono input to 16-bit mono output is silent too, not copied.
        {{WAVE_FORMAT_EXTENSIBLE, 1, 44100, 16, 2, 2}, Plain(1, 11025, 16), 882, 4, 0},
    };
    for (const auto& c : kCases) {
        const CStreamParams params = MakeParams(c.in, c.out);
        ASSERT_TRUE(params.m_bSilence);
        CFormatDesc usableIn = c.in;
        usableIn.nMask = c.nUsableMask;
        const CStreamParams usable = MakeParams(usableIn, c.out);
        ASSERT_FALSE(usable.m_bSilence);
        auto pipe = MakePipeline(params);
        auto usablePipe = MakePipeline(usable);
        for (uint32_t nSeed = 1; nSeed <= 3; ++nSeed) {
            // Shrinks the block as the seed grows and cuts it to whole stereo frames: 4410 bytes
            // give 4408, 2204 and 1468.
            const size_t nBytes = c.nBytes / nSeed / 4 * 4;
            const std::vector<uint8_t> input = Noise(nBytes, nSeed);
            // Both pipelines live through the three blocks, so the lengths must also agree once
            // the converters carry state from the block before.
            const std::vector<uint8_t> output = RunBlock(*pipe, params, input);
            EXPECT_EQ(output.size(), RunBlock(*usablePipe, usable, input).size()) << nBytes;
            EXPECT_EQ(output, std::vector<uint8_t>(output.size(), c.nZero));
        }
    }
}

TEST(TransformPipeline, MonoInputFeedsBothOutputChannelsFromConverterZero) {
    const CStreamParams toStereo = MakeParams(Plain(1, 44100, 16), Plain(2, 32000, 32));
    const CStreamParams toMono = MakeParams(Plain(1, 44100, 16), Plain(1, 32000, 32));
    auto stereoPipe = MakePipeline(toStereo);
    auto monoPipe = MakePipeline(toMono);
    for (uint32_t nSeed = 1; nSeed <= 3; ++nSeed) {
        const std::vector<uint8_t> input = Noise(3000, nSeed);
        const std::vector<uint8_t> stereo = RunBlock(*stereoPipe, toStereo, input);
        const std::vector<uint8_t> mono = RunBlock(*monoPipe, toMono, input);
        ASSERT_EQ(stereo.size(), 2 * mono.size());
        for (size_t f = 0; f < mono.size() / 4; ++f) {
            // A stereo frame is 8 bytes, left at 8 * f and right at 8 * f + 4; both must match the
            // 4 mono bytes bit for bit.
            ASSERT_EQ(std::memcmp(&stereo[8 * f], &mono[4 * f], 4), 0) << f;
            ASSERT_EQ(std::memcmp(&stereo[8 * f + 4], &mono[4 * f], 4), 0) << f;
        }
    }
    // If mono input were also run through converter 1, the output above would look the same; only
    // the state left behind gives it away.
    ExpectFreshSecondConverter(*stereoPipe, 44100, 32000);
}

TEST(TransformPipeline, StereoInputToMonoOutputMixesBeforeConverting) {
    const CStreamParams params = MakeParams(Plain(2, 44100, 16), Plain(1, 32000, 16));
    const std::vector<uint8_t> input = Noise(4000, 8);
    // The mix, as mono input of its own.
    std::vector<int16_t> mixed(1000);
    // 4000 bytes are 2000 samples in 1000 frames, and a frame mixes down to one 16-bit value.
    DecodeMono(params, input.data(), mixed.data(), 1000, 2000);
    const CStreamParams monoIn = MakeParams(Plain(1, 44100, 16), Plain(1, 32000, 16));

    auto pipe = MakePipeline(params);
    // Equality to the byte fixes the order: converting two channels and mixing afterwards would
    // round at other points.
    EXPECT_EQ(RunBlock(*pipe, params, input),
              RunBlock(*MakePipeline(monoIn), monoIn, Samples16(mixed)));
    ExpectFreshSecondConverter(*pipe, 44100, 32000);
}

TEST(TransformPipeline, OutputTooSmallWritesNothing) {
    const struct {
        CFormatDesc out;
        uint32_t nFrameBytes; // the larger of nBlockAlign and the bytes written per frame
    } kCases[] = {
        {Plain(2, 32000, 24), 6},
        {Plain(1, 32000, 16), 2},
        {{WAVE_FORMAT_PCM, 1, 32000, 16, 1, 0}, 2}, // the copy writes more than declared
        {{WAVE_FORMAT_PCM, 2, 32000, 16, 5, 0}, 5}, // declared more than written
    };
    for (const auto& c : kCases) {
        const CStreamParams params = MakeParams(Plain(2, 44100, 16), c.out);
        const std::vector<uint8_t> input = Noise(4000, 4);
        // A roomy first run tells how many frames this input gives, so nNeed rests on that count
        // and not on a calculation from the rates.
        const COutcome sized = Transform(*MakePipeline(params), params, input, 20000);
        ASSERT_EQ(sized.eResult, R::Ok);
        const uint32_t nNeed = sized.nFrames * c.nFrameBytes;

        // Each run gets a fresh pipeline, since one that had taken a block would hold state and
        // might give another number of frames.
        const COutcome tight = Transform(*MakePipeline(params), params, input, nNeed - 1);
        EXPECT_EQ(tight.eResult, R::OutputTooSmall);
        EXPECT_EQ(tight.nFrames, 0u);
        // The whole buffer keeps its canary, so the size must be checked before the first byte is
        // encoded, not when the space runs out.
        EXPECT_EQ(tight.output, std::vector<uint8_t>(nNeed - 1, kCanary));

        const COutcome exact = Transform(*MakePipeline(params), params, input, nNeed);
        EXPECT_EQ(exact.eResult, R::Ok);
        EXPECT_EQ(exact.nFrames, sized.nFrames);
        // exact.output is the shorter vector, so the comparison covers nNeed bytes and ignores the
        // rest of the 20000.
        EXPECT_TRUE(std::equal(exact.output.begin(), exact.output.end(), sized.output.begin()));
    }
}

TEST(TransformPipeline, RefusesParametersThatCannotBeProcessed) {
    const CStreamParams good = MakeParams(Plain(2, 44100, 16), Plain(2, 44100, 16));
    const struct {
        const char* pName;
        // The edits are made on finished parameters, so widths derived earlier stay: with 0 input
        // channels m_nInSampleBytes is still 2, and the channel count itself must cause the
        // refusal.
        void (*edit)(CStreamParams*);
    } kCases[] = {
        {"no input sample width", [](CStreamParams* p) { p->m_nInSampleBytes = 0; }},
        {"no input channels", [](CStreamParams* p) { p->m_wfIn.nChannels = 0; }},
        {"no input block alignment", [](CStreamParams* p) { p->m_wfIn.nBlockAlign = 0; }},
        {"no output channels", [](CStreamParams* p) { p->m_wfOut.nChannels = 0; }},
        {"three output channels", [](CStreamParams* p) { p->m_wfOut.nChannels = 3; }},
        {"output block alignment", [](CStreamParams* p) { p->m_wfOut.nBlockAlign = 1; }},
    };
    std::vector<uint8_t> input(64, 0), output(256, kCanary);
    for (const auto& c : kCases) {
        CStreamParams params = good;
        c.edit(&params);
        // This pipeline is not configured; the refusal must not depend on that.
        CTransformPipeline pipe;
        uint32_t nFrames = 7;
        EXPECT_EQ(pipe.Process(params, input.data(), 64, output.data(), 256, &nFrames),
                  R::BadFormat)
            << c.pName;
        EXPECT_EQ(nFrames, 0u);
        EXPECT_EQ(pipe.MaxOutputBytes(params, 64), 0u) << c.pName;
    }
    // Refused before anything is read.
    CTransformPipeline pipe;
    uint32_t nFrames = 7;
    // 0x80000000 is 2147483648, one more than an int32_t can hold, while input has just 64 bytes.
    EXPECT_EQ(pipe.Process(good, input.data(), 0x80000000u, output.data(), 256, &nFrames),
              R::InputTooLarge);
    EXPECT_EQ(pipe.MaxOutputBytes(good, 0x80000000u), 0u);
    // The loop above used the same output buffer, so this also shows that the BadFormat cases
    // wrote nothing.
    EXPECT_EQ(output, std::vector<uint8_t>(256, kCanary));
}

TEST(TransformPipeline, SteadyStateAllocatesNothing) {
    const uint32_t kRates[][2] = {{44100, 44100}, {22050, 44100}, {44100, 11025},
                                  {44100, 8000},  {8000, 44100},  {48000, 44100}};
    for (const auto& rates : kRates) {
        const CStreamParams params = MakeParams(Plain(2, rates[0], 16), Plain(2, rates[1], 16));
        auto pipe = MakePipeline(params);
        // The first block may allocate; the 48 after it have the same size and must find the
        // buffers large enough.
        RunBlock(*pipe, params, Noise(4096, 1));
        const long nBefore = g_nAllocationCount.load();
        for (uint32_t nSeed = 2; nSeed < 50; ++nSeed)
            RunBlock(*pipe, params, Noise(4096, nSeed));
        EXPECT_EQ(g_nAllocationCount.load(), nBefore) << rates[0] << " -> " << rates[1];
    }
}

TEST(TransformPipeline, AllocationFailureIsReportedAndRecovered) {
    const CStreamParams params = MakeParams(Plain(2, 44100, 16), Plain(2, 8000, 16));
    const std::vector<uint8_t> small = Noise(40000, 1), large = Noise(80000, 2);
    // A first call this long allocates the work pair, then the accumulation buffer of
    // converter 0, then that of converter 1.
    auto reference = MakePipeline(params);
    const long nBefore = g_nAllocationCount.load();
    const std::vector<uint8_t> first = RunBlock(*reference, params, small);
    const long nFirstCall = g_nAllocationCount.load() - nBefore;
    ASSERT_EQ(nFirstCall, 4);
    for (long nFail = 1; nFail <= nFirstCall; ++nFail) {
        SCOPED_TRACE(nFail);
        auto pipe = MakePipeline(params);
        // Armed after MakePipeline so that configuring does not use up the countdown, and disarmed
        // right after the call so that the retry below can allocate. With nFail at 4, converter 0
        // already has its buffer when the one for converter 1 fails, and it still must not have
        // consumed the block.
        g_nFailAllocationCountdown = nFail;
        const COutcome failed = Transform(*pipe, params, small, 40000);
        g_nFailAllocationCountdown = 0;
        EXPECT_EQ(failed.eResult, R::OutOfMemory);
        EXPECT_EQ(failed.nFrames, 0u);
        // Nothing moved on: the two converters take a block together or not at all.
        EXPECT_EQ(RunBlock(*pipe, params, small), first);
    }
    // A failed growth keeps the old pair.
    auto pipe = MakePipeline(params);
    RunBlock(*pipe, params, small);
    // Either half of the new pair can fail. Both times the old length must remain, 40000 / 4 + 4 =
    // 10004, though the large block asked for 20004.
    for (long nFail : {1L, 2L}) {
        g_nFailAllocationCountdown = nFail;
        EXPECT_EQ(Transform(*pipe, params, large, 80000).eResult, R::OutOfMemory);
        g_nFailAllocationCountdown = 0;
        EXPECT_EQ(pipe->GetWorkLength(), 10004u);
        EXPECT_FALSE(RunBlock(*pipe, params, small).empty());
    }
    // The failed attempts must not stand in the way of a later growth.
    EXPECT_FALSE(RunBlock(*pipe, params, large).empty());
    EXPECT_EQ(pipe->GetWorkLength(), 20004u);
}

TEST(TransformPipeline, MaxOutputBytesHoldsOverRandomBlocks) {
    const struct {
        CFormatDesc in, out;
    } kCases[] = {
        {Plain(2, 44100, 16), Plain(2, 44100, 16)},
        {Plain(1, 22050, 16), Plain(1, 44100, 16)},
        {Plain(2, 44100, 16), Plain(1, 22050, 8)},
        {Plain(2, 48000, 24), Plain(2, 11025, 24)},
        {Plain(1, 8000, 8), Plain(2, 44100, 32)},
        {Plain(6, 96000, 32), Plain(1, 8000, 16)},
        {Plain(2, 11025, 16), Plain(2, 32000, 16)},
        {Plain(1, 44100, 32), Plain(1, 12000, 24)},
        {{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, 4, 0}, Plain(2, 16000, 8)},
    };
    for (const auto& c : kCases) {
        const CStreamParams params = MakeParams(c.in, c.out);
        SCOPED_TRACE(testing::Message() << Field(params.m_wfIn.nSamplesPerSec) << " -> "
                                        << Field(params.m_wfOut.nSamplesPerSec));
        auto pipe = MakePipeline(params);
        // A fixed seed per case lets a failing block be repeated.
        CRandom random(params.m_wfIn.nSamplesPerSec);
        for (int nBlock = 0; nBlock < 150; ++nBlock) {
            // 0 to 8999 bytes, so a block may be empty or end inside a frame, and the result must
            // still be Ok.
            const uint32_t nBytes = random.Next() % 9000;
            // The bound is taken just before the block and used as the exact capacity, so one that
            // is too low ends in OutputTooSmall.
            const uint32_t nBound = pipe->MaxOutputBytes(params, nBytes);
            const COutcome outcome = Transform(*pipe, params, Noise(nBytes, random.Next()), nBound);
            ASSERT_EQ(outcome.eResult, R::Ok) << "block " << nBlock << ", " << nBytes << " bytes";
            // The product is taken in 64 bits so that it cannot wrap to a small value and pass.
            ASSERT_LE(uint64_t{outcome.nFrames} * Field(params.m_wfOut.nBlockAlign), nBound);
        }
    }
}

} // namespace
} // namespace kyn::test
