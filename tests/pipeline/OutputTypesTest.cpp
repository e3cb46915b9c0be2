/*
 * Pins the list of output types: what stands at a position, the way back from rate, channels and
 * depth to a position, and the counts and rate text that go with it. KeyRows fixes chosen
 * positions in full. The walk over all positions then ties the builder, the lookup and the output
 * format check to one another, and the remaining tests cover what lies outside the list.
 */
#include "pipeline/OutputTypes.h"
#include "pipeline/FormatChecks.h"
#include "tests/support/Formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

namespace kyn {
namespace {

using test::Field;

// Copies the full 40 bytes whatever m_cbFormat says, so m_Format must have room for them. In an
// 18-byte format the fields behind cbSize mean nothing, and KeyRows compares them only for 40
// bytes.
WAVEFORMATEXTENSIBLE ReadFormat(const COutputType& type) {
    WAVEFORMATEXTENSIBLE wfx;
    std::memcpy(&wfx, type.m_Format, sizeof wfx);
    return wfx;
}

// The rows fit position = 64 x (channels - 1) + 32 for a wildcard + 8 x depth index + rate index,
// with depths in the order 16, 24, 32, 8 and rates as in SampleRateList. Position 82 is 64 + 8 x 2
// + 2: stereo, 32 bits, 24000 Hz.
TEST(OutputTypes, KeyRows) {
    const struct {
        int nPosition;
        int32_t nChannels, nBits, nRate;
        uint16_t nTag;
        EOutputSubtype eSubtype;
        uint16_t nBlockAlign;
        uint32_t nAvgBytes, cbFormat, nMask;
    } kRows[] = {
        {0, 1, 16, 44100, 1, EOutputSubtype::Pcm, 2, 88200, 18, 0},
        {1, 1, 16, 32000, 1, EOutputSubtype::Pcm, 2, 64000, 18, 0},
        {9, 1, 24, 32000, 0xFFFE, EOutputSubtype::Pcm, 3, 96000, 40, 4},
        {23, 1, 32, 8000, 3, EOutputSubtype::IeeeFloat, 4, 32000, 18, 0},
        {31, 1, 8, 8000, 1, EOutputSubtype::Pcm, 1, 8000, 18, 0},
        {32, 1, 16, 44100, 1, EOutputSubtype::Wildcard, 2, 88200, 18, 0},
        {40, 1, 24, 44100, 0xFFFE, EOutputSubtype::Wildcard, 3, 132300, 40, 4},
        {64, 2, 16, 44100, 1, EOutputSubtype::Pcm, 4, 176400, 18, 0},
        {82, 2, 32, 24000, 3, EOutputSubtype::IeeeFloat, 8, 192000, 18, 0},
        {96, 2, 16, 44100, 1, EOutputSubtype::Wildcard, 4, 176400, 18, 0},
        {104, 2, 24, 44100, 0xFFFE, EOutputSubtype::Wildcard, 6, 264600, 40, 3},
        {127, 2, 8, 8000, 1, EOutputSubtype::Wildcard, 2, 16000, 18, 0},
    };
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.nPosition);
        COutputType type;
        ASSERT_TRUE(BuildOutputType(r.nPosition, &type));
        const WAVEFORMATEXTENSIBLE wfx = ReadFormat(type);
        EXPECT_EQ(type.m_nChannels, r.nChannels);
        EXPECT_EQ(type.m_nBits, r.nBits);
        EXPECT_EQ(type.m_nRate, r.nRate);
        EXPECT_EQ(type.m_eSubtype, r.eSubtype);
        EXPECT_EQ(type.m_cbFormat, r.cbFormat);
        EXPECT_EQ(Field(wfx.Format.wFormatTag), r.nTag);
        EXPECT_EQ(Field(wfx.Format.nChannels), r.nChannels);
        EXPECT_EQ(Field(wfx.Format.nSamplesPerSec), static_cast<uint32_t>(r.nRate));
        EXPECT_EQ(Field(wfx.Format.wBitsPerSample), r.nBits);
        EXPECT_EQ(Field(wfx.Format.nBlockAlign), r.nBlockAlign);
        EXPECT_EQ(Field(wfx.Format.nAvgBytesPerSec), r.nAvgBytes);
        if (r.cbFormat == 40) {
            EXPECT_EQ(Field(wfx.Format.cbSize), 22);
            EXPECT_EQ(Field(wfx.Samples.wValidBitsPerSample), 24);
            EXPECT_EQ(Field(wfx.dwChannelMask), r.nMask);
            // PCM also where the type itself is a wildcard, as at positions 40 and 104: the
            // wildcard does not reach the format block.
            EXPECT_TRUE(SameGuid(wfx.SubFormat, kSubtypePcm));
        } else {
            EXPECT_EQ(Field(wfx.Format.cbSize), 0);
        }
    }
}

TEST(OutputTypes, AllPositionsInOrderPassTheOutputCheck) {
    // Every combination once, mono before stereo, each wildcard type after its typed twin,
    // which the lookup finds again; the exact order is pinned by KeyRows.
    std::set<std::tuple<int32_t, int32_t, int32_t, bool>> seen;
    int32_t nLastChannels = 1;
    for (int p = 0; p < kOutputTypeCount; ++p) {
        SCOPED_TRACE(p);
        COutputType type;
        ASSERT_TRUE(BuildOutputType(p, &type));
        const bool bWildcard = type.m_eSubtype == EOutputSubtype::Wildcard;
        EXPECT_TRUE(seen.insert({type.m_nChannels, type.m_nBits, type.m_nRate, bWildcard}).second);
        EXPECT_GE(type.m_nChannels, nLastChannels);
        nLastChannels = type.m_nChannels;
        EXPECT_EQ(CheckOutputFormat(type.m_Format, type.m_cbFormat), EFormatVerdict::Accepted);

        // The lookup takes no subtype and must answer with the typed position: from 32, the
        // wildcard of mono 16-bit 44100, it leads back to 0.
        const int nTyped = FindOutputPosition(type.m_nRate, type.m_nChannels, type.m_nBits);
        COutputType typed;
        // Also stops the test when the lookup finds nothing, since BuildOutputType refuses its -1.
        ASSERT_TRUE(BuildOutputType(nTyped, &typed));
        EXPECT_NE(typed.m_eSubtype, EOutputSubtype::Wildcard);
        EXPECT_EQ(typed.m_cbFormat, type.m_cbFormat);
        EXPECT_EQ(std::memcmp(typed.m_Format, type.m_Format, type.m_cbFormat), 0);
        if (bWildcard) {
            EXPECT_LT(nTyped, p);
        } else {
            EXPECT_EQ(nTyped, p);
        }
    }
    EXPECT_EQ(seen.size(), 128u);
}

TEST(OutputTypes, PositionsAndLookupsOutsideTheTable) {
    COutputType type;
    for (int p : {-1, -64, 128, 1000})
        EXPECT_FALSE(BuildOutputType(p, &type)) << p;
    EXPECT_EQ(FindOutputPosition(48000, 2, 16), -1);
    EXPECT_EQ(FindOutputPosition(44100, 3, 16), -1);
    EXPECT_EQ(FindOutputPosition(44100, 0, 16), -1);
    EXPECT_EQ(FindOutputPosition(44100, 2, 20), -1);
}

TEST(OutputTypes, CountsAndTheRateListFollowTheTable) {
    EXPECT_EQ(kRateCount, 8);
    EXPECT_EQ(kDepthCount, 4);
    // 2 channel counts x typed or wildcard x 4 depths x 8 rates. A new rate or depth also moves
    // the positions in KeyRows.
    EXPECT_EQ(kOutputTypeCount, 128);
    EXPECT_EQ(SampleRateList(), "44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000");
}

} // namespace
} // namespace kyn
