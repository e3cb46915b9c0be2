// The state of the clean converter's all-pass stages, and the loops over it that run on
// four lanes of double where the CPU has AVX2. Every variant gives the portable loops'
// bits: the same operations on each lane, in the same order.
#pragma once

#include <cstdint>

namespace kyn {

constexpr int kCleanMaxChannels = 2;
// The most sections of one all-pass branch, of any stage.
constexpr int kCleanMaxSections = 6;

// One all-pass branch: sections (a + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a z^-2), a
// first-order one (a + z^-1) / (1 + a z^-1) where m_dA1 is unused and m_bFirst holds.
struct CCleanBranch {
    int m_nSections;
    bool m_bFirst; // section 0 is first-order
    double m_dA[kCleanMaxSections];
    double m_dA1[kCleanMaxSections];
    // Per channel, the previous two inputs of each section; index m_nSections the
    // branch's previous two outputs.
    double m_dS1[kCleanMaxSections + 1][kCleanMaxChannels];
    double m_dS2[kCleanMaxSections + 1][kCleanMaxChannels];
    uint64_t m_nSteps; // steps since the stream started, for the flush of tiny states
};

// A half-band stage: branch 0 at the even times, branch 1 at the odd ones.
struct CCleanHalfBand {
    CCleanBranch m_Branch[2];
    double m_dOdd[kCleanMaxChannels]; // the decimator's branch-1 output of the last odd input
    bool m_bOdd;                      // the decimator's next input is at an odd time
};

// Doubles per phase of the kernel's weights.
constexpr int kCleanPhaseWeights = 6;

// The kernel's read position over its input, a pair of lanes per frame, and the weights
// of each phase of a short period.
struct CCleanReader {
    const double* m_pPhases;
    int64_t m_nWhole; // the step: m_nWhole + m_nRest / m_nDen frames per output
    int64_t m_nRest;
    int64_t m_nDen;
    int64_t m_nPos; // the next output's frame, its fraction m_nFrac / m_nDen
    int64_t m_nFrac;
};

// The loops of four lanes that run on AVX2 and wider: the stages whose two branches take
// the same input with both branches in one register (the elliptic low-pass, half the
// branches' sum, and the interpolators), and the kernel two taps at a time. Buffers hold
// a pair of lanes per frame.
struct CCleanWideLoops {
    void (*m_pLimit)(CCleanBranch* pLimit, const double* pIn, int nFrames, double* pOut);
    // Each writes 2 nFrames frames.
    void (*m_pInterpolateEdge)(CCleanHalfBand* pStage, const double* pIn, int nFrames,
                               double* pOut);
    void (*m_pInterpolateWide)(CCleanHalfBand* pStage, const double* pIn, int nFrames,
                               double* pOut);
    // Outputs at the reader's positions while the kernel's last tap is below nEnd, at most
    // nLimit, nChannels (1 or 2) floats each; returns their count and moves the reader on.
    int (*m_pRead)(CCleanReader* pReader, const double* pIn, int64_t nEnd, int nLimit,
                   int nChannels, float* pOut);
};

// The AVX2 loops, which the AVX2 and AVX-512 kernels name; only in x86 builds.
extern const CCleanWideLoops kCleanAvx2Loops;

} // namespace kyn
