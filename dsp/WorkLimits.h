// The rules by which a computed value becomes a 16-bit sample, written once for plain
// code; each register type of dsp/X86Registers.h and the kernel files writes them once
// for its own width. Internal linkage, as the kernels' loops, so that each file compiles
// them with its own flags only.
#pragma once

#include "dsp/Kernel.h"

#include <cstdint>

namespace kyn {
namespace {

// Clamp16, the work samples' rule: NaN to 0, limited to +-32767, truncated toward zero.
// Without branches, so that loops of it vectorise.
template <typename TOut> TOut Clamp16Of(float f) {
    const float fNumber = f == f ? f : 0.0f;
    const float fHigh = fNumber > 32767.0f ? 32767.0f : fNumber;
    return static_cast<TOut>(static_cast<int32_t>(fHigh < -32767.0f ? -32767.0f : fHigh));
}

// A work sample as a 16-bit output sample: normalised by kWorkScale, scaled by 32767,
// limited to the 16-bit range and truncated, all in single precision.
template <typename TOut> TOut Output16(int16_t w) {
    const float y = static_cast<float>(w) * kWorkScale * 32767.0f;
    if (y > 32767.0f)
        return 32767;
    if (y < -32768.0f)
        return -32768;
    return static_cast<TOut>(y);
}

// A 16-bit input sample as a work sample, trunc(s x 32767 / 32768): one step toward zero.
template <typename T> T TowardZero(T s) {
    return static_cast<T>(s - (s > 0) + (s < 0));
}

} // namespace
} // namespace kyn
