#include "dsp/HalfBandFilter.h"

#include <gtest/gtest.h>

namespace {

TEST(HalfBandFilter, ZerosGiveZeros) {
    kyn::CHalfBandFilter<12, float, 1> filter;
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(filter.ProcessSample(0.0f), 0.0f);
}

} // namespace
