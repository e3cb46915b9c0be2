// The kynrsm tool as functions: command-line parsing and the two commands, each writing
// its messages to the streams given, so tests drive the tool without starting it.
#pragma once

#include "tools/kynrsm/WavFile.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kyn {

inline constexpr int      kExitOk = 0;
inline constexpr int      kExitRefused = 1; // bad input, refused format, I/O failure
inline constexpr int      kExitUsage = 2;
inline constexpr uint32_t kDefaultBlockBytes = 4096;
inline constexpr uint32_t kMaxBlockBytes = 16 * 1024 * 1024;

struct CConvertOptions {
    std::string m_InPath;
    std::string m_OutPath;
    int32_t     m_nRate = 0;
    int32_t     m_nChannels = 0;
    int32_t     m_nBits = 0; // 16, 24, 32 (float) or 8
    uint32_t    m_nBlockBytes = kDefaultBlockBytes;
};

struct CInfoOptions {
    std::string m_InPath;
    int32_t     m_nRate = 0; // 0: no conversion plan asked for
};

enum class ECommand { Help, Convert, Info };

struct CCommandLine {
    ECommand        m_eCommand = ECommand::Help;
    CConvertOptions m_Convert;
    CInfoOptions    m_Info;
};

// args without the program name. False with a one-line message on a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine* pCommand,
                      std::string* pError);

std::string UsageText();

// bProgress: report progress on err for long inputs (when err is a terminal).
int RunConvert(const CConvertOptions& options, std::ostream& err, bool bProgress);
int RunInfo(const CInfoOptions& options, std::ostream& out, std::ostream& err);

// The whole tool: parses args and runs the command; returns the exit code.
int RunKynrsm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              bool bProgress);

// Opens and parses an input file, reporting a refusal or the size warnings on err as
// "kynrsm: ..." lines. False when the file cannot be used.
bool OpenInput(const std::string& path, CFileSource* pSource, CWavLayout* pLayout,
               std::ostream& err);

} // namespace kyn
