/*
 * Tests the command line tool from argument parsing to the bytes of its output files. Most tests
 * build a WAVE file from the fixtures, write it to a scratch folder, call the tool in process
 * through RunTool, and compare exit code, message text and output data. DataOf reads results back
 * through the product's own parser, while the header test rebuilds the whole expected file
 * independently with the fixtures. One test drives the conversion pipeline itself to get its
 * expected bytes, and some call the argument parser directly, which needs no files.
 */
#include "tools/kynrsm/Kynrsm.h"
#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/TransformPipeline.h"
#include "tests/support/Signals.h"
#include "tests/tools/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

namespace {

using namespace kyn::test;

struct CRun {
    int m_nExit;
    std::string m_Out;
    std::string m_Err;
};

// Runs the tool inside the test process with its two streams captured apart, so that a test can
// check that messages and results go to the right one.
CRun RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int nExit = kyn::RunKynrsm(args, out, err, false);
    return {nExit, out.str(), err.str()};
}

bool IsOneMessageLine(const std::string& text) {
    // The first newline must also be the last character. For empty text both sides of that
    // comparison are npos (0 - 1 wraps), so it is the prefix test that rejects an empty message.
    return text.rfind("kynrsm: ", 0) == 0 && text.find('\n') == text.size() - 1;
}

CBytes RandomBytes(size_t nCount, uint32_t nSeed) {
    CRandom random(nSeed);
    CBytes b(nCount);
    // Bits 24 to 31 of each number become one byte.
    for (auto& v : b)
        v = static_cast<uint8_t>(random.Next() >> 24);
    return b;
}

// The samples of an output file written by the tool, as the reader finds them.
CBytes DataOf(const CBytes& file) {
    // A file that does not parse gives an empty result, just like one without audio. Tests that
    // expect audio therefore compare exact bytes or check for emptiness first.
    kyn::CMemorySource source(file.data(), file.size());
    kyn::CWavLayout layout;
    if (kyn::ParseWav(source, &layout) != kyn::EWavError::None)
        return {};
    return CBytes(file.begin() + static_cast<std::ptrdiff_t>(layout.m_nDataOffset),
                  file.begin() +
                      static_cast<std::ptrdiff_t>(layout.m_nDataOffset + layout.m_nDataBytes));
}

TEST(KynrsmCommandLine, UsageErrorsExitWithTwoAndOneLine) {
    // A complete set of valid options, so that a case built on it fails for its own mistake and
    // not for a missing option.
    const std::vector<std::string> kOk = {"-r", "22050", "-c", "2", "-f", "s16"};
    // The order is args, kOk, more. An option in more thus comes after the valid ones, which is
    // how "-r 8000" becomes the second --rate of the repeated-option case.
    const auto with = [&](std::vector<std::string> args, std::vector<std::string> more = {}) {
        args.insert(args.end(), kOk.begin(), kOk.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // m_pMessage is a part of the expected message, not all of it. Some values are chosen for how
    // they could slip through a loose number parser: "4k" starts with a digit, 99999999999 does
    // not fit in 32 bits, and "-8000" looks like an option where a value is due.
    const struct {
        std::vector<std::string> m_Args;
        const char* m_pMessage;
    } kCases[] = {
        {{}, "no command given"},
        {{"resample", "a.wav"}, "unknown command 'resample'"},
        {with({"convert", "a.wav"}), "too few files"},
        {with({"convert", "a.wav", "b.wav", "c.wav"}), "too many files"},
        {with({"convert", "-o", "dir"}), "too few files"},
        {with({"convert", "-", "-o", "dir"}), "standard input has no name"},
        {{"convert", "a.wav", "b.wav", "-c", "2", "-f", "s16"}, "--rate is required"},
        {{"convert", "a.wav", "b.wav", "--rate", "48000", "-c", "2", "-f", "s16"},
         "--rate: must be one of 44100"},
        {{"convert", "a.wav", "b.wav", "-r", "-8000", "-c", "2", "-f", "s16"}, "--rate"},
        {{"convert", "a.wav", "b.wav", "-r", "8000", "--channels", "3", "-f", "s16"},
         "--channels: must be 1 or 2 (got '3')"},
        {{"convert", "a.wav", "b.wav", "-r", "8000", "-c", "2", "--format", "s32"},
         "--format: must be s16, s24, f32 or u8 (got 's32')"},
        {with({"convert", "a.wav", "b.wav"}, {"-b", "0"}),
         "--block-bytes: must be a number from 1"},
        {with({"convert", "a.wav", "b.wav"}, {"--block-bytes", "4k"}), "(got '4k')"},
        {with({"convert", "a.wav", "b.wav"}, {"-b", "99999999999"}), "--block-bytes"},
        {with({"convert", "a.wav", "b.wav"}, {"-r", "8000"}), "--rate given more than once"},
        {{"convert", "a.wav", "b.wav", "-r", "22050", "-c", "2", "-f"}, "--format"},
        {with({"convert", "a.wav", "b.wav"}, {"--gain", "2"}), "unknown option --gain"},
        {with({"convert", "a.wav", "-o", "d"}, {"-j", "0"}),
         "--jobs: must be a number from 1 to 256 (got '0')"},
        {with({"convert", "a.wav", "b.wav"}, {"-j", "2"}), "--jobs applies to -o DIR only"},
        {with({"convert", "a.wav", "b.wav"}, {"--overwrite"}),
         "--overwrite applies to -o DIR only"},
        {{"--gain"}, "unknown option --gain"},
        {{"--version=1"}, "--version takes no value"},
        {with({"convert", "a.wav", "b.wav"}, {"--mix", "all"}),
         "--mix: must be first-two or downmix (got 'all')"},
        {with({"convert", "a.wav", "b.wav"}, {"--dither", "tri"}),
         "--dither: must be none or tpdf (got 'tri')"},
        {{"info", "a.wav", "--mix", "stereo"}, "--mix: must be first-two or downmix"},
        {{"info"}, "too few files"},
        {{"info", "a.wav", "b.wav"}, "too many files"},
        {{"info", "a.wav", "--channels", "2"}, "unknown option --channels"},
        {{"info", "a.wav", "-r", "48000"}, "--rate: must be one of 44100"},
    };
    for (const auto& c : kCases) {
        // The joined arguments identify the failing case in the test output.
        std::string line;
        for (const auto& a : c.m_Args)
            line += a + " ";
        const CRun run = RunTool(c.m_Args);
        EXPECT_EQ(run.m_nExit, kyn::kExitUsage) << line;
        EXPECT_TRUE(IsOneMessageLine(run.m_Err)) << line << "-> " << run.m_Err;
        EXPECT_NE(run.m_Err.find(c.m_pMessage), std::string::npos) << line << "-> " << run.m_Err;
        // A usage error leaves standard output empty, since that stream can carry converted audio.
        EXPECT_EQ(run.m_Out, "") << line;
    }
}

TEST(KynrsmCommandLine, HelpVersionAndOptionSpellings) {
    const CRun help = RunTool({"convert", "--help"});
    EXPECT_EQ(help.m_nExit, kyn::kExitOk);
    // Samples of the help text, not the whole: wording elsewhere may change without touching this
    // test.
    for (const char* pText :
         {"Usage: kynrsm convert", "-r,--rate", "0xFFFFFFFF", "Examples:\n", "Exit codes: 0"})
        EXPECT_NE(help.m_Out.find(pText), std::string::npos) << pText << " in " << help.m_Out;
    EXPECT_EQ(help.m_Err, "");
    const CRun info = RunTool({"info", "--help"});
    for (const char* pText : {"Usage: kynrsm info [OPTIONS] file\n", "Examples:\n"})
        EXPECT_NE(info.m_Out.find(pText), std::string::npos) << pText << " in " << info.m_Out;
    const CRun top = RunTool({"--help"});
    EXPECT_NE(top.m_Out.find("| kynrsm convert - - "), std::string::npos) << top.m_Out;
    // Compared whole, so this line has to change together with the tool's version.
    EXPECT_EQ(RunTool({"--version"}).m_Out, "kynrsm 1.0.4.0\n");

    kyn::CCommandLine command;
    std::string error;
    // Mixes the spellings on purpose: --rate=8000 with an equals sign, -f u8 with a space, and
    // options before, between and after the two file names. The first free name is the input, the
    // second the output.
    ASSERT_TRUE(kyn::ParseCommandLine({"convert", "--rate=8000", "in.wav", "-f", "u8", "out.wav",
                                       "--channels=1", "-b", "6", "-q"},
                                      &command, &error))
        << error;
    EXPECT_EQ(command.m_eCommand, kyn::ECommand::Convert);
    EXPECT_EQ(command.m_Convert.m_InPath, "in.wav");
    EXPECT_EQ(command.m_Convert.m_OutPath, "out.wav");
    EXPECT_EQ(command.m_Convert.m_nRate, 8000);
    EXPECT_EQ(command.m_Convert.m_nChannels, 1);
    // The format name is turned into a bit depth: u8 gives 8 here, s24 gives 24 below.
    EXPECT_EQ(command.m_Convert.m_nBits, 8);
    EXPECT_EQ(command.m_Convert.m_nBlockBytes, 6u);
    EXPECT_TRUE(command.m_Convert.m_bQuiet);
    // After -- a name that looks like an option is a file; - is standard input and output.
    ASSERT_TRUE(kyn::ParseCommandLine(
        {"convert", "-r", "44100", "-c", "2", "-f", "s24", "--", "-", "-x.wav"}, &command, &error))
        << error;
    EXPECT_EQ(command.m_Convert.m_InPath, "-");
    EXPECT_EQ(command.m_Convert.m_OutPath, "-x.wav");
    EXPECT_EQ(command.m_Convert.m_nBits, 24);
    // The same command object held a block size of 6 from the parse before, so this also shows
    // that a parse starts from the defaults and not from what the object contained.
    EXPECT_EQ(command.m_Convert.m_nBlockBytes, kyn::kDefaultBlockBytes);
    ASSERT_TRUE(kyn::ParseCommandLine({"convert", "a.wav", "b/c.wav", "-o", "out", "-r", "8000",
                                       "-c", "1", "-f", "s16", "-j", "3"},
                                      &command, &error))
        << error;
    // There is no command word for a batch: convert together with -o becomes one, and then each
    // free name is an input, with none taken as the output.
    EXPECT_EQ(command.m_eCommand, kyn::ECommand::Batch);
    EXPECT_EQ(command.m_Inputs, (std::vector<std::string>{"a.wav", "b/c.wav"}));
    EXPECT_EQ(command.m_OutDir, "out");
    EXPECT_EQ(command.m_nJobs, 3u);
}

// An 18-byte block with a block align of 4 and 176400 bytes per second, shared by many tests
// below.
const CBytes kPcm16Stereo = FormatBlock(1, 2, 44100, 16);

// By default halves the rate of 44100 Hz input and keeps 16-bit stereo. The -q must stay last: the
// summary test removes it with pop_back.
std::vector<std::string> ConvertArgs(const std::string& in, const std::string& out,
                                     const std::string& rate = "22050",
                                     const std::string& channels = "2",
                                     const std::string& format = "s16") {
    return {"convert", in, out, "--rate", rate, "--channels", channels, "--format", format, "-q"};
}

TEST(KynrsmConvert, RefusesBadInputWithOneLineAndLeavesNoFile) {
    using kyn::DescribeVerdict;
    using kyn::EFormatVerdict;
    // 400 zero bytes are 100 frames of 16-bit stereo.
    const CBytes kData(400, 0);
    // Takes the expected text from the product's own description, so the cases check which verdict
    // was reached and do not pin its wording.
    const auto refused = [](EFormatVerdict e) {
        return std::string("input format refused: ") + DescribeVerdict(e);
    };
    // Each file has one defect. The truncated fmt chunk claims 200 bytes but has 18; the oversized
    // one has 70000, above 65536. With 12 bits the computed block align is still 2 x 2 = 4, so
    // just the depth is odd. The case without channels passes a block align of 4, since the
    // computed one would be 0, and the case below it passes 1 for two channels.
    const struct {
        const char* m_pName;
        CBytes m_File;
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
        // Made anew for each case: the destructor removes the folder, so nothing from one case
        // counts in the next one's file count.
        CTempDir dir("refusals");
        WriteFile(dir / "in.wav", c.m_File);
        // Both commands must refuse the same input with the same reason; args[0] tells them apart
        // in a failure.
        for (const auto& args : {ConvertArgs(dir / "in.wav", dir / "out.wav"),
                                 std::vector<std::string>{"info", dir / "in.wav"}}) {
            const CRun run = RunTool(args);
            EXPECT_EQ(run.m_nExit, kyn::kExitRefused) << c.m_pName << " " << args[0];
            EXPECT_TRUE(IsOneMessageLine(run.m_Err)) << c.m_pName << ": " << run.m_Err;
            EXPECT_NE(run.m_Err.find(c.m_Message), std::string::npos) << run.m_Err;
        }
        // One file means in.wav alone: neither an output nor a temporary was left behind.
        EXPECT_EQ(dir.FileCount(), 1u) << c.m_pName;
    }
    CTempDir dir("missing");
    // The input does not exist, so the folder has to stay empty.
    const CRun run = RunTool(ConvertArgs(dir / "none.wav", dir / "out.wav"));
    EXPECT_EQ(run.m_nExit, kyn::kExitRefused);
    EXPECT_TRUE(IsOneMessageLine(run.m_Err));
    EXPECT_EQ(run.m_Err,
              "kynrsm: cannot open " + (dir / "none.wav") + ": No such file or directory\n");
    EXPECT_EQ(dir.FileCount(), 0u);
}

TEST(KynrsmConvert, InputErrorsGiveTheReason) {
    CTempDir dir("input-errors");
    WriteFile(dir / "empty.wav", {});
    // The size field claims 5678 bytes but 1236 follow, which is 309 whole stereo frames. A cut
    // file like this is converted with a warning, unlike the two cases that are refused.
    WriteFile(dir / "cut.wav",
              RiffWave({{"fmt ", kPcm16Stereo, {}}, {"data", CBytes(1236, 0), 5678u}}));
    std::filesystem::create_directories(dir / "folder.wav");
    const struct {
        std::string m_In;
        int m_nExit;
        std::string m_Err;
    } kCases[] = {
        {dir / "empty.wav", kyn::kExitRefused, (dir / "empty.wav") + " is empty"},
        {dir / "folder.wav", kyn::kExitRefused,
         "cannot open " + (dir / "folder.wav") + ": Is a directory"},
        {dir / "cut.wav", kyn::kExitOk,
         "warning: " + (dir / "cut.wav") + " is truncated: 1236 of 5678 data bytes"},
    };
    for (const auto& c : kCases) {
        const CRun run = RunTool(ConvertArgs(c.m_In, dir / "out.wav"));
        EXPECT_EQ(run.m_nExit, c.m_nExit) << c.m_In;
        // ConvertArgs passes -q, so the truncation case also shows that quiet does not hide
        // warnings.
        EXPECT_EQ(run.m_Err, "kynrsm: " + c.m_Err + "\n");
    }
}

// The output is checked before any conversion: a folder, and an output past the 4 GiB of
// a WAVE file, known from the input's length (a sparse input: nothing is read).
TEST(KynrsmConvert, OutputsThatCannotBeWrittenAreRefusedAtOnce) {
    CTempDir dir("output-checks");
    WriteFile(dir / "in.wav", SimpleWav(FormatBlock(1, 1, 8000, 8), CBytes(100, 0x80)));
    // Joining an empty name gives the folder's path with a trailing separator, so the output names
    // a folder that exists.
    const CRun folder = RunTool(ConvertArgs(dir / "in.wav", dir / ""));
    EXPECT_EQ(folder.m_nExit, kyn::kExitRefused);
    EXPECT_NE(folder.m_Err.find(": Is a directory"), std::string::npos) << folder.m_Err;

    // A usable stream, and a silenced one (mono at the front right), which is converted
    // all the same and so is as long.
    constexpr uint32_t kFrames = 100 * 1000 * 1000; // 12500 s at 8000 Hz: 4.4 GB as 44100 Hz f32
    for (const CBytes& kFmt :
         {FormatBlock(1, 1, 8000, 8), FormatBlock(0xFFFE, 1, 8000, 8, 40, 2)}) {
        const uint32_t cbFmt = static_cast<uint32_t>(kFmt.size());
        // RiffWave writes just the fmt chunk here, so the RIFF size is given by hand: "WAVE" 4,
        // fmt header 8, fmt body, data header 8, then the samples. With an 18-byte block that is
        // 100000038.
        CBytes big = RiffWave({{"fmt ", kFmt, {}}}, 4 + 8 + cbFmt + 8 + kFrames);
        big.insert(big.end(), {'d', 'a', 't', 'a'});
        PutLe32(&big, kFrames);
        WriteFile(dir / "big.wav", big);
        // Extends the file to its claimed length with zeros that need not be stored where the file
        // system supports sparse files. Building the samples in memory would take 100 MB.
        std::filesystem::resize_file(dir / "big.wav", big.size() + kFrames);
        // 100000000 frames x 44100 / 8000 = 551250000 frames of 8 bytes, or 4410000000 bytes, past
        // the 4294967296 of a 32-bit size. At the input's rate, the same frames would fit.
        const CRun run =
            RunTool(ConvertArgs(dir / "big.wav", dir / "out.wav", "44100", "2", "f32"));
        EXPECT_EQ(run.m_nExit, kyn::kExitRefused) << cbFmt;
        EXPECT_NE(run.m_Err.find("would pass the 4 GiB limit of a WAVE file"), std::string::npos)
            << run.m_Err;
        // The two inputs, in.wav and big.wav, and no output.
        EXPECT_EQ(dir.FileCount(), 2u);
    }
}

TEST(KynrsmConvert, SummaryLineQuietAndClippedSamples) {
    CTempDir dir("summary");
    CBytes loud;
    // The sign flips every 50 frames, a 441 Hz square wave. Each 32-bit value is one stereo frame:
    // 0x7FFF7FFF holds 32767 twice, 0x80008000 holds -32768 twice.
    for (int i = 0; i < 2000; ++i) // a full-scale square wave: the converter overshoots
        PutLe32(&loud, (i / 50) % 2 ? 0x80008000u : 0x7FFF7FFFu);
    WriteFile(dir / "in.wav", SimpleWav(kPcm16Stereo, loud));
    auto args = ConvertArgs(dir / "in.wav", dir / "out.wav", "22050", "1", "s16");
    // Removes the -q that ConvertArgs puts last; otherwise there would be no summary to check.
    args.pop_back(); // not quiet
    const CRun run = RunTool(args);
    ASSERT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
    // A find result of 0 means that the summary starts with this text. The output's frame count is
    // left open, as is the number of clipped samples below.
    EXPECT_EQ(run.m_Out.find((dir / "in.wav") + ": 44100 Hz 2 ch 16-bit PCM, 2000 frames -> " +
                             (dir / "out.wav") + ": 22050 Hz 1 ch 16-bit PCM, "),
              0u)
        << run.m_Out;
    EXPECT_NE(run.m_Out.find(" frames, "), std::string::npos);
    EXPECT_NE(run.m_Err.find("warning: " + (dir / "out.wav") + ": "), std::string::npos)
        << run.m_Err;
    EXPECT_NE(run.m_Err.find(" samples clipped to full scale"), std::string::npos) << run.m_Err;
    // This run still goes through the loud input, so its error stream may hold a warning; quiet is
    // about standard output.
    const CRun quiet = RunTool(ConvertArgs(dir / "in.wav", dir / "out.wav", "22050", "1", "u8"));
    EXPECT_EQ(quiet.m_Out, "");
}

// Only what the conversion had to limit counts as clipped: not full scale kept as it was,
// but float input beyond full scale, whatever the output format.
TEST(KynrsmConvert, ClippingCountsWhatWasLimited) {
    CBytes fullScale; // every 16-bit rail, kept as it is at one rate
    // Little-endian order puts the low half first: 0x80008001 is -32767 on the left and -32768 on
    // the right. With 0x7FFF, both rails and a neighbour are covered.
    for (int i = 0; i < 100; ++i)
        PutLe32(&fullScale, i % 2 ? 0x80008001u : 0x7FFF7FFFu);
    CBytes loudFloat; // 10 of 200 samples beyond full scale
    // The left channel is 1.5 in the first 10 frames and 0.5 after, the right stays at -0.25, so
    // exactly 10 samples exceed full scale.
    for (int i = 0; i < 100; ++i) {
        const float fLeft = i < 10 ? 1.5f : 0.5f;
        const float fRight = -0.25f;
        for (const float f : {fLeft, fRight}) {
            uint32_t u;
            // Copies the float's bits into an integer, because PutLe32 writes integers; a cast
            // would convert the value instead.
            std::memcpy(&u, &f, sizeof u);
            PutLe32(&loudFloat, u);
        }
    }
    // Input and output are both 44100 Hz stereo, so no resampling filter can overshoot and the
    // number of clipped samples is exact. The float output is expected to be limited as well,
    // hence a warning there too.
    const struct {
        CBytes m_Input;
        const char* m_pFormat;
        const char* m_pWarning; // nullptr: none
    } kCases[] = {
        {SimpleWav(kPcm16Stereo, fullScale), "s16", nullptr},
        {SimpleWav(kPcm16Stereo, fullScale), "f32", nullptr},
        {SimpleWav(FormatBlock(3, 2, 44100, 32), loudFloat), "s16", "10 samples clipped"},
        {SimpleWav(FormatBlock(3, 2, 44100, 32), loudFloat), "f32", "10 samples clipped"},
    };
    for (const auto& c : kCases) {
        CTempDir dir("clipping");
        WriteFile(dir / "in.wav", c.m_Input);
        const CRun run =
            RunTool(ConvertArgs(dir / "in.wav", dir / "out.wav", "44100", "2", c.m_pFormat));
        EXPECT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        // Without an expected warning the error stream must be empty, so a false clipping report
        // fails the test.
        if (c.m_pWarning)
            EXPECT_EQ(run.m_Err, "kynrsm: warning: " + (dir / "out.wav") + ": " + c.m_pWarning +
                                     " to full scale\n");
        else
            EXPECT_EQ(run.m_Err, "") << c.m_pFormat;
    }
}

// A layout the filter silences is converted to silence, as the filter does, and said.
TEST(KynrsmConvert, SilencedLayoutIsSaid) {
    CTempDir dir("silenced");
    // Mask 0x30 is back left and back right. The samples are random so that zeros in the output
    // must come from silencing and not from a silent input.
    WriteFile(dir / "in.wav",
              SimpleWav(FormatBlock(0xFFFE, 2, 8000, 16, 40, 0x30), RandomBytes(400, 3)));
    const CRun run = RunTool(ConvertArgs(dir / "in.wav", dir / "out.wav", "8000", "2", "s16"));
    EXPECT_EQ(run.m_nExit, kyn::kExitOk);
    EXPECT_EQ(run.m_Err, "kynrsm: warning: " + (dir / "in.wav") +
                             ": the channel mask 0x30 has none of the front speakers read: the "
                             "output is silence (--mix downmix keeps the audio)\n");
    const CBytes data = DataOf(ReadFile(dir / "out.wav"));
    // Equal rates and formats keep the length: 100 frames of 4 bytes in, 400 zero bytes out.
    EXPECT_EQ(data, CBytes(400, 0));
}

// One bad file among good ones: the rest are converted, each failure said, exit 1.
TEST(KynrsmConvert, BatchConvertsTheGoodAndReportsTheBad) {
    CTempDir dir("batch");
    std::filesystem::create_directories(dir / "out");
    std::vector<std::string> args = {"convert"};
    for (int i = 0; i < 12; ++i) {
        const std::string in = dir / ("in" + std::to_string(i) + ".wav");
        // Input 5 is not a WAVE file. The others differ in length, from 100 frames for input 0 to
        // 111 for input 11.
        WriteFile(in, i == 5
                          ? CBytes(64, 'x')
                          : SimpleWav(kPcm16Stereo, CBytes(static_cast<size_t>(400 + 4 * i), 0)));
        args.push_back(in);
    }
    // Four jobs and no -q: the run prints a line for each converted file, which is counted below.
    args.insert(args.end(), {"-o", dir / "out", "-j", "4", "-r", "8000", "-c", "1", "-f", "s16"});
    const CRun run = RunTool(args);
    EXPECT_EQ(run.m_nExit, kyn::kExitRefused);
    // The whole error text is compared, so with four jobs running the failure must still come out
    // as one unbroken line, ahead of the total.
    EXPECT_EQ(run.m_Err, "kynrsm: " + (dir / "in5.wav") +
                             ": not a RIFF/WAVE file\n"
                             "kynrsm: 1 of 12 files failed\n");
    // 12 inputs less the bad one.
    EXPECT_EQ(std::count(run.m_Out.begin(), run.m_Out.end(), '\n'), 11);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(std::filesystem::exists(dir / ("out/in" + std::to_string(i) + ".wav")), i != 5)
            << i;

    // Two inputs of one name would write one output: refused before converting.
    std::filesystem::create_directories(dir / "b");
    // Another folder but the same file name as the first input; a batch output takes just the
    // name, so both would land on out2/in0.wav.
    WriteFile(dir / "b/in0.wav", SimpleWav(kPcm16Stereo, CBytes(400, 0)));
    // The folder exists, so that the refusal is the clash, not a missing folder.
    std::filesystem::create_directories(dir / "out2");
    const CRun clash = RunTool({"convert", dir / "in0.wav", dir / "b/in0.wav", "-o", dir / "out2",
                                "-r", "8000", "-c", "1", "-f", "s16"});
    EXPECT_EQ(clash.m_nExit, kyn::kExitRefused);
    // One message line: the clash ends the run without a total of failed files after it.
    EXPECT_TRUE(IsOneMessageLine(clash.m_Err)) << clash.m_Err;
    EXPECT_NE(clash.m_Err.find(" would both be written to "), std::string::npos) << clash.m_Err;
    // Names that differ in case only are one file on Windows, two elsewhere.
    WriteFile(dir / "b/IN0.wav", SimpleWav(kPcm16Stereo, CBytes(400, 0)));
    const CRun cased = RunTool({"convert", dir / "in0.wav", dir / "b/IN0.wav", "-o", dir / "out2",
                                "-r", "8000", "-c", "1", "-f", "s16"});
#ifdef _WIN32
    EXPECT_EQ(cased.m_nExit, kyn::kExitRefused);
    EXPECT_NE(cased.m_Err.find(" would both be written to "), std::string::npos) << cased.m_Err;
#else
    EXPECT_EQ(cased.m_nExit, kyn::kExitOk) << cased.m_Err;
#endif
}

// A batch into its inputs' own folder replaces them only when told to.
TEST(KynrsmConvert, BatchKeepsItsInputsUnlessToldToReplaceThem) {
    CTempDir dir("batch-own");
    const CBytes kInput = SimpleWav(kPcm16Stereo, CBytes(400, 0));
    for (const char* pName : {"a.wav", "b.wav"})
        WriteFile(dir / pName, kInput);
    std::filesystem::create_directories(dir / "out");
    // This input lies in a subfolder, so its output is a new c.wav in dir and replaces nothing.
    // That is why the message counts 2 inputs out of 3.
    WriteFile(dir / "out/c.wav", kInput);
    // The output folder is spelled "dir/.", which is not how the inputs spell it, so comparing
    // path text as given would miss that the files are the same.
    const std::vector<std::string> args = {
        "convert", dir / "a.wav", dir / "b.wav", dir / "out/c.wav",
        "-o",      dir / ".",     "-r",          "8000",
        "-c",      "1",           "-f",          "u8"};
    const CRun refused = RunTool(args);
    EXPECT_EQ(refused.m_nExit, kyn::kExitRefused);
    EXPECT_EQ(refused.m_Err, "kynrsm: the outputs would replace 2 inputs (" + (dir / "a.wav") +
                                 ", " + (dir / "b.wav") + "); give --overwrite to replace them\n");
    // The refusal covers the whole batch: the inputs keep their bytes, and c.wav, which would have
    // been harmless to write, is not made either.
    for (const char* pName : {"a.wav", "b.wav", "out/c.wav"})
        EXPECT_EQ(ReadFile(dir / pName), kInput) << pName;
    EXPECT_FALSE(std::filesystem::exists(dir / "c.wav"));

    std::vector<std::string> overwrite = args;
    overwrite.push_back("--overwrite");
    const CRun replaced = RunTool(overwrite);
    EXPECT_EQ(replaced.m_nExit, kyn::kExitOk) << replaced.m_Err;
    // c.wav here is the output in dir, not the input out/c.wav.
    for (const char* pName : {"a.wav", "b.wav", "c.wav"}) {
        const CBytes data = DataOf(ReadFile(dir / pName)); // 8-bit silence now
        // Needed before the comparison: DataOf gives an empty result for a file that does not
        // parse, and that would equal a run of zero length.
        EXPECT_FALSE(data.empty()) << pName;
        EXPECT_EQ(data, CBytes(data.size(), 0x80)) << pName;
    }
}

TEST(KynrsmConvert, OutputHeaderIsTheOutputTypesFormatBlock) {
    // 1001 frames become 1001 bytes as 8-bit mono, so the output's data chunk needs a pad byte.
    // RiffWave adds one to the expected file as well.
    const CBytes kInput = RandomBytes(4 * 1001, 7); // odd frame count: odd 8-bit mono data
    // The expected fmt blocks differ in length: 18 bytes for 8-bit, 16-bit and float, and 40 for
    // 24-bit, where the channel mask is 3 for stereo and 4, the front centre, for mono.
    const struct {
        const char* m_pChannels;
        const char* m_pFormat;
        CBytes m_Fmt;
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
        const CBytes data = DataOf(file);
        // Byte 12 is the low byte of nBlockAlign, which is enough for these small frames: 6 for
        // 24-bit stereo, so 6006 data bytes.
        const size_t nBlockAlign = c.m_Fmt[12];
        EXPECT_EQ(data.size(), 1001 * nBlockAlign) << c.m_pFormat; // pass-through: frame for frame
        std::vector<CChunk> chunks = {{"fmt ", c.m_Fmt, {}}, {"data", data, {}}};
        // Byte 0 is the low byte of the tag: 1 for PCM, 3 for float, 0xFE for extensible. The fact
        // body 0xE9, 3 is 0x3E9, or 1001 frames, and the chunk goes between fmt and data.
        if (c.m_Fmt[0] != 1) // float and extensible: the frame count in a fact chunk
            chunks.insert(chunks.begin() + 1, {"fact", {0xE9, 3, 0, 0}, {}});
        // The samples in the expected file come from the output itself, so this checks what
        // surrounds them: chunk order, sizes and padding.
        EXPECT_EQ(file, RiffWave(chunks)) << c.m_pFormat;
        EXPECT_EQ(dir.FileCount(), 2u); // no temporary left beside the output
    }
}

TEST(KynrsmConvert, SixteenBitMonoPassThroughIsByteExactForAnyBlockSize) {
    // 2001 bytes are 1000 mono frames and one stray byte.
    const CBytes kSamples = RandomBytes(2 * 1000 + 1, 11); // ends in half a frame
    // The sizes cover a block smaller than the 2-byte frame, one that is no multiple of it (7
    // bytes hold 3 frames), an ordinary one, and one larger than the whole input.
    for (const char* pBlock : {"1", "7", "4096", "100000"}) {
        CTempDir dir("pass-through");
        // A 16-byte fmt chunk, as many writers leave for plain PCM.
        WriteFile(dir / "in.wav", SimpleWav(FormatBlock(1, 1, 16000, 16, 16), kSamples));
        auto args = ConvertArgs(dir / "in.wav", dir / "out.wav", "16000", "1", "s16");
        args.insert(args.end(), {"--block-bytes", pBlock});
        const CRun run = RunTool(args);
        ASSERT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        EXPECT_NE(run.m_Err.find("partial frame; 1 byte dropped"), std::string::npos) << run.m_Err;
        // The expected data lacks the last byte, the half frame that the warning speaks of.
        EXPECT_EQ(DataOf(ReadFile(dir / "out.wav")), CBytes(kSamples.begin(), kSamples.end() - 1))
            << pBlock;
    }
}

// The clean quality by name: equal rates and formats give the input's bytes, and a
// conversion gives round(N x out / in) frames (the tail written at the end) whatever the
// blocks.
TEST(KynrsmConvert, CleanQualityByName) {
    const CBytes kSamples = RandomBytes(4 * 3001, 12);
    CTempDir dir("clean");
    WriteFile(dir / "in.wav", SimpleWav(FormatBlock(1, 2, 44100, 16), kSamples));
    // Each call overwrites out.wav, so the data is read back and returned before the next one.
    const auto convert = [&](const char* pRate, const char* pBlock) {
        auto args = ConvertArgs(dir / "in.wav", dir / "out.wav", pRate, "2", "s16");
        args.insert(args.end(), {"--quality", "clean", "--block-bytes", pBlock});
        const CRun run = RunTool(args);
        EXPECT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        return DataOf(ReadFile(dir / "out.wav"));
    };
    EXPECT_EQ(convert("44100", "4096"), kSamples);
    const CBytes converted = convert("8000", "4096");
    // Rounds to the nearest in integers by adding half the divisor: (48016000 + 44100) / 88200 =
    // 544 frames, the exact value being about 544.4. Four bytes a frame make 2176.
    EXPECT_EQ(converted.size(), size_t{4} * ((2 * 3001 * 8000 + 44100) / (2 * 44100)));
    // A block of 4 bytes is a single stereo frame, the smallest step possible, and must give the
    // same bytes as blocks of 1024 frames.
    EXPECT_EQ(convert("8000", "4"), converted);
}

// Six channels with a tone in the centre alone: first-two drops it, the downmix plays it;
// the dither changes 8-bit output only, and every run gives the same bytes.
TEST(KynrsmConvert, MixAndDitherByName) {
    CTempDir dir("settings");
    CBytes data;
    // Channel index 2 is the front centre in the usual six-channel order. The format block has no
    // channel mask, so the tool has to assume that order.
    for (int i = 0; i < 3000; ++i)
        for (int c = 0; c < 6; ++c)
            PutLe16(&data,
                    c == 2 ? static_cast<uint16_t>(std::lround(9000 * std::sin(i * 0.05))) : 0u);
    WriteFile(dir / "in.wav", SimpleWav(FormatBlock(1, 6, 44100, 16), data));
    // Returns the converted samples; every call overwrites the same out.wav.
    const auto convert = [&](const char* pFormat, std::vector<std::string> settings) {
        auto args = ConvertArgs(dir / "in.wav", dir / "out.wav", "22050", "2", pFormat);
        args.insert(args.end(), settings.begin(), settings.end());
        const CRun run = RunTool(args);
        EXPECT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        return DataOf(ReadFile(dir / "out.wav"));
    };
    const CBytes plain = convert("u8", {});
    // all_of holds for an empty range, so the next check would pass on no data without this one.
    ASSERT_FALSE(plain.empty());
    // 128 is zero in unsigned 8-bit: the first two channels are silent, so nothing of the centre
    // tone came through.
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](uint8_t b) { return b == 128; }));
    const CBytes mixed = convert("u8", {"--mix", "downmix"});
    // The centre enters each side with weight 0.2929, so the peak is 9000 x 0.2929 = 2636 in
    // 16-bit steps, about 10.2 in 8-bit steps above 128. The tolerance of 1.5 leaves room for
    // rounding and for the resampling filter.
    EXPECT_NEAR(*std::max_element(mixed.begin(), mixed.end()) - 128, 9000 * 0.2929 * 127 / 32767,
                1.5);
    const CBytes dithered = convert("u8", {"--mix", "downmix", "--dither", "tpdf"});
    EXPECT_NE(dithered, mixed);
    // The options are in the other order, which must not matter, and the equality also shows that
    // the dither noise repeats from run to run.
    EXPECT_EQ(convert("u8", {"--dither", "tpdf", "--mix", "downmix"}), dithered);
    EXPECT_EQ(convert("s16", {"--mix", "downmix", "--dither", "tpdf"}),
              convert("s16", {"--mix", "downmix"}));
}

// The general path depends on block boundaries: the tool must cut whole input frames,
// max(1, N / nBlockAlign) of them, and hand over the rest last.
TEST(KynrsmConvert, BlocksAreWholeFramesWithTheRemainderLast) {
    const CBytes kFmt = FormatBlock(0xFFFE, 2, 44100, 24, 40, 3);
    // 1003 frames of 6 bytes and half a frame more. The loop below stops at the last whole frame,
    // so the reference does not include the 3 stray bytes.
    const CBytes kSamples = RandomBytes(6 * 1003 + 3, 5);
    // Picks the output type that the arguments "8000", "2", "f32" stand for in the run below; the
    // two must be changed together.
    const int nPosition = kyn::FindOutputPosition(8000, 2, 32);
    kyn::COutputType type;
    ASSERT_TRUE(kyn::BuildOutputType(nPosition, &type));

    kyn::CStreamParams params;
    params.SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(kFmt.data()));
    params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(type.m_Format));
    auto pipeline = std::make_unique<kyn::CTransformPipeline>();
    ASSERT_TRUE(pipeline->Configure(params));
    // The second call finds a pipeline already configured with the same parameters and must
    // succeed as well.
    ASSERT_TRUE(pipeline->Configure(params));
    CBytes expected;
    // 6018 bytes in steps of 996 are six full blocks and a last one of 42 bytes, or 7 frames.
    // Another split could give other bytes on this path.
    for (size_t nDone = 0; nDone < 6 * 1003;) {
        const auto nBytes = static_cast<uint32_t>(std::min<size_t>(996, 6 * 1003 - nDone));
        // Sized for the largest possible result of this block; nFrames then says how much of it
        // was filled.
        CBytes out(pipeline->MaxOutputBytes(params, nBytes));
        uint32_t nFrames = 0;
        ASSERT_EQ(pipeline->Process(params, kSamples.data() + nDone, nBytes, out.data(),
                                    static_cast<uint32_t>(out.size()), &nFrames),
                  kyn::ETransformResult::Ok);
        // An output frame is 8 bytes, two 32-bit floats; the unused end of the buffer is left out.
        expected.insert(expected.end(), out.begin(),
                        out.begin() + static_cast<std::ptrdiff_t>(nFrames * 8));
        nDone += nBytes;
    }

    CTempDir dir("blocks");
    WriteFile(dir / "in.wav", SimpleWav(kFmt, kSamples));
    auto args = ConvertArgs(dir / "in.wav", dir / "out.wav", "8000", "2", "f32");
    // 1000 / 6 = 166 whole frames, so the tool should cut 996 bytes, the step used for the
    // expected data above. Changing one means changing the other.
    args.insert(args.end(), {"--block-bytes", "1000"}); // 166 frames of 6 bytes
    const CRun run = RunTool(args);
    ASSERT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
    // Guards the next line: an unreadable output gives empty data, which would match an empty
    // expectation.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(DataOf(ReadFile(dir / "out.wav")), expected);
}

TEST(KynrsmConvert, StreamingRecorderSizesWarnAndConvertEverything) {
    CBytes kSamples;
    // Multiplying by 0x10001 puts the same 16-bit value in both halves, so left and right are
    // equal: 0x1234 becomes 0x12341234. The cast to unsigned keeps a negative sample from
    // spreading into the other half.
    for (int16_t v : Sine16(700, 44100, 8000, 2000))
        PutLe32(&kSamples, static_cast<uint16_t>(v) * 0x10001u);
    CTempDir dir("recorder");
    WriteFile(dir / "good.wav", SimpleWav(kPcm16Stereo, kSamples));
    // The same audio as good.wav, but with the sizes a recorder leaves when it cannot go back to
    // fill them in: 0xFFFFFFFF for the data and 0 for the RIFF chunk.
    WriteFile(dir / "live.wav",
              RiffWave({{"fmt ", kPcm16Stereo, {}}, {"data", kSamples, 0xFFFFFFFFu}}, 0u));
    const CRun good = RunTool(ConvertArgs(dir / "good.wav", dir / "good-out.wav"));
    const CRun live = RunTool(ConvertArgs(dir / "live.wav", dir / "live-out.wav"));
    ASSERT_EQ(good.m_nExit, kyn::kExitOk);
    ASSERT_EQ(live.m_nExit, kyn::kExitOk);
    EXPECT_EQ(good.m_Err, "");
    EXPECT_NE(live.m_Err.find("warning: " + (dir / "live.wav") + ": the RIFF size"),
              std::string::npos);
    EXPECT_NE(live.m_Err.find("the data size is missing or wrong"), std::string::npos);
    // Compares whole files, so the output's own header must be right too and carry nothing over
    // from the wrong sizes.
    EXPECT_EQ(ReadFile(dir / "live-out.wav"), ReadFile(dir / "good-out.wav"));
}

// A data chunk of size 0 with a LIST behind it is no audio: not the LIST's bytes.
TEST(KynrsmConvert, EmptyDataChunkGivesAnEmptyOutput) {
    CTempDir dir("empty-data");
    // An INFO list with one ISFT entry, 16 bytes in all. Taken for audio they would be four stereo
    // frames.
    const CBytes kList = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 4, 0, 0, 0, 'k', 'y', 'n', 0};
    WriteFile(dir / "in.wav",
              RiffWave({{"fmt ", kPcm16Stereo, {}}, {"data", {}, {}}, {"LIST", kList, {}}}));
    const CRun run = RunTool(ConvertArgs(dir / "in.wav", dir / "out.wav"));
    ASSERT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
    // A data chunk of size 0 is accepted as it stands, without the warning that a missing or wrong
    // size gets.
    EXPECT_EQ(run.m_Err, "");
    EXPECT_EQ(DataOf(ReadFile(dir / "out.wav")), CBytes{});
}

TEST(KynrsmConvert, UnwritableOutputLeavesNothing) {
    CTempDir dir("unwritable");
    WriteFile(dir / "in.wav", SimpleWav(kPcm16Stereo, CBytes(400, 0)));
    // The folder "missing" does not exist, and the tool is not to create it.
    const CRun run = RunTool(ConvertArgs(dir / "in.wav", dir / "missing/out.wav"));
    EXPECT_EQ(run.m_nExit, kyn::kExitRefused);
    EXPECT_TRUE(IsOneMessageLine(run.m_Err)) << run.m_Err;
    EXPECT_EQ(run.m_Err, "kynrsm: cannot create " + (dir / "missing/out.wav") +
                             ": No such file or directory\n");
    EXPECT_EQ(dir.FileCount(), 1u);
}

TEST(KynrsmConvert, ReplacesAnExistingOutputOnlyOnSuccess) {
    CTempDir dir("replace");
    WriteFile(dir / "good.wav", SimpleWav(kPcm16Stereo, CBytes(400, 0)));
    // A depth of 20 bits is refused, so this run fails with an older output already in place.
    WriteFile(dir / "bad.wav", SimpleWav(FormatBlock(1, 2, 44100, 20), CBytes(400, 0)));
    WriteFile(dir / "out.wav", {'o', 'l', 'd'});
    EXPECT_EQ(RunTool(ConvertArgs(dir / "bad.wav", dir / "out.wav")).m_nExit, kyn::kExitRefused);
    // The earlier file must survive a refused conversion byte for byte.
    EXPECT_EQ(ReadFile(dir / "out.wav"), (CBytes{'o', 'l', 'd'}));
    EXPECT_EQ(RunTool(ConvertArgs(dir / "good.wav", dir / "out.wav")).m_nExit, kyn::kExitOk);
    // RIFF header 12, fmt header 8 and body 18, data header 8, then 200 bytes: the 100 input
    // frames at 44100 Hz become 50 at 22050 Hz, 4 bytes each.
    EXPECT_EQ(ReadFile(dir / "out.wav").size(), 12u + 8 + 18 + 8 + 200);
    EXPECT_EQ(dir.FileCount(), 3u);

    // The input as its own output: replaced by what it converts to, on Windows too, where
    // an open file cannot be replaced.
    const CRun same = RunTool(ConvertArgs(dir / "good.wav", dir / "good.wav"));
    EXPECT_EQ(same.m_nExit, kyn::kExitOk) << same.m_Err;
    // out.wav was made from the same input with the same settings, so the file converted in place
    // has to equal it.
    EXPECT_EQ(ReadFile(dir / "good.wav"), ReadFile(dir / "out.wav"));
    EXPECT_EQ(dir.FileCount(), 3u);
}

TEST(KynrsmInfo, ShowsFormatVerdictSilenceAndPlan) {
    // The plan halves the rate while it can, then interpolates. From 44100 to 8000 Hz, two
    // halvings reach 11025 and leave a ratio of 11025 / 8000 = 1.378, matched by its first digits;
    // from 22050 to 44100 the ratio is 0.5. Mask 0x3c starts at the front centre, so neither front
    // left nor front right is present and the layout is silenced. The rate 0xFFFFFFFF is planned
    // as 2147483647, the largest signed 32-bit value.
    const struct {
        CBytes m_Fmt;
        const char* m_pRate; // null: no --rate
        std::vector<std::string> m_Expected;
    } kCases[] = {
        {FormatBlock(1, 2, 44100, 16, 16),
         "44100",
         {"fmt chunk: 16 bytes, widened to an 18-byte block", "PCM (0x0001), 2 channels, 44100 Hz",
          "accepted: yes; read as signed 16-bit", "silenced: no", "0 decimation stages",
          "path: pass-through"}},
        {FormatBlock(3, 1, 22050, 32),
         "44100",
         {"IEEE float (0x0003), 1 channel, 22050 Hz", "1 of 1 channel used", "read as 32-bit float",
          "ratio 0.5", "path: up-sampling by two"}},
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
        {FormatBlock(1, 2, 0xFFFFFFFF, 16),
         "8000",
         {"4294967295 Hz", "plan 2147483647 Hz (the header says 4294967295 Hz, beyond the "
                           "converter's largest rate) -> 8000 Hz"}},
    };
    for (const auto& c : kCases) {
        CTempDir dir("info");
        // Byte 12 of the block is the frame size, so the data is 100 whole frames in every format.
        WriteFile(dir / "in.wav", SimpleWav(c.m_Fmt, CBytes(c.m_Fmt[12] * 100u, 0)));
        std::vector<std::string> args = {"info", dir / "in.wav"};
        if (c.m_pRate)
            args.insert(args.end(), {"--rate", c.m_pRate});
        const CRun run = RunTool(args);
        EXPECT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        for (const auto& text : c.m_Expected)
            EXPECT_NE(run.m_Out.find(text), std::string::npos) << text << " in\n" << run.m_Out;
        // Without --rate there is no target to plan for, so the word must not appear at all.
        if (!c.m_pRate) {
            EXPECT_EQ(run.m_Out.find("plan"), std::string::npos);
        }
    }
    // Extensible sub-formats by the name of their tag, though the filter refuses them.
    for (const auto& [nTag, pName] : {std::pair{6, "A-law"}, std::pair{7, "\u00b5-law"}}) {
        CTempDir dir("info-subformat");
        CBytes fmt = FormatBlock(0xFFFE, 1, 8000, 8, 40, 4);
        // Byte 24 is where the sub-format GUID starts, after the 18-byte base, 2 bytes of valid
        // bits and 4 of channel mask. Its first byte carries the tag, so the PCM GUID becomes that
        // of another format.
        fmt[24] = static_cast<uint8_t>(nTag);
        WriteFile(dir / "in.wav", SimpleWav(fmt, CBytes(100, 0)));
        const CRun run = RunTool({"info", dir / "in.wav"});
        EXPECT_EQ(run.m_nExit, kyn::kExitRefused);
        // The description is expected on standard output although the exit code says refused: info
        // describes the format as well as judging it.
        EXPECT_NE(run.m_Out.find(std::string("channel mask 0x4, sub-format ") + pName),
                  std::string::npos)
            << run.m_Out;
    }
}

TEST(KynrsmInfo, ShowsWhatTheSettingsDo) {
    // The downmix weights of a side add up to one, 0.4142 + 0.2929 + 0.2929, so full-scale
    // channels cannot push it past full scale. Mono is the mean of both sides: 0.4142 / 2 =
    // 0.2071, while the centre, present in both, keeps 0.2929. The LFE channel is left out, hence
    // 5 of 6. In the last case one mask bit is the LFE and the other names no standard speaker, so
    // nothing remains to mix.
    const struct {
        CBytes m_Fmt;
        std::vector<std::string> m_Options;
        std::vector<std::string> m_Expected;
    } kCases[] = {
        {FormatBlock(1, 6, 44100, 16),
         {},
         {"2 of 6 channels used", "mix: first-two, channels 1 and 2", "dither: none"}},
        {FormatBlock(1, 6, 44100, 16),
         {"--mix", "downmix", "--dither", "tpdf"},
         {"5 of 6 channels used", "downmix of FL FR FC LFE BL BR\n",
          "L = 0.4142 FL + 0.2929 FC + 0.2929 BL\n", "R = 0.4142 FR + 0.2929 FC + 0.2929 BR\n",
          "mono: 0.2071 FL + 0.2071 FR + 0.2929 FC + 0.1464 BL + 0.1464 BR\n",
          "dither: tpdf, +-1 step"}},
        {FormatBlock(0xFFFE, 2, 48000, 24, 40, 0x3C),
         {"--mix", "downmix"},
         {"silenced: no", "downmix of FC LFE\n", "L = 1.0000 FC\n", "mono: 1.0000 FC\n"}},
        {FormatBlock(0xFFFE, 3, 48000, 16, 40, 0x8 | 0x40000),
         {"--mix", "downmix"},
         {"0 of 3 channels used", "downmix of LFE ch 2 ch 3\n", "L = silence\n"}},
    };
    for (const auto& c : kCases) {
        CTempDir dir("info-settings");
        WriteFile(dir / "in.wav", SimpleWav(c.m_Fmt, CBytes(c.m_Fmt[12] * 10u, 0)));
        std::vector<std::string> args = {"info", dir / "in.wav"};
        args.insert(args.end(), c.m_Options.begin(), c.m_Options.end());
        const CRun run = RunTool(args);
        EXPECT_EQ(run.m_nExit, kyn::kExitOk) << run.m_Err;
        // The parts are searched for independently; their order in the output is not checked.
        for (const auto& text : c.m_Expected)
            EXPECT_NE(run.m_Out.find(text), std::string::npos) << text << " in\n" << run.m_Out;
    }
}

TEST(KynrsmInfo, NamesTheKnownTagsItRefuses) {
    // The tags are all refused, but the known ones are still named; 0x1234 covers the fallback
    // text.
    const struct {
        uint16_t m_wTag;
        const char* m_pName;
    } kCases[] = {{7, "\u00b5-law"},   {6, "A-law"},           {2, "Microsoft ADPCM"},
                  {0x11, "IMA ADPCM"}, {0x55, "MPEG layer 3"}, {0x1234, "unknown tag"}};
    for (const auto& c : kCases) {
        CTempDir dir("info-tags");
        WriteFile(dir / "in.wav", SimpleWav(FormatBlock(c.m_wTag, 1, 8000, 8), CBytes(100, 0)));
        const CRun run = RunTool({"info", dir / "in.wav"});
        EXPECT_EQ(run.m_nExit, kyn::kExitRefused);
        EXPECT_NE(run.m_Out.find(std::string("format: ") + c.m_pName), std::string::npos)
            << run.m_Out;
        // The closing bracket and newline tie the name to the end of the message, so the refusal
        // itself says which format was met, not just the description on standard output.
        EXPECT_NE(run.m_Err.find(std::string("(") + c.m_pName + ")\n"), std::string::npos)
            << run.m_Err;
    }
}

} // namespace
