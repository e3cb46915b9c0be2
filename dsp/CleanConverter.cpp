#include "dsp/CleanConverter.h"

#include "dsp/CleanCoefficients.h"
#include "memory/Allocation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace kyn {
namespace {

// States below this are set to zero. A value this small cannot reach a float output (the
// smallest float is 2^-149, and no stage gains 2^49), so the output keeps its bits while
// the recurrences never decay into subnormals, which cost far more than a signal on most
// CPUs and would need FTZ and DAZ modes that differ between platforms.
constexpr double kFlush = 0x1p-200;

inline double Flush(double d) {
    return std::fabs(d) < kFlush ? 0.0 : d;
}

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

} // namespace

CCleanConverter::CCleanConverter()
    : m_nChannels(0), m_nInRate(0), m_nOutRate(0), m_nDown(0), m_nUp(0), m_bBandLimit(false),
      m_nStepNum(1), m_nStepDen(1), m_Down{}, m_Up{}, m_Limit{}, m_pWork{nullptr, nullptr},
      m_pHistory(nullptr), m_nHistoryBase(0), m_nHistoryHeld(0), m_nReadPos(0), m_nReadFrac(0),
      m_nInFrames(0), m_nOutFrames(0) {}

CCleanConverter::~CCleanConverter() {
    Release();
}

void CCleanConverter::Release() {
    DeleteArray(m_pWork[0]);
    DeleteArray(m_pWork[1]);
    DeleteArray(m_pHistory);
    m_pWork[0] = m_pWork[1] = m_pHistory = nullptr;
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
}

namespace {

// A branch of first-order sections (a + z^-1) / (1 + a z^-1), as the half-bands run them
// at the rate of one branch: v in, the branch's output out.
template <int NCh> struct CStep {
    static constexpr size_t kN = static_cast<size_t>(NCh);

    template <typename TBranch> static void FirstOrder(TBranch& branch, double* v) {
        const int n = branch.m_nSections;
        for (int k = 0; k < n; ++k) {
            const double a = branch.m_dA[k];
            for (int c = 0; c < NCh; ++c) {
                const double y = a * (v[c] - branch.m_dS1[k + 1][c]) + branch.m_dS1[k][c];
                branch.m_dS1[k][c] = v[c];
                v[c] = Flush(y);
            }
        }
        for (int c = 0; c < NCh; ++c)
            branch.m_dS1[n][c] = v[c];
    }

    // The elliptic branch: a first-order section first where the branch has one, then
    // second-order sections (a + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a z^-2).
    template <typename TBranch> static void Elliptic(TBranch& branch, double* v) {
        const int n = branch.m_nSections;
        int       k = 0;
        if (branch.m_bFirst) {
            const double a = branch.m_dA[0];
            for (int c = 0; c < NCh; ++c) {
                const double y = a * (v[c] - branch.m_dS1[1][c]) + branch.m_dS1[0][c];
                branch.m_dS2[0][c] = branch.m_dS1[0][c];
                branch.m_dS1[0][c] = v[c];
                v[c] = Flush(y);
            }
            k = 1;
        }
        for (; k < n; ++k) {
            const double a = branch.m_dA[k];
            const double a1 = branch.m_dA1[k];
            for (int c = 0; c < NCh; ++c) {
                const double y = a * (v[c] - branch.m_dS2[k + 1][c]) +
                                 a1 * (branch.m_dS1[k][c] - branch.m_dS1[k + 1][c]) +
                                 branch.m_dS2[k][c];
                branch.m_dS2[k][c] = branch.m_dS1[k][c];
                branch.m_dS1[k][c] = v[c];
                v[c] = Flush(y);
            }
        }
        for (int c = 0; c < NCh; ++c) {
            branch.m_dS2[n][c] = branch.m_dS1[n][c];
            branch.m_dS1[n][c] = v[c];
        }
    }

    // 2:1: an output at each even time, branch 0 on it plus branch 1 on the odd time
    // before it, halved.
    template <typename TStage>
    static int Decimate(TStage& stage, const double* pIn, int nFrames, double* pOut) {
        int m = 0;
        for (int i = 0; i < nFrames; ++i) {
            double v[kN];
            for (int c = 0; c < NCh; ++c)
                v[c] = pIn[i * NCh + c];
            if (stage.m_bOdd) {
                FirstOrder(stage.m_Branch[1], v);
                for (int c = 0; c < NCh; ++c)
                    stage.m_dOdd[c] = v[c];
            } else {
                FirstOrder(stage.m_Branch[0], v);
                for (int c = 0; c < NCh; ++c)
                    pOut[m * NCh + c] = 0.5 * (v[c] + stage.m_dOdd[c]);
                ++m;
            }
            stage.m_bOdd = !stage.m_bOdd;
        }
        return m;
    }

    // 1:2: branch 0 gives the even output and branch 1 the odd one of each input.
    template <typename TStage>
    static int Interpolate(TStage& stage, const double* pIn, int nFrames, double* pOut) {
        for (int i = 0; i < nFrames; ++i) {
            double v0[kN];
            double v1[kN];
            for (int c = 0; c < NCh; ++c)
                v0[c] = v1[c] = pIn[i * NCh + c];
            FirstOrder(stage.m_Branch[0], v0);
            FirstOrder(stage.m_Branch[1], v1);
            for (int c = 0; c < NCh; ++c) {
                pOut[2 * i * NCh + c] = v0[c];
                pOut[(2 * i + 1) * NCh + c] = v1[c];
            }
        }
        return 2 * nFrames;
    }

    // The elliptic low-pass in place: half the sum of its branches.
    template <typename TBranch> static void Limit(TBranch* pLimit, double* pData, int nFrames) {
        for (int i = 0; i < nFrames; ++i) {
            double v0[kN];
            double v1[kN];
            for (int c = 0; c < NCh; ++c)
                v0[c] = v1[c] = pData[i * NCh + c];
            Elliptic(pLimit[0], v0);
            Elliptic(pLimit[1], v1);
            for (int c = 0; c < NCh; ++c)
                pData[i * NCh + c] = 0.5 * (v0[c] + v1[c]);
        }
    }
};

// The kernel's six weights at fraction u, each polynomial by Horner's rule.
void KernelWeights(double u, double* pWeights) {
    for (int t = 0; t < 6; ++t) {
        const double* p = kCleanKernel[t];
        pWeights[t] = ((((p[5] * u + p[4]) * u + p[3]) * u + p[2]) * u + p[1]) * u + p[0];
    }
}

} // namespace

template <int NCh> int CCleanConverter::Run(int nFrames, float* pOut, int nLimit) {
    double* pA = m_pWork[0];
    double* pB = m_pWork[1];
    int     n = nFrames;
    for (int s = 0; s < m_nDown; ++s) {
        n = CStep<NCh>::Decimate(m_Down[s], pA, n, pB);
        std::swap(pA, pB);
    }
    if (m_bBandLimit)
        CStep<NCh>::Limit(m_Limit, pA, n);
    for (int s = 0; s < m_nUp; ++s) {
        n = CStep<NCh>::Interpolate(m_Up[s], pA, n, pB);
        std::swap(pA, pB);
    }
    return Finish<NCh>(pA, n, pOut, nLimit);
}

template <int NCh>
int CCleanConverter::Finish(const double* pIn, int nFrames, float* pOut, int nLimit) {
    double* const pHistory = m_pHistory;
    std::copy(pIn, pIn + nFrames * NCh, pHistory + m_nHistoryHeld * NCh);
    m_nHistoryHeld += nFrames;
    const int64_t nEnd = m_nHistoryBase + m_nHistoryHeld;
    // The step in whole samples and the remainder in 1/den.
    const int64_t nWhole = m_nStepNum / m_nStepDen;
    const int64_t nRest = m_nStepNum % m_nStepDen;
    int           nOut = 0;
    int64_t       nKeep;
    if (!IsKernel()) {
        while (nOut < nLimit && m_nReadPos < nEnd) {
            const double* pFrame = pHistory + (m_nReadPos - m_nHistoryBase) * NCh;
            for (int c = 0; c < NCh; ++c)
                pOut[nOut * NCh + c] = static_cast<float>(pFrame[c]);
            ++nOut;
            m_nReadPos += nWhole;
        }
        nKeep = std::min(m_nReadPos, nEnd);
    } else {
        const double dDen = static_cast<double>(m_nStepDen);
        while (nOut < nLimit && m_nReadPos + 3 < nEnd) {
            double w[6];
            KernelWeights(static_cast<double>(m_nReadFrac) / dDen, w);
            const double* pFrame = pHistory + (m_nReadPos - 2 - m_nHistoryBase) * NCh;
            for (int c = 0; c < NCh; ++c) {
                double dAcc = w[0] * pFrame[c];
                for (int t = 1; t < 6; ++t)
                    dAcc += w[t] * pFrame[t * NCh + c];
                pOut[nOut * NCh + c] = static_cast<float>(dAcc);
            }
            ++nOut;
            m_nReadPos += nWhole;
            m_nReadFrac += nRest;
            if (m_nReadFrac >= m_nStepDen) {
                m_nReadFrac -= m_nStepDen;
                ++m_nReadPos;
            }
        }
        nKeep = std::min(m_nReadPos - 2, nEnd);
    }
    const int nDrop = static_cast<int>(nKeep - m_nHistoryBase);
    std::copy(pHistory + nDrop * NCh, pHistory + m_nHistoryHeld * NCh, pHistory);
    m_nHistoryHeld -= nDrop;
    m_nHistoryBase = nKeep;
    return nOut;
}

int CCleanConverter::Chunk(const float* pIn, int nFrames, float* pOut, int nLimit) {
    const size_t nValues = static_cast<size_t>(nFrames) * static_cast<size_t>(m_nChannels);
    double*      pWork = m_pWork[0];
    if (pIn == nullptr)
        std::fill(pWork, pWork + nValues, 0.0);
    else
        for (size_t i = 0; i < nValues; ++i)
            pWork[i] = static_cast<double>(pIn[i]);
    return m_nChannels == 1 ? Run<1>(nFrames, pOut, nLimit) : Run<2>(nFrames, pOut, nLimit);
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
