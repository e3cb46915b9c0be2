// The seam between the converter and the instruction set it runs on: the hot loops of the
// half-band stages and of the interpolator, one implementation per instruction set, every
// one giving the bits of the portable one. The choice is made once, from the CPU, and can
// be forced with KYN_KERNEL=scalar|sse2|avx2|avx512.
#pragma once

#include "dsp/HalfBandFilter.h"

#include <cstddef>
#include <cstdint>

namespace kyn {

// The indices of the four independent chains of a half-band stage. Its sections are in
// z^-2, so each branch splits into a chain of the even and one of the odd times; branch A
// is used at once, branch B one sample late.
enum EChain : size_t { kBEven = 0, kAOdd = 1, kAEven = 2, kBOdd = 3, kChains = 4 };

// The state of a half-band stage: per section (in order of application) and chain, the
// input and the output of the chain's previous step. All zero at the start.
struct CHalfBandState {
    float m_fX[kSections][kChains];
    float m_fY[kSections][kChains];
};

// The ring the interpolator reads, and what a kernel needs to evaluate it.
constexpr uint32_t kRingSize = 32768;
constexpr uint32_t kRingMask = kRingSize - 1;

// The decimation stages of channels in step, as a path runs them: pStages[ch] points to
// channel ch's nStages states, stage 0 first. With bAllChains every stage steps all four
// chains, as where the in-place path may take the stages next (a ratio of 1); otherwise
// only the two that its odd outputs read.
struct CCascade {
    CHalfBandState* const* m_pStages;
    size_t m_nChannels;
    size_t m_nStages;
    bool m_bAllChains;
};

// Where a path's outputs go, a block at a time: Take(pContext, pOut, n) with n outputs of
// each channel at pOut[ch].
struct CStageSink {
    void (*m_pTake)(void* pContext, const float* const* pOut, size_t n);
    void* m_pContext;
};

// The loops of half-band stages over one channel's state, or two channels' at once (their
// chains then share registers); arrays hold one entry per channel. The stage entries run
// one stage; the path entries run a whole path, fusing stages inside as the kernel sees
// fit, and take the kernel's stage entries (this table) for the stages they do not fuse.
struct CStageLoops {
    // Pairs of consecutive samples (even time first) through a stage, pOut[i] the output
    // at the odd time of pair i. Only the chains B-even and A-odd that this output reads
    // step; the other two go stale.
    void (*m_pDecimateOdd)(CHalfBandState* const* pStates, const float* const* pIn, size_t nPairs,
                           float* const* pOut);

    // As m_pDecimateOdd with all four chains stepping: pEven[i] and pOdd[i] get both
    // outputs of pair i.
    void (*m_pDecimateBoth)(CHalfBandState* const* pStates, const float* const* pIn, size_t nPairs,
                            float* const* pEven, float* const* pOdd);

    // As m_pDecimateBoth on work samples: the even output of pair i, limited by Clamp16,
    // replaces sample i, which the pair before it has been read from.
    void (*m_pDecimateInPlace)(CHalfBandState* const* pStates, int16_t* const* pSamples,
                               size_t nPairs);

    // Up-sampling by two, a whole path of one stage: each input sample followed by a zero
    // through the stage, whose odd chains then only ever see zeros and stay zero. Writes
    // 2 n samples, each output doubled and limited by Clamp16.
    void (*m_pUpsample)(CHalfBandState* const* pStates, const int16_t* const* pIn, size_t n,
                        int16_t* const* pOut);

    // The in-place path: nCount work samples (a multiple of 2^stages) through every stage
    // as m_pDecimateInPlace, each on the one before's outputs; the first nCount >> stages
    // samples are the outputs, the rest of the block is undefined afterwards.
    void (*m_pDecimateInPlaceCascade)(const CStageLoops& loops, const CCascade& cascade,
                                      int16_t* const* pSamples, size_t nCount);

    // The general path's stages: nCount work samples (a multiple of 2^stages) through
    // every stage, each on the odd outputs of the one before, the last one's odd outputs
    // handed to sink in order.
    void (*m_pDecimateCascade)(const CStageLoops& loops, const CCascade& cascade,
                               const int16_t* const* pIn, size_t nCount, const CStageSink& sink);
};

// Channels that stage loops take at once at most: a kernel has a table per count.
constexpr size_t kStageChannels = 2;

struct CCleanWideLoops;

struct CKernel {
    const char* m_pName;
    CStageLoops m_Stages[kStageChannels]; // for one channel, for two

    // pOut[i] = the interpolation at ring position pPos[i], in [0, kRingSize).
    void (*m_pInterpolate)(const float* pRing, const double* pPos, size_t n, float* pOut);
    // As m_pInterpolate followed by Clamp16, for rings whose every slot holds an integer
    // of 16-bit range, as work samples pushed as they are do; quickest where consecutive
    // positions step forward by less than 2.
    void (*m_pInterpolateWork)(const float* pRing, const double* pPos, size_t n, int16_t* pOut);

    // pPos[k] = dFirst + k dStep for k < n, less kRingSize where that reaches it.
    void (*m_pPlanSteps)(double dFirst, double dStep, size_t n, double* pPos);

    // Work samples to float and back (Clamp16).
    void (*m_pToFloat)(const int16_t* pIn, size_t n, float* pOut);
    void (*m_pToInt16)(const float* pIn, size_t n, int16_t* pOut);

    // The work samples of 16-bit interleaved stereo (little-endian, the byte order of
    // every target): each sample s becomes trunc(s x 32767 / 32768), s normalised and
    // scaled to the work range, which is s one step toward zero.
    void (*m_pDecodeStereo16)(const uint8_t* pIn, size_t nFrames, int16_t* pWork0, int16_t* pWork1);

    // Interleaved 16-bit stereo from two channels of work samples: each normalised by
    // kWorkScale, scaled by 32767, limited and truncated, all in single precision.
    void (*m_pEncodeStereo16)(const int16_t* pWork0, const int16_t* pWork1, size_t nFrames,
                              uint8_t* pOut);

    // The clean quality's loops on this kernel's registers (dsp/CleanStages.h); null where
    // it runs the portable ones.
    const CCleanWideLoops* m_pCleanLoops;
};

// 1/32767 rounded to single precision: the normalised value of a work sample is w times
// this. The double quotient would move 1536 of the 65536 work values elsewhere.
constexpr float kWorkScale = 32769.0f / 1073741824.0f;

// The kernel this process runs: chosen on the first call, from KYN_KERNEL when it names
// a kernel this CPU can run, else the widest one it can.
const CKernel& ActiveKernel();

// The kernels this CPU can run, the portable one first; nullptr-terminated.
const CKernel* const* AvailableKernels();

// The kernels of the build, defined once per instruction set. Each ISA kernel is null on
// targets that do not build it.
extern const CKernel kScalarKernel;
extern const CKernel* const kSse2Kernel;
extern const CKernel* const kAvx2Kernel;
extern const CKernel* const kAvx512Kernel;

} // namespace kyn
