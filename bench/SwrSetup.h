// libswresample as the report and the benchmark run it: at its defaults (swr-default), or
// with a longer and steeper filter (swr-high).
#pragma once

extern "C" {
#include <libswresample/swresample.h>
}

#include <string>

namespace kyn::bench {

// The names of the settings, for the benchmark's cases.
inline constexpr const char* kSwrSettings[] = {"swr-default", "swr-high"};

// A context for the named setting, nChannels of eFormat interleaved, initialised; null for
// an unknown name or rates it refuses. Free it with swr_free.
SwrContext* MakeSwr(const std::string& setting, int nInRate, int nOutRate, int nChannels,
                    AVSampleFormat eFormat);

} // namespace kyn::bench
