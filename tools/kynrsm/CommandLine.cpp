/*
 * Builds the tools' CLI11 options and turns arguments into filled option structures or a one-line
 * error. The shared builders attach options to an app and bind them to the caller's fields, so
 * those fields have to outlive the parse. ParseArguments runs the parse and maps CLI11's
 * exceptions to run, text or error. ParseCommandLine puts these together for the convert and info
 * commands: it screens the first argument, parses, then applies the rules that span several
 * options, such as file counts. Validators check an argument's text before its value is stored.
 */
#include "tools/kynrsm/CommandLine.h"

#include "KynVersion.h"
#include "pipeline/OutputTypes.h"
#include "tools/common/TempFiles.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

namespace kyn {

namespace {

// The -f check spells these names out again in its message and its type text, so a new format has
// to be added there too.
const std::map<std::string, int32_t> kFormatBits = {
    {"s16", 16}, {"s24", 24}, {"f32", 32}, {"u8", 8}};

// The settings' names on the command line, the default first.
const std::vector<std::pair<std::string, EQuality>> kQualities = {{"standard", EQuality::Standard},
                                                                  {"clean", EQuality::Clean}};
// The parse callbacks keep references to these tables, which is why they live at namespace scope
// and not inside the functions that add the options.
const std::vector<std::pair<std::string, EChannelMix>> kMixes = {
    {"first-two", EChannelMix::FirstTwo}, {"downmix", EChannelMix::Downmix}};
const std::vector<std::pair<std::string, EDither>> kDithers = {{"none", EDither::None},
                                                               {"tpdf", EDither::Tpdf}};

// The separator goes in only once something has been joined, so the mixes with " or " give
// "first-two or downmix" and a single name stands alone.
template <typename E>
std::string JoinNames(const std::vector<std::pair<std::string, E>>& names, const char* pSeparator) {
    std::string joined;
    for (const auto& [name, eValue] : names)
        joined += (joined.empty() ? "" : pSeparator) + name;
    return joined;
}

// An option that takes one of the names and stores its value.
template <typename E>
void AddChoice(CLI::App* pApp, const std::string& flags, E* pValue,
               const std::vector<std::pair<std::string, E>>& names,
               const std::string& description) {
    // Nothing is stored when the option is absent. The default named in the help is just the
    // table's first entry, so it has to agree with the value *pValue starts with. Both lambdas
    // hold names by reference and pValue as a pointer; they run during the parse, after this
    // function has returned.
    pApp->add_option_function<std::string>(
            flags,
            [pValue, &names](const std::string& value) {
                for (const auto& [name, eValue] : names)
                    if (name == value)
                        *pValue = eValue;
            },
            description + ": " + JoinNames(names, ", ") + " (default " + names.front().first + ")")
        ->check(CLI::Validator(
            [&names](const std::string& value) {
                // CLI11 takes an empty string from a validator as success and other text as the
                // error. This check runs before the callback above, so the callback's loop finds a
                // match.
                const bool bKnown = std::any_of(names.begin(), names.end(), [&](const auto& entry) {
                    return entry.first == value;
                });
                return bKnown ? std::string()
                              : "must be " + JoinNames(names, " or ") + " (got '" + value + "')";
            },
            JoinNames(names, "|")));
}

constexpr const char* kExitCodes = "Exit codes: 0 done, 1 refused or failed (one line on stderr "
                                   "each), 2 usage error.";

// CLI11's words for what it found, as one line of ours.
std::string DescribeParseError(const CLI::ParseError& e) {
    // The matching relies on CLI11's English wording. If a CLI11 update rewords a message, that
    // message falls through to the last return and is shown as CLI11 wrote it.
    const std::string what = e.what();
    const std::string kExtras = "The following argument was not expected: ";
    const std::string kExtrasMany = "The following arguments were not expected: ";
    for (const std::string& prefix : {kExtras, kExtrasMany}) {
        if (what.rfind(prefix, 0) != 0)
            continue;
        // Keeps the first word after the prefix: "...not expected: --foo bar" yields "--foo". With
        // no further space, find returns npos and the oversized count makes substr run to the end.
        const std::string first =
            what.substr(prefix.size(), what.find(' ', prefix.size()) - prefix.size());
        // The length test keeps a lone "-", which stands for standard input or output, from being
        // called an option.
        return first.size() > 1 && first[0] == '-' ? "unknown option " + first
                                                   : "unexpected argument '" + first + "'";
    }
    // CLI11 puts the option's name before this text, so "--rate: At Most 1 required but received
    // 2" becomes "--rate given more than once".
    const size_t nTwice = what.find(": At Most 1 required but received");
    if (nTwice != std::string::npos)
        return what.substr(0, nTwice) + " given more than once";
    // Messages from the validators in this file arrive here with the option's name in front, and
    // need no rewording.
    return what;
}

// info's usage as "file": CLI11 shows the list that takes the files as "[file...]", though
// info takes one (the list lets the count be refused in our words).
class COneFileFormatter : public CLI::Formatter {
  public:
    // The match is on the exact name, so convert's "files" list would keep CLI11's own form even
    // with this formatter.
    std::string make_option_usage(const CLI::Option* pOption) const override {
        return pOption->get_name() == "file" ? std::string("file")
                                             : CLI::Formatter::make_option_usage(pOption);
    }
};

// One job per core, but no more than -j takes: each job holds one temporary file slot.
unsigned DefaultJobs() {
    // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
    // one job.
    return std::clamp(std::thread::hardware_concurrency(), 1u,
                      static_cast<unsigned>(kMaxTempFiles));
}

} // namespace

// Shared by convert and info, so that a plan shown by info can be asked for with the same mix and
// dither as a conversion.
void AddSettingChoices(CLI::App* pApp, CSettings* pSettings) {
    AddChoice(pApp, "--mix", &pSettings->m_eMix, kMixes,
              "input channels to output (downmix: all with a known position, LFE left out)");
    AddChoice(pApp, "--dither", &pSettings->m_eDither, kDithers,
              "dither (tpdf: +-1 step, before rounding to a narrower integer output)");
}

CLI::Validator NumberFromOneTo(uint32_t nMax) {
    return CLI::Validator(
        [nMax](const std::string& value) {
            // Ten digits are at most 9999999999, which fits unsigned long long, so stoull cannot
            // overflow. Signs, spaces and an empty value fail here, and the && below then skips
            // stoull, which would throw on text without a number.
            const bool bDigits = !value.empty() && value.size() <= 10 &&
                                 std::all_of(value.begin(), value.end(),
                                             [](char c) { return c >= '0' && c <= '9'; });
            // The comparison is made in 64 bits, before the value is narrowed: 4294967297 is
            // refused, not wrapped round to 1.
            const bool bInRange = bDigits && std::stoull(value) >= 1 && std::stoull(value) <= nMax;
            return bInRange ? std::string()
                            : "must be a number from 1 to " + std::to_string(nMax) + " (got '" +
                                  value + "')";
        },
        "N");
}

CLI::Validator OutputRate() {
    // Captured by value below, because the validator outlives this call.
    const std::string rates = SampleRateList();
    return CLI::Validator(
        [rates](const std::string& value) {
            // Compares text, not numbers, so only the plain decimal spelling passes: "8000" would
            // match a rate of 8000, "8000.0" or "08000" would not.
            const bool bKnown =
                std::any_of(std::begin(g_SampleRates), std::end(g_SampleRates),
                            [&](int32_t nRate) { return std::to_string(nRate) == value; });
            return bKnown ? std::string() : "must be one of " + rates + " (got '" + value + "')";
        },
        "HZ");
}

CLI::Option* AddConversionOptions(CLI::App* pApp, CConvertOptions* pOptions) {
    // The field is written only after the check has passed, so m_nRate ends up as an entry of
    // g_SampleRates.
    pApp->add_option("-r,--rate", pOptions->m_nRate, "output rate in Hz: " + SampleRateList())
        ->required()
        ->check(OutputRate());
    pApp->add_option("-c,--channels", pOptions->m_nChannels, "output channels")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& value) {
                return value == "1" || value == "2" ? std::string()
                                                    : "must be 1 or 2 (got '" + value + "')";
            },
            "1|2"));
    // at() would throw for an unknown name, but the check below has already refused any name that
    // is not in the table.
    pApp->add_option_function<std::string>(
            "-f,--format",
            [pOptions](const std::string& value) { pOptions->m_nBits = kFormatBits.at(value); },
            "output samples: s16, s24 (extensible), f32 (float) or u8")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& value) {
                return kFormatBits.count(value)
                           ? std::string()
                           : "must be s16, s24, f32 or u8 (got '" + value + "')";
            },
            "s16|s24|f32|u8"));
    AddChoice(pApp, "--quality", &pOptions->m_Settings.m_eQuality, kQualities, "quality");
    AddSettingChoices(pApp, &pOptions->m_Settings);
    // The option returned belongs to pApp, so the pointer is good only as long as the app is. The
    // check refuses 0; rounding to whole frames is left to the code that knows the frame size.
    return pApp
        ->add_option("-b,--block-bytes", pOptions->m_nBlockBytes,
                     "input bytes per block, rounded down to whole frames, at least one (default " +
                         std::to_string(kDefaultBlockBytes) + ")")
        ->check(NumberFromOneTo(kMaxBlockBytes));
}

void SetUpTool(CLI::App* pApp, const std::string& footer) {
    // A subcommand copies this setting from its parent when it is created, so changing it after
    // add_subcommand would leave the subcommands with CLI11's default, which on Windows reads
    // /name as an option.
    pApp->allow_windows_style_options(false);
    pApp->set_version_flag("--version", std::string(pApp->get_name()) + " " + KYN_VERSION_STRING);
    AddFooter(pApp, footer);
}

void AddFooter(CLI::App* pApp, const std::string& footer) {
    // footer() replaces the text set before, so a second call does not add to the first.
    pApp->footer(footer + "\n" + kExitCodes);
}

EParse ParseArguments(CLI::App* pApp, const std::vector<std::string>& args, std::string* pText,
                      std::string* pError) {
    // CLI11 would take a value for the flag as a count.
    if (std::find_if(args.begin(), args.end(), [](const std::string& arg) {
            // rfind from position 0 is a prefix test. Plain "--version" does not match and reaches
            // CLI11, which reports it as CallForVersion.
            return arg.rfind("--version=", 0) == 0;
        }) != args.end()) {
        *pError = "--version takes no value";
        return EParse::Error;
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them last first
    // The help and version exceptions derive from CLI::ParseError, so their handlers have to come
    // before the general one, or a request for help would end as a usage error. Once a subcommand
    // has been selected, help() describes that subcommand.
    try {
        pApp->parse(reversed);
        return EParse::Run;
    } catch (const CLI::CallForHelp&) {
        *pText = pApp->help();
        return EParse::Text;
    } catch (const CLI::CallForAllHelp&) {
        *pText = pApp->help("", CLI::AppFormatMode::All);
        return EParse::Text;
    } catch (const CLI::CallForVersion& e) {
        *pText = std::string(e.what()) + "\n";
        return EParse::Text;
    } catch (const CLI::ParseError& e) {
        *pError = DescribeParseError(e);
        return EParse::Error;
    }
}

bool CheckFileCount(size_t nCount, size_t nMin, size_t nMax, const std::string& usage,
                    std::string* pError) {
    // *pError is left alone when the count is in range. Equal bounds ask for an exact count, and
    // SIZE_MAX as nMax means no upper limit.
    if (nCount < nMin)
        *pError = "too few files: " + usage;
    else if (nCount > nMax)
        *pError = "too many files: " + usage;
    return nCount >= nMin && nCount <= nMax;
}

// On false, *pError holds the reason and *pCommand may be partly filled, so it should not be used.
// The options bind to *pCommand and to locals of this function, all of which outlive the app.
bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine* pCommand,
                      std::string* pError) {
    *pCommand = CCommandLine{};
    // The checks further down read args[0], which needs at least one argument.
    if (args.empty()) {
        *pError = "no command given";
        return false;
    }
    CLI::App app("Converts WAVE files the way the KYN Resampler filter converts a stream.",
                 "kynrsm");
    // Exactly one command has to be given, which also lets both subcommands share the files list
    // below without mixing their arguments.
    app.require_subcommand(1);
    SetUpTool(&app, "Examples:\n"
                    "  kynrsm convert in.wav out.wav -r 22050 -c 2 -f s16\n"
                    "  cat in.wav | kynrsm convert - - -r 8000 -c 1 -f u8 | sox -t wav - out.flac\n"
                    "  kynrsm convert music/*.wav -o out/ -r 44100 -c 2 -f f32 -j 8\n"
                    "  kynrsm info in.wav -r 8000");

    CConvertOptions& convert = pCommand->m_Convert;
    CLI::App* pConvert = app.add_subcommand(
        "convert", "resample IN the way the filter does, block by block, and write OUT; or each "
                   "IN into DIR with -o");
    std::vector<std::string> files;
    pConvert->add_option("files", files,
                         "IN OUT, or IN... with -o DIR; - is standard input or output");
    // This pointer and the two after it are kept so that count() can tell, after the parse,
    // whether the option was given.
    CLI::Option* pDir = pConvert->add_option("-o,--output-dir", pCommand->m_OutDir,
                                             "convert every IN into DIR under its own name");
    CLI::Option* pJobs =
        pConvert
            ->add_option("-j,--jobs", pCommand->m_nJobs,
                         "conversions at once with -o (default: the number of cores)")
            ->check(NumberFromOneTo(static_cast<uint32_t>(kMaxTempFiles)));
    CLI::Option* pOverwrite =
        pConvert->add_flag("--overwrite", pCommand->m_bOverwrite,
                           "with -o: let the outputs replace the inputs of the same name");
    pConvert->add_flag("-q,--quiet", convert.m_bQuiet, "no summary line");
    AddConversionOptions(pConvert, &convert);
    AddFooter(
        pConvert,
        "Examples:\n"
        "  kynrsm convert in.wav out.wav -r 22050 -c 2 -f s16\n"
        "  cat in.wav | kynrsm convert - - -r 8000 -c 1 -f u8 | sox -t wav - out.flac\n"
        "  kynrsm convert music/*.wav -o out/ -r 44100 -c 2 -f f32 -j 8\n"
        "An existing OUT that the user may not write is refused. A new file, or one that no "
        "other name links to, is written under a temporary name beside it and renamed over it "
        "on success, keeping its mode. A hard-linked file, someone else's, one in a folder "
        "that takes no new file (and, on Windows, every existing file) is converted into a "
        "temporary first and then copied into it, so that it keeps its links, mode and owner. "
        "A symbolic link is written through to its target. Standard output by any name, a "
        "FIFO or a device is written as it goes; when it cannot seek, the RIFF and data sizes "
        "are 0xFFFFFFFF, the streaming convention that kynrsm, sox and ffmpeg read.");

    CLI::App* pInfo = app.add_subcommand(
        "info", "show the input format, whether the filter accepts it and, with -r, the plan");
    pInfo->add_option("file", files, "the input; - is standard input");
    pInfo->formatter(std::make_shared<COneFileFormatter>());
    AddFooter(pInfo, "Examples:\n"
                     "  kynrsm info in.wav\n"
                     "  kynrsm info in.wav -r 8000");
    // Not required here, unlike convert's -r: without it info has no output rate to plan for.
    pInfo->add_option("-r,--rate", pCommand->m_Info.m_nRate, "output rate for the plan")
        ->check(OutputRate());
    AddSettingChoices(pInfo, &pCommand->m_Info.m_Settings);

    // Catches a mistyped command before CLI11 words it differently: "conver" gives "unknown
    // command 'conver'". An empty first argument also lands here, since indexing an empty string
    // at 0 reads its terminating null character.
    if (args[0][0] != '-' && args[0] != "convert" && args[0] != "info") {
        *pError = "unknown command '" + args[0] + "'";
        return false;
    }
    // Before a command only the tool's own options: CLI11 would ask for a command instead.
    const std::string first = args[0].substr(0, args[0].find('='));
    // The part from "=" on was cut off, so "--version=3" is looked up as "--version", found, and
    // left for ParseArguments to refuse. "-r 8000 convert" stops here, because -r belongs to the
    // commands and not to app.
    if (first.size() > 1 && first[0] == '-' && !app.get_option_no_throw(first)) {
        *pError = "unknown option " + first + " (a command comes first: convert or info)";
        return false;
    }
    switch (ParseArguments(&app, args, &pCommand->m_Text, pError)) {
    case EParse::Text:
        pCommand->m_eCommand = ECommand::Text;
        // Help and version count as success and skip the file checks, since no files need be given
        // with them.
        return true;
    case EParse::Error:
        return false;
    case EParse::Run:
        break;
    }
    if (pInfo->parsed()) {
        pCommand->m_eCommand = ECommand::Info;
        if (!CheckFileCount(files.size(), 1, 1, "info takes one input", pError))
            return false;
        // Indexing is safe only because the count check above has passed; the two-file case below
        // depends on its own check likewise.
        pCommand->m_Info.m_InPath = files[0];
        return true;
    }
    // Without -o this is a single conversion, where files are IN and OUT by position.
    if (pDir->count() == 0) {
        // Options with meaning only for a batch are refused, not ignored. The message takes the
        // option's long name, as in "--jobs applies to -o DIR only".
        for (const CLI::Option* pBatchOnly : {pJobs, pOverwrite})
            if (pBatchOnly->count() != 0) {
                *pError = pBatchOnly->get_name() + " applies to -o DIR only";
                return false;
            }
        pCommand->m_eCommand = ECommand::Convert;
        if (!CheckFileCount(files.size(), 2, 2,
                            "convert takes IN and OUT, or several IN with -o DIR", pError))
            return false;
        convert.m_InPath = files[0];
        convert.m_OutPath = files[1];
        return true;
    }
    pCommand->m_eCommand = ECommand::Batch;
    if (!CheckFileCount(files.size(), 1, SIZE_MAX, "convert -o DIR takes at least one IN", pError))
        return false;
    // A batch names each output after its input, which "-" cannot supply; one such entry refuses
    // the whole batch before anything is converted.
    if (std::find(files.begin(), files.end(), kStdioPath) != files.end()) {
        *pError = "standard input has no name to write into " + pCommand->m_OutDir;
        return false;
    }
    // The -j check refuses 0, so a zero here means that no job count was given.
    if (pCommand->m_nJobs == 0)
        pCommand->m_nJobs = DefaultJobs();
    pCommand->m_Inputs = files;
    return true;
}

} // namespace kyn
