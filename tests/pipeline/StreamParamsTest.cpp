/*
 * Format blocks built from a CFormatDesc go through SetInputFormat or SetOutputFormat, and the
 * tests read back what CStreamParams holds afterwards. On the input side that is the header, a
 * sample width, an extensible description with a speaker mask, and the silence flag; on the output
 * side it is the header and a width. The calls with a null format show which values survive from
 * the call before, and the output test also shows that the input's values stay as they were.
 */
#include "tests/support/Formats.h"

#include <gtest/gtest.h>

namespace kyn::test {
namespace {

constexpr uint16_t kPcm = WAVE_FORMAT_PCM;
constexpr uint16_t kFloat = WAVE_FORMAT_IEEE_FLOAT;
constexpr uint16_t kExt = WAVE_FORMAT_EXTENSIBLE;

struct CInputCase {
    CFormatDesc desc;
    int32_t nSampleBytes;
    uint32_t nMask; // of the extensible form
    bool bSilence;
};

// The expected width is nBlockAlign / nChannels rounded down, so 5 bytes for 2 channels give 2. A
// plain format gets mask 4 for one channel and 3 otherwise. An extensible one with a nonzero mask
// is silent if two or more channels lack either of the bits 1 and 2, or if fewer channels have
// neither bit 1 nor bit 4: mask 1 silences stereo but not mono.
TEST(StreamParams, InputDerivesSampleBytesMaskAndSilence) {
    const CInputCase kCases[] = {
        {{kPcm, 2, 44100, 16, 4, 0}, 2, 3, false},
        {{kPcm, 1, 8000, 8, 1, 0}, 1, 4, false},
        {{kFloat, 2, 48000, 32, 8, 0}, 4, 3, false},
        {{kPcm, 6, 48000, 16, 12, 0}, 2, 3, false},
        {{kPcm, 2, 44100, 16, 5, 0}, 2, 3, false},
        {{kPcm, 0, 44100, 16, 4, 0}, 0, 3, false}, // no channels: no division, width 0
        {{kExt, 2, 44100, 24, 6, 3}, 3, 3, false},
        {{kExt, 2, 44100, 16, 4, 0x3F}, 2, 0x3F, false},
        {{kExt, 2, 44100, 16, 4, 0}, 2, 0, false}, // mask 0 assigns no speakers: in order
        {{kExt, 6, 44100, 16, 12, 0}, 2, 0, false},
        {{kExt, 2, 44100, 16, 4, 1}, 2, 1, true},
        {{kExt, 2, 44100, 16, 4, 2}, 2, 2, true},
        {{kExt, 2, 44100, 16, 4, 0x3C}, 2, 0x3C, true},
        {{kExt, 1, 44100, 16, 2, 1}, 2, 1, false},
        {{kExt, 1, 44100, 16, 2, 5}, 2, 5, false},
        {{kExt, 1, 44100, 16, 2, 4}, 2, 4, false}, // mono at the front centre is usable
        {{kExt, 1, 44100, 16, 2, 2}, 2, 2, true},
        {{kExt, 1, 44100, 16, 2, 0}, 2, 0, false},
        {{kExt, 0, 44100, 16, 2, 4}, 0, 4, false},
        {{kExt, 0, 44100, 16, 2, 0x30}, 0, 0x30, true},
        {{kExt, 6, 48000, 16, 12, 0x3F}, 2, 0x3F, false},
        {{kExt, 6, 48000, 16, 12, 0x30}, 2, 0x30, true},
    };
    for (const CInputCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.desc.nTag << " channels " << c.desc.nChannels
                                        << " mask " << c.desc.nMask);
        const std::vector<uint8_t> block = MakeBlock(c.desc);
        CStreamParams params;
        params.SetInputFormat(AsFormat(block));
        EXPECT_EQ(params.m_nInSampleBytes, c.nSampleBytes);
        EXPECT_EQ(Field(params.m_wfxIn.dwChannelMask), c.nMask);
        EXPECT_EQ(params.m_bSilence, c.bSilence);
        EXPECT_EQ(std::memcmp(&params.m_wfIn, block.data(), kWaveFormatExBytes), 0);
        // A plain format has no extensible tail to compare; the mask checked above was filled in
        // for it.
        if (c.desc.nTag == kExt) {
            EXPECT_EQ(std::memcmp(&params.m_wfxIn, block.data(), block.size()), 0);
        }
    }
}

TEST(StreamParams, PlainInputIsDescribedAsPcmWhateverItsTag) {
    for (const CFormatDesc& desc : {Plain(2, 44100, 16), Plain(2, 44100, 32)}) {
        std::vector<uint8_t> block = MakeBlock(desc);
        // Byte 16 is the low byte of cbSize, behind fields of 2 + 2 + 4 + 4 + 2 + 2 bytes.
        block[16] = 7; // cbSize is kept as given
        CStreamParams params;
        params.SetInputFormat(AsFormat(block));
        EXPECT_EQ(Field(params.m_wfxIn.Format.wFormatTag), desc.nTag);
        EXPECT_EQ(Field(params.m_wfxIn.Format.nChannels), 2);
        EXPECT_EQ(Field(params.m_wfxIn.Format.cbSize), 7);
        EXPECT_EQ(Field(params.m_wfxIn.Samples.wValidBitsPerSample), desc.nBits);
        EXPECT_TRUE(SameGuid(params.m_wfxIn.SubFormat, kSubtypePcm));
    }
}

TEST(StreamParams, NullInputResetsOnlyTheSampleBytes) {
    CStreamParams params;
    // 6 bytes for 2 channels give a width of 3 and mask 0x3C sets the flag, so the change to 2 and
    // the kept silence are both visible.
    params.SetInputFormat(AsFormat(MakeBlock({kExt, 2, 22050, 24, 6, 0x3C})));
    ASSERT_TRUE(params.m_bSilence);
    const WAVEFORMATEXTENSIBLE wfxBefore = params.m_wfxIn;
    params.SetInputFormat(nullptr);
    EXPECT_EQ(params.m_nInSampleBytes, 2);
    EXPECT_TRUE(params.m_bSilence);
    EXPECT_EQ(Field(params.m_wfIn.nSamplesPerSec), 22050u);
    EXPECT_EQ(std::memcmp(&params.m_wfxIn, &wfxBefore, sizeof wfxBefore), 0);

    // A new input is judged on its own.
    params.SetInputFormat(AsFormat(MakeBlock(Plain(2, 44100, 16))));
    EXPECT_FALSE(params.m_bSilence);
}

TEST(StreamParams, OutputDerivesSampleBytesAndLeavesInputAlone) {
    struct {
        CFormatDesc desc;
        int32_t nSampleBytes;
    } const kCases[] = {
        {{kExt, 2, 44100, 24, 6, 3}, 3},
        {{kFloat, 1, 44100, 32, 4, 0}, 4},
        {{kPcm, 2, 44100, 8, 2, 0}, 1},
        {{kPcm, 0, 44100, 16, 2, 0}, 0},
    };
    for (const auto& c : kCases) {
        CStreamParams params;
        // A silent input, so that an output call which judged the flag anew from a usable format
        // would show.
        params.SetInputFormat(AsFormat(MakeBlock({kExt, 2, 22050, 16, 4, 1})));
        const CStreamParams before = params;
        const std::vector<uint8_t> block = MakeBlock(c.desc);
        params.SetOutputFormat(AsFormat(block));
        EXPECT_EQ(params.m_nOutSampleBytes, c.nSampleBytes);
        EXPECT_EQ(std::memcmp(&params.m_wfOut, block.data(), kWaveFormatExBytes), 0);
        EXPECT_EQ(std::memcmp(&params.m_wfIn, &before.m_wfIn, sizeof before.m_wfIn), 0);
        EXPECT_EQ(params.m_nInSampleBytes, before.m_nInSampleBytes);
        EXPECT_EQ(params.m_bSilence, before.m_bSilence);

        // Unlike the input side, a null output format keeps the width: 3 stays 3 and does not
        // become 2.
        params.SetOutputFormat(nullptr);
        EXPECT_EQ(params.m_nOutSampleBytes, c.nSampleBytes);
    }
}

} // namespace
} // namespace kyn::test
