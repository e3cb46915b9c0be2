// The portable kernel, for any target and the reference of the others: its stage entries
// are the plain loops of dsp/PlainStage.h, one sample at a time; its interpolator and
// conversions are the shared loops on one double at a time.
#include "dsp/KernelLoops.h"
#include "dsp/PlainStage.h"

namespace kyn {
namespace {

struct CScalar {
    static constexpr size_t kLanes = 1;
    using R = double;
    static R Set1(double d) { return d; }
    static R Add(R a, R b) { return a + b; }
    static R Sub(R a, R b) { return a - b; }
    static R Mul(R a, R b) { return a * b; }
    static R Round(R v) { return static_cast<double>(static_cast<float>(v)); }
    static R Load(const float* p) { return static_cast<double>(*p); }
    static void Store(float* p, R v) { *p = static_cast<float>(v); }
    static void Taps(const float* pRing, const double* pPos, R* m) {
        float taps[6];
        TapsOf(pRing, *pPos, taps, &m[6]);
        for (size_t k = 0; k < 6; ++k)
            m[k] = static_cast<double>(taps[k]);
    }
    static bool Near(const float* pSums, size_t nStride, const double* pPos, uint32_t nSlot, R* m) {
        for (size_t k = 0; k < 6; ++k)
            m[k] = static_cast<double>(pSums[k * nStride]);
        m[6] = *pPos - static_cast<double>(nSlot);
        return true;
    }
    static void StoreDoubles(double* p, R v) { *p = v; }
    static R Ramp() { return 0.0; }
    static R WrapRing(R v) {
        return v >= static_cast<double>(kRingSize) ? v - static_cast<double>(kRingSize) : v;
    }
    static void StoreWork(int16_t* p, R v) { *p = Clamp16Of<int16_t>(static_cast<float>(v)); }
};

} // namespace

const CKernel kScalarKernel = {"scalar",
                               {PlainStageLoops<1>(), PlainStageLoops<2>()},
                               Interpolate<CScalar>,
                               InterpolateWork<CScalar>,
                               PlanSteps<CScalar>,
                               ToFloat<CScalar>,
                               ToInt16<CScalar>,
                               DecodeStereo16<CScalar>,
                               EncodeStereo16<CScalar>,
                               nullptr};

} // namespace kyn
