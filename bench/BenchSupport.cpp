#include "bench/BenchSupport.h"

#include "memory/Allocation.h"

namespace kyn::bench {

CAllocationProbe::CAllocationProbe()
    : m_nKynStart(g_nAllocationCount.load()), m_nNewStart(g_nGlobalNewCount.load()) {}

void CAllocationProbe::Report(benchmark::State& state) const {
    // Both read before the counters are set: setting one allocates a map node.
    const long nKyn = g_nAllocationCount.load() - m_nKynStart;
    const long nNew = g_nGlobalNewCount.load() - m_nNewStart;
    state.counters["kyn_allocs"] = static_cast<double>(nKyn);
    state.counters["new_calls"] = static_cast<double>(nNew);
}

void SetRate(benchmark::State& state, const char* pName, double dUnits) {
    state.counters[pName] = benchmark::Counter(dUnits, benchmark::Counter::kIsRate);
}

} // namespace kyn::bench
