// Register types of the x86 kernels over the loops of dsp/KernelLoops.h. Each kernel file
// includes this with its own instruction-set flags; like the loops, everything here has
// internal linkage so that no file's code reaches another.
#pragma once

#include "dsp/KernelLoops.h"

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
    std::memcpy(&n, p, sizeof n);
    return _mm_cvtsi32_si128(n);
}

// The four low 16-bit lanes of v sign-extended to 32 bits.
inline __m128i Widen16(__m128i v) {
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// Two doubles.
struct CPairReg {
    static constexpr size_t kLanes = 2;
    using R = __m128d;
    static R Set1(double d) { return _mm_set1_pd(d); }
    static R Add(R a, R b) { return _mm_add_pd(a, b); }
    static R Sub(R a, R b) { return _mm_sub_pd(a, b); }
    static R Mul(R a, R b) { return _mm_mul_pd(a, b); }
    static R Round(R v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    static R Load(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static R Pairs(const float* p) { return Load(p); }
    static R Pairs(const int16_t* p) { return _mm_cvtepi32_pd(Widen16(Load16x2(p))); }
    static void Store(float* p, R v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
    }
    static R SwapPairs(R v) { return _mm_shuffle_pd(v, v, 1); }
    template <unsigned Mask> static R Select(R a, R b) {
        static_assert(Mask < 4, "two lanes");
        if constexpr (Mask == 0)
            return a;
        else if constexpr (Mask == 1)
            return _mm_move_sd(a, b);
        else if constexpr (Mask == 2)
            return _mm_shuffle_pd(a, b, 2);
        else
            return b;
    }
    static void Taps(const float* pRing, const double* pPos, R* m) {
        float t0[6], t1[6];
        double d0, d1;
        TapsOf(pRing, pPos[0], t0, &d0);
        TapsOf(pRing, pPos[1], t1, &d1);
        for (size_t k = 0; k < 6; ++k)
            m[k] = _mm_set_pd(static_cast<double>(t1[k]), static_cast<double>(t0[k]));
        m[6] = _mm_set_pd(d1, d0);
    }
    static bool Near(const float* pSums, size_t nStride, const double* pPos, uint32_t nSlot, R* m) {
        const __m128d pos = _mm_loadu_pd(pPos);
        const __m128i a = _mm_cvttpd_epi32(pos);
        const uint32_t d =
            (static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(a, 1))) - nSlot) & kRingMask;
        if (d >= 2 * kLanes)
            return false;
        for (size_t k = 0; k < 6; ++k)
            m[k] = _mm_set_pd(static_cast<double>(pSums[k * nStride + d]),
                              static_cast<double>(pSums[k * nStride]));
        m[6] = _mm_sub_pd(pos, _mm_cvtepi32_pd(a));
        return true;
    }
    static void StoreDoubles(double* p, R v) { _mm_storeu_pd(p, v); }
    static R Ramp() { return _mm_set_pd(1.0, 0.0); }
    static R WrapRing(R v) {
        const __m128d size = _mm_set1_pd(static_cast<double>(kRingSize));
        return _mm_sub_pd(v, _mm_and_pd(_mm_cmpge_pd(v, size), size));
    }
    static void StoreWork(int16_t* p, R v) {
        const __m128i w = LimitBelowTruncate16(_mm_cvtpd_ps(v));
        const int32_t n = _mm_cvtsi128_si32(_mm_packs_epi32(w, w));
        std::memcpy(p, &n, sizeof n);
    }
};

inline void ToFloatX86(const int16_t* pIn, size_t n, float* pOut) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + i));
        // Each sample into the high half of a 32-bit lane, then shifted down with its sign.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(pOut + i, _mm_cvtepi32_ps(lo));
        _mm_storeu_ps(pOut + i + 4, _mm_cvtepi32_ps(hi));
    }
    for (; i < n; ++i)
        pOut[i] = static_cast<float>(pIn[i]);
}

inline void ToInt16X86(const float* pIn, size_t n, int16_t* pOut) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i lo = Clamp16(_mm_loadu_ps(pIn + i));
        const __m128i hi = Clamp16(_mm_loadu_ps(pIn + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + i), _mm_packs_epi32(lo, hi));
    }
    for (; i < n; ++i)
        pOut[i] = Clamp16Of<int16_t>(pIn[i]);
}

inline void DecodeStereo16X86(const uint8_t* pIn, size_t nFrames, int16_t* pWork0,
                              int16_t* pWork1) {
    const auto towardZero = [](__m128i s) {
        const __m128i zero = _mm_setzero_si128();
        return _mm_sub_epi16(_mm_add_epi16(s, _mm_cmpgt_epi16(s, zero)), _mm_cmplt_epi16(s, zero));
    };
    size_t f = 0;
    for (; f + 8 <= nFrames; f += 8) {
        // Four frames per register, left in the low half of each 32-bit lane.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 4 * f));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 4 * f + 16));
        const __m128i left = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                             _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        const __m128i right = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pWork0 + f), towardZero(left));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pWork1 + f), towardZero(right));
    }
    DecodeStereo16<CPairReg>(pIn + 4 * f, nFrames - f, pWork0 + f, pWork1 + f);
}

inline void EncodeStereo16X86(const int16_t* pWork0, const int16_t* pWork1, size_t nFrames,
                              uint8_t* pOut) {
    const auto output = [](__m128i w) { return Output16Ints(_mm_cvtepi32_ps(w)); };
    const auto widen = [](__m128i v, bool bHigh) {
        const __m128i u = bHigh ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v);
        return _mm_srai_epi32(u, 16);
    };
    size_t f = 0;
    for (; f + 8 <= nFrames; f += 8) {
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pWork0 + f));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pWork1 + f));
        const __m128i left = _mm_packs_epi32(output(widen(w0, false)), output(widen(w0, true)));
        const __m128i right = _mm_packs_epi32(output(widen(w1, false)), output(widen(w1, true)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 4 * f), _mm_unpacklo_epi16(left, right));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 4 * f + 16),
                         _mm_unpackhi_epi16(left, right));
    }
    EncodeStereo16<CPairReg>(pWork0 + f, pWork1 + f, nFrames - f, pOut + 4 * f);
}

#ifdef __AVX2__
// Four doubles: the four chains of a stage in one register, or four interpolations.
struct CQuadReg {
    static constexpr size_t kLanes = 4;
    using R = __m256d;
    static R Set1(double d) { return _mm256_set1_pd(d); }
    static R Add(R a, R b) { return _mm256_add_pd(a, b); }
    static R Sub(R a, R b) { return _mm256_sub_pd(a, b); }
    static R Mul(R a, R b) { return _mm256_mul_pd(a, b); }
    static R Round(R v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    static R Load(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static void Store(float* p, R v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    static R SwapPairs(R v) { return _mm256_permute_pd(v, 0x5); }
    template <unsigned Mask> static R Select(R a, R b) { return _mm256_blend_pd(a, b, Mask); }
    static R Pairs(const float* p) {
        return _mm256_cvtps_pd(_mm_castpd_ps(_mm_loaddup_pd(reinterpret_cast<const double*>(p))));
    }
    static R Pairs(const int16_t* p) {
        const __m128i v = Widen16(Load16x2(p));
        return _mm256_cvtepi32_pd(_mm_unpacklo_epi64(v, v));
    }
    // The pair at a in the low lanes, the one at b in the high lanes.
    static R Pairs2(const float* a, const float* b) {
        const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
        return _mm256_cvtps_pd(_mm_loadh_pi(lo, reinterpret_cast<const __m64*>(b)));
    }
    static R Pairs2(const int16_t* a, const int16_t* b) {
        return _mm256_cvtepi32_pd(Widen16(_mm_unpacklo_epi32(Load16x2(a), Load16x2(b))));
    }
    static R Set2(double a, double b) { return _mm256_set_pd(b, b, a, a); }
    // Away from the ring's ends each position's six taps are one unaligned load of four
    // and one of two, transposed into the registers of m2 .. p3.
    [[gnu::always_inline]] static void Taps(const float* pRing, const double* pPos, R* m) {
        const __m256d pos = _mm256_loadu_pd(pPos);
        const __m128i a = _mm256_cvttpd_epi32(pos);
        m[6] = _mm256_sub_pd(pos, _mm256_cvtepi32_pd(a));
        alignas(16) int32_t idx[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), a);
        const bool bInside =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(
                _mm_cmplt_epi32(a, _mm_set1_epi32(2)),
                _mm_cmpgt_epi32(a, _mm_set1_epi32(static_cast<int>(kRingSize) - 4))))) == 0;
        __m128 r[4], s[4];
        if (bInside) {
            for (size_t l = 0; l < 4; ++l) {
                const float* p = pRing + idx[l] - 2;
                r[l] = _mm_loadu_ps(p);
                s[l] = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)));
            }
        } else {
            for (size_t l = 0; l < 4; ++l) {
                float t[6];
                double d;
                TapsOf(pRing, pPos[l], t, &d);
                r[l] = _mm_loadu_ps(t);
                s[l] = _mm_set_ps(0.0f, 0.0f, t[5], t[4]);
            }
        }
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        const __m128 s01 = _mm_unpacklo_ps(s[0], s[1]); // p2 of 0, 1; p3 of 0, 1
        const __m128 s23 = _mm_unpacklo_ps(s[2], s[3]);
        for (size_t k = 0; k < 4; ++k)
            m[k] = _mm256_cvtps_pd(r[k]);
        m[4] = _mm256_cvtps_pd(_mm_movelh_ps(s01, s23));
        m[5] = _mm256_cvtps_pd(_mm_movehl_ps(s23, s01));
    }
    // The offsets of the slots from the first one's, within 8, pick the entries from eight
    // that one load gives.
    [[gnu::always_inline]] static bool Near(const float* pSums, size_t nStride, const double* pPos,
                                            uint32_t nSlot, R* m) {
        const __m256d pos = _mm256_loadu_pd(pPos);
        const __m128i a = _mm256_cvttpd_epi32(pos);
        const __m128i d = _mm_and_si128(_mm_sub_epi32(a, _mm_set1_epi32(static_cast<int>(nSlot))),
                                        _mm_set1_epi32(static_cast<int>(kRingMask)));
        if (!_mm_testz_si128(d, _mm_set1_epi32(-static_cast<int>(2 * kLanes))))
            return false;
        const __m256i idx = _mm256_zextsi128_si256(d);
        for (size_t k = 0; k < 6; ++k)
            m[k] = _mm256_cvtps_pd(_mm256_castps256_ps128(
                _mm256_permutevar8x32_ps(_mm256_loadu_ps(pSums + k * nStride), idx)));
        m[6] = _mm256_sub_pd(pos, _mm256_cvtepi32_pd(a));
        return true;
    }
    static void StoreDoubles(double* p, R v) { _mm256_storeu_pd(p, v); }
    static R Ramp() { return _mm256_set_pd(3.0, 2.0, 1.0, 0.0); }
    static R WrapRing(R v) {
        const __m256d size = _mm256_set1_pd(static_cast<double>(kRingSize));
        return _mm256_sub_pd(v, _mm256_and_pd(_mm256_cmp_pd(v, size, _CMP_GE_OQ), size));
    }
    static void StoreWork(int16_t* p, R v) {
        const __m128i w = LimitBelowTruncate16(_mm256_cvtpd_ps(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(w, w));
    }
};

// LimitTruncate16 on eight floats.
inline __m256i LimitTruncate16(__m256 f) {
    return _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-32767.0f)), _mm256_set1_ps(32767.0f)));
}

// Output16Ints on eight work samples.
inline __m256i Output16Ints(__m256 fWork) {
    const __m256 y =
        _mm256_mul_ps(_mm256_mul_ps(fWork, _mm256_set1_ps(kWorkScale)), _mm256_set1_ps(32767.0f));
    return _mm256_cvttps_epi32(
        _mm256_max_ps(_mm256_min_ps(y, _mm256_set1_ps(32767.0f)), _mm256_set1_ps(-32768.0f)));
}

// The 64-bit quarters of a pack's result in order: packs work within 128-bit lanes.
inline __m256i InOrder(__m256i v) {
    return _mm256_permute4x64_epi64(v, 0xD8);
}

// DecodeStereo16X86 sixteen frames at a time.
inline void DecodeStereo16Avx2(const uint8_t* pIn, size_t nFrames, int16_t* pWork0,
                               int16_t* pWork1) {
    // One step toward zero: less the sign.
    const auto towardZero = [](__m256i s) {
        return _mm256_sub_epi16(s, _mm256_sign_epi16(_mm256_set1_epi16(1), s));
    };
    size_t f = 0;
    for (; f + 16 <= nFrames; f += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + 4 * f));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + 4 * f + 32));
        const __m256i left = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16),
                                                _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16));
        const __m256i right =
            _mm256_packs_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pWork0 + f), towardZero(InOrder(left)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pWork1 + f), towardZero(InOrder(right)));
    }
    DecodeStereo16X86(pIn + 4 * f, nFrames - f, pWork0 + f, pWork1 + f);
}

// EncodeStereo16X86 sixteen frames at a time.
inline void EncodeStereo16Avx2(const int16_t* pWork0, const int16_t* pWork1, size_t nFrames,
                               uint8_t* pOut) {
    const auto output = [](__m128i w) {
        return Output16Ints(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(w)));
    };
    // A channel's sixteen outputs in order.
    const auto channel = [&](const int16_t* p) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        return InOrder(_mm256_packs_epi32(output(_mm256_castsi256_si128(w)),
                                          output(_mm256_extracti128_si256(w, 1))));
    };
    size_t f = 0;
    for (; f + 16 <= nFrames; f += 16) {
        const __m256i left = channel(pWork0 + f);
        const __m256i right = channel(pWork1 + f);
        // Frames 0-3 and 8-11, then 4-7 and 12-15.
        const __m256i lo = _mm256_unpacklo_epi16(left, right);
        const __m256i hi = _mm256_unpackhi_epi16(left, right);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + 4 * f),
                            _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + 4 * f + 32),
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    EncodeStereo16X86(pWork0 + f, pWork1 + f, nFrames - f, pOut + 4 * f);
}
#endif

} // namespace
} // namespace kyn
