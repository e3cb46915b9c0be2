/*
 * Checks a sample-rate converter against independent computations of the same result, exactly
 * where possible. Its Process call works in place: one buffer brings the input in and takes the
 * output back, and filter history, carried samples and an interpolation ring persist from call to
 * call. Comparisons therefore hold only when both sides get the same blocks in the same order
 * since their configuration. The helpers build converters and buffers, the plain model recomputes
 * whole streams, and a probe reaches the private ring and positions for cases that a stream would
 * seldom hit.
 */
#include "dsp/RateConverter.h"

#include "dsp/HalfBandFilter.h"

#include "memory/Allocation.h"
#include "tests/dsp/WideModelKernel.h"
#include "tests/support/ForcedKernel.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kyn {

// White-box access to the interpolator state of a converter.
class CRateConverterProbe {
  public:
    explicit CRateConverterProbe(CRateConverter& conv) : m_Conv(conv) {}
    float* Ring() { return m_Conv.m_Ring; }
    // The distance is cached in the converter, so it must be recomputed after either position is
    // set by hand; otherwise the next decision would rest on the old positions.
    void Place(uint32_t nWritePos, double dReadPos, float fRatio = 1.0f) {
        m_Conv.m_nWritePos = nWritePos;
        m_Conv.m_dReadPos = dReadPos;
        m_Conv.m_fRatio = fRatio;
        m_Conv.UpdateDistance();
    }
    // Evaluates the ring at a position without moving the read position, so tests can sample it in
    // any order.
    float At(double dPos) const {
        float y = 0.0f;
        m_Conv.m_Kernel.m_pInterpolate(m_Conv.m_Ring, &dPos, 1, &y);
        return y;
    }
    // Advances the read position as one output would, without computing the output. The planner
    // writes one entry more than the count it is asked for: pos[0] is the position to read now,
    // pos[1] the one that follows.
    void Next() {
        double pos[2];
        m_Conv.PlanPositions(pos, 1);
        m_Conv.m_dReadPos = pos[1];
        m_Conv.UpdateDistance();
    }
    double ReadPos() const { return m_Conv.m_dReadPos; }
    uint32_t WritePos() const { return m_Conv.m_nWritePos; }
    float Distance() const { return m_Conv.m_fDistance; }
    int Carry() const { return m_Conv.m_nCarry; }
    bool ReadsWork() const { return m_Conv.HoldsWork(); }

  private:
    // Not owned: the converter must outlive the probe.
    CRateConverter& m_Conv;
};

} // namespace kyn

namespace {

using kyn::Clamp16;
using kyn::CRateConverter;
using kyn::CRateConverterProbe;
using CFilter = kyn::CHalfBandFilter;
using Block = std::vector<int16_t>;

// A failed Configure is reported but does not stop the test, and the converter is returned either
// way. Rates of 0 or below also count as success here, because they give a pass-through converter.
std::unique_ptr<CRateConverter> Make(int nIn, int nOut,
                                     const kyn::CKernel& kernel = kyn::ActiveKernel()) {
    auto conv = std::make_unique<CRateConverter>(kernel);
    EXPECT_TRUE(conv->Configure(nIn, nOut));
    return conv;
}

// Draws from the caller's generator, so the order of the calls decides the data. Two converters
// that should see the same signal must be given the same block, not two calls of this.
Block Noise(kyn::test::CRandom& random, size_t n) {
    Block v(n);
    for (auto& s : v)
        s = random.NextSample();
    return v;
}

// Runs one block through Process in a buffer of room nCapacity and returns the output.
Block Convert(CRateConverter& conv, Block v, int nCapacity) {
    const int n = static_cast<int>(v.size());
    // Input and output share the buffer, so it needs the larger of the two lengths. With n = 1024
    // and a capacity of 515 it stays at 1024 samples.
    v.resize(static_cast<size_t>(std::max(n, nCapacity)));
    const int nOut = conv.Process(v.data(), n, nCapacity);
    EXPECT_GE(nOut, 0);
    // An error code is negative and would turn into a huge size_t; it gives an empty block
    // instead.
    v.resize(static_cast<size_t>(std::max(nOut, 0)));
    return v;
}

// The room covers the steepest up-sampling used here: 8000 to 44100 makes about 5.5 samples of
// one, so 441 samples become about 2431 and get room for 2662.
Block RunAmple(CRateConverter& conv, const Block& v) {
    return Convert(conv, v, 6 * static_cast<int>(v.size()) + 16);
}

Block Concat(const std::vector<Block>& parts) {
    Block all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The converter written out plainly from its design, sharing only the half-band filter
// (which has its own plain model): every stage run over whole arrays, the ring as a
// vector, the polynomial from its weight table.
class CReferenceConverter {
  public:
    // Halves the input rate while the result still reaches the output rate, adding a filter stage
    // each time. 44100 to 8000 goes 22050, 11025 and stops, since 5512 is too low: two stages,
    // groups of 4, ratio 11025 / 8000 = 1.378125. The integer division drops remainders, and that
    // loss is part of the ratio. The remaining ratio is below 2. Both rates must be positive; with
    // an output rate of 0 the loop would never end.
    CReferenceConverter(int nIn, int nOut) {
        int r = nIn;
        while (r / 2 >= nOut) {
            r /= 2;
            m_Stages.emplace_back();
        }
        m_fRatio = static_cast<float>(static_cast<double>(r) / nOut);
        m_nGroup = size_t{1} << m_Stages.size();
    }

    // The order of the cases matters: copy, doubling, plain decimation, refusal for lack of room,
    // and last the general path through the ring. The first four neither read nor change the
    // pending samples and the ring, so a stream may switch between paths from block to block.
    Block Process(const Block& in, int nCapacity) {
        const size_t n = in.size();
        if (m_fRatio == 1.0f && m_Stages.empty())
            return in;
        // Doubling needs room for two outputs per input. With less room the block falls through to
        // the test below, where n / 0.5 exceeds the capacity, and comes back unconverted.
        if (m_fRatio == 0.5f && static_cast<size_t>(nCapacity) >= 2 * n) {
            Block out;
            for (int16_t s : in) {
                // Filtering a zero after each sample halves the level, which the factor of 2
                // restores. The zero has to go through the filter as well, because it yields the
                // second output and moves the history on.
                out.push_back(Clamp16(2.0f * m_Up.ProcessSample(s)));
                out.push_back(Clamp16(2.0f * m_Up.ProcessSample(0.0f)));
            }
            return out;
        }
        // Holds only if the block splits into whole groups. This path keeps the even outputs of
        // each stage and rounds to 16 bits between stages, while the general path keeps the odd
        // ones as floats, so the two give different samples for the same input.
        if (m_fRatio == 1.0f && n % m_nGroup == 0) {
            Block level = in;
            for (auto& stage : m_Stages) {
                Block kept;
                for (size_t j = 0; j < level.size(); ++j) {
                    const float y = stage.ProcessSample(level[j]);
                    if (j % 2 == 0)
                        kept.push_back(Clamp16(y));
                }
                level = kept;
            }
            return level;
        }
        // Must come before the block joins the pending samples, so that a refused block leaves no
        // trace in the state. At a ratio of 1 nothing is refused: outputs that do not fit wait in
        // the ring.
        if (static_cast<double>(n) / m_fRatio > nCapacity && m_fRatio != 1.0f)
            return in;

        // Samples left from earlier calls come first. With groups of 4, three carried samples and
        // five new ones make 8, which is two whole groups and no remainder.
        m_Pending.insert(m_Pending.end(), in.begin(), in.end());
        const size_t nWhole = m_Pending.size() / m_nGroup * m_nGroup;
        Block out;
        for (size_t i = 0; i < nWhole;) {
            // Each turn takes up to 16368 samples, rounded up to whole groups, and then draws
            // outputs, so the read position follows before further samples land in the ring. With
            // groups of 8192 and 32768 samples waiting, a turn takes two groups, 16384 samples.
            // The rounding cannot run past nWhole, itself a multiple of the group.
            const size_t nGroups = (std::min<size_t>(nWhole - i, 16368) + m_nGroup - 1) / m_nGroup;
            for (size_t g = 0; g < nGroups; ++g, i += m_nGroup)
                Push(Decimate(&m_Pending[i]));
            // An output reads up to three slots ahead of its position, so the write position has
            // to be more than 3 away. The magnitude is tested because the distance stays negative
            // when the write position has wrapped and the read position lags by 6 or more.
            while (out.size() < static_cast<size_t>(std::max(nCapacity, 0)) &&
                   std::fabs(m_fDistance) > 3.0f)
                out.push_back(Clamp16(Next()));
        }
        m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<ptrdiff_t>(nWhole));
        return out;
    }

  private:
    // Turns one whole group into one intermediate sample. Each stage filters all it receives and
    // passes on the second output of every pair, so a group of 4 shrinks to 2 and then to 1.
    // Nothing is clamped or rounded to 16 bits on the way.
    float Decimate(const int16_t* pGroup) {
        std::vector<float> level(pGroup, pGroup + m_nGroup);
        if (m_Stages.empty())
            return level[0];
        for (size_t l = 0; l < m_Stages.size(); ++l) {
            std::vector<float> outs;
            for (float v : level)
                outs.push_back(m_Stages[l].ProcessSample(v));
            if (l + 1 == m_Stages.size())
                return outs.back();
            level.clear();
            for (size_t j = 1; j < outs.size(); j += 2)
                level.push_back(outs[j]);
        }
        return 0.0f;
    }
    // Stores at the next free slot and wraps after slot 32767. It does not check for unread
    // samples; the turns in Process keep the writer from running over them.
    void Push(float v) {
        m_Ring[m_nWrite] = v;
        m_nWrite = (m_nWrite + 1) % 32768;
        UpdateDistance();
    }
    // Evaluates a polynomial through six neighbouring slots at the read position, then moves that
    // position on by one ratio. The caller must have checked the distance first.
    float Next() {
        // Row r holds the weights, in units of 1/24, for the power r + 1 of the fraction. Each row
        // sums to 0, so equal samples cancel and a constant signal comes out unchanged.
        static const int kWeights[5][6] = {{2, -16, 0, 16, -2, 0},
                                           {-1, 16, -30, 16, -1, 0},
                                           {-9, 39, -70, 66, -33, 7},
                                           {13, -64, 126, -124, 61, -12},
                                           {-5, 25, -50, 50, -25, 5}};
        const long a = static_cast<long>(std::floor(m_dRead));
        const double t = m_dRead - static_cast<double>(a);
        double s[6], c[5];
        // The taps are slots a - 2 to a + 3. Adding 32768 keeps the index from going negative: for
        // a = 1 the slots are 32767, 0, 1, 2, 3 and 4.
        for (long k = 0; k < 6; ++k)
            s[k] = m_Ring[static_cast<size_t>((a + k - 2 + 32768) % 32768)];
        for (int r = 0; r < 5; ++r) {
            c[r] = kWeights[r][0] * s[0] + kWeights[r][1] * s[1];
            for (int k = 2; k < 6; ++k)
                if (kWeights[r][k] != 0)
                    c[r] += kWeights[r][k] * s[k];
        }
        double dPoly = c[4];
        for (int r = 3; r >= 0; --r)
            dPoly = c[r] + t * dPoly;
        // At a fraction of 0 the second term vanishes and the sample itself is returned. The sum
        // is kept in double and rounded to float once; another order of operations could change
        // the last bit, which the exact comparison would report.
        const float y = static_cast<float>(s[2] + (t * 0.04166666666) * dPoly);
        m_dRead += m_fRatio;
        // One subtraction is enough, because the ratio is below 2.
        if (m_dRead >= 32768.0)
            m_dRead -= 32768.0;
        UpdateDistance();
        return y;
    }
    // A difference below -32762 means that the writer has wrapped and is less than 6 slots ahead,
    // so the ring length is added to get the true small distance. Larger leads after a wrap stay
    // negative. The read position is narrowed to float first, which near the end of the ring
    // leaves steps of 1/512; doing this in double could shift the moment an output is drawn.
    void UpdateDistance() {
        const float d = static_cast<float>(m_nWrite) - static_cast<float>(m_dRead);
        m_fDistance = d < -32762.0f ? d + 32768.0f : d;
    }

    // One filter per halving. Their histories are shared by the plain decimation path and the
    // general path.
    std::vector<CFilter> m_Stages;
    CFilter m_Up;
    float m_fRatio;
    size_t m_nGroup;
    // Between calls it holds fewer samples than one group.
    Block m_Pending;
    std::vector<float> m_Ring = std::vector<float>(32768, 0.0f);
    // The slot the next intermediate sample goes to, so the newest sample is one slot before it.
    size_t m_nWrite = 0;
    double m_dRead = 0.0;
    float m_fDistance = 0.0f;
};

TEST(Clamp16, LimitsThenTruncates) {
    const float kInf = std::numeric_limits<float>::infinity();
    // The range is symmetric, so -32768 becomes -32767. Fractions are cut toward zero, 1.9 to 1
    // and -1.9 to -1, and NaN gives 0.
    const struct {
        float f;
        int16_t n;
    } kCases[] = {{40000.0f, 32767},   {32767.9f, 32767},   {32767.0f, 32767}, {-32767.5f, -32767},
                  {-32768.0f, -32767}, {-40000.0f, -32767}, {1.9f, 1},         {-1.9f, -1},
                  {-0.5f, 0},          {kInf, 32767},       {-kInf, -32767},   {std::nanf(""), 0}};
    for (const auto& c : kCases)
        EXPECT_EQ(Clamp16(c.f), c.n) << c.f;
}

TEST(RateConverter, PlansStagesAndRatio) {
    const struct {
        int nIn, nOut, nStages;
        float fRatio;
    } kCases[] = {{44100, 44100, 0, 1.0f},
                  {44100, 22050, 1, 1.0f},
                  {44100, 11025, 2, 1.0f},
                  {44100, 12000, 1, 1.83749998f},
                  {44100, 8000, 2, 1.37812495f},
                  {48000, 44100, 0, 1.08843541f},
                  {22050, 44100, 0, 0.5f},
                  {8000, 44100, 0, 0.181405902f},
                  // A rate of 0 or below cannot be planned: pass-through.
                  {0, 8000, 0, 1.0f},
                  {44100, 0, 0, 1.0f},
                  {-44100, 8000, 0, 1.0f},
                  {44100, -1, 0, 1.0f}};
    // The ratio is compared exactly, so it must be the float nearest to what the halvings leave:
    // 44100 to 12000 halves once, giving 22050 / 12000. The rates are reported as given, even
    // those that cannot be planned.
    for (const auto& c : kCases) {
        auto conv = Make(c.nIn, c.nOut);
        EXPECT_EQ(conv->GetStages(), c.nStages) << c.nIn << " -> " << c.nOut;
        EXPECT_EQ(conv->GetRatio(), c.fRatio) << c.nIn << " -> " << c.nOut;
        EXPECT_EQ(conv->GetInRate(), c.nIn);
        EXPECT_EQ(conv->GetOutRate(), c.nOut);
    }
}

TEST(RateConverter, PassThroughLeavesTheBlockAlone) {
    kyn::test::CRandom random(7);
    Block in = Noise(random, 441);
    // This value would become -32767 if the samples went through the clamp, so it shows that they
    // are not touched.
    in[5] = -32768;
    std::vector<std::unique_ptr<CRateConverter>> convs;
    // A converter that was never configured must pass samples through as well.
    convs.push_back(std::make_unique<CRateConverter>());
    const std::pair<int, int> kRates[] = {{44100, 44100}, {0, 8000}, {44100, 0}};
    for (auto [nIn, nOut] : kRates)
        convs.push_back(Make(nIn, nOut));
    for (auto& conv : convs) {
        Block v = in;
        EXPECT_EQ(conv->Process(v.data(), 441, 441), 441);
        EXPECT_EQ(v, in);
        EXPECT_EQ(conv->EstimateOutputLength(441), 441);
        EXPECT_EQ(conv->Process(v.data(), 0, 441), 0);
    }
}

TEST(RateConverter, EstimatesOutputLength) {
    const struct {
        int nIn, nOut, nLength, nExpected;
    } kCases[] = {{22050, 44100, 1000, 2000},  {44100, 11025, 4410, 1103}, {44100, 8000, 4410, 800},
                  {44100, 8000, 44100, 8001},  {44100, 8000, 0, 0},        {44100, 8000, -5, 0},
                  {1, 44100, INT_MAX, INT_MAX}};
    // For 44100 to 8000, 44100 samples give 8001 although the exact quotient is 8000, so the
    // estimate may lie one above it. Lengths of 0 or below give 0, and a product beyond int stops
    // at INT_MAX.
    for (const auto& c : kCases)
        EXPECT_EQ(Make(c.nIn, c.nOut)->EstimateOutputLength(c.nLength), c.nExpected)
            << c.nIn << " -> " << c.nOut << " for " << c.nLength;
}

TEST(RateConverter, HalvesAnEvenBlockInPlace) {
    kyn::test::CRandom random(11);
    const Block in = Noise(random, 1000);
    auto conv = Make(44100, 22050);
    CFilter stage;
    const Block out = Convert(*conv, in, 1000);
    ASSERT_EQ(out.size(), 500u);
    for (size_t j = 0; j < 500; ++j) {
        const float fKept = stage.ProcessSample(in[2 * j]);
        // The output is dropped, but the sample has to pass through the filter or the history
        // would be wrong for the next kept one.
        stage.ProcessSample(in[2 * j + 1]);
        ASSERT_EQ(out[j], Clamp16(fKept)) << j;
    }
}

TEST(RateConverter, FirstGeneralCallAtUnitRatioLagsByThree) {
    // R intermediate samples give R - 3 outputs, the first R - 3 intermediates in order.
    for (int nStages : {1, 2}) {
        const int nGroup = 1 << nStages;
        // The extra sample keeps the count from being a multiple of the group, which forces the
        // general path. It ends up as the carry of 1.
        const int nCount = 500 * nGroup + 1;
        kyn::test::CRandom random(13);
        const Block in = Noise(random, static_cast<size_t>(nCount));
        auto conv = Make(44100, 44100 >> nStages);
        CRateConverterProbe probe(*conv);
        const Block out = Convert(*conv, in, nCount);
        ASSERT_EQ(out.size(), 497u);
        EXPECT_EQ(probe.Carry(), 1);

        std::vector<CFilter> stages(static_cast<size_t>(nStages));
        // Leaves out the carried sample, which has not reached the stages yet.
        std::vector<float> level(in.begin(), in.end() - 1);
        for (auto& stage : stages) {
            std::vector<float> next;
            for (size_t j = 0; j < level.size(); ++j) {
                const float y = stage.ProcessSample(level[j]);
                if (j % 2 == 1)
                    next.push_back(y);
            }
            level = next;
        }
        // At a ratio of 1 the read position stays on whole slots, where interpolation returns the
        // stored sample. After 500 samples positions 0 to 496 are more than 3 behind the writer,
        // hence 497 outputs.
        for (size_t j = 0; j < out.size(); ++j)
            ASSERT_EQ(out[j], Clamp16(level[j])) << "S = " << nStages << ", output " << j;
    }
}

TEST(RateConverter, ShortBlocksWaitForWholeGroups) {
    auto conv = Make(44100, 8000);
    CRateConverterProbe probe(*conv);
    Block v = {100, 200, 300, 0, 0, 0, 0, 0, 0, 0};
    // Two stages need groups of 4, so three samples are only carried and nothing reaches the ring.
    // The next five complete two groups.
    EXPECT_EQ(conv->Process(v.data(), 3, 10), 0);
    EXPECT_EQ(probe.Carry(), 3);
    EXPECT_EQ(probe.WritePos(), 0u);
    // Two intermediate samples are not yet the six an output reads.
    EXPECT_EQ(conv->Process(v.data(), 5, 10), 0);
    EXPECT_EQ(probe.Carry(), 0);
    EXPECT_EQ(probe.WritePos(), 2u);
}

// Blocks of one to four samples push at most one intermediate sample per call for a ratio
// above 1: the output must still keep pace with the input, neither racing ahead over
// unwritten ring slots nor falling behind.
TEST(RateConverter, TinyBlocksKeepTheConvertedLength) {
    struct Case {
        int nIn, nOut, nBlock;
    };
    const Case cases[] = {{44100, 32000, 1}, {44100, 8000, 1},  {44100, 8000, 3},
                          {44100, 12000, 2}, {48000, 44100, 1}, {8000, 44100, 1}};
    kyn::test::CRandom random(5);
    const Block in = Noise(random, 44100);
    for (const Case& c : cases) {
        auto conv = Make(c.nIn, c.nOut);
        size_t nOut = 0;
        for (size_t i = 0; i < in.size(); i += static_cast<size_t>(c.nBlock)) {
            Block v(in.begin() + static_cast<ptrdiff_t>(i),
                    in.begin() + static_cast<ptrdiff_t>(i + static_cast<size_t>(c.nBlock)));
            // Room for the outputs of one call; the samples to convert are only the first nBlock.
            v.resize(64);
            nOut += static_cast<size_t>(conv->Process(v.data(), c.nBlock, 64));
        }
        const double dExpected = static_cast<double>(in.size()) * c.nOut / c.nIn;
        // The backlog of a few intermediate samples lags the output by their length.
        const double dBacklog = 8.0 + 4.0 * c.nOut / c.nIn;
        EXPECT_NEAR(static_cast<double>(nOut), dExpected, dBacklog)
            << c.nIn << " -> " << c.nOut << ", blocks of " << c.nBlock;
    }
}

TEST(RateConverter, UpsamplingNeedsRoomForTwiceTheCount) {
    kyn::test::CRandom random(17);
    const Block in = Noise(random, 441);
    auto conv = Make(22050, 44100);

    Block short_ = in;
    short_.resize(881, 0);
    // One sample short of 2 * 441, so the block comes back as it was, with the input count as the
    // result.
    EXPECT_EQ(conv->Process(short_.data(), 441, 881), 441);
    EXPECT_EQ(Block(short_.begin(), short_.begin() + 441), in);

    const Block out = Convert(*conv, in, 882);
    ASSERT_EQ(out.size(), 882u);
    // A fresh filter matches the second call, which shows that the refused block did not enter the
    // converter's filter history.
    CFilter up;
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[2 * i], Clamp16(2.0f * up.ProcessSample(in[i])));
        ASSERT_EQ(out[2 * i + 1], Clamp16(2.0f * up.ProcessSample(0.0f)));
    }
}

TEST(RateConverter, ClampsOvershootToPlusMinus32767) {
    // A full-scale square wave rings past full scale in the interpolation filter.
    Block in;
    for (int n = 0; n < 4000; ++n)
        in.push_back((n / 50) % 2 ? int16_t{-32768} : int16_t{32767});
    const std::pair<int, int> kRates[] = {{22050, 44100}, {48000, 44100}, {44100, 22050}};
    for (auto [nIn, nOut] : kRates) {
        auto conv = Make(nIn, nOut);
        const Block out = RunAmple(*conv, in);
        // The lower limit is -32767 although the input reaches -32768, so the clamp has acted at
        // both ends.
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
        EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32767);
    }
}

TEST(RateConverter, GrowthKeepsTheCarriedSamples) {
    kyn::test::CRandom random(19);
    const Block in = Noise(random, 20003);
    auto whole = Make(44100, 8000);
    const Block expected = RunAmple(*whole, in);

    auto split = Make(44100, 8000);
    // Three samples are less than a group of 4, so they are carried and must survive the move to a
    // larger buffer.
    const Block first = RunAmple(*split, Block(in.begin(), in.begin() + 3));
    EXPECT_TRUE(first.empty());
    const long nBefore = kyn::g_nAllocationCount.load();
    const Block second = RunAmple(*split, Block(in.begin() + 3, in.end()));
    // The larger buffer must be obtained in a single allocation, with the carried samples moved
    // into it.
    EXPECT_EQ(kyn::g_nAllocationCount.load(), nBefore + 1);
    EXPECT_EQ(second, expected);
}

TEST(RateConverter, AllocationFailureLeavesAConsistentConverter) {
    auto conv = Make(44100, 8000);
    // Makes the next counted allocation fail. Configure must then fall back to pass-through while
    // still reporting the rates it was asked for.
    kyn::g_nFailAllocationCountdown = 1;
    EXPECT_FALSE(conv->Configure(44100, 11025));
    EXPECT_EQ(conv->GetStages(), 0);
    EXPECT_EQ(conv->GetRatio(), 1.0f);
    EXPECT_EQ(conv->GetInRate(), 44100);
    EXPECT_EQ(conv->GetOutRate(), 11025);
    Block v = {1, 2, 3, 4};
    EXPECT_EQ(conv->Process(v.data(), 4, 4), 4);
    EXPECT_EQ(v, (Block{1, 2, 3, 4}));

    // Growth: refused without a change, then the same block goes through as if nothing
    // had happened.
    kyn::test::CRandom random(23);
    const Block in = Noise(random, 20003);
    ASSERT_TRUE(conv->Configure(44100, 8000));
    auto reference = Make(44100, 8000);
    RunAmple(*conv, Block(in.begin(), in.begin() + 3));
    RunAmple(*reference, Block(in.begin(), in.begin() + 3));
    Block big(in.begin() + 3, in.end());
    big.resize(2 * big.size());
    // Set after the test's own blocks are built and directly before the call, so that the
    // converter's growth is the allocation to fail.
    kyn::g_nFailAllocationCountdown = 1;
    EXPECT_EQ(conv->Process(big.data(), 20000, static_cast<int>(big.size())),
              CRateConverter::kOutOfMemory);
    // Back at 0, so the failure was really used up by Process and cannot strike a later
    // allocation.
    EXPECT_EQ(kyn::g_nFailAllocationCountdown.load(), 0);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 20000, in.begin() + 3));
    // Equal outputs show that the refused call kept the three carried samples and did not take in
    // any of the block twice.
    EXPECT_EQ(RunAmple(*conv, Block(in.begin() + 3, in.end())),
              RunAmple(*reference, Block(in.begin() + 3, in.end())));

    // A new converter without its first buffer grows one on the first converting block.
    kyn::g_nFailAllocationCountdown = 1;
    auto bare = std::make_unique<CRateConverter>();
    ASSERT_TRUE(bare->Configure(44100, 8000));
    auto full = Make(44100, 8000);
    EXPECT_EQ(RunAmple(*bare, in), RunAmple(*full, in));
}

TEST(RateConverter, MatchesThePlainModelBitForBit) {
    // The last two have groups (2^10, 2^13) longer than the blocks the cascade runs in.
    const std::pair<int, int> kRates[] = {
        {44100, 22050},   {44100, 11025},   {44100, 12000},   {44100, 8000},  {48000, 44100},
        {22050, 44100},   {8000, 44100},    {96000, 8000},    {96000, 12000}, {11025, 16000},
        {1411200, 44100}, {12000000, 8000}, {100000000, 8000}};
    // 1 and 13 leave carried samples, 32 and 1024 are whole groups for small stage counts, and
    // 40007 exceeds both the ring and one turn of the model. Mixing them makes the paths alternate
    // on one state.
    const int kSizes[] = {1, 13, 441, 813, 32, 1024, 40007};
    // The kernel dispatch chose, and the scalar one, whose paths fuse nothing.
    for (const kyn::CKernel* pKernel : {&kyn::ActiveKernel(), &kyn::kScalarKernel})
        for (auto [nIn, nOut] : kRates) {
            kyn::test::CRandom random(static_cast<uint32_t>(nIn + nOut));
            auto conv = Make(nIn, nOut, *pKernel);
            CReferenceConverter reference(nIn, nOut);
            for (int nBlock = 0; nBlock < 40; ++nBlock) {
                const int n = kSizes[random.Next() % 7];
                const Block in = Noise(random, static_cast<size_t>(n));
                // Mostly room to spare, sometimes too little for everything that waits.
                const int nCapacity = random.Next() % 4 ? 6 * n + 16 : n / 2 + 3;
                ASSERT_EQ(Convert(*conv, in, nCapacity), reference.Process(in, nCapacity))
                    << pKernel->m_pName << ", " << nIn << " -> " << nOut << ", block " << nBlock
                    << " of " << n;
            }
        }
}

TEST(RateConverter, PairInStepMatchesEachChannelAloneAndRefusesOutOfStep) {
    // Every path, blocks of the plain-model test, and capacities that make it wait.
    const std::pair<int, int> kRates[] = {{44100, 22050}, {44100, 8000},   {48000, 44100},
                                          {22050, 44100}, {8000, 44100},   {44100, 44100},
                                          {96000, 8000},  {1411200, 44100}};
    const int kSizes[] = {1, 13, 441, 813, 32, 1024, 40007};
    for (auto [nIn, nOut] : kRates) {
        kyn::test::CRandom random(static_cast<uint32_t>(nIn * 3 + nOut));
        auto left = Make(nIn, nOut), right = Make(nIn, nOut);
        // These two see the same blocks one channel at a time, so their state keeps pace with the
        // pair over all 40 blocks.
        auto aloneLeft = Make(nIn, nOut), aloneRight = Make(nIn, nOut);
        for (int nBlock = 0; nBlock < 40; ++nBlock) {
            const int n = kSizes[random.Next() % 7];
            const int nCapacity = random.Next() % 4 ? 6 * n + 16 : n / 2 + 3;
            Block l = Noise(random, static_cast<size_t>(std::max(n, nCapacity)));
            Block r = Noise(random, l.size());
            // The expected outputs must be computed from copies before ProcessPair runs, because
            // it overwrites both buffers.
            const Block expectedLeft =
                Convert(*aloneLeft, Block(l.begin(), l.begin() + n), nCapacity);
            const Block expectedRight =
                Convert(*aloneRight, Block(r.begin(), r.begin() + n), nCapacity);
            const int nOutCount =
                CRateConverter::ProcessPair(*left, *right, l.data(), r.data(), n, nCapacity);
            ASSERT_EQ(nOutCount, static_cast<int>(expectedLeft.size())) << nIn << " -> " << nOut;
            l.resize(static_cast<size_t>(nOutCount));
            r.resize(static_cast<size_t>(nOutCount));
            ASSERT_EQ(l, expectedLeft) << nIn << " -> " << nOut << ", block " << nBlock;
            ASSERT_EQ(r, expectedRight) << nIn << " -> " << nOut << ", block " << nBlock;
        }
    }

    // One block more on one side: the pair is out of step and nothing changes.
    auto a = Make(44100, 8000), b = Make(44100, 8000);
    Block v(2000, 100), w(2000, 100);
    // Only one side receives a block, which moves its ring and positions ahead of the other's.
    RunAmple(*a, Block(1000, 7));
    EXPECT_EQ(CRateConverter::ProcessPair(*a, *b, v.data(), w.data(), 1000, 2000),
              CRateConverter::kOutOfStep);
    EXPECT_EQ(v, Block(2000, 100));
    EXPECT_EQ(w, Block(2000, 100));
}

TEST(RateConverter, BlockBoundariesDoNotMatterWhereTheyShouldNot) {
    // Up-sampling by two always; power-of-two decimation for multiples of 2^S.
    const struct {
        int nIn, nOut, nMultiple;
    } kCases[] = {{22050, 44100, 1}, {44100, 22050, 2}, {44100, 11025, 4}, {96000, 12000, 8}};
    for (const auto& c : kCases) {
        kyn::test::CRandom random(29);
        const Block in = Noise(random, 50000);
        auto whole = Make(c.nIn, c.nOut);
        const Block expected = RunAmple(*whole, in);

        auto split = Make(c.nIn, c.nOut);
        std::vector<Block> outs;
        for (size_t i = 0; i < in.size();) {
            // 50000 is divisible by 1, 2, 4 and 8, so the shortened last block is still a
            // multiple. Any other size would send the decimating cases down the general path,
            // which yields different samples.
            const size_t n = std::min<size_t>(in.size() - i, (random.Next() % 1000 + 1) *
                                                                 static_cast<size_t>(c.nMultiple));
            outs.push_back(RunAmple(*split, Block(in.begin() + static_cast<ptrdiff_t>(i),
                                                  in.begin() + static_cast<ptrdiff_t>(i + n))));
            i += n;
        }
        EXPECT_EQ(Concat(outs), expected) << c.nIn << " -> " << c.nOut;
    }
}

TEST(RateConverter, NeverReturnsMoreThanMaxOutputLengthNorWritesPastTheRoom) {
    const int kInRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000};
    const int kOutRates[] = {44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int nIn : kInRates) {
        for (int nOut : kOutRates) {
            kyn::test::CRandom random(static_cast<uint32_t>(nIn * 31 + nOut));
            auto conv = Make(nIn, nOut);
            for (int nBlock = 0; nBlock < 60; ++nBlock) {
                const int n = static_cast<int>(random.Next() % 3000);
                const int e = conv->EstimateOutputLength(n);
                // Covers capacities below, at and above what is needed. For n = 0 the entry 2 * n
                // - 1 is -1, so a negative capacity must be handled too.
                const int kCapacities[] = {
                    n,         e,         e + static_cast<int>(random.Next() % 8),
                    2 * n,     2 * n - 1, static_cast<int>(random.Next() % 64),
                    2 * n + 40};
                const int nCapacity = kCapacities[random.Next() % 7];
                const int nMax = conv->MaxOutputLength(n, nCapacity);
                // A block may be returned unconverted, so the buffer holds at least n samples even
                // if the capacity is smaller. The 32 samples after it are guards and must stay
                // unchanged.
                const size_t nRoom = static_cast<size_t>(std::max(n, nCapacity));
                Block v = Noise(random, nRoom + 32);
                const Block before = v;
                const int nResult = conv->Process(v.data(), n, nCapacity);
                ASSERT_GE(nResult, 0);
                ASSERT_LE(nResult, nMax)
                    << nIn << " -> " << nOut << ", " << n << " in " << nCapacity;
                ASSERT_TRUE(std::equal(v.begin() + static_cast<ptrdiff_t>(nRoom), v.end(),
                                       before.begin() + static_cast<ptrdiff_t>(nRoom)));
            }
        }
    }
}

TEST(RateConverter, UnitRatioBacklogStaysWithinFourExtraSamples) {
    // With room for every block, the interpolator's backlog at a ratio of 1 never
    // exceeds 3 and carried samples add at most one intermediate sample.
    const std::pair<int, int> kRates[] = {
        {44100, 22050}, {44100, 11025}, {48000, 12000}, {96000, 12000}};
    for (auto [nIn, nOut] : kRates) {
        kyn::test::CRandom random(31);
        auto conv = Make(nIn, nOut);
        for (int nBlock = 0; nBlock < 400; ++nBlock) {
            // Odd counts are never a multiple of the group, so each block takes the general path
            // and leaves a carry that changes from call to call.
            const int n = static_cast<int>(random.Next() % 400) * 2 + 1;
            const int nMax = conv->MaxOutputLength(n, n);
            const Block out = Convert(*conv, Noise(random, static_cast<size_t>(n)), n);
            // Up to 3 samples from the backlog and 1 completed by the carry: 799 samples through
            // one stage give at most 399 + 4 = 403.
            ASSERT_LE(static_cast<int>(out.size()), (n >> conv->GetStages()) + 4);
            ASSERT_LE(static_cast<int>(out.size()), nMax);
        }
    }
}

class Interpolator : public ::testing::Test {
  protected:
    // Must be declared before the probe, which binds to the converter when the fixture is built.
    std::unique_ptr<CRateConverter> m_pConv = std::make_unique<CRateConverter>();
    CRateConverterProbe m_Probe{*m_pConv};
};

TEST_F(Interpolator, HitsSamplesAtWholePositionsAndReproducesConstantsAndLines) {
    kyn::test::CRandom random(37);
    float* pRing = m_Probe.Ring();
    for (int s = 0; s < 32768; ++s)
        pRing[s] = static_cast<float>(random.NextSample()) / 7.0f;
    // 0, 1, 32765 and 32767 have taps on both sides of the ring's end, and the result must still
    // be the stored sample.
    for (double dPos : {0.0, 1.0, 2.0, 1000.0, 32765.0, 32767.0})
        EXPECT_EQ(m_Probe.At(dPos), pRing[static_cast<int>(dPos)]);

    // Slots 98 to 103 are exactly the six taps for positions between 100 and 101; the noise around
    // them must not matter.
    for (int s = 98; s <= 103; ++s)
        pRing[s] = 0.37f;
    for (double t : {0.1, 0.5, 0.9})
        EXPECT_EQ(m_Probe.At(100 + t), 0.37f);

    for (int s = 98; s <= 103; ++s)
        pRing[s] = static_cast<float>(s);
    for (double t : {0.25, 0.5, 0.75})
        EXPECT_EQ(m_Probe.At(100 + t), static_cast<float>(100 + t));
}

TEST_F(Interpolator, LonePulseGives75Over128HalfwayAndReadsWrapAround) {
    float* pRing = m_Probe.Ring();
    pRing[10] = 1.0f;
    // The pulse sits on the third tap, with weights 0, -30, -70, 126 and -50. At 0.5 they add up
    // to -19.875, times 0.5 / 24 is -0.4140625, and 1 plus that is 75 / 128. From 9.5 the pulse is
    // the fourth tap and the sum 28.125 gives the same value.
    EXPECT_EQ(m_Probe.At(10.5), 75.0f / 128.0f);
    EXPECT_EQ(m_Probe.At(9.5), 75.0f / 128.0f);

    // Position 1.25 reads slots 32767 and 0 to 4, all on a line; the slots just
    // outside hold values that would spoil the line.
    pRing[10] = 0.0f;
    pRing[32766] = 1000.0f;
    pRing[5] = -1000.0f;
    // Listed in tap order, so the slots get -1, 0, 1, 2, 3 and 4: each slot holds its own number,
    // and slot 32767 counts as -1.
    const int kSlots[] = {32767, 0, 1, 2, 3, 4};
    for (int k = 0; k < 6; ++k)
        pRing[kSlots[k]] = static_cast<float>(k - 1);
    EXPECT_EQ(m_Probe.At(1.25), 1.25f);
}

// Work-sample rings: the per-slot sums must give what the exact evaluation gives, at the
// extremes of the sums' range, across the ring's wrap, at fractions next to 0 and 1, and
// where the reads fall outside one window (scattered, backward, too far apart).
TEST(InterpolatorWork, MatchesTheExactEvaluationOnHostileTaps) {
    // Slot patterns of period 6 drive one weight row's sum to its extreme at the slots
    // where the pattern lines up with the taps.
    const auto signsOf = [](size_t nRow, bool bNegate) {
        static const int kWeights[5][6] = {{2, -16, 0, 16, -2, 0},
                                           {-1, 16, -30, 16, -1, 0},
                                           {-9, 39, -70, 66, -33, 7},
                                           {13, -64, 126, -124, 61, -12},
                                           {-5, 25, -50, 50, -25, 5}};
        std::vector<float> ring(32768);
        for (size_t s = 0; s < ring.size(); ++s) {
            // Tap k of position a reads slot a + k - 2, so slot and weight line up where a % 6 is
            // 4. Every product then has the same sign: for row 3 the positive and the negative
            // weights total 200 each, and the sum reaches 200 * 65535 = 13107000.
            const bool bUp = (kWeights[nRow][(s + 4) % 6] > 0) != bNegate;
            ring[s] = bUp ? 32767.0f : -32768.0f;
        }
        return ring;
    };
    const auto pattern = [](auto value) {
        std::vector<float> ring(32768);
        for (size_t s = 0; s < ring.size(); ++s)
            ring[s] = static_cast<float>(value(s));
        return ring;
    };
    kyn::test::CRandom random(41);
    std::vector<std::vector<float>> rings = {
        pattern([](size_t) { return 32767; }), pattern([](size_t) { return -32768; }),
        pattern([](size_t s) { return s % 2 ? 32767 : -32768; }),
        pattern([](size_t s) { return s % 7 ? 0 : -32768; }),
        pattern([&](size_t) { return random.NextSample(); })};
    // Rows 2 to 4 have no zero weights and the largest totals: their positive weights add up to
    // 112, 200 and 80, against 18 and 32 for rows 0 and 1.
    for (size_t nRow = 2; nRow < 5; ++nRow)
        for (bool bNegate : {false, true})
            rings.push_back(signsOf(nRow, bNegate));

    std::vector<std::vector<double>> plans;
    // Steps of 2 and more spread a group, or a batch of groups, beyond what one window
    // holds.
    for (double dStep : {0.0001, 8000.0 / 44100.0, 48000.0 / 44100.0, 1.9999999, 2.5, 3.5})
        for (double dStart : {0.0, 32700.25, 1000.0 - 1e-9}) {
            // Starting at 32700.25, a step of about 1.088 passes the end of the ring at the 63rd
            // step. The start just below 1000 puts the first fraction next to 1. The odd count
            // leaves a remainder for code that works in even groups.
            std::vector<double> pos(301);
            for (size_t k = 0; k < pos.size(); ++k)
                pos[k] = std::fmod(dStart + static_cast<double>(k) * dStep, 32768.0);
            plans.push_back(pos);
        }
    std::vector<double> scattered(77), backward(77);
    for (size_t k = 0; k < scattered.size(); ++k) {
        scattered[k] = static_cast<double>(random.Next() % 32768) + 0.5;
        backward[k] = 20000.0 - 0.7 * static_cast<double>(k);
    }
    plans.insert(plans.end(), {scattered, backward});

    const kyn::CKernel& kernel = kyn::ActiveKernel();
    for (size_t r = 0; r < rings.size(); ++r)
        for (size_t p = 0; p < plans.size(); ++p) {
            const std::vector<double>& pos = plans[p];
            std::vector<float> exact(pos.size());
            Block work(pos.size());
            kernel.m_pInterpolate(rings[r].data(), pos.data(), pos.size(), exact.data());
            // The ring must hold whole 16-bit values for this call, as all the rings above do. The
            // output is already 16 bits wide, so the exact result is clamped before the
            // comparison.
            kernel.m_pInterpolateWork(rings[r].data(), pos.data(), pos.size(), work.data());
            for (size_t k = 0; k < pos.size(); ++k)
                ASSERT_EQ(work[k], Clamp16(exact[k]))
                    << "ring " << r << ", plan " << p << ", position " << pos[k];
        }
}

TEST_F(Interpolator, ReadPositionWrapsAndDistanceRuleDecidesTheNextOutput) {
    for (double dRead : {32767.5, 32767.0}) {
        m_Probe.Place(0, dRead, 1.0f);
        m_Probe.Next();
        // 32767.5 goes to 32768.5 and wraps to 0.5. 32767 lands exactly on 32768, which must
        // become 0 and not stay one past the last slot.
        EXPECT_EQ(m_Probe.ReadPos(), dRead - 32767.0);
    }

    // The distance the next output is judged by (drawn beyond 3 either way), across the
    // ring's wrap: the stream's own draws are checked by the converter tests above.
    const struct {
        uint32_t nWrite;
        double dRead;
        float fDistance;
    } kCases[] = {{2, 32766.5, 3.5f},
                  {5, 32766.5, -32761.5f},
                  {10, 11.5, -1.5f},
                  {4, 1.0, 3.0f},
                  {5, 1.0, 4.0f}};
    // 2 - 32766.5 is -32764.5, below -32762, so 32768 is added and 3.5 remains. 5 - 32766.5 is
    // -32761.5 and stays, its magnitude still beyond 3. A distance of exactly 3.0 allows no
    // output, because the last tap is not written yet; 4.0 does.
    for (const auto& c : kCases) {
        m_Probe.Place(c.nWrite, c.dRead);
        EXPECT_EQ(m_Probe.Distance(), c.fDistance) << c.nWrite << " vs " << c.dRead;
    }
}

TEST(InterpolatorWork, OldSlotsKeepTheExactEvaluationUntilWorkSamplesHaveRefilledTheRing) {
    // The first outputs after a reconfiguration read slots 32766 and 32767, which hold
    // what came before: outputs of a plan with stages, possibly with work samples over
    // part of the ring since. Only a ring of work samples throughout may take the
    // per-slot sums (the plain-model test shows what the sums would do to stage outputs).
    struct CPlan {
        int nIn, nOut, nSamples;
    };
    // One stage halves 66001 samples to 33000 intermediate ones, just more than the 32768 slots.
    const CPlan kStages = {44100, 16000, 66001}; // its outputs fill the ring
    // Has no stages, so it stores 20000 samples as they are and covers only part of the ring.
    const CPlan kWork = {8000, 44100, 20000};
    const struct {
        std::vector<CPlan> history;
        // 13001 is too few to refill the ring and 32768 is just enough. In the third case 20000 +
        // 13001 exceeds 32768, but both plans start again at slot 0, so the slots from 20000 up
        // still hold stage outputs.
        int nAfter; // samples converted at 8000 -> 44100 after them
        bool bWork;
    } kCases[] = {{{kStages}, 13001, false},
                  {{kStages}, 32768, true},
                  {{kStages, kWork}, 13001, false},
                  {{kWork}, 13001, true}};
    for (const auto& c : kCases) {
        const std::string name = std::to_string(c.history.size()) + " plans, then " +
                                 std::to_string(c.nAfter) + " samples";
        kyn::test::CRandom random(static_cast<uint32_t>(c.nAfter) +
                                  static_cast<uint32_t>(c.history.size()));
        // One converter goes through the whole history, since the test is about what its ring
        // keeps across Configure.
        auto conv = std::make_unique<CRateConverter>();
        CRateConverterProbe probe(*conv);
        for (const CPlan& plan : c.history) {
            ASSERT_TRUE(conv->Configure(plan.nIn, plan.nOut));
            RunAmple(*conv, Noise(random, static_cast<size_t>(plan.nSamples)));
        }
        ASSERT_TRUE(conv->Configure(8000, 44100));
        RunAmple(*conv, Noise(random, static_cast<size_t>(c.nAfter)));
        EXPECT_EQ(probe.ReadsWork(), c.bWork) << name;
    }
}

} // namespace
