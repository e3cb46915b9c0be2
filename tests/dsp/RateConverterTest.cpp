#include "dsp/RateConverter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(RateConverter, HalvesInPlace) {
    auto conv = std::make_unique<kyn::CRateConverter>();
    ASSERT_TRUE(conv->Configure(44100, 22050));
    std::vector<int16_t> v(1000, 1000);
    EXPECT_EQ(conv->Process(v.data(), 1000, 1000), 500);
    std::vector<int16_t> w(1001, 1000);
    EXPECT_EQ(conv->Process(w.data(), 1001, 1001), 497);
}

} // namespace
