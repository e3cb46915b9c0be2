/*
 * Generates repeatable 16-bit signals, measures the level and single-frequency content of a sample
 * range, and digests bytes. No function keeps state: each result follows from the arguments alone.
 */
#include "tests/support/Signals.h"

#include <cmath>
#include <cstring>

namespace kyn::test {

std::vector<int16_t> Sine16(double dFrequency, double dRate, double dAmplitude, int nCount) {
    std::vector<int16_t> v(static_cast<size_t>(nCount));
    const double kTwoPi = 6.283185307179586;
    for (int n = 0; n < nCount; ++n)
        v[static_cast<size_t>(n)] =
            static_cast<int16_t>(dAmplitude * std::sin(kTwoPi * dFrequency * n / dRate));
    return v;
}

std::vector<uint8_t> Signal16(size_t nFrames, uint16_t nChannels, size_t nFirstFrame) {
    std::vector<uint8_t> bytes(nFrames * nChannels * 2);
    for (size_t i = 0; i < nFrames; ++i) {
        for (uint16_t c = 0; c < nChannels; ++c) {
            // The step is in radians per frame: 0.01 for channel 0, 0.023 for channel 1. Distinct
            // steps make swapped channels show.
            const double dPhase = static_cast<double>(i + nFirstFrame) * (0.01 + 0.013 * c);
            const auto v = static_cast<int16_t>(12000.0 * std::sin(dPhase));
            // Copying bytes avoids an alignment demand on the vector and stores the sample in the
            // host's byte order.
            std::memcpy(&bytes[(i * nChannels + c) * 2], &v, 2);
        }
    }
    return bytes;
}

double Rms16(const std::vector<int16_t>& v, size_t nFrom, size_t nTo) {
    double dSum = 0;
    for (size_t i = nFrom; i < nTo; ++i)
        dSum += static_cast<double>(v[i]) * v[i];
    // An empty range gives 0 instead of dividing by zero.
    return nTo > nFrom ? std::sqrt(dSum / static_cast<double>(nTo - nFrom)) / 32767.0 : 0.0;
}

double ToneAmplitude(const std::vector<int16_t>& v, size_t nFrom, size_t nTo, double dFrequency,
                     double dRate) {
    const double kTwoPi = 6.283185307179586;
    double dRe = 0, dIm = 0;
    for (size_t i = nFrom; i < nTo; ++i) {
        const double dPhase = kTwoPi * dFrequency * static_cast<double>(i - nFrom) / dRate;
        dRe += v[i] * std::cos(dPhase);
        dIm += v[i] * std::sin(dPhase);
    }
    const double dN = static_cast<double>(nTo - nFrom);
    // A sine of amplitude A over whole cycles sums to about A*N/2, hence the factor 2. Combining
    // both sums makes the start phase irrelevant.
    return nTo > nFrom ? 2.0 * std::sqrt(dRe * dRe + dIm * dIm) / dN / 32767.0 : 0.0;
}

uint64_t Fnv1a64(const void* pData, size_t nBytes) {
    const auto* p = static_cast<const uint8_t*>(pData);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < nBytes; ++i) {
        h ^= p[i];
        // The product wraps modulo 2^64, which the digest relies on.
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace kyn::test
