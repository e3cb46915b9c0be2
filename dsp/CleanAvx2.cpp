// The clean converter's loops on four lanes of double: the stages whose two branches take
// the same input with both branches in one register (lanes 0-1 branch 0's channel pair,
// lanes 2-3 branch 1's), and the kernel two taps at a time. Each lane runs the portable
// loop's operations in its order (no FMA: this file is built with AVX2 alone, and
// contraction is off), so the bits are the same.
#include "dsp/CleanChains.h"
#include "dsp/CleanCoefficients.h"

#include <immintrin.h>

#include <iterator>

namespace kyn {
namespace {

typedef double CQuad __attribute__((vector_size(32)));

constexpr int kEdge = static_cast<int>(std::size(kCleanEdgeHalfBand));
constexpr int kWide = static_cast<int>(std::size(kCleanWideHalfBand));
constexpr int kEllipticSections0 = static_cast<int>(std::size(kCleanEllipticBranch0));
constexpr int kEllipticSections1 = static_cast<int>(std::size(kCleanEllipticBranch1));
static_assert(kEdge % 2 == 0, "the edge half-band's branches are as long as each other");
static_assert(kWide % 2 == 1, "the wide half-band's branch 0 is a section longer");
static_assert(kEllipticSections0 == kEllipticSections1 + 1,
              "the elliptic branch 0 is branch 1's length after its first-order section");

// Two pairs in one register, low first, in two operations rather than four lanes built
// through memory.
KYN_ALWAYS_INLINE inline CQuad Join(CPair low, CPair high) {
    return _mm256_set_m128d(high, low);
}
KYN_ALWAYS_INLINE inline CQuad Both(CPair v) {
    return Join(v, v);
}
KYN_ALWAYS_INLINE inline CPair Low(CQuad v) {
    return CPair{v[0], v[1]};
}
KYN_ALWAYS_INLINE inline CPair High(CQuad v) {
    return _mm256_extractf128_pd(v, 1);
}

// A chain split in two, the far part a step behind the near one: nFrames steps of
// near(i), which returns its output at time i, and far(i, y) on that output a step later.
template <typename FNear, typename FFar>
KYN_ALWAYS_INLINE inline void RunSkewed(int nFrames, FNear&& near, FFar&& far) {
    decltype(near(0)) pending{};
    for (int i = 0; i < nFrames; ++i) {
        const auto y = near(i);
        if (i > 0)
            far(i - 1, pending);
        pending = y;
    }
    if (nFrames > 0)
        far(nFrames - 1, pending);
}

void InterpolateEdge(CCleanHalfBand* pStage, const double* pIn, int nFrames, double* pOut) {
    const CBranchView<CQuad> view = {{&pStage->m_Branch[0], &pStage->m_Branch[1]}, {0, 0}};
    CFirstOrderChain<CQuad, kEdge / 2> chain(view);
    // The even output and the odd one of each input are next to each other in the output.
    for (int i = 0; i < nFrames; ++i)
        Store(pOut + 4 * i, chain.Step(Both(Load<CPair>(pIn + 2 * i))));
    chain.Save(view);
}

// Branch 0's first section alone, then its other sections beside branch 1's.
void InterpolateWide(CCleanHalfBand* pStage, const double* pIn, int nFrames, double* pOut) {
    const CBranchView<CPair> firstView = {{&pStage->m_Branch[0]}, {0}};
    const CBranchView<CQuad> restView = {{&pStage->m_Branch[0], &pStage->m_Branch[1]}, {1, 0}};
    CFirstOrderChain<CPair, 1> first(firstView);
    CFirstOrderChain<CQuad, kWide / 2> rest(restView);
    for (int i = 0; i < nFrames; ++i) {
        const CPair v = Load<CPair>(pIn + 2 * i);
        const CPair y0 = first.Step(v);
        Store(pOut + 4 * i, rest.Step(Join(y0, v)));
    }
    first.Save(firstView);
    rest.Save(restView);
}

// The portable sum of the taps, two of them in each product.
KYN_ALWAYS_INLINE inline CPair WeighTapPairs(const double* pW, const double* pX) {
    // Weights t and t + 1 each in a pair of lanes.
    const auto weights = [&](int t) KYN_ALWAYS_INLINE {
        return CQuad(
            _mm256_permute_pd(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(pW + t)), 0xC));
    };
    const CQuad p01 = weights(0) * Load<CQuad>(pX);
    const CQuad p23 = weights(2) * Load<CQuad>(pX + 4);
    const CQuad p45 = weights(4) * Load<CQuad>(pX + 8);
    CPair acc = Low(p01) + High(p01);
    acc += Low(p23);
    acc += High(p23);
    acc += Low(p45);
    acc += High(p45);
    return acc;
}

int Read(CCleanReader* pReader, const double* pIn, int64_t nEnd, int nLimit, int nChannels,
         float* pOut) {
    const double* const pPhases = pReader->m_pPhases;
    return ReadChannels(
        pReader, pIn, nEnd, nLimit, nChannels, pOut,
        [&](int64_t nFrac) KYN_ALWAYS_INLINE { return pPhases + kCleanPhaseWeights * nFrac; },
        WeighTapPairs);
}

// Branch 0's first-order section alone, then its second-order sections beside branch 1's,
// in two chains of two sections, the second one a sample behind the first: each step of
// the second then takes an input made a step earlier, rather than waiting in the same
// step for the whole depth of the low-pass (a split into four chains measured slower).
// Adjacent chains share the state between them and step it alike, each counting its own
// steps for the flush. The first-order section keeps no state of its own: its previous
// input and output are the first chain's previous input, flushed at the same steps (its
// own registers would push the second chain's recurrences out to memory); branch 0's
// state therefore starts at its section 1 here.
void Limit(CCleanBranch* pLimit, const double* pIn, int nFrames, double* pOut) {
    constexpr int kHalf = kEllipticSections1 / 2;
    static_assert(kHalf * 2 == kEllipticSections1, "two chains of the same length");
    const CBranchView<CQuad> nearView = {{&pLimit[0], &pLimit[1]}, {1, 0}};
    const CBranchView<CQuad> farView = {{&pLimit[0], &pLimit[1]}, {1 + kHalf, kHalf}};
    const CPair a = Splat<CPair>(pLimit[0].m_dA[0]);
    CEllipticChain<CQuad, false, kHalf> near(nearView);
    CEllipticChain<CQuad, false, kHalf> far(farView);
    RunSkewed(
        nFrames,
        [&](int i) KYN_ALWAYS_INLINE {
            const CPair v = Load<CPair>(pIn + 2 * i);
            const CQuad previous = near.PreviousInput();
            const CPair y0 = a * (v - Low(previous)) + High(previous);
            return near.Step(Join(y0, v));
        },
        [&](int i, CQuad y) KYN_ALWAYS_INLINE {
            const CQuad z = far.Step(y);
            Store(pOut + 2 * i, Splat<CPair>(0.5) * (Low(z) + High(z)));
        });
    near.Save(nearView);
    far.Save(farView);
}

} // namespace

const CCleanWideLoops kCleanAvx2Loops = {Limit, InterpolateEdge, InterpolateWide, Read};

} // namespace kyn
