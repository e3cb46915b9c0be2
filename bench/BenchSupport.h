// What the benchmark programs share: the test signal, the allocation probe around a timed
// loop, and the registration of each group of cases.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include <atomic>
#include <cstdint>
#include <vector>

namespace kyn::bench {

// Calls of the global operator new (every form) in this program, counted by the
// replacement in BenchMain.cpp.
extern std::atomic<long> g_nGlobalNewCount;

// Input frames of one block: 4096 bytes of 16-bit stereo, the size a WAVE parser delivers.
inline constexpr int kBlockFrames = 1024;

// Blocks run before the timed loop, so that buffers that grow on first use have grown.
inline constexpr int kWarmUpBlocks = 8;

// 16-bit interleaved stereo, nFrames long: a tone and noise per channel, different on
// each side, well below full scale so that no converter clips.
std::vector<int16_t> StereoSignal(int nFrames);

// The signal's blocks, played round and round.
class CBlockCycle {
  public:
    CBlockCycle(const std::vector<int16_t>& signal, int nSamplesPerBlock)
        : m_Signal(signal), m_nBlock(static_cast<size_t>(nSamplesPerBlock)), m_nPos(0) {}
    const int16_t* Next() {
        const int16_t* p = m_Signal.data() + m_nPos;
        m_nPos += m_nBlock;
        if (m_nPos + m_nBlock > m_Signal.size())
            m_nPos = 0;
        return p;
    }

  private:
    const std::vector<int16_t>& m_Signal;
    size_t                      m_nBlock;
    size_t                      m_nPos;
};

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
void   RegisterCoreBenchmarks();

} // namespace kyn::bench
