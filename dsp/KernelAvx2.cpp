// The AVX2 kernel: a stage's four chains in one register where all four step, and four
// interpolations at a time; the two-chain loops keep two doubles per register.
#include "dsp/KernelAvx2.h"
#include "dsp/CleanStages.h"

namespace kyn {
namespace {

const CKernel kAvx2 = {"avx2",
                       {StageLoops<CPairReg, CQuadReg, 1, ToInt16X86, ToFloatX86>(),
                        StageLoops<CQuadReg, CQuadReg, 2, ToInt16X86, ToFloatX86>()},
                       Interpolate<CQuadReg>,
                       InterpolateWork<CQuadReg>,
                       PlanSteps<CQuadReg>,
                       ToFloatX86,
                       ToInt16X86,
                       DecodeStereo16Avx2,
                       EncodeStereo16Avx2,
                       &kCleanAvx2Loops};

} // namespace

const CKernel* const kAvx2Kernel = &kAvx2;

} // namespace kyn
