#include "tests/dsp/WideModelKernel.h"

#include "dsp/KernelLockstep.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kyn {
namespace {

// N doubles, lane by lane.
template <size_t N> struct CLanes {
    static constexpr size_t kLanes = N;
    struct R {
        double d[N];
    };
    template <typename F> static R Lanes(F f) {
        R r;
        for (size_t l = 0; l < N; ++l)
            r.d[l] = f(l);
        return r;
    }
    static R Set1(double d) {
        return Lanes([&](size_t) { return d; });
    }
    static R Add(R a, R b) {
        return Lanes([&](size_t l) { return a.d[l] + b.d[l]; });
    }
    static R Sub(R a, R b) {
        return Lanes([&](size_t l) { return a.d[l] - b.d[l]; });
    }
    static R Mul(R a, R b) {
        return Lanes([&](size_t l) { return a.d[l] * b.d[l]; });
    }
    static R Round(R v) {
        return Lanes([&](size_t l) { return static_cast<double>(static_cast<float>(v.d[l])); });
    }
    static R Load(const float* p) {
        return Lanes([&](size_t l) { return static_cast<double>(p[l]); });
    }
    static void Store(float* p, R v) {
        for (size_t l = 0; l < N; ++l)
            p[l] = static_cast<float>(v.d[l]);
    }
    static R SwapPairs(R v) {
        return Lanes([&](size_t l) { return v.d[l ^ 1]; });
    }
    template <unsigned Mask> static R Select(R a, R b) {
        return Lanes([&](size_t l) { return (Mask >> l & 1) != 0 ? b.d[l] : a.d[l]; });
    }
    // The pair at p over all lanes; the pair at a over the low half, b's over the high.
    template <typename T> static R Pairs(const T* p) {
        return Lanes([&](size_t l) { return static_cast<double>(p[l % 2]); });
    }
    // The channel is chosen before the subscript: with UBSan's division checks, GCC 12
    // evaluates l % 2 in (l < 2 ? a : b)[l % 2] only on the branch first taken, so that
    // the other branch's lanes read a stale index, at any optimisation level.
    template <typename T> static R Pairs2(const T* a, const T* b) {
        return Lanes([&](size_t l) {
            const T* p = l < N / 2 ? a : b;
            return static_cast<double>(p[l % 2]);
        });
    }
    static R Set2(double a, double b) {
        return Lanes([&](size_t l) { return l < N / 2 ? a : b; });
    }
};

// As the AVX-512 kernel's guard: the least magnitude watched, zero included.
template <size_t N> class CLeastGuard {
  public:
    void Watch(typename CLanes<N>::R v) {
        for (const double d : v.d)
            m_dLeast = std::min(m_dLeast, std::fabs(d));
    }
    bool Tripped() const { return m_dLeast < kLeastNormal; }

  private:
    double m_dLeast = 1.0;
};

// Eight lanes: the four chains of two channels, watched, with the even outputs of a stage
// in place handed over as COctReg does.
struct CModelOct : CLanes<8> {
    using CGuard = CLeastGuard<8>;
    static R WorkPairs(R before0, R y0, R y1) {
        const auto w = WorkInts(before0, y0, y1);
        return Lanes([&](size_t l) { return static_cast<double>(w[l]); });
    }
    static void LeaveWorkPairs(R before0, R y0, R y1, int16_t* const* pSamples, size_t i) {
        const auto w = WorkInts(before0, y0, y1);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t t = 0; t < 2; ++t)
                pSamples[ch][i + t] = static_cast<int16_t>(w[4 * ch + t]);
    }

  private:
    // Lane 4 ch + t: the even output of input t (0 for y0, 1 for y1) of channel ch, from
    // its A-even chain and the B-odd chain of the input before, limited and truncated.
    static std::array<int32_t, 8> WorkInts(R before0, R y0, R y1) {
        std::array<int32_t, 8> w{};
        for (size_t l = 0; l < 8; ++l) {
            const size_t ch = l / 4;
            const R& y = l % 2 == 0 ? y0 : y1;
            const R& before = l % 2 == 0 ? before0 : y0;
            const float f =
                static_cast<float>(0.5 * (y.d[4 * ch + kAEven] + before.d[4 * ch + kBOdd]));
            w[l] = static_cast<int32_t>(std::min(std::max(f, -32767.0f), 32767.0f));
        }
        return w;
    }
};

// Four lanes with the hand-over of a stage's odd outputs, as CQuadRegVl.
struct CModelQuadVl : CLanes<4> {
    // Lanes 2 ch + t: the odd output of input t of channel ch, rounded to float.
    static R OddPairs(R y0, R y1) {
        return Lanes([&](size_t l) {
            const R& y = l % 2 == 0 ? y0 : y1;
            const size_t ch = l / 2;
            return static_cast<double>(static_cast<float>(0.5 * (y.d[2 * ch + 1] + y.d[2 * ch])));
        });
    }
};

// Four chains of two sections, watched, as COctPairReg.
struct CModelOctPair : CModelOct {
    static constexpr size_t kGroups = 2;
    using TIn = CModelQuadVl;
    static R Feed(TIn::R in, R y) {
        return Lanes([&](size_t l) { return l < 4 ? in.d[l] : y.d[l - 4]; });
    }
    static TIn::R Last(R v) {
        return TIn::Lanes([&](size_t l) { return v.d[l + 4]; });
    }
    static R Keep(const bool* bGroups, R a, R b) {
        return Lanes([&](size_t l) { return bGroups[l / 4] ? a.d[l] : b.d[l]; });
    }
};

} // namespace

const CKernel test::kWideModelKernel = {
    "wide-model",
    {StageLoops<CLanes<2>, CModelOctPair, 1, ToInt16<CLanes<2>>, ToFloat<CLanes<2>>, CExactRuns,
                CWatchedRuns>(),
     LockstepStageLoops<CModelOctPair, CModelOct, ToInt16<CLanes<2>>>()},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

} // namespace kyn
