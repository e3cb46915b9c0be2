// kynrsm: converts WAVE files the way the KYN resampler filter converts a stream.
#include "tools/common/TempFiles.h"
#include "tools/kynrsm/Kynrsm.h"

#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(2) != 0;
#else
    return isatty(2) != 0;
#endif
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    kyn::InstallInterruptCleanup();
    return kyn::RunKynrsm(args, std::cout, std::cerr, StderrIsTerminal());
}
