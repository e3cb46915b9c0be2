/*
 * Tests the WAVE parser and writer against containers assembled byte by byte in memory, so broken
 * headers can be made as easily as sound ones. The reader cases pass their bytes through Parse and
 * check either the error or the layout: where the samples start, how many there are and which size
 * fields were not believed. The writer cases go the other way: they open, write and commit, then
 * compare the file on disk with an independently built container. The later cases follow the
 * temporary file behind an output: its name, its folder, and what is left after a commit, a
 * discard or a failed open.
 */
#include "tools/kynrsm/WavFile.h"
#include "tests/tools/Fixtures.h"

#include <gtest/gtest.h>

namespace {

using kyn::CMemorySource;
using kyn::CWavLayout;
using kyn::EWavError;
using kyn::ParseWav;
using namespace kyn::test;

// Wraps the bytes in a memory source, so a reader case needs no file on disk. The error is
// returned and the layout is filled through the pointer.
EWavError Parse(const CBytes& bytes, CWavLayout* pLayout) {
    CMemorySource source(bytes.data(), bytes.size());
    return ParseWav(source, pLayout);
}

// An 18-byte block, that is the 16 basic bytes and a cbSize of 0. A frame is 4 bytes, so kData8
// below holds two stereo frames.
const CBytes kPcm16 = FormatBlock(1, 2, 44100, 16);
const CBytes kData8 = {1, 2, 3, 4, 5, 6, 7, 8};

// Each case breaks one thing, so the expected error also fixes which check speaks first. A block
// that is both oversized and past the end of the file, such as the one claiming 0xFFFFFFF0 bytes,
// must report FmtTooLarge and not FmtTruncated.
TEST(WavReader, RefusesBrokenContainers) {
    CBytes notWave = SimpleWav(kPcm16, kData8);
    // Byte 8 is the first letter of the form type "WAVE", after the 4-byte tag and the 4-byte RIFF
    // size.
    notWave[8] = 'A';
    CBytes truncatedHeader = SimpleWav(kPcm16, kData8);
    // The RIFF header takes 12 bytes; 11 leave out the last letter of "WAVE".
    truncatedHeader.resize(11);
    // The size field claims 1000 bytes where 18 follow.
    const CBytes fmtPastEnd = RiffWave({{"fmt ", kPcm16, 1000u}});
    CBytes fmtCut = SimpleWav(kPcm16, {});
    fmtCut.resize(12 + 8 + 10); // the fmt header promises 18 bytes, 10 are there
    const struct {
        const char* m_pName;
        CBytes m_Bytes;
        EWavError m_eError;
    } kCases[] = {
        {"empty", {}, EWavError::NotRiffWave},
        {"not WAVE", notWave, EWavError::NotRiffWave},
        {"RIFX",
         [] {
             CBytes b = SimpleWav(kPcm16, kData8);
             // Turns the tag "RIFF" into "RIFX", the big-endian variant, which the parser does not
             // take.
             b[3] = 'X';
             return b;
         }(),
         EWavError::NotRiffWave},
        {"header cut short", truncatedHeader, EWavError::NotRiffWave},
        {"fmt past end of file", fmtPastEnd, EWavError::FmtTruncated},
        {"fmt cut short", fmtCut, EWavError::FmtTruncated},
        {"fmt over 64 KiB", RiffWave({{"fmt ", CBytes(65537, 0), {}}, {"data", kData8, {}}}),
         EWavError::FmtTooLarge},
        {"fmt size field 4 GiB", RiffWave({{"fmt ", kPcm16, 0xFFFFFFF0u}}), EWavError::FmtTooLarge},
        {"no fmt", RiffWave({{"data", kData8, {}}}), EWavError::MissingFmt},
        {"no data", RiffWave({{"fmt ", kPcm16, {}}}), EWavError::MissingData},
        {"data to the end before fmt", RiffWave({{"data", kData8, 0u}, {"fmt ", kPcm16, {}}}),
         EWavError::MissingFmt},
        {"chunk header cut short",
         [] {
             CBytes b = RiffWave({{"fmt ", kPcm16, {}}});
             // Three bytes cannot hold an 8-byte chunk header, so the walk ends there as at the
             // end of the file, and the error is the missing data chunk rather than a damaged one.
             b.insert(b.end(), {'d', 'a', 't'});
             return b;
         }(),
         EWavError::MissingData},
    };
    for (const auto& c : kCases) {
        CWavLayout layout;
        EXPECT_EQ(Parse(c.m_Bytes, &layout), c.m_eError) << c.m_pName;
    }
}

TEST(WavReader, WidensSixteenByteFmtAndSkipsOddChunks) {
    // The last argument asks for the 16-byte form of the block, which has no cbSize field.
    const CBytes fmt16 = FormatBlock(1, 1, 8000, 8, 16);
    const CBytes data = {10, 20, 30};                             // odd: padded in the file
    const CBytes bytes = RiffWave({{"LIST", {'a', 'b', 'c'}, {}}, // odd unknown chunk first
                                   {"fmt ", fmt16, {}},
                                   {"data", data, {}},
                                   {"junk", {1, 2}, {}}});
    CWavLayout layout;
    ASSERT_EQ(Parse(bytes, &layout), EWavError::None);
    // The size found in the file is kept apart from m_Format, which is widened to 18 bytes; a
    // caller can still tell which form the file had.
    EXPECT_EQ(layout.m_nFmtChunkBytes, 16u);
    CBytes expected = fmt16;
    expected.insert(expected.end(), {0, 0}); // cbSize 0
    EXPECT_EQ(layout.m_Format, expected);
    // RIFF header 12, LIST header 8 with 3 bytes and a pad, fmt header 8 with its 16 bytes, data
    // header 8: 56. Without the pad after LIST the walk would look for the next chunk one byte too
    // early.
    EXPECT_EQ(layout.m_nDataOffset, 12u + 8 + 4 + 8 + 16 + 8);
    // The pad byte after odd data is not a sample and is not counted.
    EXPECT_EQ(layout.m_nDataBytes, 3u);
    EXPECT_FALSE(layout.m_bRiffSizeUnknown);
    EXPECT_FALSE(layout.m_bDataSizeUnknown);
    EXPECT_EQ(CBytes(bytes.begin() + static_cast<std::ptrdiff_t>(layout.m_nDataOffset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(layout.m_nDataOffset + 3)),
              data);
}

TEST(WavReader, FmtAfterDataAndLongerBlocksKeptAsTheyAre) {
    const CBytes fmt = FormatBlock(0xFFFE, 2, 48000, 24, 40);
    CWavLayout layout;
    // With data first, the parser has to note where the samples are and walk on to find the
    // format. The samples start at 12 + 8 = 20.
    ASSERT_EQ(Parse(RiffWave({{"data", kData8, {}}, {"fmt ", fmt, {}}}), &layout), EWavError::None);
    EXPECT_EQ(layout.m_Format, fmt);
    EXPECT_EQ(layout.m_nDataOffset, 20u);
    EXPECT_EQ(layout.m_nDataBytes, 8u);
}

// Recorders that stream to disk leave 0 or 0xFFFFFFFF in the sizes, or a size from an
// earlier, shorter state of the file.
TEST(WavReader, StreamingRecorderSizesReadToTheEndOfTheFile) {
    // 4 and 20: sizes that end before the fmt chunk does.
    const std::optional<uint32_t> kRiffSizes[] = {std::nullopt, 0u, 0xFFFFFFFFu, 1000000u, 4u, 20u};
    const std::optional<uint32_t> kDataSizes[] = {std::nullopt, 0u, 0xFFFFFFFFu, 1000000u};
    for (const auto& nRiff : kRiffSizes) {
        for (const auto& nData : kDataSizes) {
            // The true RIFF size here is 46: 4 for "WAVE", 26 for the fmt chunk and 16 for the
            // data chunk. Each size given explicitly is wrong, so each must be flagged, while the
            // data is still found and measured as 8 bytes.
            const CBytes bytes = RiffWave({{"fmt ", kPcm16, {}}, {"data", kData8, nData}}, nRiff);
            CWavLayout layout;
            ASSERT_EQ(Parse(bytes, &layout), EWavError::None);
            EXPECT_EQ(layout.m_nDataBytes, 8u);
            EXPECT_EQ(layout.m_bRiffSizeUnknown, nRiff.has_value());
            // A real size that the file does not reach is a truncated file.
            const bool bTruncated = nData == 1000000u;
            EXPECT_EQ(layout.m_bDataSizeUnknown, nData.has_value() && !bTruncated);
            EXPECT_EQ(layout.m_bDataTruncated, bTruncated);
            // Only the pair of 0xFFFFFFFF sizes marks a stream; either one alone is just an
            // unknown size.
            EXPECT_EQ(layout.m_bStreamed, nRiff == 0xFFFFFFFFu && nData == 0xFFFFFFFFu);
        }
    }
    // A size of 0 with nothing behind it is an empty stream, not a guess.
    CWavLayout layout;
    ASSERT_EQ(Parse(RiffWave({{"fmt ", kPcm16, {}}, {"data", {}, {}}}), &layout), EWavError::None);
    EXPECT_EQ(layout.m_nDataBytes, 0u);
    EXPECT_FALSE(layout.m_bDataSizeUnknown);
}

// A data size of 0 with chunks behind it, inside a RIFF size that is right, is an empty
// data chunk; without a believable RIFF size, or with bytes that are no chunks, the size
// was never filled in.
TEST(WavReader, EmptyDataChunkFollowedByChunksIsEmpty) {
    // 15 bytes, an odd length, so the chunk takes 8 + 15 + 1 = 24 bytes in the file. With a RIFF
    // size of 0 the data is taken to run to the end of the file, and those 24 bytes count as
    // samples.
    const CBytes kList = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 'c'};
    const struct {
        const char* m_pName;
        std::vector<CChunk> m_Chunks;
        std::optional<uint32_t> m_nRiff;
        uint64_t m_nDataBytes;
        bool m_bUnknown;
    } kCases[] = {
        {"LIST behind",
         {{"fmt ", kPcm16, {}}, {"data", {}, {}}, {"LIST", kList, {}}},
         {},
         0,
         false},
        {"two chunks behind",
         {{"fmt ", kPcm16, {}}, {"data", {}, {}}, {"LIST", kList, {}}, {"junk", {0, 0}, {}}},
         {},
         0,
         false},
        {"LIST behind, RIFF size 0",
         {{"fmt ", kPcm16, {}}, {"data", {}, {}}, {"LIST", kList, {}}},
         0u,
         8 + kList.size() + 1,
         true},
        {"samples behind", {{"fmt ", kPcm16, {}}, {"data", kData8, 0u}}, {}, 8, true},
    };
    for (const auto& c : kCases) {
        CWavLayout layout;
        ASSERT_EQ(Parse(RiffWave(c.m_Chunks, c.m_nRiff), &layout), EWavError::None) << c.m_pName;
        EXPECT_EQ(layout.m_nDataBytes, c.m_nDataBytes) << c.m_pName;
        EXPECT_EQ(layout.m_bDataSizeUnknown, c.m_bUnknown) << c.m_pName;
    }
}

TEST(WavReader, ChunksBeyondAValidRiffSizeAreNotLookedAt) {
    CBytes bytes = RiffWave({{"fmt ", kPcm16, {}}});
    // 38 bytes less the 8 of tag and size give 30, a size that ends exactly behind the fmt chunk.
    // Unlike the 4 and 20 above, it is believable, so the data chunk added below lies outside the
    // container.
    const uint32_t nRiff = static_cast<uint32_t>(bytes.size() - 8);
    bytes = RiffWave({{"fmt ", kPcm16, {}}, {"data", kData8, {}}}, nRiff);
    CWavLayout layout;
    EXPECT_EQ(Parse(bytes, &layout), EWavError::MissingData);
}

TEST(WavReader, MemorySourceRefusesReadsPastItsEnd) {
    const uint8_t kBytes[4] = {1, 2, 3, 4};
    CMemorySource source(kBytes, sizeof kBytes);
    uint8_t buffer[4];
    EXPECT_TRUE(source.ReadAt(2, buffer, 2));
    EXPECT_EQ(buffer[1], 4);
    // Reading nothing at the very end is allowed; one byte further on, even an empty read is
    // refused.
    EXPECT_TRUE(source.ReadAt(4, buffer, 0));
    EXPECT_FALSE(source.ReadAt(3, buffer, 2));
    EXPECT_FALSE(source.ReadAt(5, buffer, 0));
    // Offset plus length wraps round to 1 in 64 bits, so a check written as a plain sum would let
    // this read through.
    EXPECT_FALSE(source.ReadAt(0xFFFFFFFFFFFFFFFFull, buffer, 2));
}

TEST(WavWriter, WritesSizesAndPadsOddData) {
    CTempDir dir("wav-writer");
    const CBytes fmt = FormatBlock(1, 1, 8000, 8);
    {
        kyn::CWavWriter writer;
        ASSERT_TRUE(writer.Open(dir / "out.wav", fmt.data(), 18));
        const uint8_t kSamples[3] = {0x80, 0x81, 0x82};
        ASSERT_TRUE(writer.Write(kSamples, 2));
        ASSERT_TRUE(writer.Write(kSamples + 2, 1));
        ASSERT_TRUE(writer.Commit());
    }
    // The expected file states a data size of 3 but holds 4 bytes of data with the pad, 50 bytes
    // in all.
    CBytes expected = RiffWave({{"fmt ", fmt, {}}, {"data", {0x80, 0x81, 0x82}, {}}});
    EXPECT_EQ(ReadFile(dir / "out.wav"), expected);
    EXPECT_EQ(expected.size(), 12u + 8 + 18 + 8 + 4);
    EXPECT_EQ(dir.FileCount(), 1u); // the temporary name is gone

    CWavLayout layout;
    ASSERT_EQ(Parse(expected, &layout), EWavError::None);
    EXPECT_EQ(layout.m_Format, fmt);
    EXPECT_EQ(layout.m_nDataBytes, 3u);
}

// A stream's frame count is unknown: its fact chunk says 0, which readers take as no count.
TEST(WavWriter, FloatAndExtensibleOutputsCarryAFactChunk) {
    // A stereo frame of 32-bit samples is 8 bytes, so the 40 bytes must give a fact count of 40 /
    // 8 = 5.
    const CBytes kSamples(8 * 5, 0); // five stereo float frames
    for (const CBytes& fmt : {FormatBlock(3, 2, 8000, 32), FormatBlock(0xFFFE, 2, 8000, 32, 40)}) {
        CTempDir dir("wav-writer-fact");
        kyn::CWavWriter writer;
        ASSERT_TRUE(writer.Open(dir / "out.wav", fmt.data(), static_cast<uint32_t>(fmt.size())));
        ASSERT_TRUE(writer.Write(kSamples.data(), kSamples.size()));
        ASSERT_TRUE(writer.Commit());
        EXPECT_EQ(
            ReadFile(dir / "out.wav"),
            RiffWave({{"fmt ", fmt, {}}, {"fact", {5, 0, 0, 0}, {}}, {"data", kSamples, {}}}));
        std::vector<uint8_t> header;
        // No data size is passed, as for a pipe that cannot be rewound. Both size fields then hold
        // 0xFFFFFFFF, and the header stops where the samples would begin.
        ASSERT_TRUE(kyn::BuildWavHeader(fmt.data(), static_cast<uint32_t>(fmt.size()), std::nullopt,
                                        &header));
        EXPECT_EQ(
            header,
            RiffWave({{"fmt ", fmt, {}}, {"fact", {0, 0, 0, 0}, {}}, {"data", {}, 0xFFFFFFFFu}},
                     0xFFFFFFFFu));
    }
}

TEST(WavWriter, LeavesNothingBehindWithoutCommit) {
    CTempDir dir("wav-writer-discard");
    const CBytes fmt = FormatBlock(1, 2, 44100, 16);
    WriteFile(dir / "out.wav", {'o', 'l', 'd'});
    {
        kyn::CWavWriter writer;
        ASSERT_TRUE(writer.Open(dir / "out.wav", fmt.data(), 18));
        ASSERT_TRUE(writer.Write(kData8.data(), kData8.size()));
        // The samples go to a temporary file until Commit, which is why the old output is still
        // whole after the writer is destroyed.
        EXPECT_TRUE(std::filesystem::exists(writer.GetTempPath()));
    } // destroyed without Commit: a failed conversion
    EXPECT_EQ(ReadFile(dir / "out.wav"), (CBytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.FileCount(), 1u);

    kyn::CWavWriter writer;
    EXPECT_FALSE(writer.Open(dir / "no-such-folder/out.wav", fmt.data(), 18));
    EXPECT_NE(writer.GetError().find("cannot create"), std::string::npos);
    // A writer whose Open failed must go on refusing, so a caller that misses the first failure
    // still cannot commit.
    EXPECT_FALSE(writer.Write(kData8.data(), kData8.size()));
    EXPECT_FALSE(writer.Commit());
}

// Two writers of one output, and leftovers of an earlier run under the names this run
// would pick next: every temporary is a file of its own, and nothing is clobbered.
TEST(WavWriter, TemporaryNamesAreUniqueAndLeftoversKept) {
    CTempDir dir("wav-writer-unique");
    const CBytes fmt = FormatBlock(1, 1, 8000, 8);
    kyn::CWavWriter first;
    ASSERT_TRUE(first.Open(dir / "out.wav", fmt.data(), 18));
    const std::string temp = first.GetTempPath();
    // The counter stands between the last dash and ".tmp". The search runs from the end because
    // the folder and the rest of the name contain dashes too; stoi stops at the dot.
    const size_t nDash = temp.rfind('-');
    const int nNext = std::stoi(temp.substr(nDash + 1)) + 1;
    // CreateTemporary takes numbers from one counter for the whole process and moves on when a
    // name exists. If the first writer got 5, the leftovers are 6, 7 and 8, and the second writer
    // must end up with 9. Opening another output in between would shift these numbers.
    for (int i = 0; i < 3; ++i)
        WriteFile(temp.substr(0, nDash + 1) + std::to_string(nNext + i) + ".tmp",
                  {'l', 'e', 'f', 't'});
    kyn::CWavWriter second;
    ASSERT_TRUE(second.Open(dir / "out.wav", fmt.data(), 18));
    EXPECT_EQ(second.GetTempPath(), temp.substr(0, nDash + 1) + std::to_string(nNext + 3) + ".tmp");
    ASSERT_TRUE(second.Write(kData8.data(), 1));
    ASSERT_TRUE(second.Commit());
    // The second writer has already put its output in place; discarding the first must remove only
    // its own temporary.
    first.Discard();
    EXPECT_EQ(dir.FileCount(), 4u); // the output and the three leftovers, untouched
    EXPECT_EQ(ReadFile(temp.substr(0, nDash + 1) + std::to_string(nNext) + ".tmp"),
              (CBytes{'l', 'e', 'f', 't'}));
}

TEST(WavWriter, OutputChecksGiveTheSystemsReason) {
    CTempDir dir("wav-writer-checks");
    // A regular file, used below where a folder is needed.
    WriteFile(dir / "file", {1});
    const struct {
        std::string m_Path;
        const char* m_pReason;
    } kCases[] = {
        {dir / "", "Is a directory"},
        {dir / "none/out.wav", "No such file or directory"},
        {dir / "file/out.wav", "Not a directory"},
        {"", "No such file or directory"},
    };
    // The cases fail at different points in Open: the empty path before the system is asked, the
    // folder and the path through a file in Inspect, and the missing folder in OpenNew.
    for (const auto& c : kCases) {
        kyn::COutputFile output;
        EXPECT_FALSE(output.Open(c.m_Path)) << c.m_Path;
        EXPECT_EQ(output.GetError(),
                  "cannot create " + (c.m_Path.empty() ? "''" : c.m_Path) + ": " + c.m_pReason);
    }
    kyn::COutputFile output;
    EXPECT_TRUE(output.Open(dir / "new.wav")) << output.GetError();
    // Open creates only the temporary, so after Discard neither it nor new.wav exists, and the one
    // file counted is "file".
    output.Discard();
    EXPECT_EQ(dir.FileCount(), 1u);
}

#ifndef _WIN32
// What replaces an existing output keeps its mode; a link is written through, and stays.
TEST(WavWriter, KeepsPermissionsAndWritesThroughLinks) {
    namespace fs = std::filesystem;
    CTempDir dir("wav-writer-links");
    const CBytes fmt = FormatBlock(1, 1, 8000, 8);
    fs::create_directories(dir / "real");
    WriteFile(dir / "real/target.wav", {'o', 'l', 'd'});
    fs::permissions(dir / "real/target.wav",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Relative links are resolved from the folder that holds the link. link2.wav reaches the
    // target in two hops, and dangling.wav names a file that does not exist yet.
    fs::create_symlink("real/target.wav", dir / "link.wav");
    fs::create_symlink("link.wav", dir / "link2.wav");
    fs::create_symlink("real/new.wav", dir / "dangling.wav");
    for (const char* pLink : {"link2.wav", "dangling.wav"}) {
        kyn::CWavWriter writer;
        ASSERT_TRUE(writer.Open(dir / pLink, fmt.data(), 18));
        // The temporary lies beside the final target, not beside the link. The rename in Commit
        // then replaces the target, and the link is left alone.
        EXPECT_EQ(fs::path(writer.GetTempPath()).parent_path(), fs::path(dir / "real"));
        ASSERT_TRUE(writer.Write(kData8.data(), 2));
        ASSERT_TRUE(writer.Commit());
        EXPECT_TRUE(fs::is_symlink(dir / pLink));
    }
    const CBytes expected = RiffWave({{"fmt ", fmt, {}}, {"data", {1, 2}, {}}});
    EXPECT_EQ(ReadFile(dir / "real/target.wav"), expected);
    EXPECT_EQ(ReadFile(dir / "real/new.wav"), expected);
    // OpenExisting copies the old mode to the temporary before the rename; without that the target
    // would end up with the mode the temporary was created with.
    EXPECT_EQ(fs::status(dir / "real/target.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

} // namespace
