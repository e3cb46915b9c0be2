// The clean quality held to its figures on a table of conversions that takes every path of
// the design (decimators, band limit, each interpolator, the kernel, integer steps, equal
// rates), measured on float output: passband gain, the rejection of everything but the
// tone, THD+N and a quiet tone's level. A sine is fitted at the tone's exact frequency
// (the read positions follow the exact ratio); what it leaves, DC and every alias or
// image included, is the rest, so each rejection figure bounds every single component.
#include "dsp/CleanConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using kyn::CCleanConverter;

constexpr double kPi = 3.14159265358979323846;

struct CConversion {
    int nIn;
    int nOut;
};

// Decimators and band limit before the kernel; the band limit and two interpolators (the
// first with the narrow transition); only interpolators; integer steps down; the band
// limit at its narrowest; up by exactly two; up by a ratio near one; equal rates.
constexpr CConversion kConversions[] = {
    {44100, 8000},  {48000, 44100}, {8000, 44100},  {44100, 11025}, {192000, 12000},
    {96000, 8000},  {11025, 8000},  {8000, 16000},  {22050, 32000}, {32000, 44100},
    {88200, 22050}, {16000, 12000}, {44100, 44100},
};

// A tone's output: 2.6 s of it (a stream's start and end apart), fitted over 2 s.
struct CFit {
    double dGain; // the fitted tone's amplitude over the input's, in dB
    double dRest; // RMS of what the fit leaves, relative to the input tone's RMS, in dB
};

CFit MeasureTone(const CConversion& conv, int nChannels, double dFrequency, double dAmplitude) {
    CCleanConverter converter;
    EXPECT_TRUE(converter.Configure(conv.nIn, conv.nOut, nChannels));
    const int nFrames = static_cast<int>(2.6 * conv.nIn);
    std::vector<float> in(static_cast<size_t>(nFrames) * static_cast<size_t>(nChannels));
    for (int i = 0; i < nFrames; ++i)
        for (int c = 0; c < nChannels; ++c)
            in[static_cast<size_t>(i * nChannels + c)] = static_cast<float>(
                dAmplitude * std::sin(2.0 * kPi * dFrequency * i / conv.nIn + c));
    std::vector<float> out(static_cast<size_t>(converter.MaxOutputFrames(nFrames)) *
                           static_cast<size_t>(nChannels));
    const int nOut =
        converter.Process(in.data(), nFrames, out.data(), converter.MaxOutputFrames(nFrames));
    EXPECT_GT(nOut, 0);

    // The fit on channel 0 over [0.3 s, 2.3 s) of output, the phase free.
    const size_t nFrom = static_cast<size_t>(0.3 * conv.nOut);
    const size_t nTo = nFrom + static_cast<size_t>(2 * conv.nOut);
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = nFrom; i < nTo; ++i) {
        const double w = 2.0 * kPi * dFrequency * static_cast<double>(i) / conv.nOut;
        const double s = std::sin(w), c = std::cos(w);
        const double x = out[i * static_cast<size_t>(nChannels)];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x * s;
        xc += x * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double dRest = 0;
    for (size_t i = nFrom; i < nTo; ++i) {
        const double w = 2.0 * kPi * dFrequency * static_cast<double>(i) / conv.nOut;
        const double e =
            out[i * static_cast<size_t>(nChannels)] - (a * std::sin(w) + b * std::cos(w));
        dRest += e * e;
    }
    const double dRms = std::sqrt(dRest / static_cast<double>(nTo - nFrom));
    return {20.0 * std::log10(std::hypot(a, b) / dAmplitude),
            20.0 * std::log10(dRms / (dAmplitude / std::sqrt(2.0)))};
}

double LowerNyquist(const CConversion& conv) {
    return 0.5 * std::min(conv.nIn, conv.nOut);
}

std::string Name(const CConversion& conv, double dFrequency) {
    return std::to_string(conv.nIn) + "->" + std::to_string(conv.nOut) + " at " +
           std::to_string(dFrequency) + " Hz";
}

// Within +-0.1 dB from 20 Hz to 0.9 of the lower Nyquist, and nothing else 100 dB near.
TEST(CleanQuality, PassbandIsFlatAndClean) {
    for (const CConversion& conv : kConversions) {
        const double dBand = LowerNyquist(conv);
        for (double dFrequency : {20.0, 997.0, 0.5 * dBand, 0.75 * dBand, 0.9 * dBand}) {
            const CFit fit = MeasureTone(conv, 2, dFrequency, 0.5);
            EXPECT_NEAR(fit.dGain, 0.0, 0.1) << Name(conv, dFrequency);
            EXPECT_LT(fit.dRest, -100.0) << Name(conv, dFrequency);
        }
    }
}

// Tones beyond the lower Nyquist (just above it included) leave nothing within 100 dB.
TEST(CleanQuality, RejectsEverythingAboveTheBand) {
    for (const CConversion& conv : kConversions) {
        const double dBand = LowerNyquist(conv);
        if (conv.nOut >= conv.nIn)
            continue;
        for (double f :
             {1.003 * dBand, 1.1 * dBand, 0.5 * (dBand + 0.5 * conv.nIn), 0.499 * conv.nIn}) {
            const CFit fit = MeasureTone(conv, 1, f, 0.5);
            EXPECT_LT(fit.dGain, -100.0) << Name(conv, f);
            EXPECT_LT(fit.dRest, -100.0) << Name(conv, f);
        }
    }
}

// THD+N of a 1 kHz tone at -1 dBFS at most -110 dB; a -100 dBFS tone keeps its level.
TEST(CleanQuality, DistortionAndQuietTones) {
    for (const CConversion& conv : kConversions) {
        const CFit loud = MeasureTone(conv, 2, 1000.0, std::pow(10.0, -1.0 / 20.0));
        EXPECT_LT(loud.dRest, -110.0) << Name(conv, 1000.0);
        const CFit quiet = MeasureTone(conv, 1, 1000.0, 1e-5);
        EXPECT_NEAR(quiet.dGain, 0.0, 0.1) << Name(conv, 1000.0);
    }
}

} // namespace
