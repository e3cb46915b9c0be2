/*
 * Runs the tool from argument list to exit code and opens inputs for its commands. The arguments
 * are parsed into one command record, whose kind selects the command to run, and that command's
 * exit code is passed on. Opening an input means opening the source first and then parsing the
 * layout from it; a damaged but readable file passes with warnings.
 */
#include "tools/kynrsm/Kynrsm.h"

#include <new>
#include <ostream>
#include <system_error>

namespace kyn {

bool OpenInput(const std::string& path, CFileSource* pSource, CWavLayout* pLayout,
               std::ostream& err) {
    if (!pSource->Open(path)) {
        err << "kynrsm: " << pSource->GetError() << '\n';
        return false;
    }
    // Checked before parsing, since an empty file would otherwise be reported as not a RIFF/WAVE
    // file.
    if (pSource->GetSize() == 0) {
        err << "kynrsm: " << path << " is empty\n";
        return false;
    }
    const EWavError eError = ParseWav(*pSource, pLayout);
    if (eError != EWavError::None) {
        err << "kynrsm: " << path << ": " << DescribeWavError(eError) << '\n';
        return false;
    }
    // A streamed layout has the unknown-size marker in both size fields, so warnings about missing
    // sizes would only be noise.
    if (pLayout->m_bStreamed)
        return true;
    if (pLayout->m_bRiffSizeUnknown)
        err << "kynrsm: warning: " << path
            << ": the RIFF size is missing or wrong; looking for chunks up to the end of the "
               "file\n";
    if (pLayout->m_bDataSizeUnknown)
        err << "kynrsm: warning: " << path
            << ": the data size is missing or wrong; reading samples to the end of the file\n";
    if (pLayout->m_bDataTruncated)
        err << "kynrsm: warning: " << path << " is truncated: " << pLayout->m_nDataBytes << " of "
            << pLayout->m_nDataSizeField << " data bytes\n";
    return true;
}

int RunKynrsm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              bool bProgress) {
    CCommandLine command;
    std::string error;
    if (!ParseCommandLine(args, &command, &error)) {
        err << "kynrsm: " << error << " (see kynrsm --help)\n";
        return kExitUsage;
    }
    try {
        switch (command.m_eCommand) {
        case ECommand::Text:
            out << command.m_Text;
            return kExitOk;
        case ECommand::Convert:
            return RunConvert(command.m_Convert, out, err, bProgress);
        case ECommand::Batch:
            return RunBatch(command, out, err);
        case ECommand::Info:
            return RunInfo(command.m_Info, out, err);
        }
    } catch (const std::bad_alloc&) {
        err << "kynrsm: out of memory\n";
    } catch (const std::system_error& e) {
        err << "kynrsm: " << e.what() << '\n'; // a lock the system refused
    }
    // Reached after a caught exception: memory and system failures share the exit code of a
    // refused input.
    return kExitRefused;
}

} // namespace kyn
