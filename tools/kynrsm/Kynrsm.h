// The kynrsm tool as functions: command-line parsing and the two commands, each writing
// its messages to the streams given, so tests drive the tool without starting it.
#pragma once

#include "pipeline/FormatChecks.h"
#include "pipeline/Settings.h"
#include "tools/kynrsm/WavFile.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kyn {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1; // bad input, refused format, I/O failure
inline constexpr int kExitUsage = 2;
inline constexpr uint32_t kDefaultBlockBytes = 4096;
inline constexpr uint32_t kMaxBlockBytes = 16 * 1024 * 1024;

struct CConvertOptions {
    std::string m_InPath;
    std::string m_OutPath;
    int32_t m_nRate = 0;
    int32_t m_nChannels = 0;
    int32_t m_nBits = 0; // 16, 24, 32 (float) or 8
    uint32_t m_nBlockBytes = kDefaultBlockBytes;
    bool m_bQuiet = false; // no summary line
    CSettings m_Settings;  // --quality, --mix, --dither
};

struct CInfoOptions {
    std::string m_InPath;
    int32_t m_nRate = 0;  // 0: no conversion plan asked for
    CSettings m_Settings; // --mix, --dither: what they would do
};

enum class ECommand {
    Text,    // help or version: print m_Text
    Convert, // one input to one output
    Batch,   // m_Inputs into m_OutDir, m_nJobs at once, with m_Convert's options
    Info,
};

struct CCommandLine {
    ECommand m_eCommand = ECommand::Text;
    std::string m_Text;
    CConvertOptions m_Convert;
    std::vector<std::string> m_Inputs;
    std::string m_OutDir;
    unsigned m_nJobs = 0;
    bool m_bOverwrite = false; // a batch may replace its own inputs
    CInfoOptions m_Info;
};

// args without the program name. False with a one-line message on a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine* pCommand,
                      std::string* pError);

// The summary line goes to out (to err when the audio goes to standard output), unless
// quiet. bProgress: report progress on err for long inputs (when err is a terminal).
int RunConvert(const CConvertOptions& options, std::ostream& out, std::ostream& err,
               bool bProgress);
// Each input into the folder under its own name, nJobs at a time; the failures are
// reported one line each and the rest converted. 1 when any failed.
int RunBatch(const CCommandLine& command, std::ostream& out, std::ostream& err);
int RunInfo(const CInfoOptions& options, std::ostream& out, std::ostream& err);

// "44100 Hz 2 ch 16-bit PCM", for summary lines.
std::string DescribeFormat(const std::vector<uint8_t>& format);
// The format tag's name: "PCM", "IEEE float", "µ-law", ..., or "unknown tag".
const char* TagName(uint16_t wTag);
// The format checks' reason, with the tag's name where the tag is one the filter does
// not take: "the format tag is not ... (\u00b5-law)".
std::string DescribeRefusal(const std::vector<uint8_t>& format, EFormatVerdict eVerdict);
// "IN: 44100 Hz 2 ch 16-bit PCM, 100 frames -> OUT: ..., 50 frames, 0.01 s", as both
// tools print it.
std::string SummaryLine(const std::string& in, const std::vector<uint8_t>& inFormat,
                        uint64_t nInFrames, const std::string& out,
                        const std::vector<uint8_t>& outFormat, uint64_t nOutFrames,
                        double dSeconds);
// For a layout that the filter silences (an extensible mask without the front speakers
// it reads): "the channel mask 0x30 has none of ... (--mix downmix keeps the audio)";
// empty for any other.
std::string DescribeSilence(const std::vector<uint8_t>& format);
// "0.04 s"
std::string FormatSeconds(double dSeconds);
// "1 channel", "2 channels".
std::string CountOf(uint64_t nCount, const char* pSingular);

// The whole tool: parses args and runs the command; returns the exit code.
int RunKynrsm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              bool bProgress);

// Opens and parses an input file, reporting a refusal or the size warnings on err as
// "kynrsm: ..." lines. False when the file cannot be used.
bool OpenInput(const std::string& path, CFileSource* pSource, CWavLayout* pLayout,
               std::ostream& err);

} // namespace kyn
