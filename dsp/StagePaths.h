// The whole paths of a kernel's stage loops composed from its stage entries: the path
// entries of a kernel that fuses nothing, and the composition that a kernel fusing two
// stages at a time hands its fused loops to. Compiled once, portable: the stages it calls
// are the kernel's.
#pragma once

#include "dsp/Kernel.h"

#include <cstddef>
#include <cstdint>

namespace kyn {

// The pieces of a composed path that a kernel runs its own way, each null where it does
// not: two stages in one pass, nPairs (an even count) pairs through the first and nPairs
// / 2 through the second, in place (as m_pDecimateInPlace twice) or of odd outputs from
// work samples (as m_pDecimateOdd twice), and work samples to floats.
struct CPathPieces {
    void (*m_pDecimateInPlaceTwice)(CHalfBandState* const* pFirst, CHalfBandState* const* pSecond,
                                    int16_t* const* pSamples, size_t nPairs);
    void (*m_pDecimateOddTwice)(CHalfBandState* const* pFirst, CHalfBandState* const* pSecond,
                                const int16_t* const* pIn, size_t nPairs, float* const* pOut);
    void (*m_pToFloat)(const int16_t* pIn, size_t n, float* pOut);
};

// The two paths of CStageLoops from the stage entries of loops and the pieces given.
void ComposeInPlaceCascade(const CStageLoops& loops, const CPathPieces& pieces,
                           const CCascade& cascade, int16_t* const* pSamples, size_t nCount);
void ComposeCascade(const CStageLoops& loops, const CPathPieces& pieces, const CCascade& cascade,
                    const int16_t* const* pIn, size_t nCount, const CStageSink& sink);

// The path entries of a kernel that fuses nothing: a stage at a time.
void DecimateInPlaceCascade(const CStageLoops& loops, const CCascade& cascade,
                            int16_t* const* pSamples, size_t nCount);
void DecimateCascade(const CStageLoops& loops, const CCascade& cascade, const int16_t* const* pIn,
                     size_t nCount, const CStageSink& sink);

} // namespace kyn
