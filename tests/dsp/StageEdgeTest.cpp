// The stage loops where a kernel's speed tricks could change bits: runs redone after the
// rounding guard trips, inputs below float's normal range, and the split rounding itself.
#include "dsp/HalfBandFilter.h"
#include "dsp/Kernel.h"
#include "dsp/KernelWatched.h"
#include "dsp/RateConverter.h"

#include "tests/dsp/AppendedOutputs.h"
#include "tests/dsp/WideModelKernel.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

using CFilter = kyn::CHalfBandFilter;
using CBlocks = std::vector<std::vector<float>>; // one block per channel

// The entries of a kernel's stage loops, the two decimation paths on two stages.
enum EEntry { kBoth, kOdd, kInPlace, kInPlaceTwice, kOddTwice, kUpsample, kEntries };

const char* const kEntryNames[kEntries] = {"DecimateBoth",
                                           "DecimateOdd",
                                           "DecimateInPlace",
                                           "DecimateInPlaceCascade of 2 stages",
                                           "DecimateCascade of 2 stages",
                                           "Upsample"};

// What a block leaves, per channel in one array: the even outputs, the odd outputs (both
// -1 where not written) and the work samples: the block's samples followed by as many 1s,
// as far as an entry writes over them. Entries that run two stages define only their
// second stage's outputs.
struct COutputs {
    size_t m_nPairs;
    std::vector<float> m_Even[2], m_Odd[2];
    std::vector<int16_t> m_Work[2];

    explicit COutputs(const CBlocks& in) : m_nPairs(in[0].size() / 2) {
        for (size_t ch = 0; ch < in.size(); ++ch) {
            m_Even[ch].assign(m_nPairs, -1.0f);
            m_Odd[ch].assign(m_nPairs, -1.0f);
            m_Work[ch].assign(4 * m_nPairs, 1);
            for (size_t i = 0; i < in[ch].size(); ++i)
                m_Work[ch][i] = static_cast<int16_t>(in[ch][i]);
        }
    }
    std::vector<float> Flat(size_t nCh) const {
        std::vector<float> out;
        for (size_t ch = 0; ch < nCh; ++ch) {
            out.insert(out.end(), m_Even[ch].begin(), m_Even[ch].end());
            out.insert(out.end(), m_Odd[ch].begin(), m_Odd[ch].end());
            out.insert(out.end(), m_Work[ch].begin(), m_Work[ch].end());
        }
        return out;
    }
    // The samples that a two-stage entry leaves undefined, made 1.
    void DropBeyond(size_t nCh, size_t nDefined) {
        for (size_t ch = 0; ch < nCh; ++ch)
            std::fill(m_Work[ch].begin() + static_cast<std::ptrdiff_t>(nDefined), m_Work[ch].end(),
                      int16_t{1});
    }
};

// An entry of a kernel's stage loops on the states of two stages per channel.
class CKernelRun {
  public:
    std::vector<float> Block(const kyn::CStageLoops& loops, int nEntry, const CBlocks& in) {
        const size_t nCh = in.size();
        COutputs out(in);
        const size_t nPairs = out.m_nPairs;
        std::vector<int16_t> work[2];
        const float* pX[2];
        const int16_t* pIn[2];
        float* pEven[2];
        float* pOdd[2];
        int16_t* pWork[2];
        for (size_t ch = 0; ch < nCh; ++ch) {
            work[ch].assign(out.m_Work[ch].begin(),
                            out.m_Work[ch].begin() + static_cast<std::ptrdiff_t>(2 * nPairs));
            pX[ch] = in[ch].data();
            pIn[ch] = work[ch].data();
            pEven[ch] = out.m_Even[ch].data();
            pOdd[ch] = out.m_Odd[ch].data();
            pWork[ch] = out.m_Work[ch].data();
        }
        kyn::CHalfBandState* pFirst[] = {&m_States[0][0], &m_States[1][0]};
        kyn::CHalfBandState* const pStages[] = {m_States[0], m_States[1]};
        kyn::test::CAppendedOutputs appended{{pOdd[0], pOdd[1]}, nCh};
        switch (nEntry) {
        case kBoth:
            loops.m_pDecimateBoth(pFirst, pX, nPairs, pEven, pOdd);
            break;
        case kOdd:
            loops.m_pDecimateOdd(pFirst, pX, nPairs, pOdd);
            break;
        case kInPlace:
            loops.m_pDecimateInPlace(pFirst, pWork, nPairs);
            break;
        case kInPlaceTwice:
            loops.m_pDecimateInPlaceCascade(loops, {pStages, nCh, 2, true}, pWork, 2 * nPairs);
            out.DropBeyond(nCh, nPairs / 2);
            break;
        case kOddTwice:
            loops.m_pDecimateCascade(loops, {pStages, nCh, 2, false}, pIn, 2 * nPairs,
                                     appended.Sink());
            break;
        default:
            loops.m_pUpsample(pFirst, pIn, 2 * nPairs, pWork);
            break;
        }
        return out.Flat(nCh);
    }
    bool SameStates(const CKernelRun& other) const {
        return std::memcmp(m_States, other.m_States, sizeof m_States) == 0;
    }
    bool HasSubnormalState() const {
        for (const auto& stage : m_States)
            for (const kyn::CHalfBandState& state : stage)
                for (const auto& section : state.m_fY)
                    for (const float f : section)
                        if (std::fpclassify(f) == FP_SUBNORMAL)
                            return true;
        return false;
    }

  private:
    kyn::CHalfBandState m_States[2][2] = {}; // per channel, two stages
};

// The same entries written out with the plain filter, one sample at a time.
class CPlainRun {
  public:
    std::vector<float> Block(int nEntry, const CBlocks& in) {
        COutputs out(in);
        const size_t nPairs = out.m_nPairs;
        if (nEntry == kUpsample) {
            Upsample(in, out);
            return out.Flat(in.size());
        }
        for (size_t ch = 0; ch < in.size(); ++ch) {
            CFilter& first = m_Filters[0][ch];
            CFilter& second = m_Filters[1][ch];
            const auto& x = in[ch];
            std::vector<float> between(nPairs);
            for (size_t i = 0; i < nPairs; ++i) {
                const float even = first.ProcessSample(x[2 * i]);
                const float odd = first.ProcessSample(x[2 * i + 1]);
                between[i] = nEntry == kInPlaceTwice ? kyn::Clamp16(even) : odd;
                if (nEntry == kBoth)
                    out.m_Even[ch][i] = even;
                if (nEntry == kBoth || nEntry == kOdd)
                    out.m_Odd[ch][i] = odd;
                if (nEntry == kInPlace)
                    out.m_Work[ch][i] = kyn::Clamp16(even);
            }
            for (size_t i = 0; i < nPairs / 2 && (nEntry == kInPlaceTwice || nEntry == kOddTwice);
                 ++i) {
                const float even = second.ProcessSample(between[2 * i]);
                const float odd = second.ProcessSample(between[2 * i + 1]);
                if (nEntry == kInPlaceTwice)
                    out.m_Work[ch][i] = kyn::Clamp16(even);
                else
                    out.m_Odd[ch][i] = odd;
            }
        }
        if (nEntry == kInPlaceTwice)
            out.DropBeyond(in.size(), nPairs / 2);
        return out.Flat(in.size());
    }

  private:
    void Upsample(const CBlocks& in, COutputs& out) {
        for (size_t ch = 0; ch < in.size(); ++ch)
            for (size_t i = 0; i < in[ch].size(); ++i) {
                CFilter& filter = m_Filters[0][ch];
                out.m_Work[ch][2 * i] = kyn::Clamp16(2.0f * filter.ProcessSample(in[ch][i]));
                out.m_Work[ch][2 * i + 1] = kyn::Clamp16(2.0f * filter.ProcessSample(0.0f));
            }
    }

    CFilter m_Filters[2][2];
};

// A kernel run with the plain filter and the scalar kernel beside it: outputs checked
// against the plain filter, states against the scalar kernel, whose state layout is the
// kernel's.
struct CCheckedRun {
    CKernelRun m_Kernel, m_Scalar;
    CPlainRun m_Plain;

    // Runs in through all three; with pLoops null, the kernel's states follow the scalar
    // kernel's.
    ::testing::AssertionResult Block(const kyn::CStageLoops* pLoops, int nEntry,
                                     const CBlocks& in) {
        const size_t nCh = in.size();
        const auto scalar = m_Scalar.Block(kyn::kScalarKernel.m_Stages[nCh - 1], nEntry, in);
        const auto plain = m_Plain.Block(nEntry, in);
        if (!pLoops) {
            m_Kernel = m_Scalar;
            return ::testing::AssertionSuccess();
        }
        const auto ours = m_Kernel.Block(*pLoops, nEntry, in);
        if (ours != plain) {
            const auto nAt =
                std::mismatch(ours.begin(), ours.end(), plain.begin()).first - ours.begin();
            return ::testing::AssertionFailure()
                   << "outputs differ from the plain filter's from entry " << nAt << " of "
                   << ours.size() << " on";
        }
        if (scalar != plain)
            return ::testing::AssertionFailure()
                   << "the scalar kernel differs from the plain filter";
        if (!m_Kernel.SameStates(m_Scalar))
            return ::testing::AssertionFailure() << "states differ from the scalar kernel's";
        return ::testing::AssertionSuccess();
    }
};

CBlocks Silence(size_t nCh, size_t nPairs) {
    return CBlocks(nCh, std::vector<float>(2 * nPairs, 0.0f));
}

class StageEdge : public ::testing::TestWithParam<const kyn::CKernel*> {
  protected:
    const kyn::CKernel& m_Kernel = *GetParam();
};

// Noise that stops at every fifth offset of a block, then silence, from silent states:
// the silence trips the guard, in whichever run of a pass it reaches first.
TEST_P(StageEdge, NoiseStoppingAtEveryOffsetGivesThePlainFilter) {
    constexpr size_t kPairs = 610, kStride = 5;
    kyn::test::CRandom random(20250103);
    for (int nEntry = 0; nEntry < kEntries; ++nEntry)
        for (size_t nCh = 1; nCh <= 2; ++nCh)
            for (size_t nStop = 0; nStop < 2 * kPairs; nStop += kStride) {
                CCheckedRun run;
                CBlocks in = Silence(nCh, kPairs);
                for (auto& block : in)
                    for (size_t i = 0; i < nStop; ++i)
                        block[i] = random.NextSample();
                ASSERT_TRUE(run.Block(&m_Kernel.m_Stages[nCh - 1], nEntry, in))
                    << kEntryNames[nEntry] << ", " << nCh << " channels, stop at " << nStop;
                ASSERT_TRUE(run.Block(&m_Kernel.m_Stages[nCh - 1], nEntry, Silence(nCh, kPairs)))
                    << kEntryNames[nEntry] << ", " << nCh << " channels, stop at " << nStop;
            }
}

// Inputs in float's subnormal range and just above it, as a later stage sees them while
// an earlier one decays: every entry that takes floats gives the plain filter's bits.
TEST_P(StageEdge, SubnormalInputsGiveThePlainFilter) {
    const size_t kPairs[] = {1, 5, 13, 64, 129, 441};
    kyn::test::CRandom random(20250102);
    for (const int nEntry : {kBoth, kOdd})
        for (size_t nCh = 1; nCh <= 2; ++nCh)
            for (int nCase = 0; nCase < 100; ++nCase) {
                CCheckedRun run;
                const size_t nPairs = kPairs[random.Next() % 6];
                CBlocks in(nCh, std::vector<float>(2 * nPairs));
                for (auto& block : in)
                    for (float& x : block) {
                        // 2^-149 .. 2^-120, most of them subnormal, either sign.
                        const int nExp = -149 + static_cast<int>(random.Next() % 30);
                        const float fMant = 1.0f + static_cast<float>(random.Next() % 1024) / 1024;
                        x = std::ldexp(random.Next() % 2 ? fMant : -fMant, nExp);
                    }
                ASSERT_TRUE(run.Block(&m_Kernel.m_Stages[nCh - 1], nEntry, in))
                    << kEntryNames[nEntry] << ", " << nCh << " channels, case " << nCase;
            }
}

// Noise and then a long silence, through which the states decay past float's smallest
// normal values to zero: there rounding to float loses bits, so every entry's outputs and
// states must be the scalar kernel's all the way down.
TEST_P(StageEdge, DecayThroughTheSmallestFloatsMatchesTheScalarKernel) {
    kyn::test::CRandom random(20240612);
    for (int nEntry = 0; nEntry < kEntries; ++nEntry)
        for (size_t nCh = 1; nCh <= 2; ++nCh) {
            CCheckedRun run;
            bool bSubnormal = false;
            for (int nBlock = 0; nBlock < 8; ++nBlock) {
                CBlocks in(nCh, std::vector<float>(2048));
                for (auto& block : in)
                    for (float& x : block)
                        x = nBlock == 0 ? random.NextSample() : 0.0f;
                ASSERT_TRUE(run.Block(&m_Kernel.m_Stages[nCh - 1], nEntry, in))
                    << kEntryNames[nEntry] << ", " << nCh << " channels, block " << nBlock;
                bSubnormal |= run.m_Scalar.HasSubnormalState();
            }
            EXPECT_TRUE(bSubnormal) << kEntryNames[nEntry] << " never reached subnormal states";
        }
}

// The CPU's kernels and the model of the AVX-512 kernel's loops, which every CPU runs.
std::vector<const kyn::CKernel*> Kernels() {
    std::vector<const kyn::CKernel*> kernels;
    for (const kyn::CKernel* const* p = kyn::AvailableKernels(); *p; ++p)
        kernels.push_back(*p);
    kernels.push_back(&kyn::test::kWideModelKernel);
    return kernels;
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, StageEdge, ::testing::ValuesIn(Kernels()),
                         [](const auto& kernel) {
                             std::string name = kernel.param->m_pName;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// One double per register: the split rounding on plain doubles.
struct CDoubleLane {
    using R = double;
    static R Set1(double d) { return d; }
    static R Sub(R a, R b) { return a - b; }
    static R Mul(R a, R b) { return a * b; }
};

// The split rounding against the conversion to float on the values where the two could
// part: the 29 bits that rounding drops exactly half an ulp of float, and a few steps
// either side, for sampled float mantissas over float's normal range and both signs.
// KYN_EXHAUSTIVE_ROUNDING=1 (scripts/check-rounding) takes every mantissa of one binade.
TEST(SplitRounding, TiesAndNearTiesRoundAsTheConversionDoes) {
    const bool bExhaustive = std::getenv("KYN_EXHAUSTIVE_ROUNDING") != nullptr;
    const uint64_t nStride = bExhaustive ? 1 : 4099;
    const std::vector<int> exponents =
        bExhaustive ? std::vector<int>{0}
                    : std::vector<int>{-126, -125, -64, -1, 0, 1, 15, 64, 126};
    constexpr int64_t kHalf = int64_t{1} << 28; // half an ulp of float in double's low bits
    uint64_t nCases = 0, nDiffer = 0;
    for (const int nExp : exponents)
        for (uint64_t nMant = 0; nMant < (uint64_t{1} << 23); nMant += nStride)
            for (int64_t d = -50; d < 50; ++d) {
                // 1.m in double, the float mantissa in its high 23 bits.
                const uint64_t nBits =
                    (uint64_t{1023} << 52) | (nMant << 29) | static_cast<uint64_t>(kHalf + d);
                double v;
                std::memcpy(&v, &nBits, sizeof v);
                for (const double s : {1.0, -1.0}) {
                    const double x = s * std::ldexp(v, nExp);
                    const double split = kyn::RoundNormal<CDoubleLane>(x);
                    const double exact = static_cast<double>(static_cast<float>(x));
                    ++nCases;
                    if (split != exact && ++nDiffer <= 5)
                        ADD_FAILURE() << std::hexfloat << x << " splits to " << split
                                      << ", converts to " << exact;
                }
            }
    EXPECT_EQ(nDiffer, 0u) << "of " << nCases << " cases";
    if (bExhaustive)
        std::cout << "split rounding: " << nCases << " cases, " << nDiffer << " differ\n";
}

} // namespace
