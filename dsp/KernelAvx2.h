// The AVX2 register type, four doubles, and the codec loops of 256-bit registers, which
// the AVX-512 kernel builds on. Only files built with AVX2 include this.
#pragma once

#include "dsp/KernelSse2.h"

namespace kyn {
namespace {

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
} // namespace
} // namespace kyn
