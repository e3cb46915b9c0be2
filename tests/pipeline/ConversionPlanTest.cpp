// The plan a configured converter reports: its path for each kind of rate pair, and a
// latency that a low tone's measured delay through the converter confirms.
#include "pipeline/ConversionPlan.h"

#include "dsp/HalfBandFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kyn::test {
namespace {

// Group delay at DC of the half-band filter, in samples at the rate it runs at: half the
// sum of its branches' delays (the second one sample late); a section (a + z^-2) /
// (1 + a z^-2) delays DC by 2 (1 - a) / (1 + a).
double HalfBandDelay() {
    double dSum = 1.0;
    for (int nBranch = 0; nBranch < 2; ++nBranch)
        for (size_t k = 0; k < 6; ++k) {
            const double a = HalfBandCoefficient(nBranch, k);
            dSum += 2.0 * (1.0 - a) / (1.0 + a);
        }
    return dSum / 2.0;
}

// dStageDelays: the latency in half-band delays at the input rate, where the design gives
// it (the stages alone, or the interpolating filter at twice the input rate); 0 for none.
struct CPlanCase {
    int nIn;
    int nOut;
    EPlanPath ePath;
    int nStages;
    double dStageDelays;
};

const CPlanCase kPlanCases[] = {
    {44100, 44100, EPlanPath::PassThrough, 0, 0.0}, {44100, 22050, EPlanPath::Decimation, 1, 1.0},
    {48000, 12000, EPlanPath::Decimation, 2, 3.0},  {22050, 44100, EPlanPath::Upsample, 0, 0.5},
    {44100, 8000, EPlanPath::General, 2, 0.0},      {44100, 32000, EPlanPath::General, 0, 0.0},
    {8000, 44100, EPlanPath::General, 0, 0.0},      {96000, 11025, EPlanPath::General, 3, 0.0},
};

TEST(ConversionPlanTest, PathStagesAndLatencyMatchTheConverter) {
    for (const CPlanCase& c : kPlanCases) {
        SCOPED_TRACE(std::to_string(c.nIn) + " -> " + std::to_string(c.nOut));
        CRateConverter converter;
        ASSERT_TRUE(converter.Configure(c.nIn, c.nOut));
        const CConversionPlan plan = PlanOf(converter);
        EXPECT_EQ(plan.m_ePath, c.ePath);
        EXPECT_EQ(plan.m_nStages, c.nStages);
        EXPECT_EQ(plan.m_nStageRate, c.nIn >> c.nStages);
        // The probe's own error, a few microseconds at 50 Hz, bounds the agreement.
        const double dDesigned = c.dStageDelays * HalfBandDelay() / c.nIn;
        if (c.ePath != EPlanPath::General)
            EXPECT_NEAR(plan.m_dLatency, dDesigned, 10e-6);
        else
            EXPECT_LT(std::fabs(plan.m_dLatency), 1e-3);
    }
}

} // namespace
} // namespace kyn::test
