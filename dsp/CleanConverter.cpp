#include "dsp/CleanConverter.h"

#include "dsp/CleanCoefficients.h"
#include "memory/Allocation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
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
constexpr double   kFlush = 0x1p-200;
constexpr uint64_t kFlushSteps = 127;

// The sections of each stage's branches, as the design gives them.
constexpr int kWide = static_cast<int>(std::size(kCleanWideHalfBand));
constexpr int kEdge = static_cast<int>(std::size(kCleanEdgeHalfBand));
constexpr int kEllipticSections0 = static_cast<int>(std::size(kCleanEllipticBranch0));
constexpr int kEllipticSections1 = static_cast<int>(std::size(kCleanEllipticBranch1));

// tan(pi x) for x in (0, 0.5) by the series of sine and cosine: only the four operations
// in a fixed order, so that every platform computes the same coefficients, which a libm
// would not promise.
double TanPi(double x) {
    const double dAngle = 3.14159265358979323846 * x;
    double       dSin = 0.0;
    double       dCos = 0.0;
    double       dTerm = 1.0; // angle^n / n!, signed
    for (int n = 0; n < 40; n += 2) {
        dCos += dTerm;
        dTerm *= dAngle / static_cast<double>(n + 1);
        dSin += dTerm;
        dTerm *= -dAngle / static_cast<double>(n + 2);
    }
    return dSin / dCos;
}

int64_t Gcd(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The kernel's six weights at fraction u, each polynomial by Horner's rule.
void KernelWeights(double u, double* pWeights) {
    for (int t = 0; t < 6; ++t) {
        const double* p = kCleanKernel[t];
        pWeights[t] = ((((p[5] * u + p[4]) * u + p[3]) * u + p[2]) * u + p[1]) * u + p[0];
    }
}

} // namespace

CCleanConverter::CCleanConverter()
    : m_nChannels(0), m_nInRate(0), m_nOutRate(0), m_nDown(0), m_nUp(0), m_bBandLimit(false),
      m_nStepNum(1), m_nStepDen(1), m_Down{}, m_Up{}, m_Limit{}, m_pWork{nullptr, nullptr},
      m_pHistory(nullptr), m_pPhases(nullptr), m_nHistoryBase(0), m_nHistoryHeld(0), m_nReadPos(0),
      m_nReadFrac(0), m_nInFrames(0), m_nOutFrames(0) {}

CCleanConverter::~CCleanConverter() {
    Release();
}

void CCleanConverter::Release() {
    DeleteArray(m_pWork[0]);
    DeleteArray(m_pWork[1]);
    DeleteArray(m_pHistory);
    DeleteArray(m_pPhases);
    m_pWork[0] = m_pWork[1] = m_pHistory = m_pPhases = nullptr;
    m_nChannels = 0;
}

bool CCleanConverter::Configure(int nInRate, int nOutRate, int nChannels) {
    Release();
    if (nInRate < 1 || nOutRate < 1 || nChannels < 1 || nChannels > kMaxChannels)
        return false;
    Plan(nInRate, nOutRate);
    if (m_nDown > kMaxDown)
        return false;
    const size_t nDoubles = kBufferFrames * kMaxChannels;
    m_pWork[0] = NewArray<double>(nDoubles);
    m_pWork[1] = NewArray<double>(nDoubles);
    m_pHistory = NewArray<double>(nDoubles + 8 * kMaxChannels);
    if (m_pWork[0] == nullptr || m_pWork[1] == nullptr || m_pHistory == nullptr) {
        Release();
        return false;
    }
    // A short period of read positions: the weights of each phase once, as the kernel's
    // evaluation gives them, so the table changes no bit.
    if (IsKernel() && m_nStepDen <= kMaxPhases) {
        m_pPhases = NewArray<double>(static_cast<size_t>(6 * m_nStepDen));
        if (m_pPhases == nullptr) {
            Release();
            return false;
        }
        for (int64_t r = 0; r < m_nStepDen; ++r)
            KernelWeights(static_cast<double>(r) / static_cast<double>(m_nStepDen),
                          m_pPhases + 6 * r);
    }
    m_nChannels = nChannels;
    Reset();
    return true;
}

void CCleanConverter::SetHalfBand(CHalfBand* pStage, const double* pCoefs, int nCount) {
    for (int b = 0; b < 2; ++b) {
        CBranch& branch = pStage->m_Branch[b];
        branch.m_nSections = 0;
        branch.m_bFirst = false;
        for (int k = b; k < nCount; k += 2)
            branch.m_dA[branch.m_nSections++] = pCoefs[k];
    }
}

void CCleanConverter::Plan(int nInRate, int nOutRate) {
    m_nInRate = nInRate;
    m_nOutRate = nOutRate;
    m_nDown = 0;
    m_nUp = 0;
    m_bBandLimit = nOutRate < nInRate;
    // The band to keep, as twice the lower Nyquist: the smaller rate.
    const double dBand = static_cast<double>(std::min(nInRate, nOutRate));
    double       dRate = static_cast<double>(nInRate);
    if (m_bBandLimit) {
        // Halving keeps 120 dB where aliases would land in the band as long as the halved
        // rate is at least five times the Nyquist, which the wide half-band's transition
        // of 0.125 covers.
        while (dRate / 2.0 >= 2.5 * dBand && m_nDown < kMaxDown + 1) {
            dRate /= 2.0;
            ++m_nDown;
        }
        if (m_nDown > kMaxDown)
            return;
        for (int s = 0; s < m_nDown; ++s)
            SetHalfBand(&m_Down[s], kCleanWideHalfBand,
                        static_cast<int>(std::size(kCleanWideHalfBand)));
        // The elliptic low-pass with its stop edge at exactly the lower Nyquist.
        const double            dWarp = TanPi(dBand / 2.0 / dRate);
        const CCleanPole* const pBranch[2] = {kCleanEllipticBranch0, kCleanEllipticBranch1};
        const size_t            nBranch[2] = {std::size(kCleanEllipticBranch0),
                                              std::size(kCleanEllipticBranch1)};
        for (int b = 0; b < 2; ++b) {
            CBranch& branch = m_Limit[b];
            branch.m_nSections = static_cast<int>(nBranch[b]);
            branch.m_bFirst = b == 0;
            for (size_t k = 0; k < nBranch[b]; ++k) {
                // The bilinear transform: z = (1 + s) / (1 - s) for s the scaled pole.
                const double dRe = pBranch[b][k].m_dRe * dWarp;
                const double dIm = pBranch[b][k].m_dIm * dWarp;
                const double dDen = (1.0 - dRe) * (1.0 - dRe) + dIm * dIm;
                const double dZRe = (1.0 - dRe * dRe - dIm * dIm) / dDen;
                if (branch.m_bFirst && k == 0) {
                    branch.m_dA[k] = -dZRe;
                    branch.m_dA1[k] = 0.0;
                } else {
                    branch.m_dA[k] = ((1.0 + dRe) * (1.0 + dRe) + dIm * dIm) / dDen;
                    branch.m_dA1[k] = -2.0 * dZRe;
                }
            }
        }
    }
    // Doubling until an integer step or the kernel's oversampling; the first doubling of
    // a band wider than an eighth of the doubled rate needs the narrow transition.
    int64_t       nNum = nInRate;
    const int64_t nDen = int64_t{nOutRate} << m_nDown;
    while (nNum % nDen != 0 && dRate < kCleanOversampling * dBand && m_nUp < kMaxUp) {
        const bool bEdge = dBand / 2.0 / (2.0 * dRate) > 0.125;
        if (bEdge)
            SetHalfBand(&m_Up[m_nUp], kCleanEdgeHalfBand,
                        static_cast<int>(std::size(kCleanEdgeHalfBand)));
        else
            SetHalfBand(&m_Up[m_nUp], kCleanWideHalfBand,
                        static_cast<int>(std::size(kCleanWideHalfBand)));
        dRate *= 2.0;
        nNum *= 2;
        ++m_nUp;
    }
    const int64_t nGcd = Gcd(nNum, nDen);
    m_nStepNum = nNum / nGcd;
    m_nStepDen = nDen / nGcd;
}

void CCleanConverter::Reset() {
    for (CHalfBand* pStages : {m_Down, m_Up}) {
        const int nStages = pStages == m_Down ? kMaxDown : kMaxUp;
        for (int s = 0; s < nStages; ++s) {
            for (CBranch& branch : pStages[s].m_Branch)
                ClearBranch(&branch);
            std::fill(std::begin(pStages[s].m_dOdd), std::end(pStages[s].m_dOdd), 0.0);
            pStages[s].m_bOdd = false;
        }
    }
    ClearBranch(&m_Limit[0]);
    ClearBranch(&m_Limit[1]);
    // The kernel reads two frames before its position: the stream starts after silence.
    m_nHistoryBase = IsKernel() ? -2 : 0;
    m_nHistoryHeld = IsKernel() ? 2 : 0;
    if (m_pHistory != nullptr)
        std::fill(m_pHistory, m_pHistory + 2 * kMaxChannels, 0.0);
    m_nReadPos = 0;
    m_nReadFrac = 0;
    m_nInFrames = 0;
    m_nOutFrames = 0;
}

void CCleanConverter::ClearBranch(CBranch* pBranch) {
    for (int k = 0; k <= kMaxSections; ++k)
        for (int c = 0; c < kMaxChannels; ++c)
            pBranch->m_dS1[k][c] = pBranch->m_dS2[k][c] = 0.0;
    pBranch->m_nSteps = 0;
}

namespace {

// A channel pair as the two lanes of one vector: each operation is the IEEE operation on
// each lane, so the bits are those of plain double arithmetic on every CPU, while the
// compiler keeps a pair in one register. Mono runs in lane 0 beside a silent lane 1.
typedef double  CPair __attribute__((vector_size(16)));
typedef int64_t CMask __attribute__((vector_size(16)));

inline CPair Pair(double d) {
    return CPair{d, d};
}
inline CPair LoadPair(const double* p) {
    CPair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void StorePair(double* p, CPair v) {
    std::memcpy(p, &v, sizeof v);
}
template <typename TTo, typename TFrom> inline TTo BitCast(const TFrom& from) {
    TTo to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}
inline CPair Flush(CPair d) {
    const CMask nBits = BitCast<CMask>(d);
    const CMask bKeep = BitCast<CPair>(nBits & CMask{INT64_MAX, INT64_MAX}) >= Pair(kFlush);
    return BitCast<CPair>(nBits & bKeep);
}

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

// A branch's coefficients and state held in locals for the length of a block, so that
// they stay in registers and the steps of successive samples overlap; the arithmetic is
// the branch's own, in the same order. First-order sections (a + z^-1) / (1 + a z^-1),
// as the half-bands run them at the rate of one branch.
template <int NSections> struct CFirstOrderChain {
    CPair    m_A[static_cast<size_t>(NSections)];
    CPair    m_S[static_cast<size_t>(NSections) + 1];
    uint64_t m_nSteps;

    template <typename TBranch> explicit CFirstOrderChain(const TBranch& branch) {
        Unroll<NSections>([&](auto k) { m_A[k] = Pair(branch.m_dA[k]); });
        Unroll<NSections + 1>([&](auto k) { m_S[k] = LoadPair(branch.m_dS1[k]); });
        m_nSteps = branch.m_nSteps;
    }
    template <typename TBranch> void Store(TBranch* pBranch) const {
        Unroll<NSections + 1>([&](auto k) { StorePair(pBranch->m_dS1[k], m_S[k]); });
        pBranch->m_nSteps = m_nSteps;
    }

    KYN_ALWAYS_INLINE CPair Step(CPair v) {
        Unroll<NSections>([&](auto k) KYN_ALWAYS_INLINE {
            const CPair y = m_A[k] * (v - m_S[k + 1]) + m_S[k];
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
template <bool BFirst, int NSections> struct CEllipticChain {
    CPair    m_A[static_cast<size_t>(NSections)];
    CPair    m_A1[static_cast<size_t>(NSections)];
    CPair    m_S1[static_cast<size_t>(NSections) + 1];
    CPair    m_S2[static_cast<size_t>(NSections) + 1];
    uint64_t m_nSteps;

    template <typename TBranch> explicit CEllipticChain(const TBranch& branch) {
        Unroll<NSections>([&](auto k) {
            m_A[k] = Pair(branch.m_dA[k]);
            m_A1[k] = Pair(branch.m_dA1[k]);
        });
        Unroll<NSections + 1>([&](auto k) {
            m_S1[k] = LoadPair(branch.m_dS1[k]);
            m_S2[k] = LoadPair(branch.m_dS2[k]);
        });
        m_nSteps = branch.m_nSteps;
    }
    template <typename TBranch> void Store(TBranch* pBranch) const {
        Unroll<NSections + 1>([&](auto k) {
            StorePair(pBranch->m_dS1[k], m_S1[k]);
            StorePair(pBranch->m_dS2[k], m_S2[k]);
        });
        pBranch->m_nSteps = m_nSteps;
    }

    KYN_ALWAYS_INLINE CPair Step(CPair v) {
        Unroll<NSections>([&](auto k) KYN_ALWAYS_INLINE {
            CPair y;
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

// A stage runs its two branches in one pass where their state fits the registers
// together (two independent chains, whose steps overlap), else one branch over the whole
// block at a time: one branch's state then fits the registers of every target (sixteen
// on x86), where two would spill to memory in the chain from one sample to the next. The
// arithmetic is that of the branches side by side either way.

// 2:1: an output at each even time, branch 0 on it plus branch 1 on the odd time before
// it, halved. Buffers hold one pair per frame. Decimators are wide, so one pass.
template <int N0, int N1, typename TStage>
int Decimate(TStage* pStage, const double* pIn, int nFrames, double* pOut) {
    static_assert(N0 + N1 <= 8, "both branches of a decimator share the registers");
    CFirstOrderChain<N0> even(pStage->m_Branch[0]);
    CFirstOrderChain<N1> odd(pStage->m_Branch[1]);
    CPair                oddOut = LoadPair(pStage->m_dOdd);
    int                  i = 0;
    int                  m = 0;
    if (pStage->m_bOdd && nFrames > 0)
        oddOut = odd.Step(LoadPair(pIn + 2 * i++));
    for (; i + 1 < nFrames; i += 2) {
        StorePair(pOut + 2 * m++, Pair(0.5) * (even.Step(LoadPair(pIn + 2 * i)) + oddOut));
        oddOut = odd.Step(LoadPair(pIn + 2 * i + 2));
    }
    if (i < nFrames)
        StorePair(pOut + 2 * m++, Pair(0.5) * (even.Step(LoadPair(pIn + 2 * i)) + oddOut));
    even.Store(&pStage->m_Branch[0]);
    odd.Store(&pStage->m_Branch[1]);
    StorePair(pStage->m_dOdd, oddOut);
    pStage->m_bOdd = pStage->m_bOdd != (nFrames % 2 == 1);
    return m;
}

// 1:2: branch 0 gives the even output and branch 1 the odd one of each input.
template <int NSections, typename TBranch>
void InterpolateBranch(TBranch* pBranch, const double* pIn, int nFrames, double* pOut) {
    CFirstOrderChain<NSections> chain(*pBranch);
    for (int i = 0; i < nFrames; ++i)
        StorePair(pOut + 4 * i, chain.Step(LoadPair(pIn + 2 * i)));
    chain.Store(pBranch);
}
template <int N0, int N1, typename TStage>
int Interpolate(TStage* pStage, const double* pIn, int nFrames, double* pOut) {
    if constexpr (N0 + N1 <= 8) {
        CFirstOrderChain<N0> even(pStage->m_Branch[0]);
        CFirstOrderChain<N1> odd(pStage->m_Branch[1]);
        for (int i = 0; i < nFrames; ++i) {
            const CPair v = LoadPair(pIn + 2 * i);
            StorePair(pOut + 4 * i, even.Step(v));
            StorePair(pOut + 4 * i + 2, odd.Step(v));
        }
        even.Store(&pStage->m_Branch[0]);
        odd.Store(&pStage->m_Branch[1]);
    } else {
        InterpolateBranch<N0>(&pStage->m_Branch[0], pIn, nFrames, pOut);
        InterpolateBranch<N1>(&pStage->m_Branch[1], pIn, nFrames, pOut + 2);
    }
    return 2 * nFrames;
}

// The elliptic low-pass from pIn to pOut: half the sum of its branches.
template <typename TBranch>
void Limit(TBranch* pLimit, const double* pIn, int nFrames, double* pOut) {
    CEllipticChain<true, kEllipticSections0> branch0(pLimit[0]);
    for (int i = 0; i < nFrames; ++i)
        StorePair(pOut + 2 * i, branch0.Step(LoadPair(pIn + 2 * i)));
    branch0.Store(&pLimit[0]);
    CEllipticChain<false, kEllipticSections1> branch1(pLimit[1]);
    for (int i = 0; i < nFrames; ++i)
        StorePair(pOut + 2 * i,
                  Pair(0.5) * (LoadPair(pOut + 2 * i) + branch1.Step(LoadPair(pIn + 2 * i))));
    branch1.Store(&pLimit[1]);
}

} // namespace

int CCleanConverter::Run(int nFrames, float* pOut, int nLimit) {
    double* pA = m_pWork[0];
    double* pB = m_pWork[1];
    int     n = nFrames;
    // Decimators are always wide; an interpolator is the edge one where its band needs it.
    for (int s = 0; s < m_nDown; ++s) {
        n = Decimate<(kWide + 1) / 2, kWide / 2>(&m_Down[s], pA, n, pB);
        std::swap(pA, pB);
    }
    if (m_bBandLimit) {
        Limit(m_Limit, pA, n, pB);
        std::swap(pA, pB);
    }
    for (int s = 0; s < m_nUp; ++s) {
        if (m_Up[s].m_Branch[0].m_nSections == (kEdge + 1) / 2)
            n = Interpolate<(kEdge + 1) / 2, kEdge / 2>(&m_Up[s], pA, n, pB);
        else
            n = Interpolate<(kWide + 1) / 2, kWide / 2>(&m_Up[s], pA, n, pB);
        std::swap(pA, pB);
    }
    return Finish(pA, n, pOut, nLimit);
}

void CCleanConverter::WriteFrame(float* pOut, const double* pPair) const {
    pOut[0] = static_cast<float>(pPair[0]);
    if (m_nChannels == 2)
        pOut[1] = static_cast<float>(pPair[1]);
}

int CCleanConverter::Finish(const double* pIn, int nFrames, float* pOut, int nLimit) {
    double* const pHistory = m_pHistory;
    // An integer step with nothing held over reads the stage's output where it is.
    const bool    bDirect = !IsKernel() && m_nHistoryHeld == 0;
    const double* pSource = bDirect ? pIn : pHistory;
    if (!bDirect)
        std::copy(pIn, pIn + 2 * nFrames, pHistory + 2 * m_nHistoryHeld);
    const int64_t nEnd = m_nHistoryBase + m_nHistoryHeld + nFrames;
    // The step in whole samples and the remainder in 1/den.
    const int64_t   nWhole = m_nStepNum / m_nStepDen;
    const int64_t   nRest = m_nStepNum % m_nStepDen;
    const ptrdiff_t nCh = m_nChannels;
    int             nOut = 0;
    int64_t         nKeep;
    if (!IsKernel()) {
        while (nOut < nLimit && m_nReadPos < nEnd) {
            WriteFrame(pOut + nOut * nCh, pSource + 2 * (m_nReadPos - m_nHistoryBase));
            ++nOut;
            m_nReadPos += nWhole;
        }
        nKeep = std::min(m_nReadPos, nEnd);
    } else {
        const double dDen = static_cast<double>(m_nStepDen);
        while (nOut < nLimit && m_nReadPos + 3 < nEnd) {
            double w[6];
            if (m_pPhases != nullptr)
                std::memcpy(w, m_pPhases + 6 * m_nReadFrac, sizeof w);
            else
                KernelWeights(static_cast<double>(m_nReadFrac) / dDen, w);
            const double* pFrame = pHistory + 2 * (m_nReadPos - 2 - m_nHistoryBase);
            CPair         acc = Pair(w[0]) * LoadPair(pFrame);
            for (int t = 1; t < 6; ++t)
                acc += Pair(w[t]) * LoadPair(pFrame + 2 * t);
            double dAcc[2];
            StorePair(dAcc, acc);
            WriteFrame(pOut + nOut * nCh, dAcc);
            ++nOut;
            // The carry as a value, not a branch: its pattern follows the ratio.
            m_nReadFrac += nRest;
            const int64_t nCarry = m_nReadFrac >= m_nStepDen ? 1 : 0;
            m_nReadFrac -= nCarry * m_nStepDen;
            m_nReadPos += nWhole + nCarry;
        }
        nKeep = std::min(m_nReadPos - 2, nEnd);
    }
    // What the next call may still read moves to the front of the history.
    std::copy(pSource + 2 * (nKeep - m_nHistoryBase), pSource + 2 * (nEnd - m_nHistoryBase),
              pHistory);
    m_nHistoryHeld = static_cast<int>(nEnd - nKeep);
    m_nHistoryBase = nKeep;
    return nOut;
}

int CCleanConverter::Chunk(const float* pIn, int nFrames, float* pOut, int nLimit) {
    double* pWork = m_pWork[0];
    // Pairs of lanes; a mono stream's second lane stays silent.
    for (int i = 0; i < nFrames; ++i) {
        pWork[2 * i] = pIn == nullptr ? 0.0 : static_cast<double>(pIn[i * m_nChannels]);
        pWork[2 * i + 1] =
            pIn == nullptr || m_nChannels == 1 ? 0.0 : static_cast<double>(pIn[2 * i + 1]);
    }
    return Run(nFrames, pOut, nLimit);
}

int64_t CCleanConverter::TotalFrames(int64_t nInFrames) const {
    // round(N x out / in), halves upward.
    return (2 * nInFrames * m_nOutRate + m_nInRate) / (2 * int64_t{m_nInRate});
}

int CCleanConverter::MaxOutputFrames(int nFrames) const {
    if (!IsConfigured())
        return 0;
    const int64_t n = TotalFrames(m_nInFrames + std::max(nFrames, 0)) - m_nOutFrames;
    return static_cast<int>(std::min<int64_t>(n, INT32_MAX));
}

double CCleanConverter::GetLookAhead() const {
    if (!IsKernel())
        return 0.0;
    // The kernel's rate: the output rate times the step.
    const double dRate = static_cast<double>(m_nOutRate) * static_cast<double>(m_nStepNum) /
                         static_cast<double>(m_nStepDen);
    return 3.0 / dRate;
}

int CCleanConverter::GetTailFrames() const {
    return IsConfigured() ? static_cast<int>(TotalFrames(m_nInFrames) - m_nOutFrames) : 0;
}

int CCleanConverter::Process(const float* pIn, int nFrames, float* pOut, int nCapacity) {
    if (!IsConfigured())
        return kNotConfigured;
    if (nFrames <= 0)
        return 0;
    if (nCapacity < MaxOutputFrames(nFrames))
        return kOutputTooSmall;
    int nOut = 0;
    for (int nDone = 0; nDone < nFrames;) {
        const int n = std::min(kChunk, nFrames - nDone);
        m_nInFrames += n;
        const int nLimit = static_cast<int>(TotalFrames(m_nInFrames) - m_nOutFrames);
        const int nMade = Chunk(pIn + static_cast<ptrdiff_t>(nDone) * m_nChannels, n,
                                pOut + static_cast<ptrdiff_t>(nOut) * m_nChannels, nLimit);
        m_nOutFrames += nMade;
        nOut += nMade;
        nDone += n;
    }
    return nOut;
}

int CCleanConverter::Drain(float* pOut, int nCapacity) {
    if (!IsConfigured())
        return kNotConfigured;
    const int nTail = GetTailFrames();
    if (nCapacity < nTail)
        return kOutputTooSmall;
    // Silence after the end brings the held frames out; the kernel's look-ahead and each
    // decimator's pending half need only a few samples of it at every stage's rate.
    int nOut = 0;
    while (nOut < nTail)
        nOut +=
            Chunk(nullptr, kChunk, pOut + static_cast<ptrdiff_t>(nOut) * m_nChannels, nTail - nOut);
    Reset();
    return nOut;
}

} // namespace kyn
