#include "compat/WaveFormat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The bytes of an extensible 24-bit stereo format block as a file or DirectShow hands
// them over, read through the record: every field lands where the platform puts it.
TEST(WaveFormat, ExtensibleBlockReadsFieldByField) {
    const uint8_t kBlock[40] = {0xFE, 0xFF, 2,    0, 0x44, 0xAC, 0,  0,    0x98, 0x09,
                                0x04, 0,    6,    0, 24,   0,    22, 0,    24,   0,
                                3,    0,    0,    0, 1,    0,    0,  0,    0,    0,
                                0x10, 0,    0x80, 0, 0,    0xAA, 0,  0x38, 0x9B, 0x71};
    WAVEFORMATEXTENSIBLE wfx;
    std::memcpy(&wfx, kBlock, sizeof wfx);
    EXPECT_EQ(wfx.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(wfx.Format.nChannels, 2);
    EXPECT_EQ(wfx.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(wfx.Format.nAvgBytesPerSec, 264600u);
    EXPECT_EQ(wfx.Format.nBlockAlign, 6);
    EXPECT_EQ(wfx.Format.wBitsPerSample, 24);
    EXPECT_EQ(wfx.Format.cbSize, 22);
    EXPECT_EQ(wfx.Samples.wValidBitsPerSample, 24);
    EXPECT_EQ(wfx.dwChannelMask, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
    EXPECT_TRUE(kyn::SameGuid(wfx.SubFormat, kyn::kSubtypePcm));
    EXPECT_FALSE(kyn::SameGuid(wfx.SubFormat, kyn::kSubtypeIeeeFloat));
}

TEST(WaveFormat, ConstantsMatchThePlatform) {
    EXPECT_EQ(WAVE_FORMAT_PCM, 1);
    EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, 3);
    EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, 0xFFFE);
    EXPECT_EQ(SPEAKER_FRONT_CENTER, 4u);
}

} // namespace
