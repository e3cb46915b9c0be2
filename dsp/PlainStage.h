// The half-band stage entries of the portable kernel as the obvious loops: one channel
// after the other, one pair of samples at a time, each chain's sections one after the
// other, as the plain filter (dsp/HalfBandFilter.h) runs them. The state is the kernels'
// (CHalfBandState), so that any kernel can go on from where this one stopped.
#pragma once

#include "dsp/HalfBandFilter.h"
#include "dsp/Kernel.h"
#include "dsp/StagePaths.h"
#include "dsp/WorkLimits.h"

#include <cstddef>
#include <cstdint>

namespace kyn {
namespace {

// One stage of one channel, a pair of samples (even time first) at a time. Branch A, used
// at once, is the chains A-even and A-odd; branch B, used one sample late, B-even and
// B-odd.
class CPlainStage {
  public:
    explicit CPlainStage(CHalfBandState& state) : m_State(state) {}

    // Both outputs of the pair: the even one from A-even and B's output at the odd time
    // before (B-odd's latest), the odd one from A-odd and B-even.
    void StepBoth(float x0, float x1, float& fEven, float& fOdd) {
        fEven = Output(StepChain(kAEven, 0, x0), m_State.m_fY[kSections - 1][kBOdd]);
        const float fB = StepChain(kBEven, 1, x0);
        fOdd = Output(StepChain(kAOdd, 0, x1), fB);
        StepChain(kBOdd, 1, x1);
    }

    // The odd output of the pair alone: only B-even and A-odd step, the other two go
    // stale.
    float StepOdd(float x0, float x1) {
        const float fB = StepChain(kBEven, 1, x0);
        return Output(StepChain(kAOdd, 0, x1), fB);
    }

    // The even output of the pair, as StepBoth, limited by Clamp16.
    int16_t StepEvenWork(float x0, float x1) {
        float fEven, fOdd;
        StepBoth(x0, x1, fEven, fOdd);
        return Clamp16Of<int16_t>(fEven);
    }

    // x followed by a zero, both outputs doubled and limited by Clamp16: the odd chains
    // only ever see zeros, so they are not stepped, and stand for zeros.
    void StepUp(float x, int16_t& nFirst, int16_t& nSecond) {
        nFirst = Clamp16Of<int16_t>(2.0f * Output(StepChain(kAEven, 0, x), 0.0f));
        nSecond = Clamp16Of<int16_t>(2.0f * Output(StepChain(kBEven, 1, x), 0.0f));
    }

  private:
    // Half the sum of two chain outputs, formed in double and stored as float.
    static float Output(float a, float b) {
        return static_cast<float>(0.5 * (static_cast<double>(a) + static_cast<double>(b)));
    }

    // Chain c of branch nBranch one step on from input v, its sections in order of
    // application, each evaluated in double and rounded to float.
    float StepChain(EChain c, int nBranch, float v) {
        for (size_t k = 0; k < kSections; ++k) {
            const float y = static_cast<float>(
                static_cast<double>(HalfBandCoefficient(nBranch, k)) *
                    (static_cast<double>(v) - static_cast<double>(m_State.m_fY[k][c])) +
                static_cast<double>(m_State.m_fX[k][c]));
            m_State.m_fX[k][c] = v;
            m_State.m_fY[k][c] = y;
            v = y;
        }
        return v;
    }

    CHalfBandState& m_State;
};

template <size_t NCh>
void PlainDecimateOdd(CHalfBandState* const* pStates, const float* const* pIn, size_t nPairs,
                      float* const* pOut) {
    for (size_t ch = 0; ch < NCh; ++ch) {
        CPlainStage stage(*pStates[ch]);
        for (size_t i = 0; i < nPairs; ++i)
            pOut[ch][i] = stage.StepOdd(pIn[ch][2 * i], pIn[ch][2 * i + 1]);
    }
}

template <size_t NCh>
void PlainDecimateBoth(CHalfBandState* const* pStates, const float* const* pIn, size_t nPairs,
                       float* const* pEven, float* const* pOdd) {
    for (size_t ch = 0; ch < NCh; ++ch) {
        CPlainStage stage(*pStates[ch]);
        for (size_t i = 0; i < nPairs; ++i)
            stage.StepBoth(pIn[ch][2 * i], pIn[ch][2 * i + 1], pEven[ch][i], pOdd[ch][i]);
    }
}

// Output i replaces sample i, which pair i / 2 has been read from already.
template <size_t NCh>
void PlainDecimateInPlace(CHalfBandState* const* pStates, int16_t* const* pSamples, size_t nPairs) {
    for (size_t ch = 0; ch < NCh; ++ch) {
        CPlainStage stage(*pStates[ch]);
        int16_t* p = pSamples[ch];
        for (size_t i = 0; i < nPairs; ++i)
            p[i] = stage.StepEvenWork(p[2 * i], p[2 * i + 1]);
    }
}

template <size_t NCh>
void PlainUpsample(CHalfBandState* const* pStates, const int16_t* const* pIn, size_t n,
                   int16_t* const* pOut) {
    for (size_t ch = 0; ch < NCh; ++ch) {
        CPlainStage stage(*pStates[ch]);
        for (size_t i = 0; i < n; ++i)
            stage.StepUp(pIn[ch][i], pOut[ch][2 * i], pOut[ch][2 * i + 1]);
    }
}

template <size_t NCh> constexpr CStageLoops PlainStageLoops() {
    return {PlainDecimateOdd<NCh>, PlainDecimateBoth<NCh>, PlainDecimateInPlace<NCh>,
            PlainUpsample<NCh>,    DecimateInPlaceCascade, DecimateCascade};
}

} // namespace
} // namespace kyn
