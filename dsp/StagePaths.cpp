#include "dsp/StagePaths.h"

#include <algorithm>
#include <cassert>

namespace kyn {

namespace {

// Rates are ints, so no plan halves more than 30 times.
constexpr size_t kMaxStages = 30;

// Stage outputs gathered for the next stage before it runs over them: a block long enough
// that its state, held in registers, pays for loading and storing.
constexpr size_t kLevelBlock = 256;

// Levels that gather whole blocks; each one after them gathers half the one before's (two
// outputs at the least), which every call of its stage then fills. At the rates in use
// they never come into play, and they keep the gathered blocks of a plan of 30 stages in a
// small frame.
constexpr size_t kLongLevels = 6;

// Input samples that two fused stages take together in one pass.
constexpr size_t kJointPiece = 4096;

constexpr size_t BlockOf(size_t l) {
    return l < kLongLevels ? kLevelBlock
                           : std::max(kLevelBlock >> (l + 1 - kLongLevels), size_t{2});
}

// Where level l's block starts among the gathered blocks, and their total.
constexpr size_t OffsetOf(size_t l) {
    size_t n = 0;
    for (size_t k = 0; k < l; ++k)
        n += BlockOf(k);
    return n;
}
constexpr size_t kGathered = OffsetOf(kMaxStages - 1);

// A level's block takes whole calls of its stage: each one gives half the block of the
// level before, or of the inputs.
constexpr bool BlocksTakeWholeCalls() {
    for (size_t l = 1; l + 1 < kMaxStages; ++l)
        if (BlockOf(l) % (BlockOf(l - 1) / 2) != 0)
            return false;
    return BlockOf(0) % (kLevelBlock / 2) == 0;
}
static_assert(BlocksTakeWholeCalls(), "a level's block must take whole calls of its stage");

// Stage l of every channel.
void StatesAt(const CCascade& cascade, size_t l, CHalfBandState** pStates) {
    for (size_t ch = 0; ch < cascade.m_nChannels; ++ch)
        pStates[ch] = cascade.m_pStages[ch] + l;
}

// The general path's stages a block at a time: stage l + 1 takes the odd output of every
// pair of stage l, gathered until its level's block is full. Every stage still sees its
// inputs in order, and every count stays even, since the groups are whole.
class CLevels {
  public:
    CLevels(const CStageLoops& loops, const CCascade& cascade, const CStageSink& sink)
        : m_Loops(loops), m_Cascade(cascade), m_Sink(sink), m_nKept{} {}

    // n samples of each channel at pFrom through stage l and the ones after it.
    void Run(size_t l, const float* const* pFrom, size_t n) {
        float* pTo[kStageChannels];
        if (l + 1 == m_Cascade.m_nStages) {
            Outputs(m_fLast, pTo);
            Stage(l, pFrom, pTo, n / 2);
            m_Sink.m_pTake(m_Sink.m_pContext, pTo, n / 2);
            return;
        }
        KeptAt(l, m_nKept[l], pTo);
        Stage(l, pFrom, pTo, n / 2);
        m_nKept[l] += n / 2;
        if (m_nKept[l] == BlockOf(l)) {
            m_nKept[l] = 0;
            KeptAt(l, 0, pTo);
            Run(l + 1, pTo, BlockOf(l));
        }
    }

    // What each level from l on still holds, in order of the stages, since each one feeds
    // the next.
    void Drain(size_t l) {
        for (; l + 1 < m_Cascade.m_nStages; ++l) {
            const size_t n = m_nKept[l];
            m_nKept[l] = 0;
            if (n > 0) {
                float* pFrom[kStageChannels];
                KeptAt(l, 0, pFrom);
                Run(l + 1, pFrom, n);
            }
        }
    }

  private:
    void Stage(size_t l, const float* const* pFrom, float* const* pTo, size_t nPairs) {
        CHalfBandState* pStates[kStageChannels];
        StatesAt(m_Cascade, l, pStates);
        if (!m_Cascade.m_bAllChains) {
            m_Loops.m_pDecimateOdd(pStates, pFrom, nPairs, pTo);
            return;
        }
        float* pEven[kStageChannels];
        Outputs(m_fEven, pEven);
        m_Loops.m_pDecimateBoth(pStates, pFrom, nPairs, pEven, pTo);
    }
    void KeptAt(size_t l, size_t nAt, float** pTo) {
        for (size_t ch = 0; ch < m_Cascade.m_nChannels; ++ch)
            pTo[ch] = m_fKept[ch] + OffsetOf(l) + nAt;
    }
    void Outputs(float (&fOut)[kStageChannels][kLevelBlock / 2], float** pTo) {
        for (size_t ch = 0; ch < m_Cascade.m_nChannels; ++ch)
            pTo[ch] = fOut[ch];
    }

    const CStageLoops& m_Loops;
    const CCascade& m_Cascade;
    const CStageSink& m_Sink;
    size_t m_nKept[kMaxStages - 1];                 // samples gathered per level
    float m_fKept[kStageChannels][kGathered];       // each level's block
    float m_fEven[kStageChannels][kLevelBlock / 2]; // the even outputs no stage reads
    float m_fLast[kStageChannels][kLevelBlock / 2]; // the last stage's outputs
};

void PlainToFloat(const int16_t* pIn, size_t n, float* pOut) {
    for (size_t i = 0; i < n; ++i)
        pOut[i] = static_cast<float>(pIn[i]);
}

// The first two stages of odd outputs fused, a piece at a time; the rest go on from their
// outputs.
void JointCascade(CLevels& levels, const CPathPieces& pieces, const CCascade& cascade,
                  const int16_t* const* pIn, size_t nCount, const CStageSink& sink) {
    float joint[kStageChannels][kJointPiece / 4];
    float* pJoint[kStageChannels];
    const int16_t* pFrom[kStageChannels];
    CHalfBandState* pFirst[kStageChannels];
    CHalfBandState* pSecond[kStageChannels];
    StatesAt(cascade, 0, pFirst);
    StatesAt(cascade, 1, pSecond);
    for (size_t ch = 0; ch < cascade.m_nChannels; ++ch)
        pJoint[ch] = joint[ch];
    for (size_t i = 0; i < nCount; i += kJointPiece) {
        const size_t n = std::min(kJointPiece, nCount - i);
        for (size_t ch = 0; ch < cascade.m_nChannels; ++ch)
            pFrom[ch] = pIn[ch] + i;
        pieces.m_pDecimateOddTwice(pFirst, pSecond, pFrom, n / 2, pJoint);
        if (cascade.m_nStages == 2) {
            sink.m_pTake(sink.m_pContext, pJoint, n / 4);
            continue;
        }
        for (size_t j = 0; j < n / 4; j += kLevelBlock) {
            const float* pLevel[kStageChannels];
            for (size_t ch = 0; ch < cascade.m_nChannels; ++ch)
                pLevel[ch] = joint[ch] + j;
            levels.Run(2, pLevel, std::min(kLevelBlock, n / 4 - j));
        }
    }
    levels.Drain(2);
}

} // namespace

void ComposeInPlaceCascade(const CStageLoops& loops, const CPathPieces& pieces,
                           const CCascade& cascade, int16_t* const* pSamples, size_t nCount) {
    assert(cascade.m_nChannels <= kStageChannels && cascade.m_nStages <= kMaxStages);
    CHalfBandState* pFirst[kStageChannels];
    CHalfBandState* pSecond[kStageChannels];
    size_t n = nCount;
    size_t l = 0;
    if (pieces.m_pDecimateInPlaceTwice)
        for (; l + 1 < cascade.m_nStages; l += 2) {
            StatesAt(cascade, l, pFirst);
            StatesAt(cascade, l + 1, pSecond);
            pieces.m_pDecimateInPlaceTwice(pFirst, pSecond, pSamples, n / 2);
            n /= 4;
        }
    for (; l < cascade.m_nStages; ++l) {
        StatesAt(cascade, l, pFirst);
        n /= 2;
        loops.m_pDecimateInPlace(pFirst, pSamples, n);
    }
}

void ComposeCascade(const CStageLoops& loops, const CPathPieces& pieces, const CCascade& cascade,
                    const int16_t* const* pIn, size_t nCount, const CStageSink& sink) {
    assert(cascade.m_nChannels <= kStageChannels && cascade.m_nStages <= kMaxStages);
    CLevels levels(loops, cascade, sink);
    if (pieces.m_pDecimateOddTwice && !cascade.m_bAllChains && cascade.m_nStages >= 2) {
        JointCascade(levels, pieces, cascade, pIn, nCount, sink);
        return;
    }
    const auto toFloat = pieces.m_pToFloat ? pieces.m_pToFloat : PlainToFloat;
    float in[kStageChannels][kLevelBlock];
    float* pFloats[kStageChannels];
    for (size_t ch = 0; ch < cascade.m_nChannels; ++ch)
        pFloats[ch] = in[ch];
    for (size_t i = 0; i < nCount; i += kLevelBlock) {
        const size_t n = std::min(kLevelBlock, nCount - i);
        for (size_t ch = 0; ch < cascade.m_nChannels; ++ch)
            toFloat(pIn[ch] + i, n, in[ch]);
        levels.Run(0, pFloats, n);
    }
    levels.Drain(0);
}

void DecimateInPlaceCascade(const CStageLoops& loops, const CCascade& cascade,
                            int16_t* const* pSamples, size_t nCount) {
    ComposeInPlaceCascade(loops, {}, cascade, pSamples, nCount);
}

void DecimateCascade(const CStageLoops& loops, const CCascade& cascade, const int16_t* const* pIn,
                     size_t nCount, const CStageSink& sink) {
    ComposeCascade(loops, {}, cascade, pIn, nCount, sink);
}

} // namespace kyn
