// The clean converter's contract: its plan per conversion, output that does not depend on
// the split into blocks or on the other channel, exact zeros, equal rates untouched, the
// stream's length after the tail, and the refusals.
#include "dsp/CleanConverter.h"
#include "dsp/Kernel.h"
#include "memory/Allocation.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using kyn::ActiveKernel;
using kyn::AvailableKernels;
using kyn::CCleanConverter;
using kyn::CKernel;
using kyn::test::CRandom;

struct CPlanCase {
    int nIn;
    int nOut;
    int nDown;
    bool bLimit;
    int nUp;
    int64_t nNum; // the last stage's step, nNum / nDen samples
    int64_t nDen;
};

// Every path of the design.
constexpr CPlanCase kPlans[] = {
    {44100, 8000, 1, true, 1, 441, 80},         // decimate, band limit, interpolate, kernel
    {48000, 44100, 0, true, 2, 640, 147},       // band limit near one, two interpolators
    {8000, 44100, 0, false, 3, 640, 441},       // up: three interpolators, the kernel
    {44100, 11025, 0, true, 0, 4, 1},           // every fourth sample
    {192000, 12000, 2, true, 0, 4, 1},          // decimators and an integer step
    {24000, 16000, 0, true, 1, 3, 1},           // an interpolator to an integer step
    {8000, 16000, 0, false, 1, 1, 1},           // up by exactly two
    {44100, 44100, 0, false, 0, 1, 1},          // equal rates
    {192000, 8000, 3, true, 0, 3, 1},           // three decimators
    {11025, 8000, 0, true, 2, 441, 80},         // band limit, two interpolators
    {44100, 48001, 0, false, 3, 352800, 48001}, // a period too long for a table of phases
};

TEST(CleanConverter, PlansEveryPath) {
    for (const CPlanCase& c : kPlans) {
        CCleanConverter conv;
        ASSERT_TRUE(conv.Configure(c.nIn, c.nOut, 2));
        EXPECT_EQ(conv.GetDecimations(), c.nDown) << c.nIn << "->" << c.nOut;
        EXPECT_EQ(conv.HasBandLimit(), c.bLimit) << c.nIn << "->" << c.nOut;
        EXPECT_EQ(conv.GetInterpolations(), c.nUp) << c.nIn << "->" << c.nOut;
        EXPECT_EQ(conv.GetStepNum(), c.nNum) << c.nIn << "->" << c.nOut;
        EXPECT_EQ(conv.GetStepDen(), c.nDen) << c.nIn << "->" << c.nOut;
    }
}

std::vector<float> Noise(size_t nValues, uint32_t nSeed) {
    CRandom random(nSeed);
    std::vector<float> v(nValues);
    for (float& f : v)
        f = static_cast<float>(random.NextSample()) / 32768.0f;
    return v;
}

// The whole stream, tail included, fed in blocks of the given sizes in turn, with the
// loops of the kernel given.
std::vector<float> ConvertInBlocks(int nIn, int nOut, int nChannels, const std::vector<float>& in,
                                   const std::vector<int>& blocks,
                                   const CKernel& kernel = ActiveKernel()) {
    CCleanConverter conv(kernel);
    EXPECT_TRUE(conv.Configure(nIn, nOut, nChannels));
    const int nFrames = static_cast<int>(in.size()) / nChannels;
    std::vector<float> out;
    std::vector<float> buffer;
    size_t nBlock = 0;
    for (int nDone = 0; nDone < nFrames;) {
        const int n = std::min(blocks[nBlock++ % blocks.size()], nFrames - nDone);
        buffer.assign(static_cast<size_t>(conv.MaxOutputFrames(n) * nChannels), 0.0f);
        const int nMade =
            conv.Process(in.data() + nDone * nChannels, n, buffer.data(), conv.MaxOutputFrames(n));
        EXPECT_GE(nMade, 0);
        out.insert(out.end(), buffer.begin(), buffer.begin() + nMade * nChannels);
        nDone += n;
    }
    buffer.assign(static_cast<size_t>(conv.GetTailFrames() * nChannels), 0.0f);
    const int nTail = conv.Drain(buffer.data(), conv.GetTailFrames());
    EXPECT_GE(nTail, 0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + std::max(nTail, 0) * nChannels);
    return out;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Each step depends only on earlier samples, so blocks of any size give one pass's bits;
// the channels of a pair never meet, so each gives what it gives alone.
TEST(CleanConverter, BlocksAndChannelsDoNotChangeTheBits) {
    for (const CPlanCase& c : kPlans) {
        const std::vector<float> stereo = Noise(2 * 9001, 7);
        const std::vector<float> whole = ConvertInBlocks(c.nIn, c.nOut, 2, stereo, {9001});
        EXPECT_TRUE(SameBits(whole, ConvertInBlocks(c.nIn, c.nOut, 2, stereo, {1, 13, 441, 813})))
            << c.nIn << "->" << c.nOut;
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<float> mono(9001);
            std::vector<float> wholeChannel(whole.size() / 2);
            for (size_t i = 0; i < mono.size(); ++i)
                mono[i] = stereo[2 * i + static_cast<size_t>(ch)];
            for (size_t i = 0; i < wholeChannel.size(); ++i)
                wholeChannel[i] = whole[2 * i + static_cast<size_t>(ch)];
            EXPECT_TRUE(SameBits(wholeChannel, ConvertInBlocks(c.nIn, c.nOut, 1, mono, {500})))
                << c.nIn << "->" << c.nOut << " channel " << ch;
        }
    }
}

// Every kernel's loops (AVX2 and wider run their own) give the portable loops' bits:
// over noise at full scale, blocks of odd sizes, and the decay to zero of a long silence
// after it, in mono and stereo.
TEST(CleanConverter, EveryKernelGivesThePortableBits) {
    for (const CKernel* const* p = AvailableKernels(); *p != nullptr; ++p) {
        const CKernel& kernel = **p;
        const bool bWide =
            std::strcmp(kernel.m_pName, "avx2") == 0 || std::strcmp(kernel.m_pName, "avx512") == 0;
        EXPECT_EQ(CCleanConverter(kernel).HasWideLoops(), bWide) << kernel.m_pName;
        for (const CPlanCase& c : kPlans) {
            for (int nChannels : {1, 2}) {
                const size_t nSignal = 3001 * static_cast<size_t>(nChannels);
                std::vector<float> in = Noise(nSignal, 17);
                in.resize(nSignal + 3 * static_cast<size_t>(c.nIn * nChannels), 0.0f);
                const std::vector<int> blocks = {1, 3, 255, 257, 4097};
                const std::vector<float> portable =
                    ConvertInBlocks(c.nIn, c.nOut, nChannels, in, blocks, kyn::kScalarKernel);
                EXPECT_TRUE(SameBits(portable,
                                     ConvertInBlocks(c.nIn, c.nOut, nChannels, in, blocks, kernel)))
                    << kernel.m_pName << " " << c.nIn << "->" << c.nOut << " channels "
                    << nChannels;
                ASSERT_FALSE(portable.empty());
                EXPECT_EQ(portable.back(), 0.0f) << c.nIn << "->" << c.nOut;
            }
        }
    }
}

// A whole stream gives round(N x out / in) frames, whatever N, and the tail is short.
TEST(CleanConverter, StreamLengthFollowsTheExactRatio) {
    for (const CPlanCase& c : kPlans) {
        for (int nFrames : {1, 2, 3, 7, 100, 4410, 44101}) {
            const std::vector<float> in = Noise(static_cast<size_t>(nFrames), 3);
            const size_t nExpected =
                static_cast<size_t>((2 * int64_t{nFrames} * c.nOut + c.nIn) / (2 * int64_t{c.nIn}));
            EXPECT_EQ(ConvertInBlocks(c.nIn, c.nOut, 1, in, {64}).size(), nExpected)
                << c.nIn << "->" << c.nOut << " N " << nFrames;
        }
        CCleanConverter conv;
        ASSERT_TRUE(conv.Configure(c.nIn, c.nOut, 1));
        const std::vector<float> in = Noise(20000, 5);
        std::vector<float> out(static_cast<size_t>(conv.MaxOutputFrames(20000)));
        ASSERT_GE(conv.Process(in.data(), 20000, out.data(), conv.MaxOutputFrames(20000)), 0);
        // The kernel's look-ahead: 3 samples at its rate, and at most half an output.
        EXPECT_LE(conv.GetTailFrames(), 2) << c.nIn << "->" << c.nOut;
    }
}

// Silence in gives exact zeros out, tail included; equal rates give the input's bits.
TEST(CleanConverter, ZerosStayZeroAndEqualRatesAreUntouched) {
    for (const CPlanCase& c : kPlans) {
        const std::vector<float> out =
            ConvertInBlocks(c.nIn, c.nOut, 2, std::vector<float>(2 * 5000, 0.0f), {777});
        const std::vector<float> zeros(out.size(), 0.0f);
        EXPECT_TRUE(SameBits(out, zeros)) << c.nIn << "->" << c.nOut;
    }
    std::vector<float> in = Noise(2 * 3000, 9);
    in[10] = 1e-40f; // a subnormal passes as it is
    EXPECT_TRUE(SameBits(ConvertInBlocks(48000, 48000, 2, in, {1000}), in));
}

// A burst, then a long silence: the states flush to exact zero rather than decaying
// through subnormals, and the output ends in exact zeros.
TEST(CleanConverter, SilenceAfterSignalReachesExactZero) {
    for (const CPlanCase& c : kPlans) {
        std::vector<float> in = Noise(2 * 1000, 11);
        in.resize(2 * (1000 + 4 * size_t(c.nIn)), 0.0f);
        const std::vector<float> out = ConvertInBlocks(c.nIn, c.nOut, 2, in, {4096});
        ASSERT_GT(out.size(), 200u);
        for (size_t i = out.size() - 200; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0.0f) << c.nIn << "->" << c.nOut << " at " << i;
    }
}

TEST(CleanConverter, RefusesWhatItCannotDo) {
    CCleanConverter conv;
    float f[4] = {};
    EXPECT_EQ(conv.Process(f, 1, f, 2), CCleanConverter::kNotConfigured);
    EXPECT_EQ(conv.Drain(f, 2), CCleanConverter::kNotConfigured);
    EXPECT_FALSE(conv.Configure(0, 8000, 1));
    EXPECT_FALSE(conv.Configure(44100, -1, 1));
    EXPECT_FALSE(conv.Configure(44100, 8000, 0));
    EXPECT_FALSE(conv.Configure(44100, 8000, 3));
    EXPECT_FALSE(conv.IsConfigured());

    // Too little room: refused, and the stream goes on as if the call had not been made.
    ASSERT_TRUE(conv.Configure(8000, 44100, 1));
    const std::vector<float> in = Noise(100, 13);
    std::vector<float> out(1000);
    EXPECT_EQ(conv.Process(in.data(), 100, out.data(), conv.MaxOutputFrames(100) - 1),
              CCleanConverter::kOutputTooSmall);
    const int n = conv.Process(in.data(), 100, out.data(), 1000);
    out.resize(static_cast<size_t>(n));
    std::vector<float> expected = ConvertInBlocks(8000, 44100, 1, in, {100});
    expected.resize(out.size());
    EXPECT_TRUE(SameBits(out, expected));
    ASSERT_GT(conv.GetTailFrames(), 0);
    EXPECT_EQ(conv.Drain(out.data(), conv.GetTailFrames() - 1), CCleanConverter::kOutputTooSmall);
    // A failed allocation leaves it refusing.
    kyn::g_nFailAllocationCountdown = 1;
    EXPECT_FALSE(conv.Configure(44100, 8000, 2));
    kyn::g_nFailAllocationCountdown = 0;
    EXPECT_EQ(conv.Process(in.data(), 10, out.data(), 1000), CCleanConverter::kNotConfigured);
}

// Streaming allocates nothing after Configure.
TEST(CleanConverter, StreamingAllocatesNothing) {
    CCleanConverter conv;
    ASSERT_TRUE(conv.Configure(44100, 8000, 2));
    const std::vector<float> in = Noise(2 * 4410, 17);
    std::vector<float> out(2 * 1000);
    const long nBefore = kyn::g_nAllocationCount.load();
    for (int i = 0; i < 20; ++i)
        ASSERT_GE(conv.Process(in.data(), 4410, out.data(), 1000), 0);
    ASSERT_GE(conv.Drain(out.data(), 1000), 0);
    EXPECT_EQ(kyn::g_nAllocationCount.load(), nBefore);
}

} // namespace
