// The command-line parts both tools share, on CLI11: the conversion options, --version,
// the exit codes, and one-line messages for usage errors.
#pragma once

#include "tools/kynrsm/Kynrsm.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kyn {

// A whole number from 1 to nMax, refused in the words of the tool's other checks.
CLI::Validator NumberFromOneTo(uint32_t nMax);

// One of the output types' rates, refused likewise.
CLI::Validator OutputRate();

// -r/--rate, -c/--channels, -f/--format (required), --quality, --mix, --dither and
// -b/--block-bytes, into pOptions.
// Returns the block-bytes option, so that a tool can tell whether it was given.
CLI::Option* AddConversionOptions(CLI::App* pApp, CConvertOptions* pOptions);

// --mix and --dither, into pSettings.
void AddSettingChoices(CLI::App* pApp, CSettings* pSettings);

// Before the subcommands: paths such as /tmp/x.wav are files on every system (not
// Windows-style options), --version, and a footer with the text given and the exit
// codes shared by both tools.
void SetUpTool(CLI::App* pApp, const std::string& footer);
// A subcommand's footer: the text given and the exit codes.
void AddFooter(CLI::App* pApp, const std::string& footer);

enum class EParse {
    Run,   // parsed: go on
    Text,  // help or version asked for: *pText is what to print
    Error, // a usage error: *pError is its one line
};

// args without the program name.
EParse ParseArguments(CLI::App* pApp, const std::vector<std::string>& args, std::string* pText,
                      std::string* pError);

// "too few files: ..." or "too many files: ..." when nCount is outside [nMin, nMax].
bool CheckFileCount(size_t nCount, size_t nMin, size_t nMax, const std::string& usage,
                    std::string* pError);

} // namespace kyn
