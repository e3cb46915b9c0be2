// The frequency response of each benchmark conversion, measured on the converter's own
// output and held to today's figures (docs/report/ draws the same quantities): the
// passband gain at a few frequencies, the -3 dB point and the worst alias or image. The
// golden digests catch any change of bits on their signals; this table says whether a
// kernel change moved the response, on signals no digest covers.
#include "dsp/RateConverter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using kyn::CRateConverter;
using kyn::test::Rms16;
using kyn::test::Sine16;
using kyn::test::ToneAmplitude;

// -6 dBFS, so that no overshoot clips.
constexpr double kAmplitude = 16384.0;

// 1.5 s of tone, measured over the 1 s that follows the first 0.4 s of output: settled
// and, at integral frequencies, a whole number of cycles of every component, so that the
// measurement of one component sees none of the others.
constexpr double kToneSeconds = 1.5;
constexpr double kSettleSeconds = 0.4;

// What the filter hands over: 4096-byte blocks of 16-bit stereo are 1024 frames.
constexpr int kBlock = 1024;

// The converter's output for a tone of nFrequency Hz at the input rate.
std::vector<int16_t> Convert(int nIn, int nOut, int nFrequency) {
    CRateConverter conv;
    EXPECT_TRUE(conv.Configure(nIn, nOut));
    const std::vector<int16_t> tone =
        Sine16(nFrequency, nIn, kAmplitude, static_cast<int>(kToneSeconds * nIn));
    std::vector<int16_t> out;
    std::vector<int16_t> block(
        static_cast<size_t>(std::max(kBlock, conv.EstimateOutputLength(kBlock)) + 64));
    for (size_t i = 0; i + kBlock <= tone.size(); i += kBlock) {
        std::copy_n(tone.begin() + static_cast<long>(i), kBlock, block.begin());
        const int n = conv.Process(block.data(), kBlock, static_cast<int>(block.size()));
        out.insert(out.end(), block.begin(), block.begin() + n);
    }
    return out;
}

double Db(double dRatio) {
    return 20.0 * std::log10(std::max(dRatio, 1e-9));
}

// The level of nAt Hz in the output for a tone of nFrequency Hz, dB re the input tone.
double LevelAt(int nIn, int nOut, int nFrequency, int nAt) {
    const std::vector<int16_t> out = Convert(nIn, nOut, nFrequency);
    const size_t nFrom = static_cast<size_t>(kSettleSeconds * nOut);
    const size_t nTo = nFrom + static_cast<size_t>(nOut);
    EXPECT_GE(out.size(), nTo);
    return Db(ToneAmplitude(out, nFrom, nTo, nAt, nOut) * 32767.0 / kAmplitude);
}

double Gain(int nIn, int nOut, int nFrequency) {
    return LevelAt(nIn, nOut, nFrequency, nFrequency);
}

// For a tone that the output band cannot carry, everything that comes out is alias: its
// whole level, dB re the input tone.
double AliasLevel(int nIn, int nOut, int nFrequency) {
    const std::vector<int16_t> out = Convert(nIn, nOut, nFrequency);
    const size_t nFrom = static_cast<size_t>(kSettleSeconds * nOut);
    const size_t nTo = nFrom + static_cast<size_t>(nOut);
    EXPECT_GE(out.size(), nTo);
    return Db(Rms16(out, nFrom, nTo) * std::sqrt(2.0) * 32767.0 / kAmplitude);
}

// The highest frequency (Hz) below the band edge down to which the gain stays above -3 dB,
// found by halving between half the band and the band edge; the edge itself when the
// gain holds that far.
int MinusThreeDbPoint(int nIn, int nOut) {
    const int nBand = std::min(nIn, nOut) / 2;
    int nLo = nBand / 2;
    int nHi = nBand - 1;
    if (Gain(nIn, nOut, nHi) >= -3.0)
        return nBand;
    while (nHi - nLo > 1) {
        const int nMid = (nLo + nHi) / 2;
        (Gain(nIn, nOut, nMid) >= -3.0 ? nLo : nHi) = nMid;
    }
    return nLo;
}

struct CProbe {
    int m_nFrequency; // Hz at the input
    double m_dLevel;  // dB re the input tone, today's figure
};

struct CQualityCase {
    int m_nIn;
    int m_nOut;
    CProbe m_Passband[3]; // gains in the band
    int m_nMinus3Db;      // Hz, today's -3 dB point
    // Where the worst alias (tones above the band) or image (m_nImageOf > 0: the image of
    // the tone at m_nFrequency, at nImageOf - m_nFrequency) lies, with its level today.
    CProbe m_Worst[2];
    int m_nImageOf;
};

void PrintTo(const CQualityCase& c, std::ostream* pOut) {
    *pOut << c.m_nIn << "->" << c.m_nOut;
}

class CQualityTable : public ::testing::TestWithParam<CQualityCase> {};

TEST_P(CQualityTable, ResponseStaysWhereItIs) {
    const CQualityCase& c = GetParam();
    for (const CProbe& p : c.m_Passband)
        EXPECT_NEAR(Gain(c.m_nIn, c.m_nOut, p.m_nFrequency), p.m_dLevel, 0.02)
            << "gain at " << p.m_nFrequency << " Hz";
    // 0.5 %: a few tens of Hz, far finer than any change of the filter design.
    EXPECT_NEAR(MinusThreeDbPoint(c.m_nIn, c.m_nOut), c.m_nMinus3Db, 0.005 * c.m_nMinus3Db);
    for (const CProbe& p : c.m_Worst) {
        const double dLevel = c.m_nImageOf > 0 ? LevelAt(c.m_nIn, c.m_nOut, p.m_nFrequency,
                                                         c.m_nImageOf - p.m_nFrequency)
                                               : AliasLevel(c.m_nIn, c.m_nOut, p.m_nFrequency);
        EXPECT_NEAR(dLevel, p.m_dLevel, 0.5) << "alias or image of " << p.m_nFrequency << " Hz";
    }
}

// Today's figures. The non-power-of-two conversions show the fractional stage's lack of
// anti-aliasing and its images; the power-of-two ones the half-band filter's steep
// transition just past the band edge.
INSTANTIATE_TEST_SUITE_P(
    Conversions, CQualityTable,
    ::testing::Values(CQualityCase{44100,
                                   8000,
                                   {{1000, -0.001}, {2000, -0.038}, {3600, -0.829}},
                                   4000,
                                   {{4500, -1.88}, {5000, -2.49}},
                                   0},
                      CQualityCase{44100,
                                   22050,
                                   {{1000, -0.001}, {5500, -0.001}, {10900, -0.001}},
                                   11025,
                                   {{11100, -24.45}, {11150, -42.46}},
                                   0},
                      CQualityCase{44100,
                                   11025,
                                   {{1000, -0.001}, {2750, -0.001}, {5450, -0.001}},
                                   5512,
                                   {{5540, -17.82}, {5580, -46.44}},
                                   0},
                      CQualityCase{48000,
                                   44100,
                                   {{1000, -0.001}, {11000, -0.134}, {19800, -2.492}},
                                   20635,
                                   {{22500, -2.64}, {23000, -2.70}},
                                   0},
                      CQualityCase{22050,
                                   44100,
                                   {{1000, -0.001}, {5500, -0.001}, {10900, -0.001}},
                                   11025,
                                   {{10900, -42.42}, {10950, -24.44}},
                                   22050},
                      CQualityCase{8000,
                                   44100,
                                   {{1000, -0.005}, {2000, -0.212}, {3600, -3.670}},
                                   3439,
                                   {{3900, -6.41}, {3000, -14.41}},
                                   8000}));

} // namespace
