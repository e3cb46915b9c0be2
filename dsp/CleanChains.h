// The all-pass chains of the clean converter's stages on a vector of one channel pair (one
// branch) or of two pairs (two branches side by side, each in its own group of lanes).
// Internal linkage: every file that includes this compiles it for its own instruction set.
#pragma once

#include "dsp/CleanStages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kyn {
namespace {

// States below this are set to zero every 128 steps of a branch, counted from the start of
// the stream so that block boundaries do not move them. A value this small cannot reach a
// float output (the smallest float is 2^-149, and no stage gains 2^49). The fastest decay
// of any section is its coefficient per step, at least 0.024 (5.4 octaves): from 2^-200 a
// state needs over 150 steps to reach the subnormals below 2^-1022, which cost far more
// than a signal on most CPUs and would need FTZ and DAZ modes that differ between
// platforms. So the recurrences never decay into them, and silence ends in exact zeros.
constexpr double kFlush = 0x1p-200;
constexpr uint64_t kFlushSteps = 127;

// f(0), f(1), ... f(N - 1) written out, each index a constant, so that the arrays of a
// chain become registers; forced inline, since a call per step would put them back in
// memory.
#define KYN_ALWAYS_INLINE __attribute__((always_inline))
template <typename F, size_t... K>
KYN_ALWAYS_INLINE inline void Unrolled(F&& f, std::index_sequence<K...>) {
    (f(std::integral_constant<size_t, K>{}), ...);
}
template <int N, typename F> KYN_ALWAYS_INLINE inline void Unroll(F&& f) {
    Unrolled(f, std::make_index_sequence<static_cast<size_t>(N)>{});
}

template <typename TTo, typename TFrom> inline TTo BitCast(const TFrom& from) {
    TTo to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// A pair of lanes per channel pair; each operation is the IEEE operation on each lane, so
// the bits are those of plain double arithmetic on every CPU. Mono runs in lane 0 beside a
// silent lane 1.
typedef double CPair __attribute__((vector_size(16)));
template <typename V> constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));
template <typename V> constexpr int kGroups = kLanes<V> / kCleanMaxChannels;

template <typename V> KYN_ALWAYS_INLINE inline V Splat(double d) {
    V v{};
    for (int i = 0; i < kLanes<V>; ++i)
        v[i] = d;
    return v;
}
template <typename V> KYN_ALWAYS_INLINE inline V Load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename V> KYN_ALWAYS_INLINE inline void Store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
template <typename V> KYN_ALWAYS_INLINE inline V Flush(V d) {
    typedef decltype(d < d) TMask;
    // The limit is read where the flush runs: held in a register across a loop, it would
    // take one that a chain's state needs. Both tests keep the same values; GCC 12 keeps
    // the four-lane loops' state in registers with the first, the two-lane loops' with
    // the second (measured: the other way round a recurrence goes through memory).
    const double* pLimit = &kFlush;
    asm("" : "+r"(pLimit));
    const V limit = Splat<V>(*pLimit);
    const TMask nBits = BitCast<TMask>(d);
    TMask bKeep;
    if constexpr (kLanes<V> == 4)
        bKeep = (d >= limit) | (d <= -limit);
    else
        bKeep = BitCast<V>(nBits & (TMask{} + INT64_MAX)) >= limit;
    return BitCast<V>(nBits & bKeep);
}

// The branches a chain runs, one per group of lanes, each from its section m_nFirst on.
template <typename V> struct CBranchView {
    CCleanBranch* m_pBranch[kGroups<V>];
    int m_nFirst[kGroups<V>];
};

typedef double (CCleanBranch::*TStates)[kCleanMaxSections + 1][kCleanMaxChannels];

template <typename V>
inline V LoadCoef(const CBranchView<V>& view, const double* (*pArray)(const CCleanBranch&), int k) {
    V v{};
    for (int g = 0; g < kGroups<V>; ++g)
        for (int c = 0; c < kCleanMaxChannels; ++c)
            v[kCleanMaxChannels * g + c] = pArray(*view.m_pBranch[g])[view.m_nFirst[g] + k];
    return v;
}
inline const double* CoefA(const CCleanBranch& branch) {
    return branch.m_dA;
}
inline const double* CoefA1(const CCleanBranch& branch) {
    return branch.m_dA1;
}
template <typename V> inline V LoadState(const CBranchView<V>& view, TStates pStates, int k) {
    double d[kLanes<V>];
    for (int g = 0; g < kGroups<V>; ++g)
        std::memcpy(d + kCleanMaxChannels * g, (view.m_pBranch[g]->*pStates)[view.m_nFirst[g] + k],
                    sizeof(double) * kCleanMaxChannels);
    return Load<V>(d);
}
template <typename V>
inline void StoreState(const CBranchView<V>& view, TStates pStates, int k, V v) {
    double d[kLanes<V>];
    Store(d, v);
    for (int g = 0; g < kGroups<V>; ++g)
        std::memcpy((view.m_pBranch[g]->*pStates)[view.m_nFirst[g] + k], d + kCleanMaxChannels * g,
                    sizeof(double) * kCleanMaxChannels);
}

// A chain's coefficients and state held in locals for the length of a block, so that
// they stay in registers and the steps of successive samples overlap. First-order
// sections (a + z^-1) / (1 + a z^-1), as the half-bands run them at the rate of one
// branch. The branches of a view step together, so they share the count of steps.
template <typename V, int NSections> struct CFirstOrderChain {
    V m_A[static_cast<size_t>(NSections)];
    V m_S[static_cast<size_t>(NSections) + 1];
    uint64_t m_nSteps;

    explicit CFirstOrderChain(const CBranchView<V>& view) {
        Unroll<NSections>([&](auto k) { m_A[k] = LoadCoef(view, CoefA, k); });
        Unroll<NSections + 1>([&](auto k) { m_S[k] = LoadState(view, &CCleanBranch::m_dS1, k); });
        m_nSteps = view.m_pBranch[0]->m_nSteps;
    }
    void Save(const CBranchView<V>& view) const {
        Unroll<NSections + 1>([&](auto k) { StoreState(view, &CCleanBranch::m_dS1, k, m_S[k]); });
        for (int g = 0; g < kGroups<V>; ++g)
            view.m_pBranch[g]->m_nSteps = m_nSteps;
    }

    KYN_ALWAYS_INLINE V Step(V v) {
        Unroll<NSections>([&](auto k) KYN_ALWAYS_INLINE {
            const V y = m_A[k] * (v - m_S[k + 1]) + m_S[k];
            m_S[k] = v;
            v = y;
        });
        m_S[NSections] = v;
        if ((++m_nSteps & kFlushSteps) == 0)
            Unroll<NSections + 1>([&](auto k) { m_S[k] = Flush(m_S[k]); });
        return v;
    }
};

// The elliptic branch likewise: a first-order section first where BFirst, then
// second-order sections (a + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a z^-2). The sum is ordered
// so that the previous output enters last: from one sample to the next the recurrence is
// then one subtraction, one product and one sum long.
template <typename V, bool BFirst, int NSections> struct CEllipticChain {
    V m_A[static_cast<size_t>(NSections)];
    V m_A1[static_cast<size_t>(NSections)];
    V m_S1[static_cast<size_t>(NSections) + 1];
    V m_S2[static_cast<size_t>(NSections) + 1];
    uint64_t m_nSteps;

    explicit CEllipticChain(const CBranchView<V>& view) {
        Unroll<NSections>([&](auto k) {
            m_A[k] = LoadCoef(view, CoefA, k);
            m_A1[k] = LoadCoef(view, CoefA1, k);
        });
        Unroll<NSections + 1>([&](auto k) {
            m_S1[k] = LoadState(view, &CCleanBranch::m_dS1, k);
            m_S2[k] = LoadState(view, &CCleanBranch::m_dS2, k);
        });
        m_nSteps = view.m_pBranch[0]->m_nSteps;
    }
    void Save(const CBranchView<V>& view) const {
        Unroll<NSections + 1>([&](auto k) {
            StoreState(view, &CCleanBranch::m_dS1, k, m_S1[k]);
            StoreState(view, &CCleanBranch::m_dS2, k, m_S2[k]);
        });
        for (int g = 0; g < kGroups<V>; ++g)
            view.m_pBranch[g]->m_nSteps = m_nSteps;
    }

    V PreviousInput() const { return m_S1[0]; }

    KYN_ALWAYS_INLINE V Step(V v) {
        Unroll<NSections>([&](auto k) KYN_ALWAYS_INLINE {
            V y;
            if (BFirst && k == 0)
                y = m_S1[0] + m_A[0] * (v - m_S1[1]);
            else
                y = (m_A[k] * (v - m_S2[k + 1]) + m_S2[k]) + m_A1[k] * (m_S1[k] - m_S1[k + 1]);
            m_S2[k] = m_S1[k];
            m_S1[k] = v;
            v = y;
        });
        m_S2[NSections] = m_S1[NSections];
        m_S1[NSections] = v;
        if ((++m_nSteps & kFlushSteps) == 0)
            Unroll<NSections + 1>([&](auto k) {
                m_S1[k] = Flush(m_S1[k]);
                m_S2[k] = Flush(m_S2[k]);
            });
        return v;
    }
};

// The kernel's taps over pX, six frames, weighted by pW, the first tap's product first and
// each further one added in turn.
KYN_ALWAYS_INLINE inline CPair WeighTaps(const double* pW, const double* pX) {
    CPair acc = Splat<CPair>(pW[0]) * Load<CPair>(pX);
    Unroll<5>([&](auto t) KYN_ALWAYS_INLINE {
        acc += Splat<CPair>(pW[t + 1]) * Load<CPair>(pX + 2 * (t + 1));
    });
    return acc;
}

// The kernel at the reader's positions over pIn, for NChannels of output: weights(frac)
// gives a phase's six weights, sum(weights, first frame) the output's pair.
template <int NChannels, typename FWeights, typename FSum>
KYN_ALWAYS_INLINE inline int ReadFrames(CCleanReader* pReader, const double* pIn, int64_t nEnd,
                                        int nLimit, float* pOut, FWeights&& weights, FSum&& sum) {
    const int64_t nWhole = pReader->m_nWhole;
    const int64_t nRest = pReader->m_nRest;
    const int64_t nDen = pReader->m_nDen;
    int64_t nPos = pReader->m_nPos;
    int64_t nFrac = pReader->m_nFrac;
    int nOut = 0;
    for (; nOut < nLimit && nPos + 3 < nEnd; ++nOut) {
        const CPair y = sum(weights(nFrac), pIn + 2 * (nPos - 2));
        pOut[NChannels * nOut] = static_cast<float>(y[0]);
        if constexpr (NChannels == 2)
            pOut[2 * nOut + 1] = static_cast<float>(y[1]);
        // The carry as a value, not a branch: its pattern follows the ratio.
        nFrac += nRest;
        const int64_t nCarry = nFrac >= nDen ? 1 : 0;
        nFrac -= nCarry * nDen;
        nPos += nWhole + nCarry;
    }
    pReader->m_nPos = nPos;
    pReader->m_nFrac = nFrac;
    return nOut;
}
template <typename FWeights, typename FSum>
inline int ReadChannels(CCleanReader* pReader, const double* pIn, int64_t nEnd, int nLimit,
                        int nChannels, float* pOut, FWeights&& weights, FSum&& sum) {
    if (nChannels == 2)
        return ReadFrames<2>(pReader, pIn, nEnd, nLimit, pOut, weights, sum);
    return ReadFrames<1>(pReader, pIn, nEnd, nLimit, pOut, weights, sum);
}

} // namespace
} // namespace kyn
