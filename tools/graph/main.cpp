/*
 * Parses the command line, then runs the graph between COM's start-up and shutdown; usage errors
 * and requests for text return before COM or the interrupt cleanup is set up.
 */
#include "tools/common/TempFiles.h"
#include "tools/graph/GraphHost.h"

#include <objbase.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kyn::CGraphOptions options;
    std::string text;
    std::string error;
    switch (kyn::ParseGraphCommandLine(args, &options, &text, &error)) {
    case kyn::EParse::Error:
        std::cerr << "kynrsm-graph: " << error << " (see kynrsm-graph --help)\n";
        return kyn::kExitUsage;
    case kyn::EParse::Text:
        std::cout << text;
        return kyn::kExitOk;
    case kyn::EParse::Run:
        break;
    }
    kyn::InstallInterruptCleanup();
    // CoUninitialize has to balance a successful call only, so the failure path returns without it
    // and the normal path reaches it after RunGraph.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::fprintf(stderr, "kynrsm-graph: initialising COM failed: 0x%08lX\n",
                     static_cast<unsigned long>(hr));
        return kyn::kExitRefused;
    }
    const int nExit = kyn::RunGraph(options, std::cout, std::cerr);
    CoUninitialize();
    return nExit;
}
