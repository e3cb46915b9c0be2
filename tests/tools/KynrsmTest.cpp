/*
 * Runs the conversion tool inside the test process and checks its exit code, its messages and the
 * files it leaves. The tests that touch files build their input in a scratch folder, call RunTool
 * and compare the output with an expected header, the input bytes or a direct run of the pipeline.
 * DataOf cuts the samples out of an output file at an offset that depends on the fmt size, so a
 * test must know which format block to expect. File counts at the end show whether anything extra
 * was left behind.
 */
#include "tools/kynrsm/Kynrsm.h"
#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/TransformPipeline.h"
#include "tests/support/Signals.h"
#include "tests/tools/Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

using namespace kyn::test;

struct CRun {
    int         m_nExit;
    std::string m_Out;
    std::string m_Err;
};

// The arguments start at the command word, without a program name. Both streams are captured as
// strings, so a test can demand that one of them stays empty.
CRun RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int          nExit = kyn::RunKynrsm(args, out, err, false);
    return {nExit, out.str(), err.str()};
}

// The first line break must also be the last character, so a second line or a missing line end
// fails. Empty text fails at the prefix, before size() - 1 could wrap around.
bool IsOneMessageLine(const std::string& text) {
    return text.rfind("kynrsm: ", 0) == 0 && text.find('\n') == text.size() - 1;
}

// The same count and seed give the same bytes on each call, so a failure can be repeated. Each
// byte is the top eight bits of one generator step.
CBytes RandomBytes(size_t nCount, uint32_t nSeed) {
    CRandom random(nSeed);
    CBytes  b(nCount);
    for (auto& v : b)
        v = static_cast<uint8_t>(random.Next() >> 24);
    return b;
}

// The samples of an output file written by the tool (after a header this test knows).
CBytes DataOf(const CBytes& file, size_t nFmtBytes) {
    // RIFF header, fmt chunk header, fmt body, data chunk header: an 18-byte block gives 46, with
    // the data size in bytes 42 to 45. A file with another chunk before the data would be read at
    // the wrong place.
    const size_t nHeader = 12 + 8 + nFmtBytes + 8;
    if (file.size() < nHeader)
        return {};
    uint32_t nData = 0;
    for (size_t i = 0; i < 4; ++i)
        nData |= uint32_t{file[nHeader - 4 + i]} << (8 * i);
    // A size field that promises more than the file holds gives an empty result, as a short file
    // does, so callers must also check that they expected some data.
    if (file.size() < nHeader + nData)
        return {};
    return CBytes(file.begin() + static_cast<std::ptrdiff_t>(nHeader),
                  file.begin() + static_cast<std::ptrdiff_t>(nHeader + nData));
}

TEST(KynrsmCommandLine, UsageErrorsExitWithTwoAndOneLine) {
    // In order: no command, an unknown one, a missing and a surplus path, a missing rate, bad
    // values for rate, channels and format, block sizes that are zero, not a number or beyond 32
    // bits, a repeated option, an option without its value, an unknown option, and wrong arguments
    // to info. The test creates none of the named files, so the usage exit has to come from the
    // arguments alone.
    const std::vector<std::vector<std::string>> kCases = {
        {},
        {"resample", "a.wav"},
        {"convert", "a.wav", "--rate", "22050", "--channels", "2", "--format", "s16"},
        {"convert", "a.wav", "b.wav", "c.wav", "--rate", "22050", "--channels", "2", "--format",
         "s16"},
        {"convert", "a.wav", "b.wav", "--channels", "2", "--format", "s16"},
        {"convert", "a.wav", "b.wav", "--rate", "48000", "--channels", "2", "--format", "s16"},
        {"convert", "a.wav", "b.wav", "--rate", "-8000", "--channels", "2", "--format", "s16"},
        {"convert", "a.wav", "b.wav", "--rate", "22050", "--channels", "3", "--format", "s16"},
        {"convert", "a.wav", "b.wav", "--rate", "22050", "--channels", "2", "--format", "s32"},
        {"convert", "a.wav", "b.wav", "--rate", "22050", "--channels", "2", "--format", "s16",
         "--block-bytes", "0"},
        {"convert", "a.wav", "b.wav", "--rate", "22050", "--channels", "2", "--format", "s16",
         "--block-bytes", "4k"},
        {"convert", "a.wav", "b.wav", "--rate", "22050", "--channels", "2", "--format", "s16",
         "--block-bytes", "99999999999"},
        {"convert", "a.wav", "b.wav", "--rate", "22050", "--rate", "8000", "--channels", "2",
         "--format", "s16"},
        {"convert", "a.wav", "b.wav", "--rate", "22050", "--channels", "2", "--format"},
        {"convert", "a.wav", "b.wav", "--rate", "22050", "--channels", "2", "--format", "s16",
         "--gain", "2"},
        {"info"},
        {"info", "a.wav", "b.wav"},
        {"info", "a.wav", "--channels", "2"},
    };
    for (const auto& args : kCases) {
        // The joined arguments serve only to name the failing case in the output.
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        const CRun run = RunTool(args);
        EXPECT_EQ(run.m_nExit, kyn::kExitUsage) << line;
        EXPECT_TRUE(IsOneMessageLine(run.m_Err)) << line << "-> " << run.m_Err;
        EXPECT_EQ(run.m_Out, "") << line;
    }
}

TEST(KynrsmCommandLine, HelpAndOptionSpellings) {
    const CRun help = RunTool({"convert", "--help"});
    EXPECT_EQ(help.m_nExit, kyn::kExitOk);
    EXPECT_NE(help.m_Out.find("usage: kynrsm convert"), std::string::npos);
    EXPECT_EQ(help.m_Err, "");

    kyn::CCommandLine command;
    std::string       error;
    // Mixes both spellings, --rate=8000 and --format u8, and puts paths between the options: the
    // first bare word must become the input and the second the output.
    ASSERT_TRUE(kyn::ParseCommandLine({"convert", "--rate=8000", "in.wav", "--format", "u8",
                                       "out.wav", "--channels=1", "--block-bytes", "6"},
                                      &command, &error));
    EXPECT_EQ(command.m_eCommand, kyn::ECommand::Convert);
    EXPECT_EQ(command.m_Convert.m_InPath, "in.wav");
    EXPECT_EQ(command.m_Convert.m_OutPath, "out.wav");
    EXPECT_EQ(command.m_Convert.m_nRate, 8000);
    EXPECT_EQ(command.m_Convert.m_nChannels, 1);
    EXPECT_EQ(command.m_Convert.m_nBits, 8);
    EXPECT_EQ(command.m_Convert.m_nBlockBytes, 6u);
    ASSERT_TRUE(kyn::ParseCommandLine(
        {"convert", "a", "b", "--rate", "44100", "--channels", "2", "--format", "s24"}, &command,
        &error));
    EXPECT_EQ(command.m_Convert.m_nBits, 24);
    // The same command object held 6 after the first parse, so this also shows that an option left
    // out goes back to its default.
    EXPECT_EQ(command.m_Convert.m_nBlockBytes, kyn::kDefaultBlockBytes);
}

// The usual input: an 18-byte block with 4-byte frames, 176400 bytes per second.
const CBytes kPcm16Stereo = FormatBlock(1, 2, 44100, 16);

std::vector<std::string> ConvertArgs(const std::string& in, const std::string& out,
                                     const std::string& rate = "22050",
                                     const std::string& channels = "2",
                                     const std::string& format = "s16") {
    return {"convert", in, out, "--rate", rate, "--channels", channels, "--format", format};
}

// Both commands must refuse the same input with the same reason, and a refused conversion must
// leave the folder as it was.
TEST(KynrsmConvert, RefusesBadInputWithOneLineAndLeavesNoFile) {
    using kyn::DescribeVerdict;
    using kyn::EFormatVerdict;
    const CBytes kData(400, 0);
    // Builds the expected text from the verdict itself, so a change of its wording does not break
    // the test.
    const auto   refused = [](EFormatVerdict e) {
        return std::string("input format refused: ") + DescribeVerdict(e);
    };
    // The first five cases fail on the file's structure, the others on the format block. The
    // truncated chunk claims 200 bytes where 18 follow. The case without channels sets a block
    // align of 4, because the computed one would be 0 and add a second defect. The 14-byte block
    // loses its bit depth field, and the extensible tag in 18 bytes has no room for the fields it
    // calls for.
    const struct {
        const char* m_pName;
        CBytes      m_File;
        std::string m_Message;
    } kCases[] = {
        {"not RIFF", CBytes(64, 'x'), "not a RIFF/WAVE file"},
        {"truncated fmt", RiffWave({{"fmt ", kPcm16Stereo, 200u}}), "fmt chunk runs past"},
        {"oversized fmt", RiffWave({{"fmt ", CBytes(70000, 0), {}}, {"data", kData, {}}}),
         "larger than 64 KiB"},
        {"no fmt", RiffWave({{"data", kData, {}}}), "no fmt chunk"},
        {"no data", RiffWave({{"fmt ", kPcm16Stereo, {}}}), "no data chunk"},
        {"ADPCM tag", SimpleWav(FormatBlock(2, 2, 44100, 16), kData),
         refused(EFormatVerdict::BadTag)},
        {"12 bits", SimpleWav(FormatBlock(1, 2, 44100, 12), kData),
         refused(EFormatVerdict::BadDepth)},
        {"no channels", SimpleWav(FormatBlock(1, 0, 44100, 16, 18, 3, 4), kData),
         refused(EFormatVerdict::NoChannels)},
        {"block align below channels", SimpleWav(FormatBlock(1, 2, 44100, 16, 18, 3, 1), kData),
         refused(EFormatVerdict::BlockAlignTooSmall)},
        {"rate 0", SimpleWav(FormatBlock(1, 2, 0, 16), kData), refused(EFormatVerdict::ZeroRate)},
        {"14-byte fmt", SimpleWav(FormatBlock(1, 2, 44100, 16, 14), kData),
         refused(EFormatVerdict::ShortBlock)},
        {"extensible in 18 bytes", SimpleWav(FormatBlock(0xFFFE, 2, 44100, 16, 18), kData),
         refused(EFormatVerdict::ShortBlock)},
    };
    for (const auto& c : kCases) {
        CTempDir dir("refusals");
        WriteFile(dir / "in.wav", c.m_File);
        for (const auto& args : {ConvertArgs(dir / "in.wav", dir / "out.wav"),
                                 std::vector<std::string>{"info", dir / "in.wav"}}) {
            const CRun run = RunTool(args);
            EXPECT_EQ(run.m_nExit, kyn::kExitRefused) << c.m_pName << " " << args[0];
            EXPECT_TRUE(IsOneMessageLine(run.m_Err)) << c.m_pName << ": " << run.m_Err;
            EXPECT_NE(run.m_Err.find(c.m_Message), std::string::npos) << run.m_Err;
        }
        // Only in.wav may remain, with neither an output nor a partial file beside it.
        EXPECT_EQ(dir.FileCount(), 1u) << c.m_pName;
    }
    CTempDir   dir("missing");
    const CRun run = RunTool(ConvertArgs(dir / "none.wav", dir / "out.wav"));
    EXPECT_EQ(run.m_nExit, kyn::kExitRefused);
    EXPECT_TRUE(IsOneMessageLine(run.m_Err));
    EXPECT_NE(run.m_Err.find("cannot open"), std::string::npos);
    // Opening a missing input must not create it, nor the output.
    EXPECT_EQ(dir.FileCount(), 0u);
}

TEST(KynrsmConvert, OutputHeaderIsTheOutputTypesFormatBlock) {
    const CBytes kInput = RandomBytes(4 * 1001, 7); // odd frame count: odd 8-bit mono data
    // Each expected block is what the output type must put in the file: 24-bit output is
    // extensible with a channel mask, 3 for stereo and 4 for mono, while the others use a plain
    // 18-byte block.
    const struct {
        const char* m_pChannels;
        const char* m_pFormat;
        CBytes      m_Fmt;
    } kCases[] = {
        {"2", "s16", FormatBlock(1, 2, 44100, 16)},
        {"2", "s24", FormatBlock(0xFFFE, 2, 44100, 24, 40, 3)},
        {"1", "s24", FormatBlock(0xFFFE, 1, 44100, 24, 40, 4)},
        {"2", "f32", FormatBlock(3, 2, 44100, 32)},
        {"2", "u8", FormatBlock(1, 2, 44100, 8)},
        {"1", "u8", FormatBlock(1, 1, 44100, 8)},
    };
    for (const auto& c : kCases) {
        CTempDir dir("headers");
        WriteFile(dir / "in.wav", SimpleWav(kPcm16Stereo, kInput));
        const CRun run = RunTool(
            ConvertArgs(dir / "in.wav", dir / "out.wav", "44100", c.m_pChannels, c.m_pFormat));
        ASSERT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        EXPECT_EQ(run.m_Err, "");
        const CBytes file = ReadFile(dir / "out.wav");
        const CBytes data = DataOf(file, c.m_Fmt.size());
        // Byte 12 is the low byte of nBlockAlign, enough here because the largest frame is 8
        // bytes.
        const size_t nBlockAlign = c.m_Fmt[12];
        EXPECT_EQ(data.size(), 1001 * nBlockAlign) << c.m_pFormat; // pass-through: frame for frame
        // Rebuilds the whole file around the samples just read, so both size fields, the chunk
        // order and the padding are compared too. Mono u8 gives 1001 data bytes, so one pad byte
        // must follow that the data size does not count.
        EXPECT_EQ(file, RiffWave({{"fmt ", c.m_Fmt, {}}, {"data", data, {}}})) << c.m_pFormat;
        EXPECT_EQ(dir.FileCount(), 2u); // no temporary left beside the output
    }
}

TEST(KynrsmConvert, SixteenBitMonoPassThroughIsByteExactForAnyBlockSize) {
    // 2001 bytes are 1000 whole frames and one stray byte, which the tool must report and drop.
    const CBytes kSamples = RandomBytes(2 * 1000 + 1, 11); // ends in half a frame
    // A block of 1 byte is smaller than the 2-byte frame, 7 is no multiple of it, and 100000 is
    // more than the whole input.
    for (const char* pBlock : {"1", "7", "4096", "100000"}) {
        CTempDir dir("pass-through");
        // A 16-byte fmt chunk, as many writers leave for plain PCM.
        WriteFile(dir / "in.wav", SimpleWav(FormatBlock(1, 1, 16000, 16, 16), kSamples));
        auto args = ConvertArgs(dir / "in.wav", dir / "out.wav", "16000", "1", "s16");
        args.insert(args.end(), {"--block-bytes", pBlock});
        const CRun run = RunTool(args);
        ASSERT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        EXPECT_NE(run.m_Err.find("partial frame; 1 bytes dropped"), std::string::npos) << run.m_Err;
        // The output's fmt chunk has 18 bytes although the input's had 16, hence the offset given
        // here.
        EXPECT_EQ(DataOf(ReadFile(dir / "out.wav"), 18),
                  CBytes(kSamples.begin(), kSamples.end() - 1))
            << pBlock;
    }
}

// The general path depends on block boundaries: the tool must cut whole input frames,
// max(1, N / nBlockAlign) of them, and hand over the rest last.
TEST(KynrsmConvert, BlocksAreWholeFramesWithTheRemainderLast) {
    const CBytes     kFmt = FormatBlock(0xFFFE, 2, 44100, 24, 40, 3);
    // 1003 frames of 6 bytes, then half a frame that must not reach the pipeline.
    const CBytes     kSamples = RandomBytes(6 * 1003 + 3, 5);
    // Names the same output as the arguments further down: 8000 Hz, two channels, 32 bits for f32.
    const int        nPosition = kyn::FindOutputPosition(8000, 2, 32);
    kyn::COutputType type;
    ASSERT_TRUE(kyn::BuildOutputType(nPosition, &type));

    kyn::CStreamParams params;
    params.SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(kFmt.data()));
    params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(type.m_Format));
    auto pipeline = std::make_unique<kyn::CTransformPipeline>();
    ASSERT_TRUE(pipeline->Configure(params));
    ASSERT_TRUE(pipeline->Configure(params));
    CBytes expected;
    // Feeds one pipeline block by block, as the tool should. 996 bytes are 166 frames, so 6018
    // bytes make six full blocks and a last one of 42 bytes, or 7 frames. Other cuts could give
    // other samples.
    for (size_t nDone = 0; nDone < 6 * 1003;) {
        const auto nBytes = static_cast<uint32_t>(std::min<size_t>(996, 6 * 1003 - nDone));
        // Sized for the largest possible result; only the nFrames actually produced, at 8 bytes
        // per stereo float frame, are kept below.
        CBytes     out(pipeline->MaxOutputBytes(params, nBytes));
        uint32_t   nFrames = 0;
        ASSERT_EQ(pipeline->Process(params, kSamples.data() + nDone, nBytes, out.data(),
                                    static_cast<uint32_t>(out.size()), &nFrames),
                  kyn::ETransformResult::Ok);
        expected.insert(expected.end(), out.begin(),
                        out.begin() + static_cast<std::ptrdiff_t>(nFrames * 8));
        nDone += nBytes;
    }

    CTempDir dir("blocks");
    WriteFile(dir / "in.wav", SimpleWav(kFmt, kSamples));
    auto args = ConvertArgs(dir / "in.wav", dir / "out.wav", "8000", "2", "f32");
    args.insert(args.end(), {"--block-bytes", "1000"}); // 166 frames of 6 bytes
    const CRun run = RunTool(args);
    ASSERT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
    // DataOf returns nothing for a malformed file, so without this check two empty results would
    // compare equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(DataOf(ReadFile(dir / "out.wav"), 18), expected);
}

TEST(KynrsmConvert, StreamingRecorderSizesWarnAndConvertEverything) {
    const CBytes kSamples = RandomBytes(4 * 2000, 3);
    CTempDir     dir("recorder");
    WriteFile(dir / "good.wav", SimpleWav(kPcm16Stereo, kSamples));
    // Sizes as a recorder leaves them when it cannot go back to fill them in: 0 for RIFF and
    // 0xFFFFFFFF for the data. The samples are those of good.wav, so both outputs must match byte
    // for byte.
    WriteFile(dir / "live.wav",
              RiffWave({{"fmt ", kPcm16Stereo, {}}, {"data", kSamples, 0xFFFFFFFFu}}, 0u));
    const CRun good = RunTool(ConvertArgs(dir / "good.wav", dir / "good-out.wav"));
    const CRun live = RunTool(ConvertArgs(dir / "live.wav", dir / "live-out.wav"));
    ASSERT_EQ(good.m_nExit, kyn::kExitOk);
    ASSERT_EQ(live.m_nExit, kyn::kExitOk);
    // Correct sizes must bring no warning, which shows that those below come from the sizes alone.
    EXPECT_EQ(good.m_Err, "");
    EXPECT_NE(live.m_Err.find("warning: " + (dir / "live.wav") + ": the RIFF size"),
              std::string::npos);
    EXPECT_NE(live.m_Err.find("the data size is missing or wrong"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "live-out.wav"), ReadFile(dir / "good-out.wav"));
}

TEST(KynrsmConvert, UnwritableOutputLeavesNothing) {
    CTempDir dir("unwritable");
    WriteFile(dir / "in.wav", SimpleWav(kPcm16Stereo, CBytes(400, 0)));
    // The input is valid and only the output's folder does not exist, so the refusal must come
    // from creating the output.
    const CRun run = RunTool(ConvertArgs(dir / "in.wav", dir / "missing/out.wav"));
    EXPECT_EQ(run.m_nExit, kyn::kExitRefused);
    EXPECT_TRUE(IsOneMessageLine(run.m_Err)) << run.m_Err;
    EXPECT_NE(run.m_Err.find("cannot create"), std::string::npos);
    // Folders are counted as well, so creating the missing one would also fail here.
    EXPECT_EQ(dir.FileCount(), 1u);
}

TEST(KynrsmConvert, ReplacesAnExistingOutputOnlyOnSuccess) {
    CTempDir dir("replace");
    WriteFile(dir / "good.wav", SimpleWav(kPcm16Stereo, CBytes(400, 0)));
    // 20 bits is a depth the tool refuses, so this run must stop with the old output untouched.
    WriteFile(dir / "bad.wav", SimpleWav(FormatBlock(1, 2, 44100, 20), CBytes(400, 0)));
    WriteFile(dir / "out.wav", {'o', 'l', 'd'});
    EXPECT_EQ(RunTool(ConvertArgs(dir / "bad.wav", dir / "out.wav")).m_nExit, kyn::kExitRefused);
    EXPECT_EQ(ReadFile(dir / "out.wav"), (CBytes{'o', 'l', 'd'}));
    EXPECT_EQ(RunTool(ConvertArgs(dir / "good.wav", dir / "out.wav")).m_nExit, kyn::kExitOk);
    // 400 input bytes are 100 frames; halving the rate to 22050 leaves 50 frames of 4 bytes, or
    // 200 bytes after the 46-byte header.
    EXPECT_EQ(ReadFile(dir / "out.wav").size(), 12u + 8 + 18 + 8 + 200);
    EXPECT_EQ(dir.FileCount(), 3u);
}

TEST(KynrsmInfo, ShowsFormatVerdictSilenceAndPlan) {
    // Each text is looked for on its own, so the order of the report is not checked. The rates
    // pick the path: 22050 to 44100 gives ratio 0.5, and 44100 to 11025 is two halvings. For 8000,
    // two halvings reach 11025 and leave 1.378, of which the text holds only the first digits.
    // Mask 0x3C has neither the front left nor the front right bit, and that case must be reported
    // as silenced.
    const struct {
        CBytes                   m_Fmt;
        const char*              m_pRate; // null: no --rate
        std::vector<std::string> m_Expected;
    } kCases[] = {
        {FormatBlock(1, 2, 44100, 16, 16),
         "44100",
         {"fmt chunk: 16 bytes, widened to an 18-byte block", "PCM (0x0001), 2 channels, 44100 Hz",
          "accepted: yes; read as signed 16-bit", "silenced: no", "0 decimation stages",
          "path: pass-through"}},
        {FormatBlock(3, 1, 22050, 32),
         "44100",
         {"IEEE float", "read as 32-bit float", "ratio 0.5", "path: up-sampling by two"}},
        {FormatBlock(1, 6, 44100, 16),
         "11025",
         {"2 of 6 channels used", "2 decimation stages (to 11025 Hz), ratio 1",
          "power-of-two decimation by 4, in place for blocks of a multiple of 4 frames"}},
        {FormatBlock(1, 2, 44100, 8),
         "8000",
         {"read as unsigned 8-bit", "2 decimation stages (to 11025 Hz), ratio 1.37",
          "path: general (decimation stages, then the fractional interpolator)"}},
        {FormatBlock(0xFFFE, 2, 48000, 24, 40, 0x3C),
         "44100",
         {"extensible: valid bits 24, channel mask 0x3c, sub-format PCM", "silenced: yes",
          "path: general"}},
        {FormatBlock(1, 1, 8000, 16), nullptr, {"accepted: yes", "silenced: no"}},
    };
    for (const auto& c : kCases) {
        CTempDir dir("info");
        // Byte 12 is the frame size, so this makes 100 frames of zero bytes. Most cases still
        // expect "silenced: no", so the answer must come from the format and not from the samples.
        WriteFile(dir / "in.wav", SimpleWav(c.m_Fmt, CBytes(c.m_Fmt[12] * 100u, 0)));
        std::vector<std::string> args = {"info", dir / "in.wav"};
        if (c.m_pRate)
            args.insert(args.end(), {"--rate", c.m_pRate});
        const CRun run = RunTool(args);
        EXPECT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        for (const auto& text : c.m_Expected)
            EXPECT_NE(run.m_Out.find(text), std::string::npos) << text << " in\n" << run.m_Out;
        // Without a target rate there is nothing to plan, so the word must not appear at all.
        if (!c.m_pRate) {
            EXPECT_EQ(run.m_Out.find("plan"), std::string::npos);
        }
    }
}

} // namespace
