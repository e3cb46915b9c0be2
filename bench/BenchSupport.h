// What the Google Benchmark cases share: the workload, the allocation probe around a
// timed loop, and the registration of each group of cases.
#pragma once

#include "bench/Workload.h"

#include <benchmark/benchmark.h>

#include <string>

#include <atomic>

namespace kyn::bench {

// Calls of the global operator new (every form) in this program, counted by the
// replacement in BenchMain.cpp.
extern std::atomic<long> g_nGlobalNewCount;

// Reads both allocation counts when built and again in Report, which sets them as the
// counters kyn_allocs (through NewArray) and new_calls (global operator new). Build it
// right before the timed loop and report right after it.
class CAllocationProbe {
  public:
    CAllocationProbe();
    void Report(benchmark::State& state) const;

  private:
    long m_nKynStart;
    long m_nNewStart;
};

// Sets the rate counter nName to nUnits per second of the timed loop.
void SetRate(benchmark::State& state, const char* pName, double dUnits);

void RegisterConversionBenchmarks();

// What ours must reach against soxr-medium on a conversion named <in>-<out>; 0 if none.
double SoxrMediumTarget(const std::string& conversion);
void RegisterCoreBenchmarks();

} // namespace kyn::bench
