// The six conversions through our pipeline, timed by this program itself: Google
// Benchmark is not packaged for mingw-w64, and this is what measures the Windows builds
// (under Wine) beside the native one. Per conversion: warm-up blocks, then several timed
// repetitions of at least a minimum time each, and the median of their input frames per
// second. scripts/bench runs it in each build and sets the builds side by side.
#include "bench/Workload.h"

#include "memory/Allocation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kyn::bench {
namespace {

const char kUsage[] = "usage: kyn_selfbench [--repetitions N] [--min-time SECONDS]";

struct COptions {
    long m_nRepetitions = 5;
    double m_dMinSeconds = 0.2;
};

// The kernel the converter runs in this process: printed with each figure, so that a
// build that does not run the kernel it was asked for is told apart.

bool ParseLong(const char* p, long nMin, long nMax, long* pn) {
    char* pEnd = nullptr;
    const long n = std::strtol(p, &pEnd, 10);
    if (pEnd == p || *pEnd != '\0' || n < nMin || n > nMax)
        return false;
    *pn = n;
    return true;
}

bool ParseDouble(const char* p, double dMin, double dMax, double* pd) {
    char* pEnd = nullptr;
    const double d = std::strtod(p, &pEnd);
    // The negated test also refuses NaN.
    if (pEnd == p || *pEnd != '\0' || !(d >= dMin && d <= dMax))
        return false;
    *pd = d;
    return true;
}

// Null when the arguments are good, else the line that says what is wrong.
const char* ParseOptions(int argc, char** argv, COptions* pOptions) {
    for (int i = 1; i < argc; ++i) {
        const bool bValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--repetitions") == 0) {
            if (!bValue || !ParseLong(argv[++i], 1, 99, &pOptions->m_nRepetitions))
                return "--repetitions takes a count from 1 to 99";
        } else if (std::strcmp(argv[i], "--min-time") == 0) {
            if (!bValue || !ParseDouble(argv[++i], 0.001, 60.0, &pOptions->m_dMinSeconds))
                return "--min-time takes seconds from 0.001 to 60";
        } else {
            return kUsage;
        }
    }
    return nullptr;
}

struct CResult {
    double m_dMedianRate; // input frames per second
    long m_nAllocations;
};

// Null on success, else why the conversion could not be timed.
const char* TimeConversion(const CConversion& c, const COptions& options, CResult* pResult) {
    using CClock = std::chrono::steady_clock;
    // Blocks between two readings of the clock: a reading costs more under Wine.
    constexpr int kBatchBlocks = 16;

    CPipelineCase pipeline;
    if (const char* pError = pipeline.Prepare(c))
        return pError;
    std::vector<double> rates;
    rates.reserve(static_cast<size_t>(options.m_nRepetitions));
    const long nAllocationsStart = g_nAllocationCount.load();
    for (long r = 0; r < options.m_nRepetitions; ++r) {
        const CClock::time_point start = CClock::now();
        double dSeconds = 0;
        long nBlocks = 0;
        while (dSeconds < options.m_dMinSeconds) {
            for (int i = 0; i < kBatchBlocks; ++i) {
                if (!pipeline.ProcessBlock())
                    return "Process failed";
            }
            nBlocks += kBatchBlocks;
            dSeconds = std::chrono::duration<double>(CClock::now() - start).count();
        }
        rates.push_back(double(nBlocks) * kBlockFrames / dSeconds);
    }
    pResult->m_nAllocations = g_nAllocationCount.load() - nAllocationsStart;
    std::sort(rates.begin(), rates.end());
    const size_t nMid = rates.size() / 2;
    pResult->m_dMedianRate = rates.size() % 2 ? rates[nMid] : 0.5 * (rates[nMid - 1] + rates[nMid]);
    return nullptr;
}

int Run(int argc, char** argv) {
    COptions options;
    if (const char* pError = ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "kyn_selfbench: %s\n", pError);
        return 2;
    }
    std::printf("# kyn_selfbench, %d-bit build: median of %ld repetitions of at least %.3f s\n",
                int(sizeof(void*) * 8), options.m_nRepetitions, options.m_dMinSeconds);
    std::printf("# conversion kernel in_frames/s allocations\n");
    for (const CConversion& c : kConversions) {
        CResult result{};
        if (const char* pError = TimeConversion(c, options, &result)) {
            std::fprintf(stderr, "kyn_selfbench: %s: %s\n", ConversionName(c).c_str(), pError);
            return 1;
        }
        std::printf("%s %s %.0f %ld\n", ConversionName(c).c_str(), ActiveKernel().m_pName,
                    result.m_dMedianRate, result.m_nAllocations);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace
} // namespace kyn::bench

int main(int argc, char** argv) {
    return kyn::bench::Run(argc, argv);
}
