// The kernels' loops, written once over a register type that each instruction set's file
// defines. Everything here has internal linkage, so that each file's copy is compiled with
// that file's flags only and the linker never hands one set's code to another. The arithmetic is
// the plain filter's and interpolator's, step for step, so every register width gives the same
// bits.
//
// A register type TReg provides: kLanes; R, kLanes doubles; Set1, Add, Sub, Mul; Round (to
// float and back); Load (kLanes floats), Store (as kLanes floats), StoreDoubles; Pairs
// (the pair at p repeated over the lanes, even time in the even lanes).
#pragma once

#include "dsp/HalfBandFilter.h"
#include "dsp/Kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyn {
namespace {

// Just short of 1/24: the weight of the interpolation polynomial as designed.
constexpr double kPolyScale = 0.04166666666;

// Chain outputs are combined a block at a time once the skewed sections have given them.
constexpr size_t kCombineBlock = 128;

// The coefficient of chain c in section k.
inline float ChainCoefficient(size_t c, size_t k) {
    float f;
    std::memcpy(&f, &kHalfBandBits[c == kAOdd || c == kAEven ? 0 : 1][k], sizeof f);
    return f;
}

template <typename TOut> TOut Clamp16Of(float f) {
    if (f > 32767.0f)
        return 32767;
    if (f < -32767.0f)
        return -32767;
    if (f != f)
        return 0;
    return static_cast<TOut>(f);
}

// The chains of one or more stages in NRegs registers, lane by lane as the list gives them
// (chain c of state k listed as c + kChains k); their six sections stepped in a skew: at
// step p section k works on input p - k, so that one step's section updates do not wait
// for each other.
template <typename TReg, size_t NRegs> class CChainSet {
  public:
    using R = typename TReg::R;
    static constexpr size_t kLanes = TReg::kLanes;
    static constexpr size_t kWidth = NRegs * kLanes;

    CChainSet(CHalfBandState* const* pStates, const size_t (&chains)[kWidth])
        : m_pStates(pStates), m_Chains(chains) {
        for (size_t k = 0; k < 6; ++k)
            for (size_t r = 0; r < NRegs; ++r) {
                float a[kLanes], x[kLanes], y[kLanes];
                for (size_t l = 0; l < kLanes; ++l) {
                    const size_t          n = chains[r * kLanes + l];
                    const CHalfBandState& state = *pStates[n / kChains];
                    a[l] = ChainCoefficient(n % kChains, k);
                    x[l] = state.m_fX[k][n % kChains];
                    y[l] = state.m_fY[k][n % kChains];
                }
                m_A[k][r] = TReg::Load(a);
                m_X[k][r] = TReg::Load(x);
                m_Y[k][r] = TReg::Load(y);
            }
    }

    ~CChainSet() {
        for (size_t k = 0; k < 6; ++k)
            for (size_t r = 0; r < NRegs; ++r) {
                float x[kLanes], y[kLanes];
                TReg::Store(x, m_X[k][r]);
                TReg::Store(y, m_Y[k][r]);
                for (size_t l = 0; l < kLanes; ++l) {
                    const size_t    n = m_Chains[r * kLanes + l];
                    CHalfBandState& state = *m_pStates[n / kChains];
                    state.m_fX[k][n % kChains] = x[l];
                    state.m_fY[k][n % kChains] = y[l];
                }
            }
    }
    CChainSet(const CChainSet&) = delete;
    CChainSet& operator=(const CChainSet&) = delete;

    // Runs n inputs; input(p, v) fills the NRegs registers of input p, emit(i, y) takes
    // the chain outputs of input i.
    template <typename TInput, typename TEmit> void Run(size_t n, TInput input, TEmit emit) {
        R          h[6][NRegs]; // each section's latest output, which the next one takes
        const auto step = [&](size_t k, const R* v) {
            for (size_t r = 0; r < NRegs; ++r) {
                const R y = TReg::Add(TReg::Mul(m_A[k][r], TReg::Sub(v[r], m_Y[k][r])), m_X[k][r]);
                m_X[k][r] = v[r];
                m_Y[k][r] = TReg::Round(y);
                h[k][r] = m_Y[k][r];
            }
        };
        const auto guarded = [&](size_t p) {
            for (size_t k = 6; k-- > 1;)
                if (p >= k && p - k < n)
                    step(k, h[k - 1]);
            if (p < n) {
                R v[NRegs];
                input(p, v);
                step(0, v);
            }
            if (p >= 5 && p - 5 < n)
                emit(p - 5, static_cast<const R*>(h[5]));
        };
        const size_t nHead = n < 5 ? n : 5;
        size_t       p = 0;
        for (; p < nHead; ++p)
            guarded(p);
        for (; p < n; ++p) {
            for (size_t k = 6; k-- > 1;)
                step(k, h[k - 1]);
            R v[NRegs];
            input(p, v);
            step(0, v);
            emit(p - 5, static_cast<const R*>(h[5]));
        }
        for (; p < n + 5; ++p)
            guarded(p);
    }

  private:
    CHalfBandState* const* m_pStates;
    const size_t (&m_Chains)[kWidth];
    R m_A[6][NRegs];
    R m_X[6][NRegs];
    R m_Y[6][NRegs];
};

// Runs n inputs through the chains and hands their outputs, kWidth doubles per input in
// the order of the chain list, to combine(first, count, outputs) a block at a time.
template <typename TReg, size_t NRegs, typename TInput, typename TCombine>
void RunChains(CHalfBandState* const* pStates, const size_t (&chains)[NRegs * TReg::kLanes],
               size_t n, TInput input, TCombine combine) {
    using TSet = CChainSet<TReg, NRegs>;
    TSet   set(pStates, chains);
    double out[kCombineBlock][TSet::kWidth];
    set.Run(n, input, [&](size_t i, const typename TReg::R* y) {
        const size_t b = i % kCombineBlock;
        for (size_t r = 0; r < NRegs; ++r)
            TReg::StoreDoubles(out[b] + r * TReg::kLanes, y[r]);
        if (b == kCombineBlock - 1 || i == n - 1)
            combine(i - b, b + 1, static_cast<const double(*)[TSet::kWidth]>(out));
    });
}

// Half the sum of two chain outputs, as the plain filter forms a stage output.
inline float Half(double a, double b) {
    return static_cast<float>(0.5 * (a + b));
}

// The chain list of NCh channels with the chains per channel given.
template <size_t NCh, size_t NPer> struct CChainList {
    explicit CChainList(const size_t (&chains)[NPer]) {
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
void LoadInput(TPair pair, typename TReg::R* v) {
    constexpr size_t kLanes = TReg::kLanes;
    for (size_t r = 0; r < NRegs; ++r) {
        const size_t nLane = r * kLanes;
        if constexpr (kLanes == 1) {
            v[r] = TReg::Set1(static_cast<double>(pair(nLane / NPer)[bUp ? 0 : nLane % 2]));
        } else if constexpr (bUp && kLanes == 2 * NPer) {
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

template <typename TReg, size_t NCh>
void DecimateOdd(CHalfBandState* const* pStates, const float* const* pIn, size_t nPairs,
                 float* const* pOut) {
    constexpr size_t                kRegs = 2 * NCh / TReg::kLanes;
    static const CChainList<NCh, 2> kList({kBEven, kAOdd});
    RunChains<TReg, kRegs>(
        pStates, kList.m_List, nPairs,
        [pIn](size_t p, typename TReg::R* v) {
            LoadInput<TReg, kRegs, 2, false>([&](size_t ch) { return pIn[ch] + 2 * p; }, v);
        },
        [pOut](size_t i0, size_t n, const double(*y)[2 * NCh]) {
            for (size_t ch = 0; ch < NCh; ++ch)
                for (size_t i = 0; i < n; ++i)
                    pOut[ch][i0 + i] = Half(y[i][2 * ch + 1], y[i][2 * ch]);
        });
}

template <typename TReg, size_t NCh>
void DecimateBoth(CHalfBandState* const* pStates, const float* const* pIn, size_t nPairs,
                  float* const* pEven, float* const* pOdd) {
    constexpr size_t                kRegs = 4 * NCh / TReg::kLanes;
    static const CChainList<NCh, 4> kList({kBEven, kAOdd, kAEven, kBOdd});
    // Branch B's odd output of the pair before, the late term of each even output.
    double dLate[NCh];
    for (size_t ch = 0; ch < NCh; ++ch)
        dLate[ch] = static_cast<double>(pStates[ch]->m_fY[5][kBOdd]);
    RunChains<TReg, kRegs>(
        pStates, kList.m_List, nPairs,
        [pIn](size_t p, typename TReg::R* v) {
            LoadInput<TReg, kRegs, 4, false>([&](size_t ch) { return pIn[ch] + 2 * p; }, v);
        },
        [&](size_t i0, size_t n, const double(*y)[4 * NCh]) {
            for (size_t ch = 0; ch < NCh; ++ch)
                for (size_t i = 0; i < n; ++i) {
                    const double* c = y[i] + 4 * ch;
                    pEven[ch][i0 + i] = Half(c[kAEven], dLate[ch]);
                    pOdd[ch][i0 + i] = Half(c[kAOdd], c[kBEven]);
                    dLate[ch] = c[kBOdd];
                }
        });
}

template <typename TReg, size_t NCh>
void Upsample(CHalfBandState* const* pStates, const int16_t* const* pIn, size_t n,
              int16_t* const* pOut) {
    constexpr size_t                kRegs = 2 * NCh / TReg::kLanes;
    static const CChainList<NCh, 2> kList({kBEven, kAEven});
    RunChains<TReg, kRegs>(
        pStates, kList.m_List, n,
        [pIn](size_t p, typename TReg::R* v) {
            LoadInput<TReg, kRegs, 2, true>([&](size_t ch) { return pIn[ch] + p; }, v);
        },
        [pOut](size_t i0, size_t nDone, const double(*y)[2 * NCh]) {
            // The odd chains' zeros take the place of A-odd and the late B-odd.
            for (size_t ch = 0; ch < NCh; ++ch)
                for (size_t i = 0; i < nDone; ++i) {
                    const double* c = y[i] + 2 * ch;
                    pOut[ch][2 * (i0 + i)] = Clamp16Of<int16_t>(2.0f * Half(c[1], 0.0));
                    pOut[ch][2 * (i0 + i) + 1] = Clamp16Of<int16_t>(2.0f * Half(0.0, c[0]));
                }
        });
}

// The stage loops of a kernel for one channel or for two at once.
template <typename TPairs, typename TFour, size_t NCh> constexpr CStageLoops StageLoops() {
    return {DecimateOdd<TPairs, NCh>, DecimateBoth<TFour, NCh>, Upsample<TPairs, NCh>};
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
    TOut   out[NLanes];
    for (size_t l = 0; l < NLanes; ++l)
        pos[l] = pPos[std::min(i + l, n - 1)];
    eval(pos, out);
    std::copy(out, out + (n - i), pOut + i);
}

// The interpolation at n ring positions, kLanes at a time; TReg::Taps(pRing, pPos, m)
// gathers the taps of kLanes positions.
template <typename TReg>
void Interpolate(const float* pRing, const double* pPos, size_t n, float* pOut) {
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
constexpr size_t   kWindowBatch = 128;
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
        float          line[kWindowSlots + 5];
        const float*   p = pRing + nTap;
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
    uint32_t m_nFirst = 0;            // ring slot of the window's first entry
    uint32_t m_nDone = 0;             // entries filled
    float    m_Sums[6][kWindowSlots]; // the five sums and p0 per slot
};

// As Interpolate followed by Clamp16, for a ring whose every slot holds an integer of
// 16-bit range. TReg::Near(pSums, nStride, pPos, nSlot, m) reads the window's entries at
// the slots of kLanes positions whose first slot is nSlot, entry 0 at pSums, rows nStride
// apart (false when a slot lies kReach or more beyond nSlot); TReg::StoreWork stores
// kLanes results through Clamp16.
template <typename TReg>
void InterpolateWork(const float* pRing, const double* pPos, size_t n, int16_t* pOut) {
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
    using R = typename TReg::R;
    constexpr size_t kLanes = TReg::kLanes;
    const R          first = TReg::Set1(dFirst);
    const R          step = TReg::Set1(dStep);
    R                k = TReg::Ramp();
    const auto       next = [&] {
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

template <typename TReg> void ToFloat(const int16_t* pIn, size_t n, float* pOut) {
    for (size_t i = 0; i < n; ++i)
        pOut[i] = static_cast<float>(pIn[i]);
}

template <typename TReg> void ToInt16(const float* pIn, size_t n, int16_t* pOut) {
    for (size_t i = 0; i < n; ++i)
        pOut[i] = Clamp16Of<int16_t>(pIn[i]);
}

// One step toward zero: trunc(s x 32767 / 32768) for every 16-bit s.
template <typename T> T TowardZero(T s) {
    return static_cast<T>(s - (s > 0) + (s < 0));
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

template <typename TOut> TOut Output16(int16_t w) {
    const float y = static_cast<float>(w) * kWorkScale * 32767.0f;
    if (y > 32767.0f)
        return 32767;
    if (y < -32768.0f)
        return -32768;
    return static_cast<TOut>(y);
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
