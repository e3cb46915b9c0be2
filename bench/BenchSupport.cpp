#include "bench/BenchSupport.h"

#include "memory/Allocation.h"
#include "tests/support/Signals.h"

#include <cstddef>

namespace kyn::bench {

std::vector<int16_t> StereoSignal(int nFrames) {
    const std::vector<int16_t> left = test::Sine16(997.0, 44100.0, 12000.0, nFrames);
    const std::vector<int16_t> right = test::Sine16(3001.0, 44100.0, 9000.0, nFrames);
    test::CRandom              random(0x4B594E);
    std::vector<int16_t>       signal(2 * static_cast<size_t>(nFrames));
    for (size_t i = 0; i < static_cast<size_t>(nFrames); ++i) {
        // Noise of about -22 dBFS on top of the tones: the arithmetic 8-bit shift keeps it
        // in [-128, 127] x 16.
        const int nNoiseL = (random.NextSample() >> 8) * 16;
        const int nNoiseR = (random.NextSample() >> 8) * 16;
        signal[2 * i] = static_cast<int16_t>(left[i] + nNoiseL);
        signal[2 * i + 1] = static_cast<int16_t>(right[i] + nNoiseR);
    }
    return signal;
}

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
