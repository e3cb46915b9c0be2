// A kernel of portable register types shaped as the AVX-512 kernel's: the same lanes, the
// same guard and hand-overs, so that its loops (watched rounding, runs redone, lockstep,
// outputs left in place) run and are tested on any CPU. Stage loops only. Beside it, the
// paths composed stage by stage.
#pragma once

#include "dsp/Kernel.h"

namespace kyn::test {

extern const CKernel kWideModelKernel;

// The scalar kernel's stage entries with the paths of a kernel that fuses nothing, a stage
// at a time.
const CKernel& ComposedKernel();

} // namespace kyn::test
