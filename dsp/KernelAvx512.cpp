// The AVX-512 kernel: eight interpolations at a time; the half-band stages as in AVX2,
// since one channel's stage has no more than four independent chains.
#include "dsp/X86Registers.h"

namespace kyn {
namespace {

struct COctReg {
    static constexpr size_t kLanes = 8;
    using R = __m512d;
    static R    Set1(double d) { return _mm512_set1_pd(d); }
    static R    Add(R a, R b) { return _mm512_add_pd(a, b); }
    static R    Sub(R a, R b) { return _mm512_sub_pd(a, b); }
    static R    Mul(R a, R b) { return _mm512_mul_pd(a, b); }
    static void Store(float* p, R v) { _mm256_storeu_ps(p, _mm512_cvtpd_ps(v)); }
    static void StoreDoubles(double* p, R v) { _mm512_storeu_pd(p, v); }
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
    static R Ramp() { return _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0); }
    static R WrapRing(R v) {
        const __m512d size = _mm512_set1_pd(static_cast<double>(kRingSize));
        return _mm512_mask_sub_pd(v, _mm512_cmp_pd_mask(v, size, _CMP_GE_OQ), v, size);
    }
    static void StoreWork(int16_t* p, R v) {
        const __m256  f = _mm512_cvtpd_ps(v);
        const __m128i lo = Work16x4(_mm256_castps256_ps128(f));
        const __m128i hi = Work16x4(_mm256_extractf128_ps(f, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(lo, hi));
    }
};

const CKernel kAvx512 = {"avx512",
                         {StageLoops<CPairReg, CQuadReg, 1>(), StageLoops<CQuadReg, CQuadReg, 2>()},
                         Interpolate<COctReg>,
                         InterpolateWork<COctReg>,
                         PlanSteps<COctReg>,
                         ToFloatX86,
                         ToInt16X86,
                         DecodeStereo16X86,
                         EncodeStereo16X86};

} // namespace

const CKernel* const kAvx512Kernel = &kAvx512;

} // namespace kyn
