// The kernels' loops, written once over a register type that each instruction set's file
// defines: the plain loops that every kernel runs. Everything here has internal linkage, so
// that each file's copy is compiled with that file's flags only and the linker never hands
// one set's code to another. The arithmetic is the plain filter's and interpolator's, in
// its order, or an equivalent that is exact where it is used (the interpolator's per-slot
// sums), so every register width gives the same bits. A pass's steady steps go in runs,
// exactly rounded here (CExactRuns); the watched runs (dsp/KernelWatched.h) and the
// lockstep loops (dsp/KernelLockstep.h) are what a kernel's table may name instead.
//
// A register type TReg provides (kLanesOf, kChainsOf and kInterpolatesOf check them):
// - every one: kLanes; R, kLanes doubles; Set1, Add, Sub, Mul; Round (to float and back);
//   Load (kLanes floats), Store (as kLanes floats);
// - for the stage loops, which take two lanes or more: SwapPairs (lanes 2k and 2k + 1
//   exchanged) and Select<Mask>(a, b) (b in the lanes that Mask marks); the input loads
//   that its lanes per channel call for (LoadInput): Pairs (the pair at p repeated over
//   the lanes, even time in the even lanes), Pairs2 and Set2 where a register holds two
//   channels; with kGroups > 1 sections per register, TIn (the register type of one
//   section's chains), Feed, Last and Keep;
// - for the interpolator: Taps, Near, StoreDoubles, Ramp, WrapRing and StoreWork.
#pragma once

#include "dsp/HalfBandFilter.h"
#include "dsp/Kernel.h"
#include "dsp/StagePaths.h"
#include "dsp/WorkLimits.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kyn {
namespace {

// Just short of 1/24: the weight of the interpolation polynomial as designed.
constexpr double kPolyScale = 0.04166666666;

// The skew of a chain set's steps: at step p section k works on input p - k, so the last
// section gives the output of input p - kSkew, and a pass of n inputs takes n + kSkew
// steps.
constexpr size_t kSkew = kSections - 1;

// Chain outputs are combined a block at a time once the skewed sections have given them.
constexpr size_t kCombineBlock = 64;

// The coefficient of chain c in section k.
inline float ChainCoefficient(size_t c, size_t k) {
    float f;
    std::memcpy(&f, &kHalfBandBits[c == kAOdd || c == kAEven ? 0 : 1][k], sizeof f);
    return f;
}

// f(I) for the constants I = 0 .. N - 1, in order: state indexed by constants only stays
// in registers, where an array that a pointer or a variable index reaches stays in memory.
template <typename F, size_t... I>
[[gnu::always_inline]] inline void UnrolledOver(F f, std::index_sequence<I...>) {
    (f(std::integral_constant<size_t, I>{}), ...);
}
template <size_t N, typename F> [[gnu::always_inline]] inline void Unrolled(F f) {
    UnrolledOver(f, std::make_index_sequence<N>{});
}

// The members that every register type has.
template <typename T, typename = void> constexpr bool kLanesOf = false;
template <typename T>
constexpr bool kLanesOf<
    T, std::void_t<decltype(void(T::kLanes)), decltype(void(sizeof(typename T::R))),
                   decltype(void(T::Set1(0.0))), decltype(void(T::Add(T::Set1(0.0), T::Set1(0.0)))),
                   decltype(void(T::Sub(T::Set1(0.0), T::Set1(0.0)))),
                   decltype(void(T::Mul(T::Set1(0.0), T::Set1(0.0)))),
                   decltype(void(T::Round(T::Set1(0.0)))),
                   decltype(void(T::Load(static_cast<const float*>(nullptr)))),
                   decltype(void(T::Store(static_cast<float*>(nullptr), T::Set1(0.0))))>> = true;

// The lane moves of the stage loops' register types of two lanes or more.
template <typename T, typename = void> constexpr bool kPairsOf = false;
template <typename T>
constexpr bool
    kPairsOf<T, std::void_t<decltype(void(T::SwapPairs(T::Set1(0.0)))),
                            decltype(void(T::template Select<1>(T::Set1(0.0), T::Set1(0.0))))>> =
        true;

// The members of the interpolator's register types.
template <typename T, typename = void> constexpr bool kInterpolatesOf = false;
template <typename T>
constexpr bool kInterpolatesOf<
    T, std::void_t<decltype(void(T::Taps(nullptr, nullptr, static_cast<typename T::R*>(nullptr)))),
                   decltype(void(
                       T::Near(nullptr, 0, nullptr, 0, static_cast<typename T::R*>(nullptr)))),
                   decltype(void(T::StoreDoubles(nullptr, T::Set1(0.0)))),
                   decltype(void(T::Ramp())), decltype(void(T::WrapRing(T::Set1(0.0)))),
                   decltype(void(T::StoreWork(static_cast<int16_t*>(nullptr), T::Set1(0.0))))>> =
    kLanesOf<T>;

// Every step of a plain pass rounds its results to float and back by the conversion.
template <typename TReg> struct CExactRounding {
    [[gnu::always_inline]] typename TReg::R operator()(typename TReg::R v) const {
        return TReg::Round(v);
    }
};

// How a register type's lanes hold chains: one section's chains in all of them (the
// default), or with kGroups > 1 the same chains of kGroups sections, the first section's
// in the low lanes. TIn is the register type of one section's chains, which inputs fill.
template <typename TReg, typename = void> struct CLayout {
    static constexpr size_t kGroups = 1;
    using TIn = TReg;
};
template <typename TReg> struct CLayout<TReg, std::void_t<typename TReg::TIn>> {
    static constexpr size_t kGroups = TReg::kGroups;
    using TIn = typename TReg::TIn;
};

// Grouped sections' members: the high group fed from the low one, the last group's
// lanes, and a blend by group.
template <typename T, typename = void> constexpr bool kGroupsOf = false;
template <typename T>
constexpr bool kGroupsOf<T, std::void_t<decltype(void(T::Feed(T::TIn::Set1(0.0), T::Set1(0.0)))),
                                        decltype(void(T::Last(T::Set1(0.0)))),
                                        decltype(void(T::Keep(static_cast<const bool*>(nullptr),
                                                              T::Set1(0.0), T::Set1(0.0))))>> =
    true;

// The members of a stage loops' register type, as the opening comment lists them.
template <typename T> constexpr bool ChainsOf() {
    using TIn = typename CLayout<T>::TIn;
    if constexpr (!kLanesOf<T> || !kLanesOf<TIn>)
        return false;
    else
        return kPairsOf<TIn> && (CLayout<T>::kGroups == 1 || kGroupsOf<T>);
}
template <typename T> constexpr bool kChainsOf = ChainsOf<T>();

// The chains of one or more stages in NRegs registers, lane by lane as the list gives them
// (chain c of state k listed as c + kChains k); their six sections stepped in a skew: at
// step p section k works on input p - k, so that one step's section updates do not wait
// for each other. Row j of registers holds sections j, j + kRows, ...: row 0 takes the
// input and, in its later groups, the previous row's last groups; row j > 0 takes row
// j - 1; section 5 ends the last group of the last row.
template <typename TReg, size_t NRegs> class CChainSet {
  public:
    using R = typename TReg::R;
    using TIn = typename CLayout<TReg>::TIn;
    using RIn = typename TIn::R;
    static constexpr size_t kGroups = CLayout<TReg>::kGroups;
    static constexpr size_t kRows = kSections / kGroups;
    static constexpr size_t kChainLanes = TReg::kLanes / kGroups;
    static constexpr size_t kWidth = NRegs * kChainLanes;
    static constexpr size_t kRegs = NRegs;

    CChainSet(CHalfBandState* const* pStates, const size_t (&chains)[kWidth])
        : m_pStates(pStates), m_Chains(chains) {
        float fA[kRows][NRegs][TReg::kLanes];
        ForLanes([&](size_t j, size_t r, size_t l, size_t n, size_t k) {
            const CHalfBandState& state = *pStates[n / kChains];
            fA[j][r][l] = ChainCoefficient(n % kChains, k);
            m_fX[j][r][l] = state.m_fX[k][n % kChains];
            m_fY[j][r][l] = state.m_fY[k][n % kChains];
        });
        ForRegs([&](auto j, auto r) { m_A[j][r] = TReg::Load(fA[j][r]); });
    }

    ~CChainSet() {
        ForLanes([&](size_t j, size_t r, size_t l, size_t n, size_t k) {
            CHalfBandState& state = *m_pStates[n / kChains];
            state.m_fX[k][n % kChains] = m_fX[j][r][l];
            state.m_fY[k][n % kChains] = m_fY[j][r][l];
        });
    }
    CChainSet(const CChainSet&) = delete;
    CChainSet& operator=(const CChainSet&) = delete;

  private:
    struct CRegs {
        R x[kRows][NRegs];
        R y[kRows][NRegs];
        R last[NRegs]; // the last row as the latest step found it
    };

  public:
    // One pass of n inputs through the chains, step by step: input(p, v) fills the NRegs
    // registers of input p, store(i, y, prev) takes the NRegs registers of the chain
    // outputs of input i and those of input i - 1, and flush(i) follows the store of input
    // i - 1 whenever i is a multiple of kCombineBlock, and at the end. Head, then steady
    // steps in chunks, then Tail; the state goes back to the chain set when the pass ends.
    template <typename TInput, typename TStore, typename TFlush> class CPass {
      public:
        using TRegister = TReg;
        using TFlusher = TFlush;
        // What steps change besides the registers: the next input and the store, whose own
        // members (a hand-over's registers) are part of it.
        struct CProgress {
            size_t m_nP;
            TStore m_Store;
        };

        CPass(CChainSet& set, size_t n, TInput input, TStore store, TFlush flush)
            : m_Set(set), m_nN(n), m_Progress{0, store}, m_Input(input), m_Flush(flush) {
            ForRegs([&](auto j, auto r) {
                m_Regs.x[j][r] = TReg::Load(set.m_fX[j][r]);
                m_Regs.y[j][r] = TReg::Load(set.m_fY[j][r]);
            });
        }
        ~CPass() {
            ForRegs([&](auto j, auto r) {
                TReg::Store(m_Set.m_fX[j][r], m_Regs.x[j][r]);
                TReg::Store(m_Set.m_fY[j][r], m_Regs.y[j][r]);
            });
        }
        CPass(const CPass&) = delete;
        CPass& operator=(const CPass&) = delete;

        // The next input, and the pass's count of inputs.
        size_t Position() const { return m_Progress.m_nP; }
        size_t Size() const { return m_nN; }
        CProgress& Progress() { return m_Progress; }
        TStore& Store() { return m_Progress.m_Store; }
        void Head() {
            for (const size_t nHead = std::min(m_nN, size_t{kSkew}); Position() < nHead;)
                EdgeStep();
        }
        bool InSteady() const { return Position() >= kSkew && Position() < m_nN; }
        // Where the steady steps from here end: the end of the block of outputs that
        // input p - 5 is in, or the last input.
        size_t ChunkEnd() const {
            return std::min(m_nN, (Position() - kSkew) / kCombineBlock * kCombineBlock +
                                      kCombineBlock + kSkew);
        }
        // The state to step on. A copy whose address never escapes stays in registers
        // where it fits them, rather than being stored at every step; where it does not,
        // the copy only adds spills.
        static constexpr bool kCopies = kRows * NRegs <= 12;
        CRegs& Regs() { return m_Regs; }

        template <typename TRound> [[gnu::always_inline]] void SteadyStep(CRegs& t, TRound& round) {
            RIn v[NRegs];
            m_Input(m_Progress.m_nP, v);
            m_Set.template Step<false>(t, v, nullptr, round);
            Emit(m_Progress.m_nP - kSkew, t);
            ++m_Progress.m_nP;
        }
        // The steady steps up to pEnd, rounding exactly.
        void ExactSteps(size_t pEnd) {
            CExactRounding<TReg> round;
            if constexpr (kCopies) {
                CRegs t = m_Regs;
                while (Position() < pEnd)
                    SteadyStep(t, round);
                m_Regs = t;
            } else {
                while (Position() < pEnd)
                    SteadyStep(m_Regs, round);
            }
        }
        // After the steady steps of a chunk.
        void EndChunk() {
            if ((Position() - kSkew) % kCombineBlock == 0)
                m_Flush(Position() - kSkew);
        }
        // A step at the skew's ends, where only the sections with an input p - k in
        // [0, n) move.
        void EdgeStep() {
            Guarded();
            ++m_Progress.m_nP;
        }
        void Tail() {
            while (Position() < m_nN + kSkew)
                EdgeStep();
            if (m_nN % kCombineBlock != 0)
                m_Flush(m_nN);
        }

      private:
        // The chain outputs of input i, and those of the input before it.
        [[gnu::always_inline]] void Emit(size_t i, const CRegs& t) {
            RIn y[NRegs];
            RIn prev[NRegs];
            Unrolled<NRegs>([&](auto r) {
                if constexpr (kGroups == 1) {
                    y[r] = t.y[kRows - 1][r];
                    prev[r] = t.last[r];
                } else {
                    y[r] = TReg::Last(t.y[kRows - 1][r]);
                    prev[r] = TReg::Last(t.last[r]);
                }
            });
            m_Progress.m_Store(i, static_cast<const RIn*>(y), static_cast<const RIn*>(prev));
        }
        void Guarded() {
            const size_t p = Position();
            RIn v[NRegs];
            if (p < m_nN)
                m_Input(p, v);
            else
                Unrolled<NRegs>([&](auto r) { v[r] = TIn::Set1(0.0); });
            bool bMoves[kRows][kGroups];
            for (size_t j = 0; j < kRows; ++j)
                for (size_t g = 0; g < kGroups; ++g) {
                    const size_t k = j + kRows * g;
                    bMoves[j][g] = p >= k && p - k < m_nN;
                }
            const CExactRounding<TReg> round;
            m_Set.template Step<true>(m_Regs, v, bMoves, round);
            if (p >= kSkew && p - kSkew < m_nN) {
                Emit(p - kSkew, m_Regs);
                if ((p - kSkew + 1) % kCombineBlock == 0)
                    m_Flush(p - kSkew + 1);
            }
        }

        CChainSet& m_Set;
        size_t m_nN;
        CProgress m_Progress;
        TInput m_Input;
        TFlush m_Flush;
        CRegs m_Regs;
    };

    template <typename TInput, typename TStore, typename TFlush>
    CPass<TInput, TStore, TFlush> Pass(size_t n, TInput input, TStore store, TFlush flush) {
        return {*this, n, input, store, flush};
    }

    // A whole pass of n inputs, its steady steps in runs of TRuns.
    template <typename TRuns, typename TInput, typename TStore, typename TFlush>
    void Run(size_t n, TInput input, TStore store, TFlush flush) {
        auto pass = Pass(n, input, store, flush);
        TRuns runs;
        pass.Head();
        while (pass.InSteady()) {
            runs.Steps(pass, pass.ChunkEnd());
            pass.EndChunk();
        }
        pass.Tail();
    }

  private:
    template <typename F> [[gnu::always_inline]] static void ForRegs(F f) {
        Unrolled<kRows>([&](auto j) { Unrolled<NRegs>([&](auto r) { f(j, r); }); });
    }

    // f(row, register, lane, chain, section) over every lane.
    template <typename F> void ForLanes(F f) const {
        for (size_t j = 0; j < kRows; ++j)
            for (size_t r = 0; r < NRegs; ++r)
                for (size_t l = 0; l < TReg::kLanes; ++l)
                    f(j, r, l, m_Chains[r * kChainLanes + l % kChainLanes],
                      j + kRows * (l / kChainLanes));
    }

    // One step of every row, the last first so that each takes its input's value from
    // before this step, round(v) giving each result as float; with bGuarded only the
    // groups that bMoves marks move (the plain filter does not touch a section that has no
    // input yet).
    template <bool bGuarded, typename TRound>
    [[gnu::always_inline]] void Step(CRegs& s, const RIn* in, const bool (*bMoves)[kGroups],
                                     TRound& round) const {
        // The coefficients are read from memory at every step, where a load costs nothing:
        // two passes in one loop have more state than there are registers, and what
        // would be spilled in their place is state, stored and loaded again at every step.
        const R(*pA)[NRegs] = m_A;
        __asm__("" : "+r"(pA));
        R v0[NRegs];
        Unrolled<NRegs>([&](auto r) {
            s.last[r] = s.y[kRows - 1][r];
            if constexpr (kGroups == 1)
                v0[r] = in[r];
            else
                v0[r] = TReg::Feed(in[r], s.y[kRows - 1][r]);
        });
        Unrolled<kRows>([&](auto i) {
            constexpr size_t j = kRows - 1 - i;
            Unrolled<NRegs>([&](auto r) {
                R v;
                if constexpr (j == 0)
                    v = v0[r];
                else
                    v = s.y[j - 1][r];
                const R y =
                    round(TReg::Add(TReg::Mul(pA[j][r], TReg::Sub(v, s.y[j][r])), s.x[j][r]));
                if constexpr (!bGuarded) {
                    s.x[j][r] = v;
                    s.y[j][r] = y;
                } else if constexpr (kGroups == 1) {
                    if (bMoves[j][0]) {
                        s.x[j][r] = v;
                        s.y[j][r] = y;
                    }
                } else {
                    s.x[j][r] = TReg::Keep(bMoves[j], v, s.x[j][r]);
                    s.y[j][r] = TReg::Keep(bMoves[j], y, s.y[j][r]);
                }
            });
        });
    }

    CHalfBandState* const* m_pStates;
    const size_t (&m_Chains)[kWidth];
    R m_A[kRows][NRegs]; // the coefficients
    float m_fX[kRows][NRegs][TReg::kLanes];
    float m_fY[kRows][NRegs][TReg::kLanes];
};

// Half the sum of two chain outputs, as the plain filter forms a stage output (still in
// double; stored as float).
template <typename TIn>
[[gnu::always_inline]] inline typename TIn::R Half(typename TIn::R a, typename TIn::R b) {
    return TIn::Mul(TIn::Set1(0.5), TIn::Add(a, b));
}

// The lanes of register q of chain outputs that hold slot 3 of every 4, B-odd in the
// chain list of a stage that steps all four chains.
template <typename TIn> constexpr unsigned LateLanes(size_t q) {
    unsigned nMask = 0;
    for (size_t l = 0; l < TIn::kLanes; ++l)
        if ((q * TIn::kLanes + l) % 4 == 3)
            nMask |= 1u << l;
    return nMask;
}

// The stage outputs of a pass through a chain set: combine(y, prev, r) forms register r
// of them from the chain outputs y of one input and those of the input before, prev, in
// the registers that the loop keeps; they are gathered as floats, kWidth per input in the
// order of the chain list, for flush(first, count, outputs) a block at a time.
template <typename TSet, typename TCombine, typename TFlush> class CGathered {
  public:
    using TIn = typename TSet::TIn;
    using RIn = typename TIn::R;
    static constexpr size_t kRegs = TSet::kRegs;
    static constexpr size_t kWidth = TSet::kWidth;

    CGathered(TCombine combine, TFlush flush) : m_Combine(combine), m_Flush(flush), m_nDone(0) {}

    // The outputs flushed so far.
    size_t Flushed() const { return m_nDone; }
    // What a pass calls with the outputs of input i: they go to slot i of the block, so a
    // step done again writes them again.
    class CStore {
      public:
        explicit CStore(CGathered* pTo) : m_pTo(pTo) {}
        [[gnu::always_inline]] void operator()(size_t i, const RIn* y, const RIn* prev) const {
            float* pTo = m_pTo->m_fOut[i % kCombineBlock];
            Unrolled<kRegs>(
                [&](auto r) { TIn::Store(pTo + r * TIn::kLanes, m_pTo->m_Combine(y, prev, r)); });
        }

      private:
        CGathered* m_pTo;
    };
    CStore Store() { return CStore(this); }
    // What a pass calls at the end of each block.
    auto Flush() {
        return [this](size_t nEnd) {
            m_Flush(m_nDone, nEnd - m_nDone, static_cast<const float(*)[kWidth]>(m_fOut));
            m_nDone = nEnd;
        };
    }

  private:
    TCombine m_Combine;
    TFlush m_Flush;
    size_t m_nDone;
    float m_fOut[kCombineBlock][kWidth];
};

template <typename TSet, typename TCombine, typename TFlush>
CGathered<TSet, TCombine, TFlush> Gathered(TCombine combine, TFlush flush) {
    return {combine, flush};
}

// Runs n inputs through the chains in runs of TRuns, their outputs combined and flushed as
// CGathered does.
template <typename TReg, size_t NRegs, typename TRuns, typename TInput, typename TCombine,
          typename TFlush>
void RunChains(CHalfBandState* const* pStates,
               const size_t (&chains)[CChainSet<TReg, NRegs>::kWidth], size_t n, TInput input,
               TCombine combine, TFlush flush) {
    using TSet = CChainSet<TReg, NRegs>;
    TSet set(pStates, chains);
    CGathered<TSet, TCombine, TFlush> out(combine, flush);
    set.template Run<TRuns>(n, input, out.Store(), out.Flush());
}

// The chain list of NCh channels with the chains per channel given: a constant, which the
// loops that move states in and out of registers then fold into plain loads and stores.
template <size_t NCh, size_t NPer> struct CChainList {
    constexpr explicit CChainList(const size_t (&chains)[NPer]) : m_List() {
        for (size_t ch = 0; ch < NCh; ++ch)
            for (size_t c = 0; c < NPer; ++c)
                m_List[ch * NPer + c] = chains[c] + kChains * ch;
    }
    size_t m_List[NCh * NPer];
};

// Fills the registers of one input of NCh channels whose NPer chains per channel lie
// lane after lane, alternately even and odd. pair(ch) gives channel ch's pair of samples;
// with bUp every chain takes the channel's one sample, pair(ch)[0].
template <typename TReg, size_t NRegs, size_t NPer, bool bUp, typename TPair>
[[gnu::always_inline]] inline void LoadInput(TPair pair, typename TReg::R* v) {
    constexpr size_t kLanes = TReg::kLanes;
    for (size_t r = 0; r < NRegs; ++r) {
        const size_t nLane = r * kLanes;
        if constexpr (bUp && kLanes == 2 * NPer) {
            v[r] = TReg::Set2(static_cast<double>(pair(0)[0]), static_cast<double>(pair(1)[0]));
        } else if constexpr (kLanes == 2 * NPer) {
            v[r] = TReg::Pairs2(pair(0), pair(1));
        } else if constexpr (bUp) {
            v[r] = TReg::Set1(static_cast<double>(pair(nLane / NPer)[0]));
        } else {
            v[r] = TReg::Pairs(pair(nLane / NPer));
        }
    }
}

// The channels' pointers as values, which a loop keeps in registers: through an array it
// would load them again after every store.
template <size_t NCh, typename T> std::array<T*, NCh> Channels(T* const* p) {
    std::array<T*, NCh> channels;
    std::copy(p, p + NCh, channels.begin());
    return channels;
}

// The input of chains that step on pairs, NPer chains per channel: pairAt(ch, p) points
// to channel ch's pair p.
template <typename TIn, size_t NRegs, size_t NPer, typename TPairAt>
auto PairInput(TPairAt pairAt) {
    return [pairAt](size_t p, typename TIn::R * v) __attribute__((always_inline)) {
        LoadInput<TIn, NRegs, NPer, false>([&](size_t ch) { return pairAt(ch, p); }, v);
    };
}

// A stage of which only the odd outputs are used, so that only the chains B-even and
// A-odd step, on pairs of samples (floats or work samples): its chain list, inputs and
// the combination of its outputs, the output of pair i in slot 1 of each channel's two.
template <typename TReg, size_t NCh> struct COddOnly {
    using TIn = typename CLayout<TReg>::TIn;
    static constexpr size_t kRegs = 2 * NCh / CChainSet<TReg, 1>::kChainLanes;
    using TSet = CChainSet<TReg, kRegs>;

    static const size_t (&List())[TSet::kWidth] {
        static constexpr CChainList<NCh, 2> kList({kBEven, kAOdd});
        return kList.m_List;
    }
    template <typename TSample> static auto Input(const TSample* const* pIn) {
        return PairInput<TIn, kRegs, 2>(
            [pCh = Channels<NCh>(pIn)](size_t ch, size_t p) { return pCh[ch] + 2 * p; });
    }
    static auto Combine() {
        return [](const auto* y, const auto*, size_t r) __attribute__((always_inline)) {
            return Half<TIn>(y[r], TIn::SwapPairs(y[r]));
        };
    }
};

template <typename TReg, size_t NCh, typename TRuns>
void DecimateOdd(CHalfBandState* const* pStates, const float* const* pIn, size_t nPairs,
                 float* const* pOut) {
    using TStage = COddOnly<TReg, NCh>;
    RunChains<TReg, TStage::kRegs, TRuns>(pStates, TStage::List(), nPairs, TStage::Input(pIn),
                                          TStage::Combine(),
                                          [pOut](size_t i0, size_t n, const float(*h)[2 * NCh]) {
                                              for (size_t ch = 0; ch < NCh; ++ch)
                                                  for (size_t i = 0; i < n; ++i)
                                                      pOut[ch][i0 + i] = h[i][2 * ch + 1];
                                          });
}

// A stage with all four chains stepping on pairs of samples (floats or work samples):
// its chain list, inputs and the combination of its outputs, the even output of pair i in
// slot kAEven and its odd output in slot kAOdd.
template <typename TReg, size_t NCh> struct CAllFour {
    using TIn = typename CLayout<TReg>::TIn;
    static constexpr size_t kRegs = 4 * NCh / CChainSet<TReg, 1>::kChainLanes;
    using TSet = CChainSet<TReg, kRegs>;

    static const size_t (&List())[TSet::kWidth] {
        static constexpr CChainList<NCh, 4> kList({kBEven, kAOdd, kAEven, kBOdd});
        return kList.m_List;
    }
    template <typename TSample> static auto Input(const TSample* const* pIn) {
        return PairInput<TIn, kRegs, 4>(
            [pCh = Channels<NCh>(pIn)](size_t ch, size_t p) { return pCh[ch] + 2 * p; });
    }
    static auto Combine() {
        return [](const auto* y, const auto* prev, size_t r) __attribute__((always_inline)) {
            // Each even output takes branch B's odd output of the pair before: the slots
            // of B-odd (3 of every 4) from prev, before pairing.
            typename TIn::R late[kRegs];
            Unrolled<kRegs>([&](auto q) {
                late[q] = TIn::template Select<LateLanes<TIn>(decltype(q)::value)>(y[q], prev[q]);
            });
            return Half<TIn>(y[r], TIn::SwapPairs(late[r]));
        };
    }
    // The flush of a stage in place: the even output of pair i, limited by Clamp16,
    // replaces sample i, which pair i / 2 has been read from already.
    template <void (*ToInt16)(const float*, size_t, int16_t*)>
    static auto InPlace(int16_t* const* pSamples) {
        return [pSamples](size_t i0, size_t n, const float(*h)[4 * NCh]) {
            float fEven[kCombineBlock] = {};
            for (size_t ch = 0; ch < NCh; ++ch) {
                for (size_t i = 0; i < n; ++i)
                    fEven[i] = h[i][4 * ch + kAEven];
                ToInt16(fEven, n, pSamples[ch] + i0);
            }
        };
    }
};

template <typename TReg, size_t NCh, typename TRuns>
void DecimateBoth(CHalfBandState* const* pStates, const float* const* pIn, size_t nPairs,
                  float* const* pEven, float* const* pOdd) {
    using TStage = CAllFour<TReg, NCh>;
    RunChains<TReg, TStage::kRegs, TRuns>(pStates, TStage::List(), nPairs, TStage::Input(pIn),
                                          TStage::Combine(),
                                          [&](size_t i0, size_t n, const float(*h)[4 * NCh]) {
                                              for (size_t ch = 0; ch < NCh; ++ch)
                                                  for (size_t i = 0; i < n; ++i) {
                                                      pEven[ch][i0 + i] = h[i][4 * ch + kAEven];
                                                      pOdd[ch][i0 + i] = h[i][4 * ch + kAOdd];
                                                  }
                                          });
}

template <typename TReg, size_t NCh, void (*ToInt16)(const float*, size_t, int16_t*),
          typename TRuns>
void DecimateInPlace(CHalfBandState* const* pStates, int16_t* const* pSamples, size_t nPairs) {
    using TStage = CAllFour<TReg, NCh>;
    const int16_t* pIn[NCh];
    for (size_t ch = 0; ch < NCh; ++ch)
        pIn[ch] = pSamples[ch];
    RunChains<TReg, TStage::kRegs, TRuns>(pStates, TStage::List(), nPairs, TStage::Input(pIn),
                                          TStage::Combine(),
                                          TStage::template InPlace<ToInt16>(pSamples));
}

// The runs of a plain pass: every step rounds exactly. A kernel's table may name loops
// with runs of another kind (dsp/KernelWatched.h); Steps(pass, pEnd) runs a pass's steady
// steps up to pEnd, JointSteps(a, ta, b, tb, steps) runs steps(round) on ta and tb, the
// copies of two passes' registers.
struct CExactRuns {
    template <typename TPass> [[gnu::always_inline]] void Steps(TPass& pass, size_t pEnd) {
        pass.ExactSteps(pEnd);
    }
    template <typename TFirst, typename TRegsA, typename TSecond, typename TRegsB, typename TSteps>
    [[gnu::always_inline]] void JointSteps(TFirst&, TRegsA&, TSecond&, TRegsB&, TSteps steps) {
        const CExactRounding<typename TFirst::TRegister> round;
        steps(round);
    }
};

// Two passes, the second on the first one's outputs (a pair of them for each of its
// inputs), whose chains step in one loop: two steps of the first to one of the second,
// which works behind on outputs that the first has flushed (firstOut tells how many).
// Neither pass's steps wait for the other's, so the two fill each other's latency. When
// the first flushes a block of outputs, the second has read every output of the block
// three before it.
template <typename TRuns, typename TFirst, typename TSecond, typename TFirstOut>
[[gnu::always_inline]] inline void RunJoint(TFirst& a, TSecond& b, const TFirstOut& firstOut,
                                            size_t nSecond) {
    const auto bHeadDue = [&] {
        return b.Position() == 0 && firstOut.Flushed() / 2 >= std::min(nSecond, size_t{kSkew});
    };
    TRuns runs;
    a.Head();
    while (a.InSteady()) {
        if (bHeadDue())
            b.Head();
        const size_t pEnd = a.ChunkEnd();
        auto ta = a.Regs();
        auto tb = b.Regs();
        const auto checked = [&](auto steps) __attribute__((always_inline)) {
            runs.JointSteps(a, ta, b, tb, steps);
        };
        // The second pass's inputs that the first has flushed, a block of its outputs at a
        // time.
        while (b.InSteady()) {
            const size_t nJoint =
                std::min({(pEnd - a.Position()) / 2, firstOut.Flushed() / 2 - b.Position(),
                          b.ChunkEnd() - b.Position()});
            if (nJoint == 0)
                break;
            checked([&](auto& round) __attribute__((always_inline)) {
                for (size_t j = 0; j < nJoint; ++j) {
                    a.SteadyStep(ta, round);
                    a.SteadyStep(ta, round);
                    b.SteadyStep(tb, round);
                }
            });
            b.EndChunk();
        }
        checked([&](auto& round) __attribute__((always_inline)) {
            while (a.Position() < pEnd)
                a.SteadyStep(ta, round);
        });
        a.Regs() = ta;
        b.Regs() = tb;
        a.EndChunk();
    }
    a.Tail();
    if (bHeadDue())
        b.Head();
    TRuns tail;
    while (b.InSteady()) {
        tail.Steps(b, b.ChunkEnd());
        b.EndChunk();
    }
    b.Tail();
}

// Two stages in place, the second on the first one's outputs, in one joint loop, the
// second a block behind.
template <typename TReg, size_t NCh, void (*ToInt16)(const float*, size_t, int16_t*),
          typename TRuns>
[[gnu::flatten]] void DecimateInPlaceTwice(CHalfBandState* const* pFirst,
                                           CHalfBandState* const* pSecond, int16_t* const* pSamples,
                                           size_t nPairs) {
    using TStage = CAllFour<TReg, NCh>;
    using TSet = typename TStage::TSet;
    const int16_t* pIn[NCh];
    for (size_t ch = 0; ch < NCh; ++ch)
        pIn[ch] = pSamples[ch];
    TSet first(pFirst, TStage::List());
    TSet second(pSecond, TStage::List());
    auto secondOut = Gathered<TSet>(TStage::Combine(), TStage::template InPlace<ToInt16>(pSamples));
    auto firstOut = Gathered<TSet>(TStage::Combine(), TStage::template InPlace<ToInt16>(pSamples));
    auto a = first.Pass(nPairs, TStage::Input(pIn), firstOut.Store(), firstOut.Flush());
    auto b = second.Pass(nPairs / 2, TStage::Input(pIn), secondOut.Store(), secondOut.Flush());
    RunJoint<TRuns>(a, b, firstOut, nPairs / 2);
}

// The flush of a stage of which only the odd outputs are used: output i of channel ch
// to pAt(ch, i).
template <size_t NCh, typename TAt> auto OddFlushTo(TAt pAt) {
    return [pAt](size_t i0, size_t n, const float(*h)[2 * NCh]) {
        for (size_t ch = 0; ch < NCh; ++ch)
            for (size_t i = 0; i < n; ++i)
                *pAt(ch, i0 + i) = h[i][2 * ch + 1];
    };
}

// Two stages of which only the odd outputs are used, the second on the first one's, in
// one joint loop: nPairs pairs of work samples (an even count) through the first, nPairs
// / 2 through the second, a block behind, whose output for its pair i lands in pOut[ch][i].
template <typename TReg, size_t NCh, typename TRuns>
[[gnu::flatten]] void DecimateOddTwice(CHalfBandState* const* pFirst,
                                       CHalfBandState* const* pSecond, const int16_t* const* pIn,
                                       size_t nPairs, float* const* pOut) {
    using TStage = COddOnly<TReg, NCh>;
    using TSet = typename TStage::TSet;
    using TIn = typename TStage::TIn;
    TSet first(pFirst, TStage::List());
    TSet second(pSecond, TStage::List());
    auto secondOut = Gathered<TSet>(
        TStage::Combine(), OddFlushTo<NCh>([pOut](size_t ch, size_t i) { return &pOut[ch][i]; }));
    // The first stage's outputs on their way to the second, which never lags by three
    // blocks.
    constexpr size_t kRing = 4 * kCombineBlock;
    float fRing[NCh][kRing];
    auto firstOut = Gathered<TSet>(
        TStage::Combine(),
        OddFlushTo<NCh>([&fRing](size_t ch, size_t i) { return &fRing[ch][i % kRing]; }));
    auto a = first.Pass(nPairs, TStage::Input(pIn), firstOut.Store(), firstOut.Flush());
    auto b =
        second.Pass(nPairs / 2, PairInput<TIn, TStage::kRegs, 2>([&fRing](size_t ch, size_t p) {
                        return &fRing[ch][2 * p % kRing];
                    }),
                    secondOut.Store(), secondOut.Flush());
    RunJoint<TRuns>(a, b, firstOut, nPairs / 2);
}

// ToInt16 is the kernel's own conversion of floats to work samples.
template <typename TReg, size_t NCh, void (*ToInt16)(const float*, size_t, int16_t*),
          typename TRuns>
void Upsample(CHalfBandState* const* pStates, const int16_t* const* pIn, size_t n,
              int16_t* const* pOut) {
    using TIn = typename CLayout<TReg>::TIn;
    constexpr size_t kRegs = 2 * NCh / CChainSet<TReg, 1>::kChainLanes;
    static constexpr CChainList<NCh, 2> kList({kBEven, kAEven});
    RunChains<TReg, kRegs, TRuns>(
        pStates, kList.m_List, n,
        [pIn](size_t p, typename TIn::R * v) __attribute__((always_inline)) {
            LoadInput<TIn, kRegs, 2, true>([&](size_t ch) { return pIn[ch] + p; }, v);
        },
        // The odd chains' zeros take the place of A-odd and the late B-odd.
        [](const auto* y, const auto*, size_t r)
            __attribute__((always_inline)) { return Half<TIn>(y[r], TIn::Set1(0.0)); },
        [pOut](size_t i0, size_t nDone, const float(*h)[2 * NCh]) {
            // Doubled as floats first, where the loop has no branch.
            float fOut[2 * kCombineBlock];
            for (size_t ch = 0; ch < NCh; ++ch) {
                for (size_t i = 0; i < nDone; ++i) {
                    fOut[2 * i] = 2.0f * h[i][2 * ch + 1];
                    fOut[2 * i + 1] = 2.0f * h[i][2 * ch];
                }
                ToInt16(fOut, 2 * nDone, pOut[ch] + 2 * i0);
            }
        });
}

template <typename TReg> void ToFloat(const int16_t* pIn, size_t n, float* pOut) {
    for (size_t i = 0; i < n; ++i)
        pOut[i] = static_cast<float>(pIn[i]);
}

// The path entries of a kernel whose two-stage loops are the joint ones here; FromWork is
// the kernel's own conversion of work samples to floats.
template <typename TFour, size_t NCh, void (*ToInt16)(const float*, size_t, int16_t*),
          typename TRuns>
void JointInPlaceCascade(const CStageLoops& loops, const CCascade& cascade,
                         int16_t* const* pSamples, size_t nCount) {
    ComposeInPlaceCascade(loops,
                          {DecimateInPlaceTwice<TFour, NCh, ToInt16, TRuns>, nullptr, nullptr},
                          cascade, pSamples, nCount);
}
template <typename TPairs, size_t NCh, void (*FromWork)(const int16_t*, size_t, float*),
          typename TRuns>
void JointCascade(const CStageLoops& loops, const CCascade& cascade, const int16_t* const* pIn,
                  size_t nCount, const CStageSink& sink) {
    ComposeCascade(loops, {nullptr, DecimateOddTwice<TPairs, NCh, TRuns>, FromWork}, cascade, pIn,
                   nCount, sink);
}

// The stage loops of a kernel for one channel or for two at once: the two-chain loops on
// register type TPairs in runs of TPairRuns, the four-chain loops on TFour in runs of
// TFourRuns.
template <typename TPairs, typename TFour, size_t NCh,
          void (*ToInt16)(const float*, size_t, int16_t*),
          void (*FromWork)(const int16_t*, size_t, float*) = ToFloat<TPairs>,
          typename TPairRuns = CExactRuns, typename TFourRuns = CExactRuns>
constexpr CStageLoops StageLoops() {
    static_assert(kChainsOf<TPairs> && kChainsOf<TFour>,
                  "a stage register type lacks members that dsp/KernelLoops.h lists");
    return {DecimateOdd<TPairs, NCh, TPairRuns>,
            DecimateBoth<TFour, NCh, TFourRuns>,
            DecimateInPlace<TFour, NCh, ToInt16, TFourRuns>,
            Upsample<TPairs, NCh, ToInt16, TPairRuns>,
            JointInPlaceCascade<TFour, NCh, ToInt16, TFourRuns>,
            JointCascade<TPairs, NCh, FromWork, TPairRuns>};
}

// w[0] m2 + w[1] m1 + ... + w[5] p3 over the taps m, summed from the left as the design
// writes it, zero weights left out. A small integer multiple of a float is exact in double,
// so a negative weight's product subtracts exactly as the design's minus does.
template <typename TReg>
[[gnu::always_inline]] inline typename TReg::R Weighted(const typename TReg::R* m,
                                                        const double (&w)[6]) {
    typename TReg::R sum = TReg::Mul(TReg::Set1(w[0]), m[0]);
    for (size_t k = 1; k < 6; ++k)
        if (w[k] != 0.0)
            sum = TReg::Add(sum, TReg::Mul(TReg::Set1(w[k]), m[k]));
    return sum;
}

// The weights of the polynomial's coefficients in t^1 .. t^5 over the taps m2 .. p3: value,
// slope and curvature at both ends match p0, p1 and their five-point central-difference
// estimates.
constexpr double kPolyWeights[5][6] = {{2, -16, 0, 16, -2, 0},
                                       {-1, 16, -30, 16, -1, 0},
                                       {-9, 39, -70, 66, -33, 7},
                                       {13, -64, 126, -124, 61, -12},
                                       {-5, 25, -50, 50, -25, 5}};

// The polynomial at fraction t from its weighted sums s and p0, in Horner's order.
template <typename TReg>
[[gnu::always_inline]] inline typename TReg::R Polynomial(const typename TReg::R* s,
                                                          typename TReg::R p0, typename TReg::R t) {
    typename TReg::R inner = s[4];
    for (size_t k = 4; k-- > 0;)
        inner = TReg::Add(s[k], TReg::Mul(t, inner));
    return TReg::Add(p0, TReg::Mul(TReg::Mul(t, TReg::Set1(kPolyScale)), inner));
}

// The value at kLanes ring positions from their taps: m[0 .. 5] the ring samples m2 .. p3
// around each position, m[6] the fraction t.
template <typename TReg>
[[gnu::always_inline]] inline typename TReg::R Quintic(const typename TReg::R* m) {
    typename TReg::R s[5];
    for (size_t k = 0; k < 5; ++k)
        s[k] = Weighted<TReg>(m, kPolyWeights[k]);
    return Polynomial<TReg>(s, m[2], m[6]);
}

// Runs eval(positions, out) over n positions kLanes at a time; the last few are padded
// with the last position, which keeps a group's slots together.
template <size_t NLanes, typename TOut, typename TEval>
[[gnu::always_inline]] inline void ForEachGroup(const double* pPos, size_t n, TOut* pOut,
                                                TEval eval) {
    size_t i = 0;
    for (; i + NLanes <= n; i += NLanes)
        eval(pPos + i, pOut + i);
    if (i == n)
        return;
    double pos[NLanes];
    TOut out[NLanes];
    for (size_t l = 0; l < NLanes; ++l)
        pos[l] = pPos[std::min(i + l, n - 1)];
    eval(pos, out);
    std::copy(out, out + (n - i), pOut + i);
}

// The interpolation at n ring positions, kLanes at a time; TReg::Taps(pRing, pPos, m)
// gathers the taps of kLanes positions.
template <typename TReg>
void Interpolate(const float* pRing, const double* pPos, size_t n, float* pOut) {
    static_assert(kInterpolatesOf<TReg>,
                  "an interpolation register type lacks members that dsp/KernelLoops.h lists");
    ForEachGroup<TReg::kLanes>(pPos, n, pOut, [pRing](const double* pGroup, float* pDest) {
        typename TReg::R m[7];
        TReg::Taps(pRing, pGroup, m);
        TReg::Store(pDest, Quintic<TReg>(m));
    });
}

// One float, the register of the window's sums.
struct CSingle {
    using R = float;
    static R Set1(double d) { return static_cast<float>(d); }
    static R Add(R a, R b) { return a + b; }
    static R Mul(R a, R b) { return a * b; }
};

// Positions evaluated over one window of weighted sums, and the slots it holds: enough for
// positions that step forward by less than 2, and the reach of a group beyond its first.
constexpr size_t kWindowBatch = 128;
constexpr uint32_t kFillBlock = 16; // floats in the widest register
constexpr uint32_t kWindowSlots = 2 * kWindowBatch + kFillBlock;

// Over a ring of integers of 16-bit range every product and partial sum of a weighted sum
// is an integer below 400 x 32768 < 2^24: exact in double and in float, in any order. So
// the sums can be formed once per slot rather than once per read, in single precision, and
// kept as floats. Summed in another order, only the sign of a zero sum could differ from
// the exact evaluation's, and a signed zero never makes a product or sum nonzero: at most
// the result would be a zero of the other sign, which Clamp16 makes 0 either way (and the
// final add of p0, a +0 or nonzero, absorbs it first).
template <typename TReg> class CSumWindow {
  public:
    using R = typename TReg::R;
    static constexpr uint32_t kLanes = TReg::kLanes;
    // A group's slots lie within this many slots from its first one's when the read
    // positions step by less than 2.
    static constexpr uint32_t kReach = 2 * kLanes;

    CSumWindow() = default;
    CSumWindow(const CSumWindow&) = delete;
    CSumWindow& operator=(const CSumWindow&) = delete;

    // The sums of the slots from nFirst to nLast (after it in the ring) and kReach beyond,
    // as far as the window holds them; all stored before any is read, so that no read
    // waits for a store still in flight.
    void Cover(const float* pRing, uint32_t nFirst, uint32_t nLast) {
        m_nFirst = nFirst;
        const uint32_t nWant = ((nLast - nFirst) & kRingMask) + kReach;
        m_nDone = std::min((nWant + kFillBlock - 1) / kFillBlock * kFillBlock, kWindowSlots);
        // The taps m2 .. p3 of the slots start two slots before the first one; across the
        // ring's end they are copied into one line.
        const uint32_t nTap = (nFirst + kRingSize - 2) & kRingMask;
        const uint32_t nTaps = m_nDone + 5;
        float line[kWindowSlots + 5];
        const float* p = pRing + nTap;
        if (nTap + nTaps > kRingSize) {
            const uint32_t nHead = kRingSize - nTap;
            std::copy(p, p + nHead, line);
            std::copy(pRing, pRing + (nTaps - nHead), line + nHead);
            p = line;
        }
        // Plain loops over floats, exact here, that the compiler runs a register at a time,
        // in blocks that leave no remainder for one float at a time.
        for (uint32_t b = 0; b < m_nDone; b += kFillBlock)
            for (uint32_t n = b; n < b + kFillBlock; ++n) {
                for (size_t k = 0; k < 5; ++k)
                    m_Sums[k][n] = Weighted<CSingle>(p + n, kPolyWeights[k]);
                m_Sums[5][n] = p[n + 2];
            }
    }

    // The weighted sums, p0 and t of kLanes positions in m[0 .. 4], m[5] and m[6]; false
    // when the window does not hold their slots.
    [[gnu::always_inline]] bool Sums(const double* pPos, R* m) const {
        const uint32_t nSlot = static_cast<uint32_t>(pPos[0]);
        const uint32_t nOffset = (nSlot - m_nFirst) & kRingMask;
        return nOffset + kReach <= m_nDone &&
               TReg::Near(&m_Sums[0][nOffset], kWindowSlots, pPos, nSlot, m);
    }

  private:
    uint32_t m_nFirst = 0;         // ring slot of the window's first entry
    uint32_t m_nDone = 0;          // entries filled
    float m_Sums[6][kWindowSlots]; // the five sums and p0 per slot
};

// As Interpolate followed by Clamp16, for a ring whose every slot holds an integer of
// 16-bit range. TReg::Near(pSums, nStride, pPos, nSlot, m) reads the window's entries at
// the slots of kLanes positions whose first slot is nSlot, entry 0 at pSums, rows nStride
// apart (false when a slot lies kReach or more beyond nSlot); TReg::StoreWork stores
// kLanes results through Clamp16.
template <typename TReg>
void InterpolateWork(const float* pRing, const double* pPos, size_t n, int16_t* pOut) {
    static_assert(kInterpolatesOf<TReg>,
                  "an interpolation register type lacks members that dsp/KernelLoops.h lists");
    constexpr size_t kLanes = TReg::kLanes;
    using R = typename TReg::R;
    CSumWindow<TReg> window;
    // Two groups at a time, so that their long chains of dependent steps overlap.
    const auto eval = [&](const double* pGroup, int16_t* pDest) {
        R a[7], b[7];
        if (window.Sums(pGroup, a) && window.Sums(pGroup + kLanes, b)) {
            const R y0 = Polynomial<TReg>(a, a[5], a[6]);
            const R y1 = Polynomial<TReg>(b, b[5], b[6]);
            TReg::StoreWork(pDest, y0);
            TReg::StoreWork(pDest + kLanes, y1);
            return;
        }
        for (size_t h = 0; h < 2; ++h) {
            R m[7];
            TReg::Taps(pRing, pGroup + h * kLanes, m);
            TReg::StoreWork(pDest + h * kLanes, Quintic<TReg>(m));
        }
    };
    for (size_t i = 0; i < n; i += kWindowBatch) {
        const size_t nBatch = std::min(kWindowBatch, n - i);
        window.Cover(pRing, static_cast<uint32_t>(pPos[i]),
                     static_cast<uint32_t>(pPos[i + nBatch - 1]));
        ForEachGroup<2 * kLanes>(pPos + i, nBatch, pOut + i, eval);
    }
}

// pPos[k] = dFirst + k dStep for k < n, less kRingSize where that reaches it: read
// positions a step apart, each formed on its own, with Ramp the lane numbers and WrapRing
// the subtraction.
template <typename TReg> void PlanSteps(double dFirst, double dStep, size_t n, double* pPos) {
    static_assert(kInterpolatesOf<TReg>,
                  "an interpolation register type lacks members that dsp/KernelLoops.h lists");
    using R = typename TReg::R;
    constexpr size_t kLanes = TReg::kLanes;
    const R first = TReg::Set1(dFirst);
    const R step = TReg::Set1(dStep);
    R k = TReg::Ramp();
    const auto next = [&] {
        const R pos = TReg::WrapRing(TReg::Add(first, TReg::Mul(k, step)));
        k = TReg::Add(k, TReg::Set1(static_cast<double>(kLanes)));
        return pos;
    };
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        TReg::StoreDoubles(pPos + i, next());
    if (i == n)
        return;
    double last[kLanes];
    TReg::StoreDoubles(last, next());
    std::copy(last, last + (n - i), pPos + i);
}

template <typename TReg> void ToInt16(const float* pIn, size_t n, int16_t* pOut) {
    for (size_t i = 0; i < n; ++i)
        pOut[i] = Clamp16Of<int16_t>(pIn[i]);
}

template <typename TReg>
void DecodeStereo16(const uint8_t* pIn, size_t nFrames, int16_t* pWork0, int16_t* pWork1) {
    for (size_t f = 0; f < nFrames; ++f) {
        int16_t s[2];
        std::memcpy(s, pIn + 4 * f, sizeof s);
        pWork0[f] = TowardZero(s[0]);
        pWork1[f] = TowardZero(s[1]);
    }
}

template <typename TReg>
void EncodeStereo16(const int16_t* pWork0, const int16_t* pWork1, size_t nFrames, uint8_t* pOut) {
    for (size_t f = 0; f < nFrames; ++f) {
        const int16_t s[2] = {Output16<int16_t>(pWork0[f]), Output16<int16_t>(pWork1[f])};
        std::memcpy(pOut + 4 * f, s, sizeof s);
    }
}

// The taps of one position, for register types that gather lane by lane.
inline void TapsOf(const float* pRing, double dPos, float* pTaps, double* pT) {
    // The read position is never negative, so truncation is the floor; adding the ring
    // size before subtracting keeps the slot arithmetic unsigned.
    const uint32_t a = static_cast<uint32_t>(dPos);
    for (uint32_t k = 0; k < 6; ++k)
        pTaps[k] = pRing[(a + kRingSize - 2 + k) & kRingMask];
    *pT = dPos - static_cast<double>(a);
}

} // namespace
} // namespace kyn
