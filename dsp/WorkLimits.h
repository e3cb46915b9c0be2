// The rules by which a computed value becomes a 16-bit sample, written once for plain
// code (the codec's included); each register type of dsp/X86Registers.h and the kernel
// files writes them once for its own width. Internal linkage, as the kernels' loops, so
// that each file compiles them with its own flags only.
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

// n limited to the 16-bit range.
template <typename TOut> TOut Saturate16(int64_t n) {
    return static_cast<TOut>(n > INT16_MAX ? INT16_MAX : n < INT16_MIN ? INT16_MIN : n);
}

// y, a number, limited to [nMin, nMax] and truncated toward zero. The limits of every
// output format are exact in single precision, so the comparisons decide exactly.
inline int32_t LimitTruncate(float y, int32_t nMin, int32_t nMax) {
    if (y > static_cast<float>(nMax))
        return nMax;
    if (y < static_cast<float>(nMin))
        return nMin;
    return static_cast<int32_t>(y);
}

// LimitTruncate for any float: NaN gives nZero.
inline int32_t TruncateWithin(float y, int32_t nMin, int32_t nMax, int32_t nZero) {
    return y != y ? nZero : LimitTruncate(y, nMin, nMax);
}

// A work sample as a 16-bit output sample: normalised by kWorkScale and scaled by 32767
// in single precision, limited to the 16-bit range and truncated.
template <typename TOut> TOut Output16(int16_t w) {
    return static_cast<TOut>(
        LimitTruncate(static_cast<float>(w) * kWorkScale * 32767.0f, INT16_MIN, INT16_MAX));
}

// A 16-bit input sample as a work sample, trunc(s x 32767 / 32768): one step toward zero.
template <typename T> T TowardZero(T s) {
    return static_cast<T>(s - (s > 0) + (s < 0));
}

} // namespace
} // namespace kyn
