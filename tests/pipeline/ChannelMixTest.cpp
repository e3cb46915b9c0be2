/*
 * Checks how an input's channels are weighted into one or two output channels, from the configured
 * weights to a mixed frame. The helpers turn a short format description into stream parameters,
 * configure a mix from their input side and hand it back by value, so the cases share no state but
 * the constant r. The expected weights are worked out by hand from the layout, then compared with
 * what the mix reports. The later tests cover the position names, the layouts that need no real
 * mixing, and the evaluation of single frames.
 */
#include "pipeline/ChannelMix.h"
#include "tests/support/Formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kyn::test {
namespace {

const double r = std::sqrt(0.5); // every position but the front pair, before scaling

// Only the input side is filled in; the output channel count goes to Configure separately.
CStreamParams InputOf(const CFormatDesc& in) {
    CStreamParams params;
    params.SetInputFormat(AsFormat(MakeBlock(in)));
    return params;
}

CChannelMix MixOf(const CFormatDesc& in, uint32_t nOutChannels) {
    CChannelMix mix;
    mix.Configure(InputOf(in).m_wfxIn, nOutChannels);
    return mix;
}

// The block size follows from 16-bit samples, so 6 channels give 12 bytes a frame. The mask is
// passed on unchecked, which lets a case name more or fewer positions than there are channels.
CFormatDesc Extensible(uint16_t nChannels, uint32_t nMask) {
    return {
        WAVE_FORMAT_EXTENSIBLE, nChannels, 48000, 16, static_cast<uint16_t>(2 * nChannels), nMask};
}

struct CWeightCase {
    const char* pName;
    CFormatDesc in;
    uint32_t nOutChannels;
    std::vector<double> left;  // the weights of output channel 0, by input channel
    std::vector<double> right; // of output channel 1 (empty for mono output)
};

TEST(ChannelMix, WeightsFollowTheLayoutAndAddUpToOne) {
    // Each pair is 1 and r divided by the sum of an output's raw weights, so the output adds up to
    // one. With r about 0.7071, a3 is 0.586 and c3 0.414; a5 is 0.414 and c5 0.293; a7 is 0.320
    // and c7 0.227.
    const double a3 = 1 / (1 + r), c3 = r / (1 + r);         // FL or FR with one other
    const double a5 = 1 / (1 + 2 * r), c5 = r / (1 + 2 * r); // with two others
    const double a7 = 1 / (1 + 3 * r), c7 = r / (1 + 3 * r); // with three others
    // LFE has weight 0 throughout. Where only r positions reach an output, r cancels: three of
    // them on the left give r / 3r = 1/3 each, two on the right give 0.5.
    const CWeightCase kCases[] = {
        {"plain 3: FL FR FC", Plain(3, 48000, 16), 2, {a3, 0, c3}, {0, a3, c3}},
        {"plain 4: FL FR BL BR", Plain(4, 48000, 16), 2, {a3, 0, c3, 0}, {0, a3, 0, c3}},
        {"plain 5: FL FR FC BL BR", Plain(5, 48000, 16), 2, {a5, 0, c5, c5, 0}, {0, a5, c5, 0, c5}},
        {"plain 6: FL FR FC LFE BL BR",
         Plain(6, 48000, 16),
         2,
         {a5, 0, c5, 0, c5, 0},
         {0, a5, c5, 0, 0, c5}},
        {"plain 6 to mono: the mean of L and R",
         Plain(6, 48000, 16),
         1,
         {a5 / 2, a5 / 2, c5, 0, c5 / 2, c5 / 2},
         {}},
        {"plain 7: FL FR FC LFE BC SL SR",
         Plain(7, 48000, 16),
         2,
         {a7, 0, c7, 0, c7, c7, 0},
         {0, a7, c7, 0, c7, 0, c7}},
        {"plain 8: FL FR FC LFE BL BR SL SR",
         Plain(8, 48000, 16),
         2,
         {a7, 0, c7, 0, c7, 0, c7, 0},
         {0, a7, c7, 0, 0, c7, 0, c7}},
        {"plain 10: the last two have no position",
         Plain(10, 48000, 16),
         2,
         {a7, 0, c7, 0, c7, 0, c7, 0, 0, 0},
         {0, a7, c7, 0, 0, c7, 0, c7, 0, 0}},
        {"5.1 with side speakers",
         Extensible(6, 0x60F),
         2,
         {a5, 0, c5, 0, c5, 0},
         {0, a5, c5, 0, 0, c5}},
        // FLC FRC TFL TFC
        {"the other positions by their side",
         Extensible(4, 0x40 | 0x80 | 0x1000 | 0x2000),
         2,
         {1.0 / 3, 0, 1.0 / 3, 1.0 / 3},
         {0, 0.5, 0, 0.5}},
        {"mask bits past the channel count are ignored", Extensible(2, 0x3F), 2, {1, 0}, {0, 1}},
        {"channels past the mask have no position",
         Extensible(4, 0x3),
         2,
         {1, 0, 0, 0},
         {0, 1, 0, 0}},
        {"a reserved bit names no position", Extensible(3, 0x40003), 2, {1, 0, 0}, {0, 1, 0}},
        {"mask 0 is the plain layout",
         Extensible(6, 0),
         2,
         {a5, 0, c5, 0, c5, 0},
         {0, a5, c5, 0, 0, c5}},
        {"one side only is heard on both", Extensible(1, SPEAKER_FRONT_LEFT), 2, {1}, {1}},
        {"centre and LFE, which first-two silences", Extensible(2, 0xC), 2, {1, 0}, {1, 0}},
        {"plain mono, the centre", Plain(1, 48000, 16), 1, {1}, {}},
        {"LFE alone contributes nothing", Extensible(1, 0x8), 2, {0}, {0}},
    };
    for (const CWeightCase& c : kCases) {
        SCOPED_TRACE(c.pName);
        const CChannelMix mix = MixOf(c.in, c.nOutChannels);
        EXPECT_EQ(mix.GetOutChannels(), c.nOutChannels);
        // For mono output the second entry points to an empty list, which the loop below does not
        // reach.
        const std::vector<double>* pExpected[2] = {&c.left, &c.right};
        for (uint32_t nOut = 0; nOut < c.nOutChannels; ++nOut) {
            const std::vector<double>& expected = *pExpected[nOut];
            ASSERT_EQ(expected.size(), c.in.nChannels);
            double dSum = 0, dExpectedSum = 0;
            // Runs to the mix's capacity rather than the channel count, so a weight left on a
            // channel the input lacks fails as well.
            for (uint32_t i = 0; i < CChannelMix::kMaxSources; ++i) {
                const double dWant = i < expected.size() ? expected[i] : 0.0;
                EXPECT_NEAR(mix.GetWeight(nOut, i), dWant, 1e-7) << "out " << nOut << " in " << i;
                dSum += mix.GetWeight(nOut, i);
                dExpectedSum += dWant;
            }
            // The sum is zero only where no channel reaches the output, as with LFE alone; there
            // is nothing to scale up then.
            EXPECT_NEAR(dSum, dExpectedSum > 0 ? 1.0 : 0.0, 1e-6);
        }
    }
}

TEST(ChannelMix, PositionsAndNames) {
    const CChannelMix mix = MixOf(Plain(10, 48000, 16), 2);
    std::string names;
    for (uint32_t i = 0; i < 10; ++i)
        names += std::string(SpeakerName(mix.GetPosition(i))) + " ";
    EXPECT_EQ(names, "FL FR FC LFE BL BR SL SR ? ? ");
    // LFE counts as a source although its weight is zero; the two channels without a position do
    // not.
    EXPECT_EQ(mix.GetSources(), 8u);
    EXPECT_STREQ(SpeakerName(17), "TBR");
}

// True where copying the first two channels, or one channel to both sides, gives the same result
// as the weights. Centre with LFE is false because the weights send channel 0 to both outputs,
// while first-two would put LFE on the right.
TEST(ChannelMix, FirstTwoWhereTheWeightsAreThePlainDecoders) {
    const struct {
        CFormatDesc in;
        uint32_t nOutChannels;
        bool bFirstTwo;
    } kCases[] = {
        {Plain(1, 48000, 16), 1, true},  {Plain(1, 48000, 16), 2, true},
        {Plain(2, 48000, 16), 1, true},  {Plain(2, 48000, 16), 2, true},
        {Extensible(2, 0x3F), 2, true},  {Extensible(1, SPEAKER_FRONT_RIGHT), 2, true},
        {Plain(3, 48000, 16), 2, false}, {Plain(6, 48000, 16), 1, false},
        {Extensible(2, 0xC), 2, false},  {Extensible(1, 0x8), 2, false},
        {Extensible(2, 0x5), 2, false}, // FL FC: the centre goes to both
    };
    for (const auto& c : kCases) {
        const CChannelMix mix = MixOf(c.in, c.nOutChannels);
        EXPECT_EQ(mix.IsFirstTwo(), c.bFirstTwo)
            << c.in.nChannels << " channels, mask " << c.in.nMask << " to " << c.nOutChannels;
    }
}

TEST(ChannelMix, MixFrameReadsNoMoreThanTheFrameHas) {
    const CChannelMix mix = MixOf(Plain(6, 48000, 16), 2);
    const float fFrame[6] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // FL, FC and BL are all 1, so the left output is a5 + 2 c5 = 1. FR is 0, which leaves the
    // right output 2 c5, about 0.586.
    EXPECT_NEAR(mix.MixFrame(0, fFrame, 6), 1.0, 1e-6);
    EXPECT_NEAR(mix.MixFrame(1, fFrame, 6), 2 * r / (1 + 2 * r), 1e-6); // FC and BR
    // With one sample given only FL is read, and its weight stays a5, about 0.414: the rest is not
    // scaled up to make good the missing channels.
    EXPECT_NEAR(mix.MixFrame(0, fFrame, 1), 1 / (1 + 2 * r), 1e-6);
    EXPECT_TRUE(mix.IsFor(InputOf(Plain(6, 48000, 16)).m_wfxIn, 2));
    // A mix fits one pair of input layout and output count; a change in either means it has to be
    // configured again.
    EXPECT_FALSE(mix.IsFor(InputOf(Plain(6, 48000, 16)).m_wfxIn, 1));
    EXPECT_FALSE(mix.IsFor(InputOf(Plain(5, 48000, 16)).m_wfxIn, 2));
}

} // namespace
} // namespace kyn::test
