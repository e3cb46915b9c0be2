#include "tools/kynrsm/Kynrsm.h"

#include <new>
#include <ostream>

namespace kyn {

bool OpenInput(const std::string& path, CFileSource* pSource, CWavLayout* pLayout,
               std::ostream& err) {
    if (!pSource->Open(path)) {
        err << "kynrsm: cannot open " << path << '\n';
        return false;
    }
    const EWavError eError = ParseWav(*pSource, pLayout);
    if (eError != EWavError::None) {
        err << "kynrsm: " << path << ": " << DescribeWavError(eError) << '\n';
        return false;
    }
    if (pLayout->m_bRiffSizeUnknown)
        err << "kynrsm: warning: " << path
            << ": the RIFF size is missing or wrong; looking for chunks up to the end of the "
               "file\n";
    if (pLayout->m_bDataSizeUnknown)
        err << "kynrsm: warning: " << path
            << ": the data size is missing or wrong; reading samples to the end of the file\n";
    return true;
}

int RunKynrsm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              bool bProgress) {
    CCommandLine command;
    std::string  error;
    if (!ParseCommandLine(args, &command, &error)) {
        err << "kynrsm: " << error << " (see kynrsm --help)\n";
        return kExitUsage;
    }
    try {
        switch (command.m_eCommand) {
        case ECommand::Help:
            out << UsageText();
            return kExitOk;
        case ECommand::Convert:
            return RunConvert(command.m_Convert, err, bProgress);
        case ECommand::Info:
            return RunInfo(command.m_Info, out, err);
        }
    } catch (const std::bad_alloc&) {
        err << "kynrsm: out of memory\n";
    }
    return kExitRefused;
}

} // namespace kyn
