// The SSE2 register type, two doubles, and the codec loops of 128-bit registers: the x86
// baseline, which the wider kernels take for their two-chain loops and their codecs' ends.
#pragma once

#include "dsp/KernelLoops.h"
#include "dsp/X86Registers.h"

namespace kyn {
namespace {

// Two doubles.
struct CPairReg {
    static constexpr size_t kLanes = 2;
    using R = __m128d;
    static R Set1(double d) { return _mm_set1_pd(d); }
    static R Add(R a, R b) { return _mm_add_pd(a, b); }
    static R Sub(R a, R b) { return _mm_sub_pd(a, b); }
    static R Mul(R a, R b) { return _mm_mul_pd(a, b); }
    // Narrowing to float and widening again leaves each lane a double that holds exactly a float's
    // value.
    static R Round(R v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    // The 64-bit integer load reads just the two floats, with no alignment needed; a full register
    // load would read two floats past them.
    static R Load(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static R Pairs(const float* p) { return Load(p); }
    static R Pairs(const int16_t* p) { return _mm_cvtepi32_pd(Widen16(Load16x2(p))); }
    static void Store(float* p, R v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
    }
    static R SwapPairs(R v) { return _mm_shuffle_pd(v, v, 1); }
    // Bit k of Mask picks lane k from b, a clear bit from a: Mask 1 gives {b0, a1}, Mask 2 gives
    // {a0, b1}.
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
    // Gathers six taps for each position and transposes them, so that m[k] holds tap k of both
    // positions and one register operation serves two outputs.
    static void Taps(const float* pRing, const double* pPos, R* m) {
        float t0[6], t1[6];
        double d0, d1;
        TapsOf(pRing, pPos[0], t0, &d0);
        TapsOf(pRing, pPos[1], t1, &d1);
        for (size_t k = 0; k < 6; ++k)
            m[k] = _mm_set_pd(static_cast<double>(t1[k]), static_cast<double>(t0[k]));
        m[6] = _mm_set_pd(d1, d0);
    }
    // Takes both lanes from rows of sums that start at nSlot, nStride apart. Lane 0 is read at
    // offset 0 unchecked, so pPos[0] must lie in slot nSlot. On false m is untouched.
    static bool Near(const float* pSums, size_t nStride, const double* pPos, uint32_t nSlot, R* m) {
        const __m128d pos = _mm_loadu_pd(pPos);
        const __m128i a = _mm_cvttpd_epi32(pos);
        // Slots from nSlot to the second position's. The masked unsigned difference stays small
        // across the ring's wrap, and a position behind nSlot comes out large and is refused
        // below.
        const uint32_t d =
            (static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(a, 1))) - nSlot) & kRingMask;
        // Offsets 0 to 3 are accepted, so each row must hold four sums.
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
    // Subtracts the size where v has reached it and 0.0 elsewhere, without a branch. It subtracts
    // once, so v must be below twice kRingSize; v equal to it gives 0.
    static R WrapRing(R v) {
        const __m128d size = _mm_set1_pd(static_cast<double>(kRingSize));
        return _mm_sub_pd(v, _mm_and_pd(_mm_cmpge_pd(v, size), size));
    }
    static void StoreWork(int16_t* p, R v) {
        const __m128i w = LimitBelowTruncate16(_mm_cvtpd_ps(v));
        // The pack saturates to 16 bits and leaves both samples in the low 32 bits, so the copy
        // writes exactly four bytes at any alignment.
        const int32_t n = _mm_cvtsi128_si32(_mm_packs_epi32(w, w));
        std::memcpy(p, &n, sizeof n);
    }
};

// Every 16-bit integer is exact in a float, so the blocks of eight and the scalar tail give the
// same values.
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
        // lo must come first: the pack puts its four samples at the lower addresses.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + i), _mm_packs_epi32(lo, hi));
    }
    for (; i < n; ++i)
        pOut[i] = Clamp16Of<int16_t>(pIn[i]);
}

inline void DecodeStereo16X86(const uint8_t* pIn, size_t nFrames, int16_t* pWork0,
                              int16_t* pWork1) {
    // Moves each sample one step toward zero. The compares yield -1 where true, so 5 becomes 4, -5
    // becomes -4 and 0 stays; neither end of the range can overflow.
    const auto towardZero = [](__m128i s) {
        const __m128i zero = _mm_setzero_si128();
        return _mm_sub_epi16(_mm_add_epi16(s, _mm_cmpgt_epi16(s, zero)), _mm_cmplt_epi16(s, zero));
    };
    size_t f = 0;
    for (; f + 8 <= nFrames; f += 8) {
        // Four frames per register, left in the low half of each 32-bit lane.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 4 * f));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 4 * f + 16));
        // The left shift drops the right sample and the arithmetic shift back restores the left
        // one's sign. The values already fit 16 bits, so the pack never saturates.
        const __m128i left = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                             _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        const __m128i right = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pWork0 + f), towardZero(left));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pWork1 + f), towardZero(right));
    }
    // The last nFrames % 8 frames, possibly none; a frame is four bytes of input but one sample in
    // each work buffer.
    DecodeStereo16<CPairReg>(pIn + 4 * f, nFrames - f, pWork0 + f, pWork1 + f);
}

inline void EncodeStereo16X86(const int16_t* pWork0, const int16_t* pWork1, size_t nFrames,
                              uint8_t* pOut) {
    const auto output = [](__m128i w) { return Output16Ints(_mm_cvtepi32_ps(w)); };
    // Doubling each sample into both halves of a 32-bit lane and shifting down arithmetically
    // sign-extends it, the low or the high four samples at a time.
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
        // Interleaves to left, right, left, right: frames 0 to 3 here, 4 to 7 in the next store.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 4 * f), _mm_unpacklo_epi16(left, right));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 4 * f + 16),
                         _mm_unpackhi_epi16(left, right));
    }
    EncodeStereo16<CPairReg>(pWork0 + f, pWork1 + f, nFrames - f, pOut + 4 * f);
}
} // namespace
} // namespace kyn
