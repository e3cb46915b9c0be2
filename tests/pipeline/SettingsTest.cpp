// The downmix and the dither through the whole pipeline.
#include "pipeline/TransformPipeline.h"
#include "tests/pipeline/PipelineFixture.h"
#include "tests/support/Formats.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kyn::test {
namespace {

constexpr CSettings kDownmix{EQuality::Standard, EChannelMix::Downmix, EDither::None};
constexpr CSettings kDither{EQuality::Standard, EChannelMix::FirstTwo, EDither::Tpdf};
constexpr CSettings kBoth{EQuality::Standard, EChannelMix::Downmix, EDither::Tpdf};
constexpr uint16_t kOutChannels[] = {1, 2};
constexpr double kPi = 3.14159265358979323846;

// The whole input through a fresh pipeline in blocks of nBlockFrames.
std::vector<uint8_t> Convert(const CStreamParams& params, const CSettings& settings,
                             const std::vector<uint8_t>& input, size_t nBlockFrames = 1024) {
    auto pipe = MakePipeline(params, settings);
    const size_t nBlock = nBlockFrames * params.m_wfIn.nBlockAlign;
    std::vector<uint8_t> output;
    for (size_t nAt = 0; nAt < input.size(); nAt += nBlock) {
        const std::vector<uint8_t> block(input.data() + nAt,
                                         input.data() + std::min(input.size(), nAt + nBlock));
        const std::vector<uint8_t> out = RunBlock(*pipe, params, block);
        output.insert(output.end(), out.begin(), out.end());
    }
    return output;
}

// nFrames frames of nChannels, each channel's sample given by its index.
template <typename T, typename F>
std::vector<uint8_t> Frames(size_t nFrames, uint32_t nChannels, F sampleOf) {
    std::vector<uint8_t> bytes(nFrames * nChannels * sizeof(T));
    for (size_t i = 0; i < nFrames * nChannels; ++i) {
        const T v = sampleOf(static_cast<uint32_t>(i % nChannels));
        std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof v);
    }
    return bytes;
}

// nFrames frames of nChannels samples of nBits, every one the stored value n (a float's
// bits for 32).
std::vector<uint8_t> Constant(uint16_t nBits, uint32_t nChannels, size_t nFrames, uint32_t n) {
    const size_t nBytes = nBits / 8;
    std::vector<uint8_t> bytes(nFrames * nChannels * nBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(n >> (8 * (i % nBytes)));
    return bytes;
}

uint32_t FloatBits(float f) {
    uint32_t n;
    std::memcpy(&n, &f, sizeof n);
    return n;
}

TEST(Downmix, FullScaleOnEveryChannelGivesFullScaleAndNoMore) {
    // Each level as one channel alone gives it (first-two of the same value in stereo);
    // half scale shows a gain above 1, which full scale would hide by limiting.
    const struct {
        uint16_t nBits;
        uint32_t nLevels[3]; // full scale up, down, half scale
    } kDepths[] = {{8, {255, 0, 192}},
                   {16, {0x7FFF, 0x8000, 0x4000}},
                   {24, {0x7FFFFF, 0x800000, 0x400000}},
                   {32, {FloatBits(1.0f), FloatBits(-1.0f), FloatBits(0.5f)}}};
    for (const auto& depth : kDepths) {
        for (const uint32_t nLevel : depth.nLevels) {
            const CStreamParams pair =
                MakeParams(Plain(2, 44100, depth.nBits), Plain(2, 44100, 16));
            const std::vector<int16_t> alone =
                As16(Convert(pair, CSettings{}, Constant(depth.nBits, 2, 64, nLevel)));
            ASSERT_GT(std::abs(alone[0]), 16000);
            for (uint16_t nChannels = 3; nChannels <= 8; ++nChannels) {
                for (const uint16_t nOutChannels : kOutChannels) {
                    SCOPED_TRACE(testing::Message() << depth.nBits << " bits, level " << nLevel
                                                    << ", " << nChannels << " to " << nOutChannels);
                    const CStreamParams params = MakeParams(Plain(nChannels, 44100, depth.nBits),
                                                            Plain(nOutChannels, 44100, 16));
                    const std::vector<int16_t> out = As16(
                        Convert(params, kDownmix, Constant(depth.nBits, nChannels, 64, nLevel)));
                    ASSERT_EQ(out.size(), 64u * nOutChannels);
                    for (const int16_t v : out)
                        ASSERT_NEAR(v, alone[0], 1);
                }
            }
        }
    }
}

TEST(Downmix, CentreIsHeardWhereFirstTwoDropsIt) {
    const double dCentre = std::sqrt(0.5) / (1 + 2 * std::sqrt(0.5));
    const CFormatDesc in = Plain(6, 44100, 16);
    const std::vector<uint8_t> input = Frames<int16_t>(
        512, 6, [](uint32_t c) { return static_cast<int16_t>(c == 2 ? 10000 : 0); });
    for (const uint16_t nOutChannels : kOutChannels) {
        const CStreamParams params = MakeParams(in, Plain(nOutChannels, 44100, 16));
        for (const int16_t s : As16(Convert(params, kDownmix, input)))
            ASSERT_NEAR(s, 10000 * dCentre, 1.5);
        for (const int16_t s : As16(Convert(params, CSettings{}, input)))
            ASSERT_EQ(s, 0);
    }
}

TEST(Downmix, MonoAndStereoInputGiveTheBytesOfFirstTwo) {
    const CFormatDesc kInputs[] = {Plain(1, 44100, 16),
                                   Plain(2, 44100, 16),
                                   Plain(2, 44100, 8),
                                   Plain(2, 44100, 32),
                                   {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 24, 6, 0x3},
                                   {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16, 4, 0x3F}};
    for (const CFormatDesc& in : kInputs) {
        for (const uint16_t nOutChannels : kOutChannels) {
            const CStreamParams params = MakeParams(in, Plain(nOutChannels, 22050, 16));
            const std::vector<uint8_t> input = Noise(size_t{in.nBlockAlign} * 5000, 7);
            EXPECT_EQ(Convert(params, kDownmix, input), Convert(params, CSettings{}, input))
                << in.nChannels << " channels of " << in.nBits << " bits to " << nOutChannels;
        }
    }
}

TEST(Downmix, NoLayoutIsSilenced) {
    // Centre and LFE: first-two silences it; the downmix plays the centre on both sides.
    const CStreamParams stereo =
        MakeParams({WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16, 4, 0xC}, Plain(2, 44100, 16));
    ASSERT_TRUE(stereo.m_bSilence);
    const std::vector<uint8_t> input = Frames<int16_t>(
        300, 2, [](uint32_t c) { return static_cast<int16_t>(c == 0 ? 12345 : -999); });
    for (const int16_t s : As16(Convert(stereo, CSettings{}, input)))
        ASSERT_EQ(s, 0);
    for (const int16_t s : As16(Convert(stereo, kDownmix, input)))
        ASSERT_NEAR(s, 12345, 1);

    // The front right alone, in mono: heard as the plain mono input is.
    const CStreamParams mono =
        MakeParams({WAVE_FORMAT_EXTENSIBLE, 1, 44100, 16, 2, 0x2}, Plain(2, 22050, 8));
    ASSERT_TRUE(mono.m_bSilence);
    const std::vector<uint8_t> noise = Noise(4000, 3);
    EXPECT_EQ(Convert(mono, kDownmix, noise),
              Convert(MakeParams(Plain(1, 44100, 16), Plain(2, 22050, 8)), CSettings{}, noise));
}

TEST(Dither, NotOnOutputsAsWideAsTheWorkSamples) {
    const std::vector<uint8_t> input = Noise(6 * 3000, 11);
    for (const uint16_t nBits : {uint16_t{16}, uint16_t{24}, uint16_t{32}}) {
        for (const uint16_t nOutChannels : kOutChannels) {
            const CStreamParams params =
                MakeParams(Plain(2, 48000, 24), Plain(nOutChannels, 44100, nBits));
            EXPECT_EQ(Convert(params, kDither, input), Convert(params, CSettings{}, input))
                << nBits << " bits, " << nOutChannels << " channels";
        }
    }
}

// The error of 8-bit output against the exact value of a constant 16-bit input.
struct CErrorStats {
    double dMean;
    double dPower;   // the mean square
    double dLargest; // of |error|
};

CErrorStats MeasureError(int16_t nInput, const CSettings& settings) {
    const CStreamParams params = MakeParams(Plain(1, 44100, 16), Plain(1, 44100, 8));
    const std::vector<uint8_t> input =
        Frames<int16_t>(1 << 16, 1, [&](uint32_t) { return nInput; });
    const std::vector<uint8_t> out = Convert(params, settings, input, 4096);
    const double dExact = static_cast<float>(nInput) * kWorkScale * 127.0f + 128.0;
    const double dCount = static_cast<double>(out.size());
    CErrorStats stats{0, 0, 0};
    for (const uint8_t b : out) {
        const double e = b - dExact;
        stats.dMean += e / dCount;
        stats.dPower += e * e / dCount;
        stats.dLargest = std::max(stats.dLargest, std::fabs(e));
    }
    return stats;
}

TEST(Dither, OneStepEachWayUnbiasedAtEveryLevel) {
    // Levels at whole steps and between them: the dithered error keeps a mean of 0 and the
    // same power, 1/4 step squared (the dither's 1/6 and the rounding's 1/12).
    for (const double dSteps : {0.0, 0.25, 0.5, 0.75, 37.3, -90.5, -126.9}) {
        const int16_t nInput = static_cast<int16_t>(std::lround(dSteps * 32767 / 127));
        SCOPED_TRACE(dSteps);
        const CErrorStats dithered = MeasureError(nInput, kDither);
        EXPECT_NEAR(dithered.dMean, 0.0, 0.01);
        EXPECT_NEAR(dithered.dPower, 0.25, 0.01);
        EXPECT_LT(dithered.dLargest, 1.5);
    }
    // Without it, a level between steps is off by up to a step, always the same way.
    EXPECT_NEAR(
        MeasureError(static_cast<int16_t>(std::lround(0.75 * 32767 / 127)), CSettings{}).dMean,
        -0.75, 0.01);
}

TEST(Dither, SpectrumOfSilenceIsFlat) {
    // Welch's average of 256-point periodograms over both channels, in 16 bands.
    constexpr size_t kSegment = 256, kBands = 16, kSegments = 512;
    const CStreamParams params = MakeParams(Plain(2, 44100, 16), Plain(2, 44100, 8));
    const std::vector<uint8_t> out =
        Convert(params, kDither, std::vector<uint8_t>(kSegment * kSegments * 4 / 2, 0));
    ASSERT_EQ(out.size(), kSegment * kSegments);
    std::vector<double> band(kBands);
    std::vector<double> dCos(kSegment), dSin(kSegment);
    for (size_t n = 0; n < kSegment; ++n) {
        const double dPhase = 2 * kPi * static_cast<double>(n) / kSegment;
        dCos[n] = std::cos(dPhase);
        dSin[n] = std::sin(dPhase);
    }
    double dPower = 0;
    for (size_t nSeg = 0; nSeg < kSegments; ++nSeg) {
        // Channel 0 from the first half of the segments, channel 1 from the second.
        const size_t nChannel = nSeg * 2 / kSegments;
        const size_t nFirst = (nSeg % (kSegments / 2)) * kSegment;
        std::vector<double> e(kSegment);
        for (size_t n = 0; n < kSegment; ++n) {
            e[n] = out[2 * (nFirst + n) + nChannel] - 128.0;
            dPower += e[n] * e[n];
        }
        for (size_t k = 1; k < kSegment / 2; ++k) {
            double dRe = 0, dIm = 0;
            for (size_t n = 0; n < kSegment; ++n) {
                dRe += e[n] * dCos[(k * n) % kSegment];
                dIm += e[n] * dSin[(k * n) % kSegment];
            }
            band[k * kBands / (kSegment / 2)] += dRe * dRe + dIm * dIm;
        }
    }
    EXPECT_NEAR(dPower / static_cast<double>(out.size()), 0.25,
                0.01); // round(dither) of silence: +-1 a quarter of the time
    double dMean = 0;
    for (const double d : band)
        dMean += d / kBands;
    for (size_t b = 0; b < kBands; ++b)
        EXPECT_NEAR(10 * std::log10(band[b] / dMean), 0.0, 0.5) << "band " << b;
}

TEST(Dither, SameBytesEveryRunAndAfterEveryConfigure) {
    const CStreamParams params = MakeParams(Plain(6, 44100, 16), Plain(2, 44100, 8));
    const std::vector<uint8_t> input = Noise(12 * 9000, 5);
    const std::vector<uint8_t> first = Convert(params, kBoth, input, 1000);
    EXPECT_EQ(Convert(params, kBoth, input, 1000), first);
    EXPECT_EQ(Convert(params, kBoth, input, 4096), first); // the block size does not count

    auto pipe = MakePipeline(params, kBoth);
    RunBlock(*pipe, params, input);
    ASSERT_TRUE(pipe->Configure(params, kBoth));
    EXPECT_EQ(RunBlock(*pipe, params, input), first);
    // The same on every platform and build, the DLLs' included.
    EXPECT_EQ(Fnv1a64(first.data(), first.size()), 0xcf0b6c95d634a7e4ull);
}

} // namespace
} // namespace kyn::test
