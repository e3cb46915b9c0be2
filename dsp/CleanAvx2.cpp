// The clean converter's stages whose two branches take the same input, with both branches
// in one register of four doubles: lanes 0-1 branch 0's channel pair, lanes 2-3 branch 1's.
// Each lane runs the portable loop's operations in its order (no FMA: this file is built
// with AVX2 alone, and contraction is off), so the bits are the same.
#include "dsp/CleanChains.h"
#include "dsp/CleanCoefficients.h"

#include <iterator>

namespace kyn {
namespace {

typedef double CPair __attribute__((vector_size(16)));
typedef double CQuad __attribute__((vector_size(32)));

constexpr int kEdge = static_cast<int>(std::size(kCleanEdgeHalfBand));
constexpr int kEllipticSections0 = static_cast<int>(std::size(kCleanEllipticBranch0));
constexpr int kEllipticSections1 = static_cast<int>(std::size(kCleanEllipticBranch1));
static_assert(kEdge % 2 == 0, "the edge half-band's branches are as long as each other");
static_assert(kEllipticSections0 == kEllipticSections1 + 1,
              "the elliptic branch 0 is branch 1's length after its first-order section");

KYN_ALWAYS_INLINE inline CQuad Both(CPair v) {
    return CQuad{v[0], v[1], v[0], v[1]};
}
KYN_ALWAYS_INLINE inline CPair Low(CQuad v) {
    return CPair{v[0], v[1]};
}
KYN_ALWAYS_INLINE inline CPair High(CQuad v) {
    return CPair{v[2], v[3]};
}

void InterpolateEdge(CCleanHalfBand* pStage, const double* pIn, int nFrames, double* pOut) {
    const CBranchView<CQuad> view = {{&pStage->m_Branch[0], &pStage->m_Branch[1]}, {0, 0}};
    CFirstOrderChain<CQuad, kEdge / 2> chain(view);
    // The even output and the odd one of each input are next to each other in the output.
    for (int i = 0; i < nFrames; ++i)
        Store(pOut + 4 * i, chain.Step(Both(Load<CPair>(pIn + 2 * i))));
    chain.Save(view);
}

// Branch 0's first-order section alone, then its second-order sections beside branch 1's.
// The two chains share branch 0's state between the sections and step it alike.
void Limit(CCleanBranch* pLimit, const double* pIn, int nFrames, double* pOut) {
    const CBranchView<CPair>                         firstView = {{&pLimit[0]}, {0}};
    const CBranchView<CQuad>                         restView = {{&pLimit[0], &pLimit[1]}, {1, 0}};
    CEllipticChain<CPair, true, 1>                   first(firstView);
    CEllipticChain<CQuad, false, kEllipticSections1> rest(restView);
    for (int i = 0; i < nFrames; ++i) {
        const CPair v = Load<CPair>(pIn + 2 * i);
        const CPair y0 = first.Step(v);
        const CQuad y = rest.Step(CQuad{y0[0], y0[1], v[0], v[1]});
        Store(pOut + 2 * i, Splat<CPair>(0.5) * (Low(y) + High(y)));
    }
    first.Save(firstView);
    rest.Save(restView);
}

const CCleanWideLoops kAvx2Loops = {Limit, InterpolateEdge};

} // namespace

const CCleanWideLoops* const kCleanAvx2Loops = &kAvx2Loops;

} // namespace kyn
