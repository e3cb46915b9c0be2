#include "pipeline/OutputTypes.h"
#include "tools/kynrsm/Kynrsm.h"

#include <algorithm>
#include <iterator>

namespace kyn {

namespace {

struct CFormatName {
    const char* m_pName;
    int32_t     m_nBits;
};

constexpr CFormatName kFormats[] = {{"s16", 16}, {"s24", 24}, {"f32", 32}, {"u8", 8}};

// Digits only, no sign, at most nMax.
bool ParseNumber(const std::string& text, uint32_t nMax, uint32_t* pValue) {
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > nMax)
        return false;
    *pValue = static_cast<uint32_t>(n);
    return true;
}

bool ParseRate(const std::string& text, int32_t* pRate, std::string* pError) {
    uint32_t n = 0;
    if (ParseNumber(text, 0x7FFFFFFF, &n) &&
        std::find(std::begin(g_SampleRates), std::end(g_SampleRates), static_cast<int32_t>(n)) !=
            std::end(g_SampleRates)) {
        *pRate = static_cast<int32_t>(n);
        return true;
    }
    *pError = "--rate must be one of " + SampleRateList() + " (got '" + text + "')";
    return false;
}

// Splits "--name=value" and "--name value"; pIndex moves past what was consumed.
bool TakeOption(const std::vector<std::string>& args, size_t* pIndex, std::string* pName,
                std::string* pValue, std::string* pError) {
    const std::string& arg = args[*pIndex];
    const size_t       nEq = arg.find('=');
    if (nEq != std::string::npos) {
        *pName = arg.substr(0, nEq);
        *pValue = arg.substr(nEq + 1);
        return true;
    }
    *pName = arg;
    if (*pIndex + 1 >= args.size()) {
        *pError = arg + " needs a value";
        return false;
    }
    *pValue = args[++*pIndex];
    return true;
}

// Walks the arguments after the command: plain ones are paths, and each option goes to
// take(name, value), which answers false (with *pError set) to stop.
template <typename TTake>
bool ForEachOption(const std::vector<std::string>& args, std::vector<std::string>* pPaths,
                   std::string* pError, TTake take) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].size() < 2 || args[i].compare(0, 2, "--") != 0) {
            pPaths->push_back(args[i]);
            continue;
        }
        std::string name, value;
        if (!TakeOption(args, &i, &name, &value, pError) || !take(name, value))
            return false;
    }
    return true;
}

bool ParseConvert(const std::vector<std::string>& args, CConvertOptions* pOptions,
                  std::string* pError) {
    std::vector<std::string> paths;
    bool                     bRate = false, bChannels = false, bFormat = false, bBlock = false;
    const bool               bParsed =
        ForEachOption(args, &paths, pError, [&](const std::string& name, const std::string& value) {
            bool* pSeen = name == "--rate"          ? &bRate
                          : name == "--channels"    ? &bChannels
                          : name == "--format"      ? &bFormat
                          : name == "--block-bytes" ? &bBlock
                                                    : nullptr;
            if (!pSeen) {
                *pError = "unknown option " + name + " for convert";
                return false;
            }
            if (*pSeen) {
                *pError = name + " given twice";
                return false;
            }
            *pSeen = true;
            if (name == "--rate") {
                if (!ParseRate(value, &pOptions->m_nRate, pError))
                    return false;
            } else if (name == "--channels") {
                if (value != "1" && value != "2") {
                    *pError = "--channels must be 1 or 2 (got '" + value + "')";
                    return false;
                }
                pOptions->m_nChannels = value[0] - '0';
            } else if (name == "--format") {
                const auto* pFound =
                    std::find_if(std::begin(kFormats), std::end(kFormats),
                                 [&](const CFormatName& f) { return value == f.m_pName; });
                if (pFound == std::end(kFormats)) {
                    *pError = "--format must be s16, s24, f32 or u8 (got '" + value + "')";
                    return false;
                }
                pOptions->m_nBits = pFound->m_nBits;
            } else {
                if (!ParseNumber(value, kMaxBlockBytes, &pOptions->m_nBlockBytes) ||
                    pOptions->m_nBlockBytes == 0) {
                    *pError = "--block-bytes must be a number from 1 to " +
                              std::to_string(kMaxBlockBytes) + " (got '" + value + "')";
                    return false;
                }
            }
            return true;
        });
    if (!bParsed)
        return false;
    if (paths.size() != 2) {
        *pError = "convert needs an input and an output file";
        return false;
    }
    if (!bRate || !bChannels || !bFormat) {
        *pError = "convert needs --rate, --channels and --format";
        return false;
    }
    pOptions->m_InPath = paths[0];
    pOptions->m_OutPath = paths[1];
    return true;
}

bool ParseInfo(const std::vector<std::string>& args, CInfoOptions* pOptions, std::string* pError) {
    std::vector<std::string> paths;
    bool                     bRate = false;
    const bool               bParsed =
        ForEachOption(args, &paths, pError, [&](const std::string& name, const std::string& value) {
            if (name != "--rate") {
                *pError = "unknown option " + name + " for info";
                return false;
            }
            if (bRate) {
                *pError = "--rate given twice";
                return false;
            }
            bRate = true;
            return ParseRate(value, &pOptions->m_nRate, pError);
        });
    if (!bParsed)
        return false;
    if (paths.size() != 1) {
        *pError = "info needs one input file";
        return false;
    }
    pOptions->m_InPath = paths[0];
    return true;
}

} // namespace

std::string UsageText() {
    return "usage: kynrsm convert IN.wav OUT.wav --rate HZ --channels 1|2 --format s16|s24|f32|u8\n"
           "                     [--block-bytes N]\n"
           "       kynrsm info IN.wav [--rate HZ]\n"
           "       kynrsm --help\n"
           "\n"
           "convert  resamples IN.wav the way the KYN resampler filter does, block by block\n"
           "         (N input bytes per block, rounded down to whole frames; default 4096)\n"
           "info     shows the input format, whether the filter accepts it, and for --rate\n"
           "         the conversion plan\n"
           "HZ is one of " +
           SampleRateList() + ".\n";
}

bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine* pCommand,
                      std::string* pError) {
    *pCommand = CCommandLine{};
    if (args.empty()) {
        *pError = "no command given";
        return false;
    }
    if (std::find_if(args.begin(), args.end(), [](const std::string& a) {
            return a == "--help" || a == "-h";
        }) != args.end()) {
        pCommand->m_eCommand = ECommand::Help;
        return true;
    }
    if (args[0] == "convert") {
        pCommand->m_eCommand = ECommand::Convert;
        return ParseConvert(args, &pCommand->m_Convert, pError);
    }
    if (args[0] == "info") {
        pCommand->m_eCommand = ECommand::Info;
        return ParseInfo(args, &pCommand->m_Info, pError);
    }
    *pError = "unknown command '" + args[0] + "'";
    return false;
}

} // namespace kyn
