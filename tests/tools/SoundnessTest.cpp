// The tool on the inputs a new user tries first: one-frame blocks, 32-bit integer PCM,
// formats it cannot decode, channel mask 0 and silenced layouts. Each case compares the
// output with another conversion that must agree with it, so no digest is needed.
#include "pipeline/FormatChecks.h"
#include "tests/support/Formats.h"
#include "tests/tools/Fixtures.h"
#include "tools/kynrsm/Kynrsm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace kyn::test {
namespace {

struct CConverted {
    int m_nExit = -1;
    std::string m_Err;
    CBytes m_Data; // the output's data chunk
};

// The body of the first data chunk of a RIFF/WAVE file, walked chunk by chunk.
CBytes DataChunk(const CBytes& file) {
    size_t nPos = 12;
    while (nPos + 8 <= file.size()) {
        uint32_t nSize = 0;
        for (size_t i = 0; i < 4; ++i)
            nSize |= uint32_t{file[nPos + 4 + i]} << (8 * i);
        const size_t nBody = nPos + 8;
        if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(nPos),
                       file.begin() + static_cast<std::ptrdiff_t>(nPos + 4), "data"))
            return CBytes(file.begin() + static_cast<std::ptrdiff_t>(nBody),
                          file.begin() + static_cast<std::ptrdiff_t>(
                                             std::min<size_t>(nBody + nSize, file.size())));
        nPos = nBody + nSize + (nSize & 1);
    }
    return {};
}

CConverted Convert(const CTempDir& dir, const CBytes& file, uint32_t nRate, int nChannels,
                   const std::string& format, uint32_t nBlockBytes) {
    WriteFile(dir / "in.wav", file);
    std::ostringstream out, err;
    CConverted result;
    result.m_nExit = RunKynrsm({"convert", dir / "in.wav", dir / "out.wav", "--rate",
                                std::to_string(nRate), "--channels", std::to_string(nChannels),
                                "--format", format, "--block-bytes", std::to_string(nBlockBytes)},
                               out, err, false);
    result.m_Err = err.str();
    if (result.m_nExit == kExitOk)
        result.m_Data = DataChunk(ReadFile(dir / "out.wav"));
    return result;
}

// 16-bit PCM with a tone in every channel.
CBytes ToneWav(uint16_t nChannels, uint32_t nRate, size_t nFrames) {
    return SimpleWav(FormatBlock(1, nChannels, nRate, 16),
                     PcmData(Tone24(nFrames, nChannels, nRate), 2));
}

struct CBlockCase {
    uint32_t nInRate;
    uint32_t nOutRate;
    uint16_t nChannels;
    uint32_t nStageGroup; // 2^S: frames of input per intermediate sample
};

// Blocks of 1 to 4 frames give the converted length within a few frames; blocks in which
// every chunk pushes two or more intermediate samples give exactly the large blocks' bytes.
TEST(KynrsmSoundness, FewFrameBlocksKeepTheConvertedLength) {
    const CBlockCase kCases[] = {
        {44100, 32000, 2, 1}, {44100, 8000, 2, 4},  {44100, 12000, 1, 2}, {48000, 44100, 2, 1},
        {8000, 44100, 1, 1},  {22050, 16000, 2, 1}, {96000, 11025, 1, 8}, {32000, 22050, 2, 1},
    };
    CTempDir dir("soundness-blocks");
    for (const CBlockCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.nInRate << " -> " << c.nOutRate);
        const size_t nFrames = c.nInRate / 4;
        const CBytes file = ToneWav(c.nChannels, c.nInRate, nFrames);
        const uint32_t nFrameBytes = 2u * c.nChannels;
        const CConverted large = Convert(dir, file, c.nOutRate, c.nChannels, "s16", 8192);
        ASSERT_EQ(large.m_nExit, kExitOk) << large.m_Err;
        const double dExpected = double(nFrames) * c.nOutRate / c.nInRate;
        // The interpolator's backlog of a few intermediate samples is not flushed.
        const double dBacklog = 4.0 * c.nOutRate * c.nStageGroup / c.nInRate + 2.0;
        const long nLarge = static_cast<long>(large.m_Data.size() / nFrameBytes);
        EXPECT_LE(std::abs(double(nLarge) - dExpected), dBacklog);
        for (uint32_t nBlockFrames : {1u, 2u, 3u, 4u, 7u, 2 * c.nStageGroup, 3 * c.nStageGroup}) {
            const CConverted small =
                Convert(dir, file, c.nOutRate, c.nChannels, "s16", nBlockFrames * nFrameBytes);
            ASSERT_EQ(small.m_nExit, kExitOk) << small.m_Err;
            const long nSmall = static_cast<long>(small.m_Data.size() / nFrameBytes);
            EXPECT_LE(std::abs(nSmall - nLarge), static_cast<long>(dBacklog)) << nBlockFrames;
            if (nBlockFrames >= 2 * c.nStageGroup) {
                EXPECT_EQ(small.m_Data, large.m_Data) << nBlockFrames << "-frame blocks";
            }
        }
    }
}

// Files shorter than the interpolator's first output give no garbage frame.
TEST(KynrsmSoundness, TinyFilesGiveAtMostTheirConvertedFrames) {
    CTempDir dir("soundness-tiny");
    for (size_t nFrames : {size_t{1}, size_t{3}, size_t{7}, size_t{12}}) {
        const CConverted r = Convert(dir, ToneWav(2, 44100, nFrames), 8000, 2, "s16", 4096);
        ASSERT_EQ(r.m_nExit, kExitOk) << r.m_Err;
        EXPECT_LE(r.m_Data.size() / 4, nFrames * 8000 / 44100 + 1) << nFrames << " frames";
    }
}

// 32-bit integer PCM, plain or extensible with 24 valid bits, holds the 24-bit values
// exactly: every conversion equals the 24-bit file's, and lies within a few steps of the 16-bit
// file's.
TEST(KynrsmSoundness, ThirtyTwoBitPcmIsReadAsIntegers) {
    CTempDir dir("soundness-s32");
    const uint32_t nRate = 44100;
    std::vector<int32_t> values = Tone24(nRate / 4, 2, nRate);
    values[0] = -8388608; // full scale both ways, and the top bit set in the 32-bit word
    values[1] = 8388607;
    CBytes ext = FormatBlock(0xFFFE, 2, nRate, 32, 40, 3);
    ext[18] = 24; // valid bits
    const CBytes s24 = SimpleWav(FormatBlock(0xFFFE, 2, nRate, 24, 40, 3), PcmData(values, 3));
    const CBytes s16 = SimpleWav(FormatBlock(1, 2, nRate, 16), PcmData(values, 2));
    const CBytes s32[] = {SimpleWav(FormatBlock(1, 2, nRate, 32), PcmData(values, 4)),
                          SimpleWav(ext, PcmData(values, 4))};
    for (const CBytes& file : s32) {
        WriteFile(dir / "in.wav", file);
        std::ostringstream out, err;
        EXPECT_EQ(RunKynrsm({"info", dir / "in.wav"}, out, err, false), kExitOk);
        EXPECT_NE(out.str().find("read as signed 32-bit"), std::string::npos) << out.str();
    }
    for (const char* pFormat : {"s16", "s24", "f32"}) {
        for (uint32_t nOutRate : {44100u, 32000u, 22050u}) {
            SCOPED_TRACE(testing::Message() << pFormat << " at " << nOutRate);
            const CConverted want = Convert(dir, s24, nOutRate, 2, pFormat, 4410 * 6);
            const CConverted coarse = Convert(dir, s16, nOutRate, 2, pFormat, 4410 * 4);
            ASSERT_EQ(want.m_nExit, kExitOk) << want.m_Err;
            ASSERT_EQ(coarse.m_Data.size(), want.m_Data.size());
            for (const CBytes& file : s32) {
                const CConverted got = Convert(dir, file, nOutRate, 2, pFormat, 4410 * 8);
                ASSERT_EQ(got.m_nExit, kExitOk) << got.m_Err;
                EXPECT_EQ(got.m_Data, want.m_Data);
            }
            if (std::string(pFormat) == "s16") {
                int nWorst = 0;
                for (size_t i = 0; i + 1 < want.m_Data.size(); i += 2) {
                    const int a = static_cast<int16_t>(want.m_Data[i] | (want.m_Data[i + 1] << 8));
                    const int b =
                        static_cast<int16_t>(coarse.m_Data[i] | (coarse.m_Data[i + 1] << 8));
                    nWorst = std::max(nWorst, std::abs(a - b));
                }
                EXPECT_LE(nWorst, 4)
                    << "the 16-bit file's conversion is more than a few steps away";
            }
        }
    }
}

// IEEE float of other widths and extensible sub-formats other than PCM and IEEE float are
// refused by both commands with the reason, and convert writes nothing.
TEST(KynrsmSoundness, UndecodableFormatsAreRefused) {
    const struct {
        const char* pName;
        CBytes format;
        EFormatVerdict eVerdict;
    } kCases[] = {
        {"16-bit float", FormatBlock(3, 2, 44100, 16), EFormatVerdict::FloatNot32Bits},
        {"24-bit float", FormatBlock(3, 1, 44100, 24), EFormatVerdict::FloatNot32Bits},
        {"extensible 24-bit float", WithSubFormat(FormatBlock(0xFFFE, 2, 44100, 24, 40, 3), 3),
         EFormatVerdict::FloatNot32Bits},
        {"extensible a-law", WithSubFormat(FormatBlock(0xFFFE, 1, 8000, 8, 40, 4), 6),
         EFormatVerdict::BadSubFormat},
        {"extensible mu-law", WithSubFormat(FormatBlock(0xFFFE, 2, 8000, 8, 40, 3), 7),
         EFormatVerdict::BadSubFormat},
        {"extensible unknown", WithSubFormat(FormatBlock(0xFFFE, 2, 44100, 16, 40, 3), 0x55),
         EFormatVerdict::BadSubFormat},
    };
    CTempDir dir("soundness-refused");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pName);
        const CConverted r = Convert(dir, SimpleWav(c.format, CBytes(c.format[12] * 100u, 0x11)),
                                     22050, 2, "s16", 4096);
        EXPECT_EQ(r.m_nExit, kExitRefused);
        EXPECT_EQ(r.m_Err, "kynrsm: " + dir / "in.wav" +
                               ": input format refused: " + DescribeVerdict(c.eVerdict) + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
        std::ostringstream out, err;
        EXPECT_EQ(RunKynrsm({"info", dir / "in.wav"}, out, err, false), kExitRefused);
        EXPECT_NE(out.str().find(std::string("accepted: no, ") + DescribeVerdict(c.eVerdict)),
                  std::string::npos)
            << out.str();
    }
}

// Mask 0 names no speakers: the first two channels are used in order, as in a plain file.
// Layouts without the front pair are silenced, and then last as long as a usable stream.
TEST(KynrsmSoundness, MaskZeroIsInOrderAndSilencedStreamsKeepTheirLength) {
    const struct {
        uint16_t nChannels;
        uint32_t nMask;
        bool bSilenced;
    } kCases[] = {
        {2, 0, false}, {6, 0, false},   {1, 0, false},    {2, 0x3C, true},
        {1, 2, true},  {6, 0x30, true}, {2, 0x3F, false},
    };
    CTempDir dir("soundness-mask");
    for (const auto& c : kCases) {
        for (uint32_t nOutRate : {44100u, 22050u, 8000u}) {
            for (const char* pFormat : {"s16", "u8"}) {
                SCOPED_TRACE(testing::Message() << c.nChannels << " channels, mask " << c.nMask
                                                << " to " << nOutRate << " " << pFormat);
                const CBytes data = PcmData(Tone24(12000, c.nChannels, 44100), 2);
                const int nOutChannels = c.nChannels == 1 ? 1 : 2;
                const uint32_t nBlock = 1000u * 2 * c.nChannels;
                const CConverted plain =
                    Convert(dir, SimpleWav(FormatBlock(1, c.nChannels, 44100, 16), data), nOutRate,
                            nOutChannels, pFormat, nBlock);
                const CConverted ext = Convert(
                    dir, SimpleWav(FormatBlock(0xFFFE, c.nChannels, 44100, 16, 40, c.nMask), data),
                    nOutRate, nOutChannels, pFormat, nBlock);
                ASSERT_EQ(ext.m_nExit, kExitOk) << ext.m_Err;
                ASSERT_FALSE(plain.m_Data.empty());
                if (c.bSilenced) {
                    EXPECT_EQ(ext.m_Data.size(), plain.m_Data.size());
                    const uint8_t nZero = std::string(pFormat) == "u8" ? 128 : 0;
                    EXPECT_EQ(ext.m_Data, CBytes(ext.m_Data.size(), nZero));
                } else {
                    EXPECT_EQ(ext.m_Data, plain.m_Data);
                }
            }
        }
    }
}

} // namespace
} // namespace kyn::test
