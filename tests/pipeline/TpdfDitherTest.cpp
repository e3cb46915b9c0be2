/*
 * Checks the random offsets that CTpdfDither draws and how Apply uses them. Next is measured over
 * about a million draws against a triangle from -1 to 1, Reset must bring back the sequence of a
 * new object, and Apply must spend one draw per call and round the sum.
 */
#include "pipeline/TpdfDither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kyn::test {
namespace {

TEST(TpdfDither, TriangularOverOneStepEachWayWithMeanZero) {
    CTpdfDither dither;
    constexpr int kCount = 1 << 20;
    constexpr size_t kBins = 8; // of a quarter step each, over (-1, 1)
    double dSum = 0, dSquares = 0;
    std::vector<int> bins(kBins);
    for (int i = 0; i < kCount; ++i) {
        const float d = dither.Next();
        ASSERT_GT(d, -1.0f);
        ASSERT_LT(d, 1.0f);
        dSum += d;
        dSquares += double{d} * d;
        // The asserts above keep the index within 0 to 7: -0.3 gives floor(0.7 * 4) = 2.
        ++bins[static_cast<size_t>(std::floor((d + 1.0) * kBins / 2))];
    }
    EXPECT_NEAR(dSum / kCount, 0.0, 2e-3);
    EXPECT_NEAR(dSquares / kCount, 1.0 / 6.0, 2e-3); // the variance of a +-1 triangle
    for (size_t b = 0; b < kBins; ++b) {
        // The triangle's area over [lo, hi): 1 - |x| integrated.
        const double dLo = -1.0 + 2.0 * static_cast<double>(b) / kBins, dHi = dLo + 2.0 / kBins;
        // Bin 3, from -0.25 to 0, expects 0.5 - 0.28125 = 0.21875 of the draws.
        const auto cdf = [](double x) {
            return x < 0 ? (1 + x) * (1 + x) / 2 : 1 - (1 - x) * (1 - x) / 2;
        };
        EXPECT_NEAR(static_cast<double>(bins[b]) / kCount, cdf(dHi) - cdf(dLo), 2e-3)
            << "bin " << b;
    }
}

TEST(TpdfDither, ResetRepeatsTheSequence) {
    CTpdfDither dither;
    std::vector<float> first(1000), again(1000);
    for (float& d : first)
        d = dither.Next();
    dither.Reset();
    for (float& d : again)
        d = dither.Next();
    EXPECT_EQ(first, again);
    EXPECT_NE(first[0], first[1]);
}

TEST(TpdfDither, ApplyRoundsTheDitheredValueToTheNearestStep) {
    CTpdfDither dither;
    for (const double dValue : {0.0, 0.25, 0.5, -0.5, 37.75, -100.125, 8388000.5}) {
        // The copy holds the same state, so its Next foretells the offset that Apply is about to
        // add; a second draw inside Apply would put the two out of step.
        CTpdfDither copy = dither;
        for (int i = 0; i < 100; ++i) {
            const double dOffset = copy.Next();
            const double dOut = dither.Apply(dValue);
            ASSERT_EQ(dOut, std::floor(dValue + dOffset + 0.5)) << dValue;
            // Up to 1 comes from the offset and 0.5 from the rounding.
            ASSERT_LT(std::fabs(dOut - dValue), 1.5) << dValue;
        }
    }
    EXPECT_EQ(CTpdfDither().Apply(3.0f), std::floor(3.0f + CTpdfDither().Next() + 0.5f));
}

} // namespace
} // namespace kyn::test
