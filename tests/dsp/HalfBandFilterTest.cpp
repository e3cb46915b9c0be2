#include "dsp/HalfBandFilter.h"

#include "dsp/Kernel.h"
#include "dsp/RateConverter.h"

#include "tests/dsp/AppendedOutputs.h"
#include "tests/dsp/WideModelKernel.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using CFilter = kyn::CHalfBandFilter;

// The filter written out plainly from its design: the twelve coefficients from their
// decimal values, in order of application, and the section recurrence on named state.
class CReferenceHalfBand {
  public:
    // Both branches take every sample, but branch 1's result is used one call later. With settled
    // input of 1000 each branch gives 1000 and so does the mean; with input alternating between
    // 1000 and -1000 the late branch has the opposite sign and the two cancel.
    float Process(float x) {
        const float a = RunBranch(m_Branch[0], x);
        const float out = static_cast<float>(0.5 * (static_cast<double>(a) + m_fLate));
        // Must follow the computation of out, which needs the value of the previous call. Updating
        // first would remove the one-sample delay, and the branches would then add at Nyquist
        // instead of cancelling.
        m_fLate = RunBranch(m_Branch[1], x);
        return out;
    }

  private:
    struct SSection {
        // The table below gives just a; the four histories take their zero defaults, so a new
        // model starts from silence.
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
    float m_fLate = 0;
};

// Amplitude of the steady-state response to a unit sine at f (a fraction of the rate),
// over whole periods so that the single-bin transform has no leakage.
double SineGain(double dFrequency) {
    const double kTwoPi = 6.283185307179586;
    const int kSettle = 20000, kMeasure = 32000;
    CFilter filter;
    double dRe = 0, dIm = 0;
    for (int n = 0; n < kSettle + kMeasure; ++n) {
        const double dPhase = kTwoPi * std::fmod(dFrequency * n, 1.0);
        const float y = filter.ProcessSample(static_cast<float>(std::sin(dPhase)));
        if (n >= kSettle) {
            dRe += y * std::cos(dPhase);
            dIm += y * std::sin(dPhase);
        }
    }
    return 2.0 * std::sqrt(dRe * dRe + dIm * dIm) / kMeasure;
}

// A gain of 0.7071 gives -3.01 and 1e-5 gives -100. A gain of zero gives minus infinity, which
// still passes a "less than" check.
double Db(double dGain) {
    return 20.0 * std::log10(dGain);
}

TEST(HalfBandFilter, ZerosGiveZerosAndImpulseStartsAtHalfTheBranch0Product) {
    CFilter filter;
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ(filter.ProcessSample(0.0f), 0.0f);

    CFilter impulse;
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
    float fDc = 0, fNyquist = 0;
    for (int n = 0; n < 20000; ++n) {
        fDc = dc.ProcessSample(1000.0f);
        fNyquist = nyquist.ProcessSample(n % 2 ? -1000.0f : 1000.0f);
    }
    // Rounding leaves a tiny limit cycle of a few float steps around the exact value.
    EXPECT_NEAR(fDc, 1000.0f, 0.01);
    EXPECT_NEAR(fNyquist, 0.0f, 0.01);
}

// At a quarter of the rate each section's gain is (a - 1) / (1 - a) = -1, and six in series give
// 1. The delayed branch is then a quarter turn behind, and half the sum of two unit vectors at
// right angles has length 0.7071.
TEST(HalfBandFilter, FrequencyResponseMeetsTheDesign) {
    // Quarter rate: the branches are power complementary, so exactly 1/sqrt(2).
    EXPECT_NEAR(Db(SineGain(0.25)), -3.0103, 0.001);
    for (double f : {0.001, 0.01, 0.05, 0.1, 0.15, 0.2, 0.23, 0.24, 0.245, 0.248})
        EXPECT_NEAR(Db(SineGain(f)), 0.0, 0.01) << "passband at " << f;
    // A limit of -100 dB allows a gain of 1e-5. The band from 0.25 to 0.255 is the transition,
    // where no bound is set.
    for (double f : {0.255, 0.26, 0.27, 0.3, 0.35, 0.4, 0.45, 0.49, 0.499})
        EXPECT_LT(Db(SineGain(f)), -100.0) << "stopband at " << f;
}

TEST(HalfBandFilter, MatchesThePlainModelBitForBit) {
    kyn::test::CRandom random(20240611);
    CFilter filter;
    CReferenceHalfBand reference;
    for (int n = 0; n < 100000; ++n) {
        // Full-scale noise with stretches of silence, where the state decays.
        const float x = (n / 5000) % 3 == 2 ? 0.0f : random.NextSample();
        ASSERT_EQ(filter.ProcessSample(x), reference.Process(x)) << "sample " << n;
    }
}

// Each kernel's stage loops, on one channel and on two at once, against the plain filter
// per channel, over blocks of pairs of many lengths (the skewed loops' edges and the
// combining blocks), noise and stretches of silence.
class KernelStage : public ::testing::TestWithParam<const kyn::CKernel*> {
  protected:
    // Also the number of entries in a kernel's m_Stages used here: index 0 serves one channel and
    // index 1 serves two. The pointer list in ForBlocks names its two states one by one and has to
    // follow a change.
    static constexpr size_t kMaxChannels = 2;

    // The next block of each channel, all of one length.
    std::vector<std::vector<float>> NextBlocks(size_t nCh) {
        const size_t kPairs[] = {1, 3, 5, 6, 13, 127, 128, 129, 441, 813};
        const size_t nPairs = kPairs[m_Random.Next() % 10];
        std::vector<std::vector<float>> blocks(nCh, std::vector<float>(2 * nPairs));
        for (auto& block : blocks) {
            const bool bSilent = m_Random.Next() % 4 == 0;
            for (float& x : block)
                x = bSilent ? 0.0f : static_cast<float>(m_Random.NextSample());
        }
        return blocks;
    }

    // Runs 80 blocks per channel count: loops(states, blocks) converts, check(ch, block)
    // compares channel ch's outputs with m_Plain[ch].
    template <typename TLoops, typename TCheck> void ForBlocks(TLoops loops, TCheck check) {
        for (size_t nCh = 1; nCh <= kMaxChannels; ++nCh) {
            CFilter plain[kMaxChannels];
            kyn::CHalfBandState states[kMaxChannels] = {};
            kyn::CHalfBandState* pStates[kMaxChannels] = {&states[0], &states[1]};
            m_pPlain = plain;
            for (int nBlock = 0; nBlock < 80; ++nBlock) {
                const auto blocks = NextBlocks(nCh);
                loops(m_Kernel.m_Stages[nCh - 1], pStates, blocks);
                for (size_t ch = 0; ch < nCh; ++ch)
                    check(ch, blocks[ch], nBlock);
            }
        }
    }

    kyn::test::CRandom m_Random{20240612};
    CFilter* m_pPlain = nullptr;
    const kyn::CKernel& m_Kernel = *GetParam();
};

TEST_P(KernelStage, AllFourChainsGiveBothOutputsOfThePlainFilter) {
    std::vector<float> even[kMaxChannels], odd[kMaxChannels];
    ForBlocks(
        [&](const kyn::CStageLoops& loops, kyn::CHalfBandState* const* pStates,
            const std::vector<std::vector<float>>& blocks) {
            const float* pIn[kMaxChannels];
            float* pEven[kMaxChannels];
            float* pOdd[kMaxChannels];
            for (size_t ch = 0; ch < blocks.size(); ++ch) {
                even[ch].assign(blocks[ch].size() / 2, -1.0f);
                odd[ch].assign(blocks[ch].size() / 2, -1.0f);
                pIn[ch] = blocks[ch].data();
                pEven[ch] = even[ch].data();
                pOdd[ch] = odd[ch].data();
            }
            loops.m_pDecimateBoth(pStates, pIn, blocks[0].size() / 2, pEven, pOdd);
        },
        [&](size_t ch, const std::vector<float>& in, int nBlock) {
            for (size_t i = 0; i < in.size() / 2; ++i) {
                ASSERT_EQ(even[ch][i], m_pPlain[ch].ProcessSample(in[2 * i])) << nBlock;
                ASSERT_EQ(odd[ch][i], m_pPlain[ch].ProcessSample(in[2 * i + 1])) << nBlock;
            }
        });
}

// Outputs overwrite the front of the block they are computed from: 6 pairs are 12 samples, of
// which the first 6 become outputs and the last 6 must be unchanged.
TEST_P(KernelStage, InPlaceKeepsTheEvenOutputsOfThePlainFilterAsWorkSamples) {
    std::vector<int16_t> work[kMaxChannels];
    ForBlocks(
        [&](const kyn::CStageLoops& loops, kyn::CHalfBandState* const* pStates,
            const std::vector<std::vector<float>>& blocks) {
            int16_t* pWork[kMaxChannels];
            for (size_t ch = 0; ch < blocks.size(); ++ch) {
                // Converts the floats to int16_t, which loses nothing as long as the blocks hold
                // whole numbers in that range; the check of the unchanged tail relies on it.
                work[ch].assign(blocks[ch].begin(), blocks[ch].end());
                pWork[ch] = work[ch].data();
            }
            loops.m_pDecimateInPlace(pStates, pWork, blocks[0].size() / 2);
        },
        [&](size_t ch, const std::vector<float>& in, int nBlock) {
            for (size_t i = 0; i < in.size() / 2; ++i) {
                ASSERT_EQ(work[ch][i], kyn::Clamp16(m_pPlain[ch].ProcessSample(in[2 * i])))
                    << nBlock << ", " << in.size() / 2 << " pairs";
                // The odd output is dropped, but the sample must still enter the filter's history.
                m_pPlain[ch].ProcessSample(in[2 * i + 1]);
            }
            // The inputs beyond the outputs stay.
            for (size_t i = in.size() / 2; i < in.size(); ++i)
                ASSERT_EQ(work[ch][i], in[i]) << nBlock;
        });
}

TEST_P(KernelStage, TwoChainsGiveTheOddOutputsOfThePlainFilter) {
    std::vector<float> odd[kMaxChannels];
    ForBlocks(
        [&](const kyn::CStageLoops& loops, kyn::CHalfBandState* const* pStates,
            const std::vector<std::vector<float>>& blocks) {
            const float* pIn[kMaxChannels];
            float* pOdd[kMaxChannels];
            for (size_t ch = 0; ch < blocks.size(); ++ch) {
                odd[ch].assign(blocks[ch].size() / 2, -1.0f);
                pIn[ch] = blocks[ch].data();
                pOdd[ch] = odd[ch].data();
            }
            loops.m_pDecimateOdd(pStates, pIn, blocks[0].size() / 2, pOdd);
        },
        [&](size_t ch, const std::vector<float>& in, int nBlock) {
            for (size_t i = 0; i < in.size() / 2; ++i) {
                m_pPlain[ch].ProcessSample(in[2 * i]);
                ASSERT_EQ(odd[ch][i], m_pPlain[ch].ProcessSample(in[2 * i + 1])) << nBlock;
            }
        });
}

TEST_P(KernelStage, UpsamplingGivesThePlainFilterOnZeroStuffedInput) {
    // Full-scale samples, so that some doubled outputs are limited.
    std::vector<int16_t> in[kMaxChannels], out[kMaxChannels];
    ForBlocks(
        [&](const kyn::CStageLoops& loops, kyn::CHalfBandState* const* pStates,
            const std::vector<std::vector<float>>& blocks) {
            const int16_t* pIn[kMaxChannels];
            int16_t* pOut[kMaxChannels];
            for (size_t ch = 0; ch < blocks.size(); ++ch) {
                in[ch].assign(blocks[ch].begin(), blocks[ch].end());
                out[ch].assign(2 * in[ch].size(), 1);
                pIn[ch] = in[ch].data();
                pOut[ch] = out[ch].data();
            }
            loops.m_pUpsample(pStates, pIn, in[0].size(), pOut);
        },
        [&](size_t ch, const std::vector<float>&, int nBlock) {
            for (size_t i = 0; i < in[ch].size(); ++i) {
                const float x = static_cast<float>(in[ch][i]);
                ASSERT_EQ(out[ch][2 * i], kyn::Clamp16(2.0f * m_pPlain[ch].ProcessSample(x)))
                    << nBlock;
                ASSERT_EQ(out[ch][2 * i + 1], kyn::Clamp16(2.0f * m_pPlain[ch].ProcessSample(0.0f)))
                    << nBlock;
            }
        });
}

TEST_P(KernelStage, TwoStagePathsGiveThePlainCascade) {
    // Even counts of pairs: the joint loops' heads and tails, a second stage that never
    // catches up within a block, many blocks of outputs and more than one joint piece.
    const size_t kPairs[] = {2, 4, 10, 12, 256, 258, 300, 1000, 2048, 4096};
    for (size_t nCh = 1; nCh <= kMaxChannels; ++nCh) {
        CFilter first[kMaxChannels], second[kMaxChannels];
        CFilter odd1[kMaxChannels], odd2[kMaxChannels];
        // Per channel the two stages of each path.
        kyn::CHalfBandState inPlaceStates[kMaxChannels][2] = {};
        kyn::CHalfBandState oddStates[kMaxChannels][2] = {};
        kyn::CHalfBandState* const pInPlaceStages[] = {inPlaceStates[0], inPlaceStates[1]};
        kyn::CHalfBandState* const pOddStages[] = {oddStates[0], oddStates[1]};
        const kyn::CStageLoops& loops = m_Kernel.m_Stages[nCh - 1];
        for (int nBlock = 0; nBlock < 40; ++nBlock) {
            const size_t nPairs = kPairs[m_Random.Next() % 10];
            std::vector<int16_t> in[kMaxChannels], inPlace[kMaxChannels];
            std::vector<float> out[kMaxChannels];
            const int16_t* pIn[kMaxChannels];
            int16_t* pInPlace[kMaxChannels];
            float* pOut[kMaxChannels];
            for (size_t ch = 0; ch < nCh; ++ch) {
                const bool bSilent = m_Random.Next() % 4 == 0;
                in[ch].resize(2 * nPairs);
                for (int16_t& x : in[ch])
                    x = bSilent ? 0 : m_Random.NextSample();
                inPlace[ch] = in[ch];
                out[ch].assign(nPairs / 2, -1.0f);
                pIn[ch] = in[ch].data();
                pInPlace[ch] = inPlace[ch].data();
                pOut[ch] = out[ch].data();
            }
            loops.m_pDecimateInPlaceCascade(loops, {pInPlaceStages, nCh, 2, true}, pInPlace,
                                            2 * nPairs);
            kyn::test::CAppendedOutputs appended{{pOut[0], pOut[1]}, nCh};
            loops.m_pDecimateCascade(loops, {pOddStages, nCh, 2, false}, pIn, 2 * nPairs,
                                     appended.Sink());
            for (size_t ch = 0; ch < nCh; ++ch) {
                // In place: each stage keeps its even outputs as work samples.
                std::vector<int16_t> kept(nPairs);
                for (size_t i = 0; i < nPairs; ++i) {
                    kept[i] = kyn::Clamp16(first[ch].ProcessSample(in[ch][2 * i]));
                    first[ch].ProcessSample(in[ch][2 * i + 1]);
                }
                for (size_t i = 0; i < nPairs / 2; ++i) {
                    ASSERT_EQ(inPlace[ch][i], kyn::Clamp16(second[ch].ProcessSample(kept[2 * i])))
                        << nBlock << ", " << nPairs << " pairs";
                    second[ch].ProcessSample(kept[2 * i + 1]);
                }
                // Odd outputs only, as floats from one stage to the next.
                std::vector<float> between(nPairs);
                for (size_t i = 0; i < nPairs; ++i) {
                    odd1[ch].ProcessSample(in[ch][2 * i]);
                    between[i] = odd1[ch].ProcessSample(in[ch][2 * i + 1]);
                }
                for (size_t i = 0; i < nPairs / 2; ++i) {
                    odd2[ch].ProcessSample(between[2 * i]);
                    ASSERT_EQ(out[ch][i], odd2[ch].ProcessSample(between[2 * i + 1]))
                        << nBlock << ", " << nPairs << " pairs";
                }
            }
        }
    }
}

// The CPU's kernels, the scalar one's paths composed a stage at a time.
std::vector<const kyn::CKernel*> Kernels() {
    std::vector<const kyn::CKernel*> kernels;
    // The list ends with a null pointer, not a count.
    for (const kyn::CKernel* const* p = kyn::AvailableKernels(); *p; ++p)
        kernels.push_back(*p);
    return kernels;
}

// The kernel's m_pName becomes part of the test name, so googletest needs it to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelStage, ::testing::ValuesIn(Kernels()),
                         [](const auto& kernel) { return std::string(kernel.param->m_pName); });

} // namespace
