#include "tools/graph/GraphHost.h"

#include <objbase.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kyn::CGraphOptions       options;
    bool                     bHelp = false;
    std::string              error;
    if (!kyn::ParseGraphCommandLine(args, &options, &bHelp, &error)) {
        std::cerr << "kynrsm-graph: " << error << '\n' << kyn::GraphUsageText();
        return kyn::kExitUsage;
    }
    if (bHelp) {
        std::cout << kyn::GraphUsageText();
        return kyn::kExitOk;
    }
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
