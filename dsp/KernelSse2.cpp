// The SSE2 kernel: two doubles per register, the baseline of both Windows builds.
#include "dsp/KernelSse2.h"

namespace kyn {
namespace {

const CKernel kSse2 = {"sse2",
                       {StageLoops<CPairReg, CPairReg, 1, ToInt16X86, ToFloatX86>(),
                        StageLoops<CPairReg, CPairReg, 2, ToInt16X86, ToFloatX86>()},
                       Interpolate<CPairReg>,
                       InterpolateWork<CPairReg>,
                       PlanSteps<CPairReg>,
                       ToFloatX86,
                       ToInt16X86,
                       DecodeStereo16X86,
                       EncodeStereo16X86,
                       nullptr};

} // namespace

const CKernel* const kSse2Kernel = &kSse2;

} // namespace kyn
