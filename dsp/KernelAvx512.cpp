// The AVX-512 kernel: eight interpolations at a time; the half-band stages in 512-bit
// registers, eight chains to a register or four chains of two sections; 16-bit stereo
// decoded and encoded 32 frames at a time.
#include "dsp/CleanStages.h"
#include "dsp/KernelAvx2.h"
#include "dsp/KernelLockstep.h"

namespace kyn {
namespace {

// The 64-bit quarters of a pack's result in order: packs work within 128-bit lanes.
inline __m512i InOrder(__m512i v) {
    return _mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), v);
}

// Output16Ints on sixteen work samples.
inline __m512i Output16Ints(__m512 fWork) {
    const __m512 y =
        _mm512_mul_ps(_mm512_mul_ps(fWork, _mm512_set1_ps(kWorkScale)), _mm512_set1_ps(32767.0f));
    return _mm512_cvttps_epi32(
        _mm512_max_ps(_mm512_min_ps(y, _mm512_set1_ps(32767.0f)), _mm512_set1_ps(-32768.0f)));
}

// The two 16-bit samples in the low 32 bits of v, stored at p.
inline void StoreWork2(int16_t* p, __m128i v) {
    const int32_t n = _mm_cvtsi128_si32(v);
    std::memcpy(p, &n, sizeof n);
}

struct COctReg {
    static constexpr size_t kLanes = 8;
    using R = __m512d;
    static R Set1(double d) { return _mm512_set1_pd(d); }
    static R Add(R a, R b) { return _mm512_add_pd(a, b); }
    static R Sub(R a, R b) { return _mm512_sub_pd(a, b); }
    static R Mul(R a, R b) { return _mm512_mul_pd(a, b); }
    static R Round(R v) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(v)); }
    static R Load(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
    static void Store(float* p, R v) { _mm256_storeu_ps(p, _mm512_cvtpd_ps(v)); }
    static R SwapPairs(R v) { return _mm512_permute_pd(v, 0x55); }
    template <unsigned Mask> static R Select(R a, R b) {
        return _mm512_mask_blend_pd(static_cast<__mmask8>(Mask), a, b);
    }
    // The pair at a repeated over the low lanes, the one at b over the high lanes.
    static R Pairs2(const float* a, const float* b) {
        const __m128 lo = _mm_castpd_ps(_mm_loaddup_pd(reinterpret_cast<const double*>(a)));
        const __m128 hi = _mm_castpd_ps(_mm_loaddup_pd(reinterpret_cast<const double*>(b)));
        return _mm512_cvtps_pd(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
    }
    static R Pairs2(const int16_t* a, const int16_t* b) {
        const __m128i v = _mm_blend_epi32(_mm_broadcastd_epi32(Load16x2(a)),
                                          _mm_broadcastd_epi32(Load16x2(b)), 0xC);
        return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(v));
    }
    static void Taps(const float* pRing, const double* pPos, R* m) {
        __m256d lo[7], hi[7];
        CQuadReg::Taps(pRing, pPos, lo);
        CQuadReg::Taps(pRing, pPos + 4, hi);
        for (size_t k = 0; k < 7; ++k)
            m[k] = _mm512_insertf64x4(_mm512_zextpd256_pd512(lo[k]), hi[k], 1);
    }
    // As CQuadReg::Near with sixteen entries per load.
    [[gnu::always_inline]] static bool Near(const float* pSums, size_t nStride, const double* pPos,
                                            uint32_t nSlot, R* m) {
        const __m512d pos = _mm512_loadu_pd(pPos);
        const __m256i a = _mm512_cvttpd_epi32(pos);
        const __m256i d =
            _mm256_and_si256(_mm256_sub_epi32(a, _mm256_set1_epi32(static_cast<int>(nSlot))),
                             _mm256_set1_epi32(static_cast<int>(kRingMask)));
        if (!_mm256_testz_si256(d, _mm256_set1_epi32(-static_cast<int>(2 * kLanes))))
            return false;
        const __m512i idx = _mm512_zextsi256_si512(d);
        for (size_t k = 0; k < 6; ++k)
            m[k] = _mm512_cvtps_pd(_mm512_castps512_ps256(
                _mm512_permutexvar_ps(idx, _mm512_loadu_ps(pSums + k * nStride))));
        m[6] = _mm512_sub_pd(pos, _mm512_cvtepi32_pd(a));
        return true;
    }
    static void StoreDoubles(double* p, R v) { _mm512_storeu_pd(p, v); }
    static R Ramp() { return _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0); }
    static R WrapRing(R v) {
        const __m512d size = _mm512_set1_pd(static_cast<double>(kRingSize));
        return _mm512_mask_sub_pd(v, _mm512_cmp_pd_mask(v, size, _CMP_GE_OQ), v, size);
    }
    static void StoreWork(int16_t* p, R v) {
        const __m256 f = _mm512_cvtpd_ps(v);
        const __m128i lo = LimitBelowTruncate16(_mm256_castps256_ps128(f));
        const __m128i hi = LimitBelowTruncate16(_mm256_extractf128_ps(f, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(lo, hi));
    }
    // The even outputs of a stage stepping all four chains of two channels (chain list
    // kBEven, kAOdd, kAEven, kBOdd per channel) for two inputs in a row, from the chain
    // outputs y0 and y1 of those inputs and before0 of the input before: as CAllFour's
    // combination forms them, then as the work samples the flush in place leaves (floats
    // limited to +-32767 and truncated; they are finite, so Clamp16's rule for NaN never
    // applies), in lanes l = 4 ch + t as the next stage's input, the first input's output
    // where t is even.
    static R WorkPairs(R before0, R y0, R y1) {
        return _mm512_cvtepi32_pd(WorkInts(before0, y0, y1));
    }
    // Those work samples stored at sample i of each channel.
    static void LeaveWorkPairs(R before0, R y0, R y1, int16_t* const* pSamples, size_t i) {
        const __m256i w = WorkInts(before0, y0, y1);
        const __m256i packed = _mm256_packs_epi32(w, w);
        StoreWork2(pSamples[0] + i, _mm256_castsi256_si128(packed));
        StoreWork2(pSamples[1] + i, _mm256_extracti128_si256(packed, 1));
    }

  private:
    // The work samples of WorkPairs as 32-bit integers.
    static __m256i WorkInts(R before0, R y0, R y1) {
        // Branch A's even chain of each input, and branch B's odd chain of the one before.
        const R a = _mm512_permutex2var_pd(y0, _mm512_set_epi64(14, 6, 14, 6, 10, 2, 10, 2), y1);
        const R b =
            _mm512_permutex2var_pd(before0, _mm512_set_epi64(15, 7, 15, 7, 11, 3, 11, 3), y0);
        return LimitTruncate16(_mm512_cvtpd_ps(Mul(Set1(0.5), Add(a, b))));
    }

  public:
    // The least magnitude watched, zero included: a run of silence is done exactly.
    class CGuard {
      public:
        void Watch(R v) {
            // Unoptimised, GCC's header makes this intrinsic a macro whose all-ones mask
            // it converts to char.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
            m_Least = _mm512_range_pd(m_Least, v, 0x0A); // least |.|
#pragma GCC diagnostic pop
        }
        bool Tripped() const {
            return _mm512_cmp_pd_mask(m_Least, _mm512_set1_pd(kLeastNormal), _CMP_LT_OQ) != 0;
        }

      private:
        R m_Least = _mm512_set1_pd(1.0);
    };
};

// Four doubles, as CQuadReg, with the hand-over of a stage's odd outputs that AVX-512's
// two-register permutes allow.
struct CQuadRegVl : CQuadReg {
    // Chains B-even and A-odd of each of two channels: the odd output of each input is half
    // their sum, stored as float; channel ch's pair lands in lanes 2 ch and 2 ch + 1.
    static R OddPairs(R y0, R y1) {
        const R a = _mm256_permutex2var_pd(y0, _mm256_set_epi64x(7, 3, 5, 1), y1);
        const R b = _mm256_permutex2var_pd(y0, _mm256_set_epi64x(6, 2, 4, 0), y1);
        return Round(Mul(Set1(0.5), Add(a, b)));
    }
};

// Four chains of two sections in one register, the first section's in the low lanes: a
// set of four chains then steps in three registers, whose longer latency per step than a
// 256-bit register's is less than the gain of stepping half as many.
struct COctPairReg : COctReg {
    static constexpr size_t kGroups = 2;
    using TIn = CQuadRegVl;
    // The low lanes from in, the high lanes from the low lanes of y.
    static R Feed(__m256d in, R y) {
        return _mm512_insertf64x4(_mm512_castpd256_pd512(in), _mm512_castpd512_pd256(y), 1);
    }
    // The lanes of the second section.
    static __m256d Last(R v) { return _mm512_extractf64x4_pd(v, 1); }
    // a in the groups marked, b in the others.
    static R Keep(const bool* bGroups, R a, R b) {
        const __mmask8 nMask =
            static_cast<__mmask8>((bGroups[0] ? 0x0F : 0) | (bGroups[1] ? 0xF0 : 0));
        return _mm512_mask_blend_pd(nMask, b, a);
    }
};

// DecodeStereo16Avx2 thirty-two frames at a time.
inline void DecodeStereo16Avx512(const uint8_t* pIn, size_t nFrames, int16_t* pWork0,
                                 int16_t* pWork1) {
    // One step toward zero: one off where positive, one on where negative.
    const auto towardZero = [](__m512i s) {
        const __m512i one = _mm512_set1_epi16(1);
        const __m512i zero = _mm512_setzero_si512();
        const __m512i down = _mm512_mask_sub_epi16(s, _mm512_cmpgt_epi16_mask(s, zero), s, one);
        return _mm512_mask_add_epi16(down, _mm512_cmplt_epi16_mask(s, zero), down, one);
    };
    size_t f = 0;
    for (; f + 32 <= nFrames; f += 32) {
        const __m512i a = _mm512_loadu_si512(pIn + 4 * f);
        const __m512i b = _mm512_loadu_si512(pIn + 4 * f + 64);
        const __m512i left = _mm512_packs_epi32(_mm512_srai_epi32(_mm512_slli_epi32(a, 16), 16),
                                                _mm512_srai_epi32(_mm512_slli_epi32(b, 16), 16));
        const __m512i right =
            _mm512_packs_epi32(_mm512_srai_epi32(a, 16), _mm512_srai_epi32(b, 16));
        _mm512_storeu_si512(pWork0 + f, towardZero(InOrder(left)));
        _mm512_storeu_si512(pWork1 + f, towardZero(InOrder(right)));
    }
    DecodeStereo16Avx2(pIn + 4 * f, nFrames - f, pWork0 + f, pWork1 + f);
}

// EncodeStereo16Avx2 thirty-two frames at a time.
inline void EncodeStereo16Avx512(const int16_t* pWork0, const int16_t* pWork1, size_t nFrames,
                                 uint8_t* pOut) {
    const auto output = [](__m256i w) {
        return Output16Ints(_mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(w)));
    };
    const auto channel = [&](const int16_t* p) {
        const __m512i w = _mm512_loadu_si512(p);
        return InOrder(_mm512_packs_epi32(output(_mm512_castsi512_si256(w)),
                                          output(_mm512_extracti64x4_epi64(w, 1))));
    };
    size_t f = 0;
    for (; f + 32 <= nFrames; f += 32) {
        const __m512i left = channel(pWork0 + f);
        const __m512i right = channel(pWork1 + f);
        // Each 128-bit lane k: frames 8k to 8k + 3, then 8k + 4 to 8k + 7.
        const __m512i lo = _mm512_unpacklo_epi16(left, right);
        const __m512i hi = _mm512_unpackhi_epi16(left, right);
        _mm512_storeu_si512(pOut + 4 * f, _mm512_permutex2var_epi64(
                                              lo, _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0), hi));
        _mm512_storeu_si512(
            pOut + 4 * f + 64,
            _mm512_permutex2var_epi64(lo, _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4), hi));
    }
    EncodeStereo16Avx2(pWork0 + f, pWork1 + f, nFrames - f, pOut + 4 * f);
}

const CKernel kAvx512 = {
    "avx512",
    {StageLoops<CPairReg, COctPairReg, 1, ToInt16X86, ToFloatX86, CExactRuns, CWatchedRuns>(),
     LockstepStageLoops<COctPairReg, COctReg, ToInt16X86, ToFloatX86>()},
    Interpolate<COctReg>,
    InterpolateWork<COctReg>,
    PlanSteps<COctReg>,
    ToFloatX86,
    ToInt16X86,
    DecodeStereo16Avx512,
    EncodeStereo16Avx512,
    &kCleanAvx2Loops};

} // namespace

const CKernel* const kAvx512Kernel = &kAvx512;

} // namespace kyn
