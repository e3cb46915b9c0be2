// The stage loops that hand a stage's outputs on in registers, for the register types
// that can, all in watched runs: a stereo stage in place leaves its outputs a pair at a
// time from the chain outputs, and two stereo stages step in lockstep, the second on the
// first one's outputs as they are formed. A kernel takes them by naming them in its table
// (LockstepStageLoops). Their register types provide, beyond the lists of
// dsp/KernelLoops.h and dsp/KernelWatched.h, WorkPairs and LeaveWorkPairs (see CHandOver)
// and, for the register type of one section's chains, OddPairs(y0, y1): the odd outputs
// of a stage stepping B-even and A-odd of two channels for two inputs in a row, from their
// chain outputs, rounded to float as the stage's flush would store them, as the next
// stage's input pair.
#pragma once

#include "dsp/KernelWatched.h"

#include <type_traits>

namespace kyn {
namespace {

// A run done again after its guard trips reads a pass's inputs again from pair p on,
// samples 2p and later, so outputs that a run leaves in place must stay below sample 2p: a
// run of a stage in place from step p ends by step InPlaceRunEnd(p), whose output is 2p.
constexpr size_t InPlaceRunEnd(size_t p) {
    return 2 * p + kSkew;
}

// In lockstep, step q of the second pass reads the first one's outputs 2q and 2q + 1,
// which the first gives at its steps 2q + kSkew and 2q + 1 + kSkew: a joint run starts
// with the first pass at LockstepLead(q), both then stepping in turn, two to one.
constexpr size_t LockstepLead(size_t q) {
    return 2 * q + kSkew;
}

// A joint run in lockstep from first-pass step p and second-pass step q leaves the second
// pass's outputs q .. q + n - 1 in place, so by InPlaceRunEnd's reason it takes at most
// this many second-pass steps.
constexpr size_t LockstepRunLimit(size_t p, size_t q) {
    return 2 * p - q;
}

// The flush of a pass whose store leaves every output where it goes: its steady steps then
// run to its end, with no block ends to stop at.
struct CNoFlush {
    void operator()(size_t) const {}
};

// Where a pass's steady steps from here may run to.
template <typename TPass> size_t RunEnd(const TPass& pass) {
    if constexpr (std::is_same_v<typename TPass::TFlusher, CNoFlush>)
        return pass.Size();
    else
        return pass.ChunkEnd();
}

// One step of whatever kind the position calls for, on the pass's own registers and
// rounding exactly: for the ends of a run in lockstep.
template <typename TPass> void NextStep(TPass& pass) {
    if (pass.InSteady()) {
        CExactRounding<typename TPass::TRegister> round;
        pass.SteadyStep(pass.Regs(), round);
        pass.EndChunk();
    } else {
        pass.EdgeStep();
    }
}

// The outputs of a stage in place of two channels on their way to a second stage in
// lockstep with it: Put keeps the chain outputs of the latest two inputs and of the one
// before them; Input(q) forms the outputs 2q and 2q + 1 from them as the work samples that
// the flush in place would leave (TIn::WorkPairs) and gives them as the second stage's
// input pair q.
template <typename TIn> class CHandOver {
  public:
    using RIn = typename TIn::R;
    // As the store of the first pass.
    [[gnu::always_inline]] void operator()(size_t, const RIn* y, const RIn* prev) {
        Put(y[0], prev[0]);
    }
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

// The outputs of a stage in place of two channels, left there a pair at a time, as the
// store of its pass: Leave(i) leaves outputs i and i + 1, the latest two, as the flush in
// place would (TIn::LeaveWorkPairs).
template <typename TIn> class CLeftInPlace : public CHandOver<TIn> {
  public:
    using RIn = typename TIn::R;
    explicit CLeftInPlace(int16_t* const* pSamples) : m_pSamples{pSamples[0], pSamples[1]} {}
    [[gnu::always_inline]] void operator()(size_t i, const RIn* y, const RIn* prev) {
        this->Put(y[0], prev[0]);
        if (i % 2 == 1)
            Leave(i - 1);
    }
    [[gnu::always_inline]] void Leave(size_t i) const {
        TIn::LeaveWorkPairs(this->m_BeforeEarlier, this->m_Earlier, this->m_Later, m_pSamples, i);
    }
    // Finish(n) after the pass's n outputs.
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

// Two passes in lockstep, the second on the first one's outputs as the first one's store,
// a hand-over, gives them: two steps of the first, then step q of the second on the first
// one's outputs 2q and 2q + 1. The second never waits for a block of the first, and
// neither pass's steps wait for the other's, so the two fill each other's latency from a
// block's start to its end.
template <typename TFirst, typename TSecond>
[[gnu::always_inline]] inline void RunLockstep(TFirst& a, TSecond& b) {
    CWatchedRuns runs;
    a.Head();
    while (b.Position() < b.Size()) {
        const size_t nJoint =
            a.InSteady() && b.InSteady()
                ? std::min({(RunEnd(a) - a.Position()) / 2, RunEnd(b) - b.Position(),
                            LockstepRunLimit(a.Position(), b.Position())})
                : 0;
        if (nJoint == 0) {
            // At the ends, and where the first pass's chunk ends on an odd step.
            // Up to the first pass's outputs that the second's next step reads.
            while (a.Position() < LockstepLead(b.Position()) + 2)
                NextStep(a);
            NextStep(b);
            continue;
        }
        assert(a.Position() == LockstepLead(b.Position()));
        auto ta = a.Regs();
        auto tb = b.Regs();
        runs.JointSteps(
            a, ta, b, tb, [&](auto& round) __attribute__((always_inline)) {
                for (size_t j = 0; j < nJoint; ++j) {
                    a.SteadyStep(ta, round);
                    a.SteadyStep(ta, round);
                    b.SteadyStep(tb, round);
                }
            });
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
    auto pass = set.Pass(nPairs, TStage::Input(pIn), CLeftInPlace<TIn>(pSamples), CNoFlush());
    CWatchedRuns runs;
    pass.Head();
    // Runs start at odd inputs, whose outputs are the first of a pair.
    while (pass.InSteady()) {
        runs.Steps(pass, std::min(RunEnd(pass), InPlaceRunEnd(pass.Position())));
        pass.EndChunk();
    }
    pass.Tail();
    pass.Store().Finish(nPairs);
}

// The input of a second pass in lockstep: what the first one's store hands over, which is
// part of that pass's progress.
template <typename THand> auto HandedInput(const THand& hand) {
    return [pHand = &hand](size_t q, typename THand::RIn * v) __attribute__((always_inline)) {
        pHand->Input(q, v);
    };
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
    auto a = first.Pass(nPairs, TStage::Input(pIn), CHandOver<TIn>(), CNoFlush());
    auto b =
        second.Pass(nPairs / 2, HandedInput(a.Store()), CLeftInPlace<TIn>(pSamples), CNoFlush());
    RunLockstep(a, b);
    b.Store().Finish(nPairs / 2);
}

// The odd outputs of a first stage on their way to a second in lockstep with it.
template <typename TIn> class COddHandOver {
  public:
    using RIn = typename TIn::R;
    // As the store of the first pass.
    [[gnu::always_inline]] void operator()(size_t, const RIn* y, const RIn*) { Put(y[0]); }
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
    auto a = first.Pass(nPairs, TStage::Input(pIn), COddHandOver<TIn>(), CNoFlush());
    auto b = second.Pass(nPairs / 2, HandedInput(a.Store()), secondOut.Store(), secondOut.Flush());
    RunLockstep(a, b);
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

// The members of the lockstep loops' register types, as the opening comment lists them.
template <typename TPairs, typename TFour, typename = void> constexpr bool kHandsOverOf = false;
template <typename TPairs, typename TFour>
constexpr bool kHandsOverOf<
    TPairs, TFour,
    std::void_t<
        decltype(void(TPairs::TIn::OddPairs(TPairs::TIn::Set1(0.0), TPairs::TIn::Set1(0.0)))),
        decltype(void(TFour::WorkPairs(TFour::Set1(0.0), TFour::Set1(0.0), TFour::Set1(0.0)))),
        decltype(void(TFour::LeaveWorkPairs(TFour::Set1(0.0), TFour::Set1(0.0), TFour::Set1(0.0),
                                            static_cast<int16_t* const*>(nullptr), 0)))>> = true;

// The stage loops of two channels at once with the hand-overs: TPairs the register type
// of the two-chain loops (with OddPairs in its section type), TFour that of the four-chain
// loops (with WorkPairs and LeaveWorkPairs).
template <typename TPairs, typename TFour, void (*ToInt16)(const float*, size_t, int16_t*),
          void (*FromWork)(const int16_t*, size_t, float*) = ToFloat<TPairs>>
constexpr CStageLoops LockstepStageLoops() {
    static_assert(kHandsOverOf<TPairs, TFour>,
                  "a lockstep register type lacks hand-overs that dsp/KernelLockstep.h lists");
    CStageLoops loops =
        StageLoops<TPairs, TFour, 2, ToInt16, FromWork, CWatchedRuns, CWatchedRuns>();
    loops.m_pDecimateInPlace = DecimateInPlaceLeft<TFour>;
    loops.m_pDecimateInPlaceCascade = LockstepInPlaceCascade<TFour, ToInt16>;
    loops.m_pDecimateCascade = LockstepCascade<TPairs, FromWork>;
    return loops;
}

} // namespace
} // namespace kyn
