// What every x86 kernel shares: the 16-bit limits on four floats and the small loads of
// work samples. Each kernel file includes this with its own instruction-set flags; like the
// loops, everything here has internal linkage so that no file's code reaches another.
#pragma once

#include "dsp/Kernel.h"

#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace kyn {
namespace {

// Clamp16 on four floats that are finite and below 2^31 in magnitude, as the interpolation
// of work samples gives (16-bit range plus t/24 times sums below 2^24): limited below and
// truncated, for a saturating pack to limit above.
inline __m128i LimitBelowTruncate16(__m128 f) {
    return _mm_cvttps_epi32(_mm_max_ps(f, _mm_set1_ps(-32767.0f)));
}

// Clamp16 on four floats that are numbers: limited to +-32767 and truncated.
inline __m128i LimitTruncate16(__m128 f) {
    return _mm_cvttps_epi32(
        _mm_max_ps(_mm_min_ps(f, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32767.0f)));
}

// Clamp16 on four floats: NaN to 0, then limited and truncated.
inline __m128i Clamp16(__m128 f) {
    return LimitTruncate16(_mm_and_ps(f, _mm_cmpord_ps(f, f)));
}

// Output16 on four work samples as floats: normalised, scaled twice as the plain rule
// does, limited to the 16-bit range and truncated, as 32-bit integers.
inline __m128i Output16Ints(__m128 fWork) {
    const __m128 y = _mm_mul_ps(_mm_mul_ps(fWork, _mm_set1_ps(kWorkScale)), _mm_set1_ps(32767.0f));
    return _mm_cvttps_epi32(
        _mm_max_ps(_mm_min_ps(y, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f)));
}

// The two 16-bit samples at p in the low 32 bits.
inline __m128i Load16x2(const int16_t* p) {
    int32_t n;
    // The copy reads exactly four bytes and asks for no alignment of p.
    std::memcpy(&n, p, sizeof n);
    return _mm_cvtsi32_si128(n);
}

// The four low 16-bit lanes of v sign-extended to 32 bits.
inline __m128i Widen16(__m128i v) {
    // Pairing v with itself puts a copy of each sample in the upper half of its lane, and the
    // arithmetic shift brings it down with its sign: 0xFFFE becomes 0xFFFEFFFE, then 0xFFFFFFFE,
    // which is -2.
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

} // namespace
} // namespace kyn
