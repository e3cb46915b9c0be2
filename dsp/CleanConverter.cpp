#include "dsp/CleanConverter.h"

#include "dsp/CleanChains.h"
#include "dsp/CleanCoefficients.h"
#include "dsp/Kernel.h"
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
    double dSin = 0.0;
    double dCos = 0.0;
    double dTerm = 1.0; // angle^n / n!, signed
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

CCleanConverter::CCleanConverter() : CCleanConverter(ActiveKernel()) {}

CCleanConverter::CCleanConverter(const CKernel& kernel)
    : m_nChannels(0), m_nInRate(0), m_nOutRate(0), m_nDown(0), m_nUp(0), m_bBandLimit(false),
      m_nStepNum(1), m_nStepDen(1), m_Down{}, m_Up{}, m_Limit{}, m_pWork{nullptr, nullptr},
      m_pHistory(nullptr), m_pPhases(nullptr), m_nHistoryBase(0), m_nHistoryHeld(0), m_nReadPos(0),
      m_nReadFrac(0), m_nInFrames(0), m_nOutFrames(0), m_pWideLoops(kernel.m_pCleanLoops) {}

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
        m_pPhases = NewArray<double>(static_cast<size_t>(kCleanPhaseWeights * m_nStepDen));
        if (m_pPhases == nullptr) {
            Release();
            return false;
        }
        for (int64_t r = 0; r < m_nStepDen; ++r)
            KernelWeights(static_cast<double>(r) / static_cast<double>(m_nStepDen),
                          m_pPhases + kCleanPhaseWeights * r);
    }
    m_nChannels = nChannels;
    Reset();
    return true;
}

void CCleanConverter::SetHalfBand(CCleanHalfBand* pStage, const double* pCoefs, int nCount) {
    for (int b = 0; b < 2; ++b) {
        CCleanBranch& branch = pStage->m_Branch[b];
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
    double dRate = static_cast<double>(nInRate);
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
        const double dWarp = TanPi(dBand / 2.0 / dRate);
        const CCleanPole* const pBranch[2] = {kCleanEllipticBranch0, kCleanEllipticBranch1};
        const size_t nBranch[2] = {std::size(kCleanEllipticBranch0),
                                   std::size(kCleanEllipticBranch1)};
        for (int b = 0; b < 2; ++b) {
            CCleanBranch& branch = m_Limit[b];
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
    int64_t nNum = nInRate;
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
    for (CCleanHalfBand* pStages : {m_Down, m_Up}) {
        const int nStages = pStages == m_Down ? kMaxDown : kMaxUp;
        for (int s = 0; s < nStages; ++s) {
            for (CCleanBranch& branch : pStages[s].m_Branch)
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

void CCleanConverter::ClearBranch(CCleanBranch* pBranch) {
    for (int k = 0; k <= kCleanMaxSections; ++k)
        for (int c = 0; c < kCleanMaxChannels; ++c)
            pBranch->m_dS1[k][c] = pBranch->m_dS2[k][c] = 0.0;
    pBranch->m_nSteps = 0;
}

namespace {

inline CPair Pair(double d) {
    return Splat<CPair>(d);
}
inline CPair LoadPair(const double* p) {
    return Load<CPair>(p);
}
inline void StorePair(double* p, CPair v) {
    Store(p, v);
}
inline CBranchView<CPair> View(CCleanBranch* pBranch) {
    return {{pBranch}, {0}};
}

// A stage runs its two branches in one pass where their state fits the registers
// together (two independent chains, whose steps overlap), else one branch over the whole
// block at a time: one branch's state then fits the registers of every target (sixteen
// on x86), where two would spill to memory in the chain from one sample to the next. The
// arithmetic is that of the branches side by side either way.

// 2:1: an output at each even time, branch 0 on it plus branch 1 on the odd time before
// it, halved. Buffers hold one pair per frame. Decimators are wide, so one pass.
template <int N0, int N1>
int Decimate(CCleanHalfBand* pStage, const double* pIn, int nFrames, double* pOut) {
    static_assert(N0 + N1 <= 8, "both branches of a decimator share the registers");
    const CBranchView<CPair> evenView = View(&pStage->m_Branch[0]);
    const CBranchView<CPair> oddView = View(&pStage->m_Branch[1]);
    CFirstOrderChain<CPair, N0> even(evenView);
    CFirstOrderChain<CPair, N1> odd(oddView);
    CPair oddOut = LoadPair(pStage->m_dOdd);
    int i = 0;
    int m = 0;
    if (pStage->m_bOdd && nFrames > 0)
        oddOut = odd.Step(LoadPair(pIn + 2 * i++));
    for (; i + 1 < nFrames; i += 2) {
        StorePair(pOut + 2 * m++, Pair(0.5) * (even.Step(LoadPair(pIn + 2 * i)) + oddOut));
        oddOut = odd.Step(LoadPair(pIn + 2 * i + 2));
    }
    if (i < nFrames)
        StorePair(pOut + 2 * m++, Pair(0.5) * (even.Step(LoadPair(pIn + 2 * i)) + oddOut));
    even.Save(evenView);
    odd.Save(oddView);
    StorePair(pStage->m_dOdd, oddOut);
    pStage->m_bOdd = pStage->m_bOdd != (nFrames % 2 == 1);
    return m;
}

// 1:2: branch 0 gives the even output and branch 1 the odd one of each input.
template <int NSections>
void InterpolateBranch(CCleanBranch* pBranch, const double* pIn, int nFrames, double* pOut) {
    const CBranchView<CPair> view = View(pBranch);
    CFirstOrderChain<CPair, NSections> chain(view);
    for (int i = 0; i < nFrames; ++i)
        StorePair(pOut + 4 * i, chain.Step(LoadPair(pIn + 2 * i)));
    chain.Save(view);
}
template <int N0, int N1>
void Interpolate(CCleanHalfBand* pStage, const double* pIn, int nFrames, double* pOut) {
    if constexpr (N0 + N1 <= 8) {
        const CBranchView<CPair> evenView = View(&pStage->m_Branch[0]);
        const CBranchView<CPair> oddView = View(&pStage->m_Branch[1]);
        CFirstOrderChain<CPair, N0> even(evenView);
        CFirstOrderChain<CPair, N1> odd(oddView);
        for (int i = 0; i < nFrames; ++i) {
            const CPair v = LoadPair(pIn + 2 * i);
            StorePair(pOut + 4 * i, even.Step(v));
            StorePair(pOut + 4 * i + 2, odd.Step(v));
        }
        even.Save(evenView);
        odd.Save(oddView);
    } else {
        InterpolateBranch<N0>(&pStage->m_Branch[0], pIn, nFrames, pOut);
        InterpolateBranch<N1>(&pStage->m_Branch[1], pIn, nFrames, pOut + 2);
    }
}

// The elliptic low-pass from pIn to pOut: half the sum of its branches.
void Limit(CCleanBranch* pLimit, const double* pIn, int nFrames, double* pOut) {
    const CBranchView<CPair> view0 = View(&pLimit[0]);
    CEllipticChain<CPair, true, kEllipticSections0> branch0(view0);
    for (int i = 0; i < nFrames; ++i)
        StorePair(pOut + 2 * i, branch0.Step(LoadPair(pIn + 2 * i)));
    branch0.Save(view0);
    const CBranchView<CPair> view1 = View(&pLimit[1]);
    CEllipticChain<CPair, false, kEllipticSections1> branch1(view1);
    for (int i = 0; i < nFrames; ++i)
        StorePair(pOut + 2 * i,
                  Pair(0.5) * (LoadPair(pOut + 2 * i) + branch1.Step(LoadPair(pIn + 2 * i))));
    branch1.Save(view1);
}

} // namespace

int CCleanConverter::Run(int nFrames, float* pOut, int nLimit) {
    double* pA = m_pWork[0];
    double* pB = m_pWork[1];
    // The last stage writes where the kernel reads, after what the history holds, where
    // the history is read at all.
    int nStagesLeft = m_nDown + (m_bBandLimit ? 1 : 0) + m_nUp;
    double* const pHistoryEnd = m_pHistory + 2 * m_nHistoryHeld;
    const bool bToHistory = IsKernel() || m_nHistoryHeld != 0;
    const auto next = [&] {
        std::swap(pA, pB);
        if (--nStagesLeft == 1 && bToHistory)
            pB = pHistoryEnd;
    };
    if (nStagesLeft == 1 && bToHistory)
        pB = pHistoryEnd;
    int n = nFrames;
    // Decimators are always wide; an interpolator is the edge one where its band needs it.
    for (int s = 0; s < m_nDown; ++s) {
        n = Decimate<(kWide + 1) / 2, kWide / 2>(&m_Down[s], pA, n, pB);
        next();
    }
    if (m_bBandLimit) {
        if (m_pWideLoops != nullptr)
            m_pWideLoops->m_pLimit(m_Limit, pA, n, pB);
        else
            Limit(m_Limit, pA, n, pB);
        next();
    }
    for (int s = 0; s < m_nUp; ++s) {
        const bool bEdge = m_Up[s].m_Branch[0].m_nSections == (kEdge + 1) / 2;
        if (!bEdge && m_pWideLoops != nullptr)
            m_pWideLoops->m_pInterpolateWide(&m_Up[s], pA, n, pB);
        else if (!bEdge)
            Interpolate<(kWide + 1) / 2, kWide / 2>(&m_Up[s], pA, n, pB);
        else if (m_pWideLoops != nullptr)
            m_pWideLoops->m_pInterpolateEdge(&m_Up[s], pA, n, pB);
        else
            Interpolate<(kEdge + 1) / 2, kEdge / 2>(&m_Up[s], pA, n, pB);
        n *= 2;
        next();
    }
    return Finish(pA, n, pOut, nLimit);
}

namespace {

// n frames of pSource, every nStep-th from nFirst, as NChannels floats each.
template <int NChannels>
void KeepEvery(const double* pSource, int64_t nFirst, int64_t nStep, int n, float* pOut) {
    for (int k = 0; k < n; ++k) {
        const double* const p = pSource + 2 * (nFirst + k * nStep);
        pOut[NChannels * k] = static_cast<float>(p[0]);
        if constexpr (NChannels == 2)
            pOut[2 * k + 1] = static_cast<float>(p[1]);
    }
}

} // namespace

int CCleanConverter::Finish(const double* pIn, int nFrames, float* pOut, int nLimit) {
    double* const pHistory = m_pHistory;
    // An integer step with nothing held over reads the stage's output where it is.
    const bool bDirect = !IsKernel() && m_nHistoryHeld == 0;
    const double* pSource = bDirect ? pIn : pHistory;
    if (!bDirect && pIn != pHistory + 2 * m_nHistoryHeld)
        std::copy(pIn, pIn + 2 * nFrames, pHistory + 2 * m_nHistoryHeld);
    const int64_t nEnd = m_nHistoryBase + m_nHistoryHeld + nFrames;
    int nOut = 0;
    int64_t nKeep;
    if (!IsKernel()) {
        // The frames from the read position to the end, every step-th, up to the limit.
        const int64_t nThere =
            std::max<int64_t>(nEnd - m_nReadPos + m_nStepNum - 1, 0) / m_nStepNum;
        nOut = static_cast<int>(std::clamp<int64_t>(nThere, 0, nLimit));
        const int64_t nFirst = m_nReadPos - m_nHistoryBase;
        if (m_nChannels == 2)
            KeepEvery<2>(pSource, nFirst, m_nStepNum, nOut, pOut);
        else
            KeepEvery<1>(pSource, nFirst, m_nStepNum, nOut, pOut);
        m_nReadPos += nOut * m_nStepNum;
        nKeep = std::min(m_nReadPos, nEnd);
    } else {
        nOut = Read(nEnd, pOut, nLimit);
        nKeep = std::min(m_nReadPos - 2, nEnd);
    }
    // What the next call may still read moves to the front of the history.
    std::copy(pSource + 2 * (nKeep - m_nHistoryBase), pSource + 2 * (nEnd - m_nHistoryBase),
              pHistory);
    m_nHistoryHeld = static_cast<int>(nEnd - nKeep);
    m_nHistoryBase = nKeep;
    return nOut;
}

int CCleanConverter::Read(int64_t nEnd, float* pOut, int nLimit) {
    CCleanReader reader = {m_pPhases,  m_nStepNum / m_nStepDen,     m_nStepNum % m_nStepDen,
                           m_nStepDen, m_nReadPos - m_nHistoryBase, m_nReadFrac};
    const int64_t nHeld = nEnd - m_nHistoryBase;
    int nOut;
    if (m_pPhases != nullptr && m_pWideLoops != nullptr) {
        nOut = m_pWideLoops->m_pRead(&reader, m_pHistory, nHeld, nLimit, m_nChannels, pOut);
    } else if (m_pPhases != nullptr) {
        nOut = ReadChannels(
            &reader, m_pHistory, nHeld, nLimit, m_nChannels, pOut,
            [&](int64_t nFrac) KYN_ALWAYS_INLINE { return m_pPhases + kCleanPhaseWeights * nFrac; },
            WeighTaps);
    } else {
        double w[kCleanPhaseWeights];
        const double dDen = static_cast<double>(m_nStepDen);
        nOut = ReadChannels(
            &reader, m_pHistory, nHeld, nLimit, m_nChannels, pOut,
            [&](int64_t nFrac) KYN_ALWAYS_INLINE {
                KernelWeights(static_cast<double>(nFrac) / dDen, w);
                return static_cast<const double*>(w);
            },
            WeighTaps);
    }
    m_nReadPos = reader.m_nPos + m_nHistoryBase;
    m_nReadFrac = reader.m_nFrac;
    return nOut;
}

int CCleanConverter::Chunk(const float* pIn, int nFrames, float* pOut, int nLimit) {
    double* pWork = m_pWork[0];
    // Pairs of lanes; a mono stream's second lane stays silent.
    if (pIn == nullptr) {
        std::fill(pWork, pWork + 2 * nFrames, 0.0);
    } else if (m_nChannels == 2) {
        for (int i = 0; i < 2 * nFrames; ++i)
            pWork[i] = static_cast<double>(pIn[i]);
    } else {
        for (int i = 0; i < nFrames; ++i) {
            pWork[2 * i] = static_cast<double>(pIn[i]);
            pWork[2 * i + 1] = 0.0;
        }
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
