// The watched runs of the stage loops, for the register types whose conversions to float
// and back cost most of a step: a run of steady steps rounds by RoundNormal, a guard
// watches every value it rounds, and where the guard trips (a value may have been below
// float's normal range, where RoundNormal and the conversion differ) everything the run
// changed goes back to its snapshot and the run is done again exactly. A kernel takes them
// by naming loops with CWatchedRuns in its table (StageLoops' run parameters,
// LockstepStageLoops). Their register types provide, beyond dsp/KernelLoops.h's list,
// CGuard: Watch(v) on each value before it is rounded, and Tripped() when one of them may
// have been below kLeastNormal in magnitude.
#pragma once

#include "dsp/KernelLoops.h"

#include <type_traits>
#include <utility>

namespace kyn {
namespace {

// A section's result rounded to float and back without the two conversions, whose
// latency is most of a step's: Veltkamp's split at 29 bits keeps the high 24 bits of the
// 53 rounded to nearest, ties to even, exactly as the conversion does for every value in
// float's normal range and for zero. It differs below that range, where floats lose bits;
// values never come near float's overflow (16-bit inputs through all-pass sections).
template <typename TReg>
[[gnu::always_inline]] inline typename TReg::R RoundNormal(typename TReg::R v) {
    const typename TReg::R c = TReg::Mul(v, TReg::Set1(536870913.0)); // 2^29 + 1
    return TReg::Sub(c, TReg::Sub(c, v));
}

// The least magnitude RoundNormal rounds as the conversion does: float's smallest normal.
// A guard trips below it.
constexpr double kLeastNormal = 0x1p-126;

// The member of a watched register type, as the opening comment lists it.
template <typename T, typename = void> constexpr bool kGuardsOf = false;
template <typename T>
constexpr bool kGuardsOf<
    T, std::void_t<decltype(void(std::declval<typename T::CGuard&>().Watch(T::Set1(0.0)))),
                   decltype(void(bool{std::declval<const typename T::CGuard&>().Tripped()}))>> =
    true;

template <typename TReg> class CWatchedRounding {
    static_assert(kGuardsOf<TReg>,
                  "a watched register type lacks the CGuard that dsp/KernelWatched.h lists");

  public:
    [[gnu::always_inline]] typename TReg::R operator()(typename TReg::R v) {
        m_Guard.Watch(v);
        return RoundNormal<TReg>(v);
    }
    bool Tripped() const { return m_Guard.Tripped(); }

  private:
    typename TReg::CGuard m_Guard;
};

// Whether a run of steps may round the watched way: after a run that had to be redone,
// the next few go exactly, so that a decay through float's smallest values does not pay
// twice for every run.
class CRoundingPlan {
  public:
    bool Watched() {
        if (m_nExact == 0)
            return true;
        --m_nExact;
        return false;
    }
    void Tripped() { m_nExact = kExactAfterTrip; }

  private:
    static constexpr size_t kExactAfterTrip = 16;
    size_t m_nExact = 0;
};

// steps(round) with the watched rounding where the plan allows; where its guard trips,
// rewind() restores what the steps changed and the steps run again exactly.
template <typename TReg, typename TSteps, typename TRewind>
[[gnu::always_inline]] inline void Checked(CRoundingPlan& plan, TSteps steps, TRewind rewind) {
    if (plan.Watched()) {
        CWatchedRounding<TReg> round;
        steps(round);
        if (!round.Tripped())
            return;
        plan.Tripped();
        rewind();
    }
    CExactRounding<TReg> exact;
    steps(exact);
}

// Everything a run of steps on a pass changes, as it was before the run: the pass's
// progress (the next input and the store, hand-overs included) copied here, and its
// registers, which the pass keeps while the run steps on a copy of them. What a store
// writes to memory a run done again writes again, to the same places.
template <typename TPass> class CSnapshot {
  public:
    explicit CSnapshot(TPass& pass) : m_Pass(pass), m_Progress(pass.Progress()) {}
    // Back to the snapshot, t the run's copy of the registers.
    template <typename TRegs> void Restore(TRegs& t) const {
        m_Pass.Progress() = m_Progress;
        t = m_Pass.Regs();
    }

  private:
    TPass& m_Pass;
    const typename TPass::CProgress m_Progress;
};

// The runs of a watched pass, as CExactRuns' are called; a pass whose registers do not fit
// in registers has no copy to step on, and its runs go exactly.
class CWatchedRuns {
  public:
    template <typename TPass> [[gnu::always_inline]] void Steps(TPass& pass, size_t pEnd) {
        if constexpr (TPass::kCopies) {
            auto t = pass.Regs();
            const CSnapshot<TPass> snapshot(pass);
            Checked<typename TPass::TRegister>(
                m_Plan,
                [&](auto& round) __attribute__((always_inline)) {
                    while (pass.Position() < pEnd)
                        pass.SteadyStep(t, round);
                },
                [&]() __attribute__((always_inline)) { snapshot.Restore(t); });
            pass.Regs() = t;
        } else {
            pass.ExactSteps(pEnd);
        }
    }
    template <typename TFirst, typename TRegsA, typename TSecond, typename TRegsB, typename TSteps>
    [[gnu::always_inline]] void JointSteps(TFirst& a, TRegsA& ta, TSecond& b, TRegsB& tb,
                                           TSteps steps) {
        a.Regs() = ta;
        b.Regs() = tb;
        const CSnapshot<TFirst> first(a);
        const CSnapshot<TSecond> second(b);
        Checked<typename TFirst::TRegister>(
            m_Plan, steps, [&]() __attribute__((always_inline)) {
                first.Restore(ta);
                second.Restore(tb);
            });
    }

  private:
    CRoundingPlan m_Plan;
};

} // namespace
} // namespace kyn
