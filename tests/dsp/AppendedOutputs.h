// A path's outputs, as a CStageSink takes them, appended to each channel's array.
#pragma once

#include "dsp/Kernel.h"

#include <algorithm>
#include <cstddef>

namespace kyn::test {

struct CAppendedOutputs {
    float* m_pOut[2];
    size_t m_nChannels;

    static void Take(void* pContext, const float* const* pOut, size_t n) {
        auto& appended = *static_cast<CAppendedOutputs*>(pContext);
        for (size_t ch = 0; ch < appended.m_nChannels; ++ch)
            appended.m_pOut[ch] = std::copy(pOut[ch], pOut[ch] + n, appended.m_pOut[ch]);
    }
    CStageSink Sink() { return {Take, this}; }
};

} // namespace kyn::test
