#include "dsp/HalfBandFilter.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using CFilter = kyn::CHalfBandFilter<12, float, 1>;

// The filter written out plainly from its design: the twelve coefficients from their
// decimal values, in order of application, and the section recurrence on named state.
class CReferenceHalfBand {
  public:
    float Process(float x) {
        const float a = RunBranch(m_Branch[0], x);
        const float out = static_cast<float>(0.5 * (static_cast<double>(a) + m_fLate));
        m_fLate = RunBranch(m_Branch[1], x);
        return out;
    }

  private:
    struct SSection {
        float a, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    static float RunBranch(SSection (&branch)[6], float v) {
        for (SSection& s : branch) {
            const float y =
                static_cast<float>(static_cast<double>(s.a) * (v - double{s.y1}) + double{s.x1});
            // y[n-2] and x[n-2] of the next step are this step's y[n-1] and x[n-1].
            s.x1 = s.x2;
            s.x2 = v;
            s.y1 = s.y2;
            s.y2 = y;
            v = y;
        }
        return v;
    }
    // Named x1 = x[n-2], x2 = x[n-1] (likewise y) at the start of each step.
    SSection m_Branch[2][6] = {{{0.0366815031f},
                                {0.274631768f},
                                {0.561098993f},
                                {0.769741833f},
                                {0.89226079f},
                                {0.962094545f}},
                               {{0.136547625f},
                                {0.423138618f},
                                {0.677540064f},
                                {0.839889646f},
                                {0.931541979f},
                                {0.987816393f}}};
    float    m_fLate = 0;
};

// Amplitude of the steady-state response to a unit sine at f (a fraction of the rate),
// over whole periods so that the single-bin transform has no leakage.
double SineGain(double dFrequency) {
    const double kTwoPi = 6.283185307179586;
    const int    kSettle = 20000, kMeasure = 32000;
    CFilter      filter;
    double       dRe = 0, dIm = 0;
    for (int n = 0; n < kSettle + kMeasure; ++n) {
        const double dPhase = kTwoPi * std::fmod(dFrequency * n, 1.0);
        const float  y = filter.ProcessSample(static_cast<float>(std::sin(dPhase)));
        if (n >= kSettle) {
            dRe += y * std::cos(dPhase);
            dIm += y * std::sin(dPhase);
        }
    }
    return 2.0 * std::sqrt(dRe * dRe + dIm * dIm) / kMeasure;
}

double Db(double dGain) {
    return 20.0 * std::log10(dGain);
}

TEST(HalfBandFilter, ZerosGiveZerosAndImpulseStartsAtHalfTheBranch0Product) {
    CFilter filter;
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ(filter.ProcessSample(0.0f), 0.0f);

    CFilter            impulse;
    std::vector<float> response;
    for (int n = 0; n < 20; ++n) {
        response.push_back(impulse.ProcessSample(n == 0 ? 1.0f : 0.0f));
        EXPECT_EQ(impulse.m_fLastOutput, response.back());
    }
    EXPECT_NEAR(response[0], 1.87e-3, 0.01e-3);
    // Half the product of branch 0's six coefficients, as the coefficient table gives it.
    EXPECT_NEAR(response[0], 1.86750615e-3, 1e-6 * 1.86750615e-3);
    // The response rises to its largest values near the sixth output.
    size_t nPeak = 0;
    for (size_t n = 0; n < response.size(); ++n)
        if (std::fabs(response[n]) > std::fabs(response[nPeak]))
            nPeak = n;
    EXPECT_GE(nPeak, 4u);
    EXPECT_LE(nPeak, 7u);
}

TEST(HalfBandFilter, SettlesToUnityAtDcAndZeroAtNyquist) {
    CFilter dc, nyquist;
    float   fDc = 0, fNyquist = 0;
    for (int n = 0; n < 20000; ++n) {
        fDc = dc.ProcessSample(1000.0f);
        fNyquist = nyquist.ProcessSample(n % 2 ? -1000.0f : 1000.0f);
    }
    // Rounding leaves a tiny limit cycle of a few float steps around the exact value.
    EXPECT_NEAR(fDc, 1000.0f, 0.01);
    EXPECT_NEAR(fNyquist, 0.0f, 0.01);
}

TEST(HalfBandFilter, FrequencyResponseMeetsTheDesign) {
    // Quarter rate: the branches are power complementary, so exactly 1/sqrt(2).
    EXPECT_NEAR(Db(SineGain(0.25)), -3.0103, 0.001);
    for (double f : {0.001, 0.01, 0.05, 0.1, 0.15, 0.2, 0.23, 0.24, 0.245, 0.248})
        EXPECT_NEAR(Db(SineGain(f)), 0.0, 0.01) << "passband at " << f;
    for (double f : {0.255, 0.26, 0.27, 0.3, 0.35, 0.4, 0.45, 0.49, 0.499})
        EXPECT_LT(Db(SineGain(f)), -100.0) << "stopband at " << f;
}

TEST(HalfBandFilter, MatchesThePlainModelBitForBit) {
    kyn::test::CRandom random(20240611);
    CFilter            filter;
    CReferenceHalfBand reference;
    for (int n = 0; n < 100000; ++n) {
        // Full-scale noise with stretches of silence, where the state decays.
        const float x = (n / 5000) % 3 == 2 ? 0.0f : random.NextSample();
        ASSERT_EQ(filter.ProcessSample(x), reference.Process(x)) << "sample " << n;
    }
}

bool SameState(const CFilter& a, const CFilter& b) {
    const auto same = [](const auto& x, const auto& y) {
        return std::memcmp(&x, &y, sizeof x) == 0;
    };
    return same(a.m_Branch0.m_fValue, b.m_Branch0.m_fValue) &&
           same(a.m_Branch0.m_Sections, b.m_Branch0.m_Sections) &&
           same(a.m_Branch1.m_fValue, b.m_Branch1.m_fValue) &&
           same(a.m_Branch1.m_Sections, b.m_Branch1.m_Sections) &&
           same(a.m_fLastOutput, b.m_fLastOutput);
}

TEST(HalfBandFilter, PairKernelMatchesProcessSampleBitForBit) {
    // Blocks of pairs of odd lengths, with single samples between them so that the pairs
    // fall on either phase, over noise and stretches of silence.
    kyn::test::CRandom random(20240612);
    CFilter            plain, paired;
    const size_t       kPairs[] = {1, 13, 441, 813, 2};
    std::vector<float> in, out;
    for (int nBlock = 0; nBlock < 60; ++nBlock) {
        const size_t nPairs = kPairs[random.Next() % 5];
        const bool   bSilent = random.Next() % 4 == 0;
        in.resize(2 * nPairs);
        for (float& x : in)
            x = bSilent ? 0.0f : random.NextSample();
        out.assign(in.size(), -1.0f);
        paired.ProcessPairs(
            nPairs,
            [&](size_t i) {
                return kyn::CSamplePair{in[2 * i], in[2 * i + 1]};
            },
            [&](size_t i, kyn::CSamplePair y) {
                out[2 * i] = y.m_fFirst;
                out[2 * i + 1] = y.m_fSecond;
            });
        for (size_t n = 0; n < in.size(); ++n)
            ASSERT_EQ(out[n], plain.ProcessSample(in[n])) << "block " << nBlock << ", " << n;
        // The whole state, down to the oldest history entries, as the plain steps left it.
        ASSERT_TRUE(SameState(paired, plain)) << "block " << nBlock;
        if (random.Next() % 2) {
            const float x = random.NextSample();
            ASSERT_EQ(paired.ProcessSample(x), plain.ProcessSample(x));
        }
    }
}

} // namespace
