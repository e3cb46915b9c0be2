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
    static void Taps(const float* pRing, const double* pPos, R* m) {
        __m256d lo[7], hi[7];
        CQuadReg::Taps(pRing, pPos, lo);
        CQuadReg::Taps(pRing, pPos + 4, hi);
        for (size_t k = 0; k < 7; ++k)
            m[k] = _mm512_insertf64x4(_mm512_zextpd256_pd512(lo[k]), hi[k], 1);
    }
};

const CKernel kAvx512 = {"avx512",
                         {StageLoops<CPairReg, CQuadReg, 1>(), StageLoops<CQuadReg, CQuadReg, 2>()},
                         Interpolate<COctReg>,
                         ToFloatX86,
                         ToInt16X86,
                         DecodeStereo16X86,
                         EncodeStereo16X86};

} // namespace

const CKernel* const kAvx512Kernel = &kAvx512;

} // namespace kyn
