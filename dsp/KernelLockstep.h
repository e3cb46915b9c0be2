// The stage loops that hand a stage's outputs on in registers, for the register types
// that can: a stereo stage in place leaves its outputs a pair at a time from the chain
// outputs, and two stereo stages step in lockstep, the second on the first one's outputs
// as they are formed. A kernel takes them by naming them in its table
// (LockstepStageLoops). Their register types provide, beyond dsp/KernelLoops.h's list,
// WorkPairs and LeaveWorkPairs (see CHandOver) and, for the register type of one
// section's chains, OddPairs(y0, y1): the odd outputs of a stage stepping B-even and A-odd
// of two channels for two inputs in a row, from their chain outputs, rounded to float as
// the stage's flush would store them, as the next stage's input pair.
#pragma once

#include "dsp/KernelLoops.h"

namespace kyn {
namespace {

// The outputs of a stage in place of two channels on their way to a second stage in
// lockstep with it: Put keeps the chain outputs of the latest two inputs and of the one
// before them; Input(q) forms the outputs 2q and 2q + 1 from them as the work samples that
// the flush in place would leave (TIn::WorkPairs) and gives them as the second stage's
// input pair q.
template <typename TIn> class CHandOver {
  public:
    using RIn = typename TIn::R;
    [[gnu::always_inline]] void Put(RIn y, RIn prev) {
        m_Earlier = m_Later;
        m_BeforeEarlier = m_BeforeLater;
        m_Later = y;
        m_BeforeLater = prev;
    }
    [[gnu::always_inline]] void Input(size_t, RIn* v) const {
        v[0] = TIn::WorkPairs(m_BeforeEarlier, m_Earlier, m_Later);
    }

  protected:
    RIn m_BeforeEarlier{};
    RIn m_Earlier{};
    RIn m_BeforeLater{};
    RIn m_Later{};
};

// The outputs of a stage in place of two channels, left there a pair at a time: Leave(i)
// leaves outputs i and i + 1, the latest two, as the flush in place would
// (TIn::LeaveWorkPairs); Store() is the store of a pass whose outputs are left so.
template <typename TIn> class CLeftInPlace : public CHandOver<TIn> {
  public:
    using RIn = typename TIn::R;
    explicit CLeftInPlace(int16_t* const* pSamples) : m_pSamples{pSamples[0], pSamples[1]} {}
    [[gnu::always_inline]] void Leave(size_t i) const {
        TIn::LeaveWorkPairs(this->m_BeforeEarlier, this->m_Earlier, this->m_Later, m_pSamples, i);
    }
    // Finish(n) after the pass's n outputs.
    auto Store() {
        return [this](size_t i, const RIn* y, const RIn* prev) __attribute__((always_inline)) {
            this->Put(y[0], prev[0]);
            if (i % 2 == 1)
                Leave(i - 1);
        };
    }
    void Finish(size_t n) const {
        if (n % 2 == 1)
            LeaveLast(n - 1);
    }

  private:
    // The latest output, i, left in place alone.
    void LeaveLast(size_t i) const {
        int16_t work[2][2];
        int16_t* pWork[2] = {work[0], work[1]};
        TIn::LeaveWorkPairs(this->m_BeforeLater, this->m_Later, this->m_Later, pWork, 0);
        m_pSamples[0][i] = work[0][0];
        m_pSamples[1][i] = work[1][0];
    }

    int16_t* m_pSamples[2];
};

// Two passes in lockstep, the second on the first one's outputs as a CHandOver gives
// them: two steps of the first, then step q of the second on the first one's outputs 2q
// and 2q + 1. The second never waits for a block of the first, and neither pass's steps
// wait for the other's, so the two fill each other's latency from a block's start to its
// end.
template <typename TFirst, typename TSecond, typename TKept>
[[gnu::always_inline]] inline void RunLockstep(TFirst& a, TSecond& b, size_t nSecond, TKept& kept) {
    CRoundingPlan plan;
    a.Head();
    while (b.Position() < nSecond) {
        const size_t nJoint =
            a.InSteady() && b.InSteady()
                ? std::min({(a.ChunkEnd() - a.Position()) / 2, b.ChunkEnd() - b.Position(),
                            LockstepRunLimit(a.Position(), b.Position())})
                : 0;
        if (nJoint == 0) {
            // At the ends, and where the first pass's chunk ends on an odd step.
            // Up to the first pass's outputs that the second's next step reads.
            while (a.Position() < LockstepLead(b.Position()) + 2)
                a.NextStep();
            b.NextStep();
            continue;
        }
        assert(a.Position() == LockstepLead(b.Position()));
        // kept, which the second pass's steps change, is restored with the passes.
        const TKept keptBefore = kept;
        auto ta = a.Regs();
        auto tb = b.Regs();
        CheckedPair(
            plan, a, ta, b, tb,
            [&](auto& round) __attribute__((always_inline)) {
                for (size_t j = 0; j < nJoint; ++j) {
                    a.SteadyStep(ta, round);
                    a.SteadyStep(ta, round);
                    b.SteadyStep(tb, round);
                }
            },
            [&] { kept = keptBefore; });
        a.Regs() = ta;
        b.Regs() = tb;
        a.EndChunk();
        b.EndChunk();
    }
    a.Tail();
    b.Tail();
}

// A stereo stage in place, its outputs left a pair at a time.
template <typename TReg>
void DecimateInPlaceLeft(CHalfBandState* const* pStates, int16_t* const* pSamples, size_t nPairs) {
    using TStage = CAllFour<TReg, 2>;
    using TIn = typename TStage::TIn;
    static_assert(TStage::kRegs == 1, "one register of chains");
    const int16_t* pIn[2] = {pSamples[0], pSamples[1]};
    typename TStage::TSet set(pStates, TStage::List());
    CLeftInPlace<TIn> hand(pSamples);
    auto pass = set.Pass(nPairs, TStage::Input(pIn), hand.Store(), CNoFlush());
    pass.Head();
    // Runs start at odd inputs, whose outputs are the first of a pair.
    while (pass.InSteady())
        pass.Steady(InPlaceRunEnd(pass.Position()));
    pass.Tail();
    hand.Finish(nPairs);
}

// Two stereo stages in place in lockstep.
template <typename TReg, void (*ToInt16)(const float*, size_t, int16_t*)>
[[gnu::flatten]] void DecimateInPlaceTwiceLockstep(CHalfBandState* const* pFirst,
                                                   CHalfBandState* const* pSecond,
                                                   int16_t* const* pSamples, size_t nPairs) {
    using TStage = CAllFour<TReg, 2>;
    using TSet = typename TStage::TSet;
    using TIn = typename TStage::TIn;
    static_assert(TStage::kRegs == 1, "one register of chains");
    const int16_t* pIn[2] = {pSamples[0], pSamples[1]};
    TSet first(pFirst, TStage::List());
    TSet second(pSecond, TStage::List());
    CHandOver<TIn> hand;
    CLeftInPlace<TIn> out(pSamples);
    auto a = first.Pass(
        nPairs, TStage::Input(pIn),
        [&hand](size_t, const typename TIn::R* y, const typename TIn::R* prev)
            __attribute__((always_inline)) { hand.Put(y[0], prev[0]); },
        CNoFlush());
    auto b = second.Pass(
        nPairs / 2,
        [&hand](size_t q, typename TIn::R * v) __attribute__((always_inline)) { hand.Input(q, v); },
        out.Store(), CNoFlush());
    RunLockstep(a, b, nPairs / 2, out);
    out.Finish(nPairs / 2);
}

// The odd outputs of a first stage on their way to a second in lockstep with it.
template <typename TIn> class COddHandOver {
  public:
    using RIn = typename TIn::R;
    [[gnu::always_inline]] void Put(RIn y) {
        m_Earlier = m_Later;
        m_Later = y;
    }
    [[gnu::always_inline]] void Input(size_t, RIn* v) const {
        v[0] = TIn::OddPairs(m_Earlier, m_Later);
    }

  private:
    RIn m_Earlier{};
    RIn m_Later{};
};

// Two stereo stages of which only the odd outputs are used, in lockstep.
template <typename TReg>
[[gnu::flatten]] void
DecimateOddTwiceLockstep(CHalfBandState* const* pFirst, CHalfBandState* const* pSecond,
                         const int16_t* const* pIn, size_t nPairs, float* const* pOut) {
    using TStage = COddOnly<TReg, 2>;
    using TSet = typename TStage::TSet;
    using TIn = typename TStage::TIn;
    static_assert(TStage::kRegs == 1, "one register of chains");
    TSet first(pFirst, TStage::List());
    TSet second(pSecond, TStage::List());
    auto secondOut = Gathered<TSet>(
        TStage::Combine(), OddFlushTo<2>([pOut](size_t ch, size_t i) { return &pOut[ch][i]; }));
    COddHandOver<TIn> hand;
    auto a = first.Pass(
        nPairs, TStage::Input(pIn),
        [&hand](size_t, const typename TIn::R* y, const typename TIn::R*)
            __attribute__((always_inline)) { hand.Put(y[0]); },
        CNoFlush());
    auto b = second.Pass(
        nPairs / 2,
        [&hand](size_t q, typename TIn::R * v) __attribute__((always_inline)) { hand.Input(q, v); },
        secondOut.Store(), secondOut.Flush());
    RunLockstep(a, b, nPairs / 2, hand);
}

template <typename TFour, void (*ToInt16)(const float*, size_t, int16_t*)>
void LockstepInPlaceCascade(const CStageLoops& loops, const CCascade& cascade,
                            int16_t* const* pSamples, size_t nCount) {
    ComposeInPlaceCascade(loops, {DecimateInPlaceTwiceLockstep<TFour, ToInt16>, nullptr, nullptr},
                          cascade, pSamples, nCount);
}
template <typename TPairs, void (*FromWork)(const int16_t*, size_t, float*)>
void LockstepCascade(const CStageLoops& loops, const CCascade& cascade, const int16_t* const* pIn,
                     size_t nCount, const CStageSink& sink) {
    ComposeCascade(loops, {nullptr, DecimateOddTwiceLockstep<TPairs>, FromWork}, cascade, pIn,
                   nCount, sink);
}

// The stage loops of two channels at once with the hand-overs: TPairs the register type
// of the two-chain loops (with OddPairs in its section type), TFour that of the four-chain
// loops (with WorkPairs and LeaveWorkPairs).
template <typename TPairs, typename TFour, void (*ToInt16)(const float*, size_t, int16_t*),
          void (*FromWork)(const int16_t*, size_t, float*) = ToFloat<TPairs>>
constexpr CStageLoops LockstepStageLoops() {
    CStageLoops loops = StageLoops<TPairs, TFour, 2, ToInt16, FromWork>();
    loops.m_pDecimateInPlace = DecimateInPlaceLeft<TFour>;
    loops.m_pDecimateInPlaceCascade = LockstepInPlaceCascade<TFour, ToInt16>;
    loops.m_pDecimateCascade = LockstepCascade<TPairs, FromWork>;
    return loops;
}

} // namespace
} // namespace kyn
