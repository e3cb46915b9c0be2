// kynrsm-graph: converts a WAVE file through a DirectShow graph around the KYN Resampler,
// the way a host application does: the filter is created through COM by its class
// identifier, the output type is chosen through its output pin's IAMStreamConfig and the graph
// connects the renderer with it.
#pragma once

#include "tools/kynrsm/CommandLine.h"
#include "tools/kynrsm/Kynrsm.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kyn {

enum class EGraphSource {
    System, // File Source (Async.) and the system's WAVE parser
    Exact,  // our own source: the file's fmt chunk and the native tool's blocks
};

struct CGraphOptions {
    CConvertOptions m_Convert; // m_OutPath unused with m_bPlay
    EGraphSource m_eSource = EGraphSource::System;
    bool m_bPlay = false; // DirectSound in real time instead of a file
};

// args without the program name: the options, help or version text (*pText), or a
// one-line usage error (*pError).
EParse ParseGraphCommandLine(const std::vector<std::string>& args, CGraphOptions* pOptions,
                             std::string* pText, std::string* pError);

// Builds and runs the graph; the summary line goes to out, failures to err. Returns the
// exit code. COM must be initialised on the calling thread.
int RunGraph(const CGraphOptions& options, std::ostream& out, std::ostream& err);

} // namespace kyn
