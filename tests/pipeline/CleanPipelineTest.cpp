// The clean quality through the pipeline: equal rates untouched or exact, integer outputs
// rounded to nearest and limited, dither only where a value is rounded, and a stream of
// the exact length once its tail is drained, whatever the blocks.
#include "tests/pipeline/PipelineFixture.h"
#include "tests/support/Formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace kyn;
using namespace kyn::test;

// Dither is off unless asked for, so a test that compares exact values need not mention it.
CSettings Clean(EDither eDither = EDither::None) {
    CSettings settings;
    settings.m_eQuality = EQuality::Clean;
    settings.m_eDither = eDither;
    return settings;
}

// The whole stream in blocks of nBlockFrames, the drained tail appended.
std::vector<uint8_t> RunStream(const CStreamParams& params, const CSettings& settings,
                               const std::vector<uint8_t>& input, uint32_t nBlockFrames) {
    // A new pipeline for each run starts without history, which is what makes two runs comparable
    // byte for byte. nBlockFrames must not be zero, or the loop below would not advance.
    auto pipe = MakePipeline(params, settings);
    const size_t nBlock = size_t{nBlockFrames} * params.m_wfIn.nBlockAlign;
    std::vector<uint8_t> out;
    for (size_t nDone = 0; nDone < input.size(); nDone += nBlock) {
        // The last block may be short: 10007 frames in blocks of 441 end with one of 305.
        const std::vector<uint8_t> block(
            input.begin() + static_cast<ptrdiff_t>(nDone),
            input.begin() + static_cast<ptrdiff_t>(std::min(input.size(), nDone + nBlock)));
        const std::vector<uint8_t> converted = RunBlock(*pipe, params, block);
        out.insert(out.end(), converted.begin(), converted.end());
    }
    // TailBytes gives the room Drain asks for, not the length it writes. Only the nFrames it
    // reports are appended, so the filler behind them stays out of the result.
    std::vector<uint8_t> tail(pipe->TailBytes(params), kCanary);
    uint32_t nFrames = 0;
    EXPECT_EQ(pipe->Drain(params, tail.data(), static_cast<uint32_t>(tail.size()), &nFrames),
              R::Ok);
    out.insert(out.end(), tail.begin(),
               tail.begin() + static_cast<ptrdiff_t>(size_t{nFrames} * params.m_wfOut.nBlockAlign));
    return out;
}

std::vector<uint8_t> Floats(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Dither is switched on, yet the bytes must not change. The 32-bit input is noise taken as it
// comes, not brought into the float range, so its bit patterns have to survive too. 3001 frames in
// blocks of 1024 also leave a short last block.
TEST(CleanPipeline, EqualRatesAndFormatsGiveTheSameBytes) {
    for (uint16_t nBits : {uint16_t{8}, uint16_t{16}, uint16_t{24}, uint16_t{32}}) {
        for (uint16_t nChannels : {uint16_t{1}, uint16_t{2}}) {
            const CFormatDesc format = Plain(nChannels, 44100, nBits);
            const CStreamParams params = MakeParams(format, format);
            const std::vector<uint8_t> input = Noise(size_t{format.nBlockAlign} * 3001, nBits);
            EXPECT_EQ(RunStream(params, Clean(EDither::Tpdf), input, 1024), input)
                << nBits << " bits, " << nChannels << " channels";
        }
    }
}

// A wider output holds every value: 8 -> 16 and 16 -> 24 bits, integers -> float, the
// dither left out since nothing is rounded.
TEST(CleanPipeline, EqualRatesIntoAWiderFormatAreExact) {
    const std::vector<uint8_t> input16 = Noise(2 * 2 * 2000, 5);
    const std::vector<uint8_t> out24 = RunStream(
        MakeParams(Plain(2, 32000, 16), Plain(2, 32000, 24)), Clean(EDither::Tpdf), input16, 999);
    ASSERT_EQ(out24.size(), input16.size() / 2 * 3);
    // The 16-bit sample moves up into the two high bytes and the low one is zero: 0x1234 is stored
    // as 00 34 12.
    for (size_t i = 0; i < input16.size() / 2; ++i) {
        EXPECT_EQ(out24[3 * i], 0);
        ASSERT_EQ(out24[3 * i + 1], input16[2 * i]) << i;
        ASSERT_EQ(out24[3 * i + 2], input16[2 * i + 1]) << i;
    }
    const std::vector<uint8_t> input8 = Noise(1 * 2000, 6);
    const std::vector<uint8_t> out16 =
        RunStream(MakeParams(Plain(1, 8000, 8), Plain(1, 8000, 16)), Clean(), input8, 500);
    const std::vector<int16_t> samples = As16(out16);
    ASSERT_EQ(samples.size(), input8.size());
    // 8-bit samples are unsigned with silence at 128, so 0 becomes -32768, 128 becomes 0 and 255
    // becomes 32512.
    for (size_t i = 0; i < input8.size(); ++i)
        ASSERT_EQ(samples[i], (input8[i] - 128) * 256) << i;
    const std::vector<uint8_t> outFloat =
        RunStream(MakeParams(Plain(2, 8000, 16), Plain(2, 8000, 32)), Clean(), input16, 700);
    std::vector<float> values(outFloat.size() / 4);
    std::memcpy(values.data(), outFloat.data(), outFloat.size());
    const std::vector<int16_t> in = As16(input16);
    // Comparing floats for equality is valid here: a 16-bit integer fits a float's 24-bit
    // significand, and scaling by a power of two loses nothing.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(values[i] * 32768.0f, static_cast<float>(in[i])) << i;
}

// Float input at equal rates into 16 bits: to the nearest step, halves upward, limited to
// the format's range; NaN is silence.
TEST(CleanPipeline, IntegerOutputRoundsToNearestAndLimits) {
    const float fStep = 1.0f / 32768.0f;
    const std::vector<float> in = {
        0.25f * fStep, 0.5f * fStep,   0.75f * fStep,
        -0.5f * fStep, -0.75f * fStep, 1.5f,
        -2.0f,         1.0f,           std::numeric_limits<float>::quiet_NaN(),
        -1.0f};
    // In steps, -0.5 goes up to 0 while -0.75 goes to -1. Full scale 1.0 would be 32768, one more
    // than 16 bits hold, so it is limited to 32767, whereas -1.0 fits exactly.
    const std::vector<int16_t> expected = {0, 1, 1, 0, -1, 32767, -32768, 32767, 0, -32768};
    const std::vector<uint8_t> out =
        RunStream(MakeParams(Plain(1, 16000, 32), Plain(1, 16000, 16)), Clean(), Floats(in), 4);
    EXPECT_EQ(As16(out), expected);
}

// A conversion gives round(N x out / in) frames whatever the blocks, and the same bytes.
TEST(CleanPipeline, StreamsHaveTheExactLengthWhateverTheBlocks) {
    struct CCase {
        uint32_t nIn, nOut;
        uint16_t nInBits, nOutBits, nOutChannels;
    };
    for (const CCase& c : {CCase{44100, 8000, 16, 16, 2}, CCase{48000, 44100, 24, 32, 1},
                           CCase{8000, 44100, 8, 24, 2}, CCase{192000, 12000, 32, 8, 2}}) {
        const CStreamParams params =
            MakeParams(Plain(2, c.nIn, c.nInBits), Plain(c.nOutChannels, c.nOut, c.nOutBits));
        const size_t nFrames = 10007;
        std::vector<uint8_t> input = Noise(nFrames * params.m_wfIn.nBlockAlign, 8);
        if (c.nInBits == 32) // float input: values in range
            for (size_t i = 0; i < nFrames * 2; ++i) {
                // The lowest byte of each sample, read as signed, becomes a value from -1 to
                // 127/128; byte 0x80 gives -1.0. Raw noise would also hold NaN and huge values.
                const float f = static_cast<float>(static_cast<int8_t>(input[4 * i])) / 128.0f;
                std::memcpy(&input[4 * i], &f, sizeof f);
            }
        // A block larger than the stream, so everything goes through in one call; this is the
        // reference for the runs in small blocks.
        const std::vector<uint8_t> whole = RunStream(params, Clean(), input, 100000);
        // Rounds to nearest in integers by adding half the divisor. For 44100 to 8000, 10007
        // frames come to 1815.3, so 1815 are expected.
        const size_t nExpected = (2 * nFrames * c.nOut + c.nIn) / (2 * c.nIn);
        EXPECT_EQ(whole.size(), nExpected * params.m_wfOut.nBlockAlign) << c.nIn << "->" << c.nOut;
        EXPECT_EQ(RunStream(params, Clean(), input, 441), whole) << c.nIn << "->" << c.nOut;
        // Blocks of one frame are the hardest case: when the rate goes down, many calls have no
        // whole output frame to give, and the position has to carry over between them.
        EXPECT_EQ(RunStream(params, Clean(), input, 1), whole) << c.nIn << "->" << c.nOut;
    }
}

// The dither reaches integer outputs that round and never float output; it is the same
// on every run.
TEST(CleanPipeline, DitherOnlyWhereValuesAreRounded) {
    const std::vector<uint8_t> input = Noise(2 * 2 * 4000, 9);
    const CStreamParams to16 = MakeParams(Plain(2, 44100, 16), Plain(2, 22050, 16));
    const std::vector<uint8_t> plain = RunStream(to16, Clean(), input, 1000);
    const std::vector<uint8_t> dithered = RunStream(to16, Clean(EDither::Tpdf), input, 1000);
    EXPECT_NE(plain, dithered);
    // Another block size must give the same bytes, so the dither has to follow the position in the
    // stream and not start again with each block.
    EXPECT_EQ(dithered, RunStream(to16, Clean(EDither::Tpdf), input, 333));
    const std::vector<int16_t> a = As16(plain), b = As16(dithered);
    // Triangular dither stays within one step either way, so after rounding a sample can differ by
    // one step at most.
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_LE(std::abs(a[i] - b[i]), 1) << i;
    const CStreamParams toFloat = MakeParams(Plain(2, 44100, 16), Plain(2, 22050, 32));
    EXPECT_EQ(RunStream(toFloat, Clean(), input, 1000),
              RunStream(toFloat, Clean(EDither::Tpdf), input, 1000));
}

// Too little room is refused before anything is taken; the standard quality drains
// nothing.
TEST(CleanPipeline, RefusalsLeaveTheStreamWhereItWas) {
    const CStreamParams params = MakeParams(Plain(2, 8000, 16), Plain(2, 44100, 16));
    const std::vector<uint8_t> input = Noise(2 * 2 * 3000, 10);
    auto pipe = MakePipeline(params, Clean());
    const uint32_t nBound = pipe->MaxOutputBytes(params, static_cast<uint32_t>(input.size()));
    // Room is judged by the bound for this input size, so a single byte less is refused.
    EXPECT_EQ(Transform(*pipe, params, input, nBound - 1).eResult, R::OutputTooSmall);
    std::vector<uint8_t> out = RunBlock(*pipe, params, input);
    // The same pipeline then takes the same input. Had the refused call consumed anything, its
    // output would differ from that of a new pipeline. RunStream also appends the tail, which the
    // resize cuts off.
    std::vector<uint8_t> expected = RunStream(params, Clean(), input, 3000);
    expected.resize(out.size());
    EXPECT_EQ(out, expected);
    std::vector<uint8_t> tail(256);
    uint32_t nFrames = 99;
    // Must hold before the next call, where a tail of zero minus one would wrap around to a huge
    // unsigned size.
    ASSERT_GT(pipe->TailBytes(params), 0u);
    EXPECT_EQ(pipe->Drain(params, tail.data(), pipe->TailBytes(params) - 1, &nFrames),
              R::OutputTooSmall);

    auto standard = MakePipeline(params);
    RunBlock(*standard, params, input);
    EXPECT_EQ(standard->TailBytes(params), 0u);
    // Draining with nothing held back is a success with zero frames, not an error, so a caller can
    // drain whatever the quality.
    EXPECT_EQ(standard->Drain(params, tail.data(), 64, &nFrames), R::Ok);
    EXPECT_EQ(nFrames, 0u);
}

} // namespace
