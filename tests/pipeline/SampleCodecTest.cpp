/*
 * Checks the sample decoders and encoders against literal values and against plain reference
 * arithmetic. Two sets of rules are tested apart: DecodeMono, DecodeStereo and EncodeSample cut
 * toward zero, with 1.0 as the highest step of an integer format, while DecodeFloat and
 * EncodeFloat take 2^(bits - 1) as full scale and EncodeFloat rounds to the nearest step. Where a
 * call must leave part of a buffer alone, the buffer is filled with a marker first. The last test
 * holds the 16-bit stereo loops of the listed kernels to the plain results.
 */
#include "pipeline/SampleCodec.h"
#include "tests/support/ForcedKernel.h"
#include "tests/support/Formats.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kyn::test {
namespace {

constexpr int16_t kCanary = 0x5A5A;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets only the fields the decoders need here, without a format block. EncodingOf gets false for
// its integer flag, so 4 bytes mean float; a test of 32-bit integers has to set the encoding
// itself.
CStreamParams InputParams(int32_t nSampleBytes, uint16_t nChannels, bool bSilence = false) {
    CStreamParams params;
    params.m_nInSampleBytes = nSampleBytes;
    params.m_eInEncoding = EncodingOf(nSampleBytes, false);
    params.m_wfIn.nChannels = nChannels;
    params.m_bSilence = bSilence;
    return params;
}

void AppendFloat(std::vector<uint8_t>* pBytes, float v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    pBytes->insert(pBytes->end(), b, b + 4);
}

void Append16(std::vector<uint8_t>* pBytes, int16_t s) {
    const uint16_t u = static_cast<uint16_t>(s);
    pBytes->push_back(static_cast<uint8_t>(u));
    pBytes->push_back(static_cast<uint8_t>(u >> 8));
}

// Keeps the low three bytes, lowest first, so s must lie within -8388608 to 8388607; -8388608
// becomes 00 00 80. The unsigned copy makes the shifts independent of the sign.
void Append24(std::vector<uint8_t>* pBytes, int32_t s) {
    const uint32_t u = static_cast<uint32_t>(s);
    for (int b = 0; b < 3; ++b)
        pBytes->push_back(static_cast<uint8_t>(u >> (8 * b)));
}

// Decodes single-channel input with both decoders, which must agree.
std::vector<int16_t> DecodeOneChannel(int32_t nSampleBytes, const std::vector<uint8_t>& input) {
    const CStreamParams params = InputParams(nSampleBytes, 1);
    const uint32_t nCount =
        static_cast<uint32_t>(input.size()) / static_cast<uint32_t>(nSampleBytes);
    std::vector<int16_t> mono(nCount), left(nCount), right(nCount, kCanary);
    EXPECT_EQ(DecodeMono(params, input.data(), mono.data(), nCount, nCount), nCount);
    EXPECT_EQ(DecodeStereo(params, ActiveKernel(), input.data(), left.data(), right.data(), nCount,
                           nCount),
              nCount);
    EXPECT_EQ(mono, left);
    EXPECT_EQ(right, std::vector<int16_t>(nCount, kCanary)); // one input channel: buffer 1 unused
    return mono;
}

TEST(SampleCodec, DecodesEightBit) {
    const std::vector<uint8_t> input = {0, 1, 64, 128, 129, 192, 254, 255};
    // These fit (b - 128) x 32767 / 127, cut toward zero and limited: 129 gives 258.007, so 258,
    // while 0 gives -33025 and stops at -32768.
    const std::vector<int16_t> expected = {-32768, -32767, -16512, 0, 258, 16512, 32508, 32767};
    EXPECT_EQ(DecodeOneChannel(1, input), expected);
}

TEST(SampleCodec, DecodesTwentyFourBit) {
    std::vector<uint8_t> input;
    Append24(&input, 8388607);
    Append24(&input, -8388608);
    Append24(&input, 4194304);
    for (int32_t s = -256; s <= 256; ++s)
        Append24(&input, s);
    // Full scale is 2^23 on the way in and 32767 on the way out: 8388607 gives 32766.996, cut to
    // 32766, and -8388608 gives -32767. The values from -256 to 256 stay below one output step, as
    // 256 gives 0.99997, hence the 513 zeros.
    std::vector<int16_t> expected = {32766, -32767, 16383};
    expected.resize(3 + 513, 0);
    EXPECT_EQ(DecodeOneChannel(3, input), expected);
}

TEST(SampleCodec, DecodesFloatSaturatingAndNaNAsZero) {
    // Scaled by 32767 and cut toward zero, so 0.5 gives 16383 and -1 gives -32767; -32768 needs an
    // input below -1. Infinities and huge values have to be limited before they become integers,
    // since that conversion is undefined for them, and NaN, which no limit orders, has to end as
    // 0.
    const struct {
        float v;
        int16_t nExpected;
    } kCases[] = {
        {1.0f, 32767},   {-1.0f, -32767},  {0.5f, 16383},   {-0.5f, -16383}, {1.5f, 32767},
        {-1.5f, -32768}, {1e6f, 32767},    {-1e6f, -32768}, {kInf, 32767},   {-kInf, -32768},
        {1e30f, 32767},  {-1e30f, -32768}, {kNaN, 0},       {-kNaN, 0},
    };
    std::vector<uint8_t> input;
    std::vector<int16_t> expected;
    for (const auto& c : kCases) {
        AppendFloat(&input, c.v);
        expected.push_back(c.nExpected);
    }
    EXPECT_EQ(DecodeOneChannel(4, input), expected);
}

// Integer PCM 4 bytes wide, plain or extensible (24 valid bits in 32 too): s x 2^-31 in
// single precision, then the usual steps; IEEE float of the same width stays float.
TEST(SampleCodec, DecodesThirtyTwoBitIntegersByTheirFormat) {
    const std::vector<uint32_t> kWords = {0x40000000u, 0x80000000u, 0x7FFFFFFFu, 0xC0000000u,
                                          0x00010000u, 0xFFFF0000u, 0x12345600u, 0x3F800000u};
    // 0x12345600 is 4660.34 x 2^16, which scaled by 32767 / 32768 gives 4660.19 and so 4660.
    // 0x7FFFFFFF reaches 32767 only because single precision rounds it up to 2^31; exact
    // arithmetic would stop at 32766.
    const std::vector<int16_t> kIntegers = {16383, -32767, 32767, -16383, 0, 0, 4660, 16255};
    // The same words as floats: 2, -0, NaN, -2, two tiny values, NaN, 1.
    const std::vector<int16_t> kFloats = {32767, 0, 0, -32768, 0, 0, 0, 32767};
    std::vector<uint8_t> input;
    for (uint32_t w : kWords)
        for (int b = 0; b < 4; ++b)
            input.push_back(static_cast<uint8_t>(w >> (8 * b)));
    const struct {
        std::vector<uint8_t> block;
        bool bInteger;
    } kCases[] = {
        {MakeBlock({WAVE_FORMAT_PCM, 1, 48000, 32, 4, 0}), true},
        {MakeBlock({WAVE_FORMAT_EXTENSIBLE, 1, 48000, 32, 4, 4}), true},
        {WithSubFormat(MakeBlock({WAVE_FORMAT_EXTENSIBLE, 1, 48000, 32, 4, 4}), 3), false},
        {MakeBlock({WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32, 4, 0}), false},
    };
    for (const auto& c : kCases) {
        CStreamParams params;
        params.SetInputFormat(AsFormat(c.block));
        std::vector<int16_t> mono(kWords.size(), kCanary);
        EXPECT_EQ(DecodeMono(params, input.data(), mono.data(), 8, 8), 8u);
        EXPECT_EQ(mono, c.bInteger ? kIntegers : kFloats);
    }
}

TEST(SampleCodec, SixteenBitMonoIsCopiedAndStereoStepsTowardZero) {
    CRandom random(7);
    std::vector<uint8_t> input;
    // The limits and the values around zero show the two rules best: -32768 must come out of the
    // stereo stream as -32767 and 1 as 0, while the mono stream keeps both.
    std::vector<int16_t> values = {32767, -32768, 1, -1, 0};
    for (int i = 0; i < 59; ++i)
        values.push_back(random.NextSample());
    for (int16_t s : values)
        Append16(&input, s);
    EXPECT_EQ(DecodeOneChannel(2, input), values);

    // The same values as both channels of a stereo stream.
    std::vector<uint8_t> stereo;
    for (int16_t s : values) {
        Append16(&stereo, s);
        Append16(&stereo, s);
    }
    const uint32_t nFrames = static_cast<uint32_t>(values.size());
    std::vector<int16_t> left(nFrames), right(nFrames);
    // The last argument counts samples over both channels, the one before it frames.
    DecodeStereo(InputParams(2, 2), ActiveKernel(), stereo.data(), left.data(), right.data(),
                 nFrames, 2 * nFrames);
    for (uint32_t i = 0; i < nFrames; ++i) {
        const int16_t s = values[i];
        // What s x 32767 / 32768 cut toward zero gives: a nonzero sample loses one step, as 1000
        // gives 999.97 and so 999.
        const int16_t nExpected = static_cast<int16_t>(s > 0 ? s - 1 : s < 0 ? s + 1 : 0);
        EXPECT_EQ(left[i], nExpected) << s;
        EXPECT_EQ(right[i], nExpected) << s;
    }
}

TEST(SampleCodec, MonoAveragesTermsBeforeClamping) {
    // Each channel is cut to a whole step first, then the two are averaged and cut again: 1000 and
    // 1001 become 999 and 1000, whose mean 999.5 gives 999. The limit comes last: bytes 0 and 255
    // are -33025 and 32767, mean -129, whereas limiting the first to -32768 beforehand would give
    // 0.
    const struct {
        int32_t nSampleBytes;
        std::vector<uint8_t> frame;
        int16_t nExpected;
    } kCases[] = {
        {2, {0xE8, 0x03, 0xE9, 0x03}, 999},  // 1000, 1001
        {2, {0x18, 0xFC, 0x17, 0xFC}, -999}, // -1000, -1001
        {2, {1, 0, 2, 0}, 0},
        {1, {0, 255}, -129},
    };
    for (const auto& c : kCases) {
        int16_t nOut = kCanary;
        EXPECT_EQ(DecodeMono(InputParams(c.nSampleBytes, 2), c.frame.data(), &nOut, 1, 2), 1u);
        EXPECT_EQ(nOut, c.nExpected);
    }
    // 1.5 and 0.5 scale to 49150 and 16383, mean 32766; limited first they would give 24575. NaN
    // counts as zero in the sum, so NaN and 1 give half of 32767, and opposite infinities cancel
    // to 0 instead of making a NaN.
    const struct {
        float v0, v1;
        int16_t nExpected;
    } kFloatCases[] = {
        {1.5f, 0.5f, 32766},    {kNaN, 1.0f, 16383}, {kInf, kInf, 32767},
        {-kInf, -kInf, -32768}, {kInf, -kInf, 0},
    };
    for (const auto& c : kFloatCases) {
        std::vector<uint8_t> frame;
        AppendFloat(&frame, c.v0);
        AppendFloat(&frame, c.v1);
        int16_t nOut = kCanary;
        DecodeMono(InputParams(4, 2), frame.data(), &nOut, 1, 2);
        EXPECT_EQ(nOut, c.nExpected) << c.v0 << ", " << c.v1;
    }
}

TEST(SampleCodec, ChannelsAfterTheSecondAreIgnored) {
    // Four-channel 16-bit frames; channels 2 and 3 carry noise.
    CRandom random(3);
    std::vector<uint8_t> four, two;
    for (int f = 0; f < 32; ++f) {
        const int16_t a = random.NextSample(), b = random.NextSample();
        // The streams share channels 0 and 1; only the four-channel one gets the noise, so a
        // difference in the results comes from reading it or from a wrong stride.
        for (std::vector<uint8_t>* p : {&four, &two}) {
            Append16(p, a);
            Append16(p, b);
        }
        Append16(&four, random.NextSample());
        Append16(&four, random.NextSample());
    }
    std::vector<int16_t> l4(32), r4(32), m4(32), l2(32), r2(32), m2(32);
    DecodeStereo(InputParams(2, 4), ActiveKernel(), four.data(), l4.data(), r4.data(), 32, 128);
    DecodeMono(InputParams(2, 4), four.data(), m4.data(), 32, 128);
    DecodeStereo(InputParams(2, 2), ActiveKernel(), two.data(), l2.data(), r2.data(), 32, 64);
    DecodeMono(InputParams(2, 2), two.data(), m2.data(), 32, 64);
    EXPECT_EQ(l4, l2);
    EXPECT_EQ(r4, r2);
    EXPECT_EQ(m4, m2);
}

TEST(SampleCodec, PartialFramesAreNotRead) {
    const std::vector<uint8_t> input(12, 0x40); // six 16-bit samples
    // Frames are samples / 2 rounded down: 5 samples give 2 frames, and 1 gives none. The input
    // always holds six samples, so a partial frame that was decoded would show as an overwritten
    // marker.
    const struct {
        uint32_t nSampleCount;
        uint32_t nFrames;
    } kCases[] = {{5, 2}, {1, 0}, {0, 0}};
    for (const auto& c : kCases) {
        std::vector<int16_t> left(4, kCanary), right(4, kCanary), mono(4, kCanary);
        EXPECT_EQ(DecodeStereo(InputParams(2, 2), ActiveKernel(), input.data(), left.data(),
                               right.data(), 4, c.nSampleCount),
                  c.nFrames);
        EXPECT_EQ(DecodeMono(InputParams(2, 2), input.data(), mono.data(), 4, c.nSampleCount),
                  c.nFrames);
        for (uint32_t i = 0; i < 4; ++i) {
            const bool bWritten = i < c.nFrames;
            // Holds both ways: a decoded frame must differ from the marker, which 0x4040 input
            // does, and a later one must still equal it.
            EXPECT_EQ(left[i] == kCanary, !bWritten) << i;
            EXPECT_EQ(right[i] == kCanary, !bWritten) << i;
            EXPECT_EQ(mono[i] == kCanary, !bWritten) << i;
        }
    }
}

TEST(SampleCodec, SilenceFillsTheCapacityInEveryFormat) {
    const std::vector<uint8_t> input(24, 0x40);
    for (uint16_t nChannels : {uint16_t{1}, uint16_t{2}}) {
        const CStreamParams params = InputParams(2, nChannels, true);
        // The return value still counts the input's frames, 6 or 3, while zeros go up to the
        // capacity of 8; only the two samples past it keep the marker. The input is nonzero, so
        // decoding it instead would show.
        const uint32_t nFrames = 6u / nChannels;
        std::vector<int16_t> left(10, kCanary), right(10, kCanary), mono(10, kCanary);
        EXPECT_EQ(
            DecodeStereo(params, ActiveKernel(), input.data(), left.data(), right.data(), 8, 6),
            nFrames);
        EXPECT_EQ(DecodeMono(params, input.data(), mono.data(), 8, 6), nFrames);
        std::vector<int16_t> expected(8, 0);
        expected.resize(10, kCanary);
        EXPECT_EQ(left, expected) << nChannels;
        EXPECT_EQ(right, expected) << nChannels;
        EXPECT_EQ(mono, expected) << nChannels;
    }
}

std::vector<uint8_t> Encode(int32_t nOutSampleBytes, float x) {
    CStreamParams params;
    params.m_nOutSampleBytes = nOutSampleBytes;
    params.m_eOutEncoding = EncodingOf(nOutSampleBytes, false);
    const size_t nWidth = static_cast<size_t>(nOutSampleBytes);
    std::vector<uint8_t> output(5 * nWidth, 0xA5);
    EncodeSample(params, output.data(), 3, x);
    // Only the bytes of sample 3 change.
    for (size_t i = 0; i < output.size(); ++i) {
        if (i < 3 * nWidth || i >= 4 * nWidth) {
            EXPECT_EQ(output[i], 0xA5) << i;
        }
    }
    return {output.begin() + static_cast<std::ptrdiff_t>(3 * nWidth),
            output.begin() + static_cast<std::ptrdiff_t>(4 * nWidth)};
}

TEST(SampleCodec, EncodesEveryOutputFormat) {
    // Full scale is 127, 32767 or 8388607, cut toward zero and limited. With 8 bits the 128 is
    // added before the cut: -0.5 gives 64.5 and so 64, not 65, and -1 gives 1. NaN lands on the
    // zero level of the integer format, 128 or 0. Four bytes pass the float through without a
    // limit, 1.5 as 0x3FC00000.
    const struct {
        int32_t nSampleBytes;
        float x;
        std::vector<uint8_t> expected;
    } kCases[] = {
        {1, 1.0f, {255}},
        {1, 0.0f, {128}},
        {1, 0.5f, {191}},
        {1, -0.5f, {64}},
        {1, -1.0f, {1}},
        {1, -1.01f, {0}},
        {1, 40.0f / 127.0f, {168}},
        {1, kInf, {255}},
        {1, -kInf, {0}},
        {1, kNaN, {128}},
        {2, 1.0f, {0xFF, 0x7F}},
        {2, 2.0f, {0xFF, 0x7F}},
        {2, -1.0f, {0x01, 0x80}},
        {2, 0.5f, {0xFF, 0x3F}},
        {2, -0.5f, {0x01, 0xC0}},
        {2, -2.0f, {0x00, 0x80}},
        {2, 9831.0f / 32767.0f, {0x67, 0x26}},
        {2, -kInf, {0x00, 0x80}},
        {2, kNaN, {0, 0}},
        {3, 1.0f, {0xFF, 0xFF, 0x7F}},
        {3, -1.0f, {0x01, 0x00, 0x80}},
        {3, 0.5f, {0xFF, 0xFF, 0x3F}},
        {3, -2.0f, {0x00, 0x00, 0x80}},
        {3, kInf, {0xFF, 0xFF, 0x7F}},
        {3, kNaN, {0, 0, 0}},
        {4, 1.5f, {0x00, 0x00, 0xC0, 0x3F}},
        {4, -3.0f, {0x00, 0x00, 0x40, 0xC0}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Encode(c.nSampleBytes, c.x), c.expected) << c.nSampleBytes << " bytes, " << c.x;
}

// Values that tell an exact rounding from a fast one, in normalised units of a format of
// full scale fScale: every kind of float, the limits and the halves of steps near zero,
// mid-range and full scale with their neighbours, and spread and random bit patterns.
std::vector<float> EdgeValues(float fScale) {
    const float kMax = std::numeric_limits<float>::max();
    const float kTiny = std::numeric_limits<float>::denorm_min();
    const float kSmallest = std::numeric_limits<float>::min();
    std::vector<float> values = {0.0f,  1.0f,      2.0f, 1e30f, kMax, kInf,
                                 kTiny, kSmallest, kNaN, -kNaN, 0.5f, 1e-30f};
    for (float fStep : {0.0f, 1.0f, 2.0f, 3.0f, fScale / 2.0f, fScale - 2.0f, fScale - 1.0f, fScale,
                        fScale + 1.0f}) {
        for (float fHalf : {fStep - 0.5f, fStep, fStep + 0.5f}) {
            const float x = fHalf / fScale;
            // The nearest float on either side of a half: with floor(v + 0.5), 0.5 steps go to 1
            // and the float just below to 0, where adding 0.5 in single precision could round up
            // to 1.
            values.insert(values.end(), {x, std::nextafter(x, 0.0f), std::nextafter(x, 2.0f)});
        }
    }
    CRandom random(12345);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t nState = random.Next();
        float x;
        // The raw bits can make a float of any exponent, infinities and NaN included; the second
        // value spreads the same draw over -1.25 to 1.25, a quarter past full scale.
        std::memcpy(&x, &nState, sizeof x);
        values.push_back(x);
        values.push_back(static_cast<float>(static_cast<int32_t>(nState)) * 1.25f / 2147483648.0f);
    }
    // Taken before the loop, which grows the vector and would never end if it tested
    // values.size(). Mirroring also makes the count even, so stereo frames use up every value.
    const size_t nPositive = values.size();
    for (size_t i = 0; i < nPositive; ++i)
        values.push_back(-values[i]);
    return values;
}

// The clean quality's integer output against its definition, on every edge value, for
// each integer width, mono and stereo, packed and with frames further apart, with and
// without dither: floor(x x 2^(bits - 1) + 0.5) limited to the format's range, the
// dither's rounding where it is added, NaN as zero without a dither value; the bytes
// between frames are left as they were.
TEST(SampleCodec, CleanEncodeRoundsEveryFloatToTheNearestStep) {
    for (int32_t nBytes : {1, 2, 3}) {
        const float fScale = static_cast<float>(int64_t{1} << (8 * nBytes - 1));
        const std::vector<float> values = EdgeValues(fScale);
        for (uint16_t nChannels : {uint16_t{1}, uint16_t{2}}) {
            CStreamParams params;
            params.m_nOutSampleBytes = nBytes;
            params.m_eOutEncoding = EncodingOf(nBytes, false);
            params.m_wfOut.nChannels = nChannels;
            const size_t nWidth = static_cast<size_t>(nBytes);
            const uint32_t nFrames = static_cast<uint32_t>(values.size() / nChannels);
            for (size_t nGap : {size_t{0}, size_t{3}}) {
                for (bool bDither : {false, true}) {
                    // In bytes. 16-bit stereo with a gap of 3 gives 7, which also puts every
                    // second frame at an odd offset.
                    const size_t nStride = nWidth * nChannels + nGap;
                    std::vector<uint8_t> output(nStride * nFrames, 0xA5);
                    // Two generators that start alike: reference has to be advanced once for each
                    // dithered sample, in the order in which EncodeFloat takes its values, frame
                    // by frame and channel by channel.
                    CTpdfDither dither, reference;
                    EncodeFloat(params, values.data(), nFrames, nStride, output.data(),
                                bDither ? &dither : nullptr);
                    for (size_t i = 0; i < size_t{nFrames} * nChannels; ++i) {
                        const float x = values[i];
                        const double dSteps = static_cast<double>(x) * fScale;
                        // The NaN test stands first, so that a NaN draws no value from reference;
                        // one draw too many would shift every later comparison.
                        const double dRounded = x != x    ? 0.0
                                                : bDither ? reference.Apply(dSteps)
                                                          : std::floor(dSteps + 0.5);
                        // Limited while still a double: converting an infinity or 1e30 to an
                        // integer is undefined.
                        const int64_t n = static_cast<int64_t>(
                            std::max<double>(-fScale, std::min<double>(fScale - 1.0, dRounded)));
                        const uint32_t u = static_cast<uint32_t>(nBytes == 1 ? n + 128 : n);
                        // i counts samples, so i / nChannels is the frame and i % nChannels the
                        // channel. Sample 5 of 16-bit stereo with stride 7 lies at 2 x 7 + 1 x 2 =
                        // 16.
                        const uint8_t* p =
                            &output[i / nChannels * nStride + i % nChannels * nWidth];
                        for (int32_t b = 0; b < nBytes; ++b)
                            ASSERT_EQ(p[b], static_cast<uint8_t>(u >> (8 * b)))
                                << nBytes << " bytes, " << nChannels << " channels, gap " << nGap
                                << (bDither ? ", dithered, " : ", ") << x;
                    }
                    for (size_t f = 0; f < nFrames; ++f)
                        for (size_t g = nStride - nGap; g < nStride; ++g)
                            ASSERT_EQ(output[f * nStride + g], 0xA5) << f;
                }
            }
        }
    }
}

// The clean quality's decoder on every input format and each layout of one to three
// input channels into one or two: full scale 2^(bits - 1), the mean of channels 0 and 1
// for mono, channel 0 twice for mono into stereo, zeros for a silenced stream; a partial
// frame is not read and nothing past the whole frames is written.
TEST(SampleCodec, CleanDecodeTakesEveryFormatAndLayout) {
    struct CFormat {
        int32_t nBytes;
        bool bInteger;
    };
    CRandom random(17);
    std::vector<uint8_t> input(4 * 3 * 1001);
    for (uint8_t& b : input)
        b = static_cast<uint8_t>(random.Next() >> 24);
    for (size_t i = 0; i < 24; ++i) // the extremes of every width
        input[i] = (i / 4) % 2 == 0 ? 0x00 : 0xFF;
    input[24] = 0x80;
    // Byte 100 is the start of a 4-byte sample, number 25, so the two infinities are read whole as
    // floats 25 and 26.
    const float fInfinities[2] = {HUGE_VALF, -HUGE_VALF};
    std::memcpy(&input[100], fInfinities, sizeof fInfinities);
    for (const CFormat format : {CFormat{1, true}, CFormat{2, true}, CFormat{3, true},
                                 CFormat{4, true}, CFormat{4, false}}) {
        // The reference decoder. k counts samples over all channels, and float infinities and NaN
        // read as 0.
        const auto read = [&](size_t k) {
            const uint8_t* b = &input[k * static_cast<size_t>(format.nBytes)];
            uint32_t u = 0;
            for (int32_t i = 0; i < format.nBytes; ++i)
                u |= uint32_t{b[i]} << (8 * i);
            if (!format.bInteger) {
                float v;
                std::memcpy(&v, &u, sizeof v);
                return std::isfinite(v) ? v : 0.0f;
            }
            // Moves the sample's sign bit to bit 31, from where the signed shift back extends it:
            // 0x800000 shifts by 8 to 0x80000000 and comes back as -8388608.
            const int nShift = 32 - 8 * format.nBytes;
            const int32_t s = format.nBytes == 1 ? static_cast<int32_t>(u) - 128
                                                 : static_cast<int32_t>(u << nShift) >> nShift;
            return static_cast<float>(s) /
                   static_cast<float>(int64_t{1} << (8 * format.nBytes - 1));
        };
        for (uint16_t nChannels : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
            for (uint16_t nOutChannels : {uint16_t{1}, uint16_t{2}}) {
                for (bool bSilence : {false, true}) {
                    CStreamParams params = InputParams(format.nBytes, nChannels, bSilence);
                    params.m_eInEncoding = EncodingOf(format.nBytes, format.bInteger);
                    params.m_wfOut.nChannels = nOutChannels;
                    // 12012 / 4 - 1 = 3002 samples: with three channels 1000 frames and two
                    // samples over, with one or two channels no remainder.
                    const uint32_t nSamples =
                        static_cast<uint32_t>(input.size()) / 4 - 1; // a partial frame
                    const uint32_t nFrames = nSamples / nChannels;
                    std::vector<float> frames(size_t{nFrames} * nOutChannels + 5, -7.0f);
                    ASSERT_EQ(DecodeFloat(params, nullptr, input.data(), frames.data(), nSamples),
                              nFrames);
                    for (size_t f = 0; f < nFrames; ++f) {
                        const size_t k = f * nChannels;
                        const float v0 = read(k), v1 = nChannels < 2 ? v0 : read(k + 1);
                        // Only mono output from two or more channels is averaged; with one input
                        // channel v1 is v0, which gives stereo the same sample twice. The third
                        // channel plays no part.
                        const float expected[2] = {
                            nOutChannels == 1 && nChannels >= 2 ? (v0 + v1) * 0.5f : v0, v1};
                        for (size_t ch = 0; ch < nOutChannels; ++ch) {
                            const float x = bSilence ? 0.0f : expected[ch];
                            const float y = frames[f * nOutChannels + ch];
                            // Compares bits, since == would take -0 for 0; a silenced stream must
                            // give +0.
                            ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0)
                                << format.nBytes << " bytes, " << nChannels << " -> "
                                << nOutChannels << ", frame " << f << ": " << y << " for " << x;
                        }
                    }
                    for (size_t i = size_t{nFrames} * nOutChannels; i < frames.size(); ++i)
                        ASSERT_EQ(frames[i], -7.0f) << i;
                }
            }
        }
    }
}

// Every kernel's 16-bit stereo loops against the plain codec, on every 16-bit value in
// either channel, at lengths that leave a tail past the vector loops.
TEST(SampleCodec, KernelStereo16LoopsMatchThePlainCodecOnEveryValue) {
    std::vector<int16_t> values;
    for (int s = -32768; s <= 32767; ++s)
        values.push_back(static_cast<int16_t>(s));
    // Frame i pairs s with -1 - s, so the channels differ in every frame and a kernel that swaps
    // them fails.
    std::vector<int16_t> reversed(values.rbegin(), values.rend());
    // 65533 is odd, so a loop that takes an even number of frames leaves a tail. The three values
    // cut from each channel still occur in the other.
    const size_t nFrames = values.size() - 3;
    std::vector<uint8_t> stereo;
    for (size_t i = 0; i < nFrames; ++i) {
        Append16(&stereo, values[i]);
        Append16(&stereo, reversed[i]);
    }
    CStreamParams out;
    out.m_nOutSampleBytes = 2;
    out.m_eOutEncoding = EncodingOf(2, false);
    out.m_wfOut.nChannels = 2;
    std::vector<uint8_t> expected(4 * nFrames);
    EncodeChannel(out, values.data(), static_cast<uint32_t>(nFrames), 0, 4, expected.data());
    EncodeChannel(out, reversed.data(), static_cast<uint32_t>(nFrames), 1, 4, expected.data());
    for (const CKernel* const* p = AvailableKernels(); *p; ++p) {
        std::vector<int16_t> left(nFrames), right(nFrames);
        (*p)->m_pDecodeStereo16(stereo.data(), nFrames, left.data(), right.data());
        for (size_t i = 0; i < nFrames; ++i) {
            const int16_t s = values[i], r = reversed[i];
            ASSERT_EQ(left[i], static_cast<int16_t>(s > 0   ? s - 1
                                                    : s < 0 ? s + 1
                                                            : 0))
                << (*p)->m_pName;
            ASSERT_EQ(right[i], static_cast<int16_t>(r > 0   ? r - 1
                                                     : r < 0 ? r + 1
                                                             : 0))
                << (*p)->m_pName;
        }
        std::vector<uint8_t> output(4 * nFrames);
        (*p)->m_pEncodeStereo16(values.data(), reversed.data(), nFrames, output.data());
        EXPECT_EQ(output, expected) << (*p)->m_pName;
    }
}

} // namespace
} // namespace kyn::test
