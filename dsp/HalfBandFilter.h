// Polyphase IIR half-band low-pass filter: two branches of second-order all-pass sections
// in z^-2, the second branch used one sample late, the output half their sum. The cut-off
// lies at a quarter of the rate the filter runs at; the caller drops or stuffs samples.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyn {

// One all-pass section (a + z^-2) / (1 + a z^-2) with its last three inputs and outputs,
// newest first.
struct CAllPassSection {
    float m_fCoef; // the all-pass coefficient a
    float m_fX[3]; // x[n], x[n-1], x[n-2]
    float m_fY[3]; // y[n], y[n-1], y[n-2]

    // The step is evaluated in double and stored as float, so that every build rounds
    // the recurrence the same way.
    float Step(float v) {
        m_fX[2] = m_fX[1];
        m_fX[1] = m_fX[0];
        m_fX[0] = v;
        m_fY[2] = m_fY[1];
        m_fY[1] = m_fY[0];
        m_fY[0] = static_cast<float>(static_cast<double>(m_fCoef) *
                                         (static_cast<double>(v) - static_cast<double>(m_fY[2])) +
                                     static_cast<double>(m_fX[2]));
        return m_fY[0];
    }
};

// A chain of all-pass sections, applied from the highest index down to index 0.
template <int Sections, typename T> class CAllPassCascade {
  public:
    CAllPassCascade() : m_fValue(0), m_Sections{} {}
    virtual ~CAllPassCascade() = default;

    T ProcessSample(T x) {
        m_fValue = x;
        for (size_t i = static_cast<size_t>(Sections); i-- > 0;)
            m_fValue = m_Sections[i].Step(m_fValue);
        return m_fValue;
    }

    T               m_fValue; // the cascade's latest output (0 after construction)
    CAllPassSection m_Sections[static_cast<size_t>(Sections)];
};

// Two consecutive samples, the earlier first.
struct CSamplePair {
    float m_fFirst;
    float m_fSecond;
};

// A six-section cascade stepped two consecutive samples at a time, the earlier in the low
// lane of each register. In z^-2 a section's step at time n reads only its state from
// time n - 2, so the two lanes are independent chains and the same packed operations give
// each lane the bits of the plain step; rounding to float and back keeps its storage.
class CPairedCascade {
  public:
    explicit CPairedCascade(const CAllPassCascade<6, float>& cascade) {
        for (size_t k = 0; k < 6; ++k) {
            const CAllPassSection& s = cascade.m_Sections[k];
            m_A[k] = _mm_set1_pd(static_cast<double>(s.m_fCoef));
            m_X[k] = _mm_set_pd(static_cast<double>(s.m_fX[0]), static_cast<double>(s.m_fX[1]));
            m_Y[k] = _mm_set_pd(static_cast<double>(s.m_fY[0]), static_cast<double>(s.m_fY[1]));
        }
    }

    // One section's step on the pair v.
    __m128d Step(size_t k, __m128d v) {
        const __m128d y = _mm_add_pd(_mm_mul_pd(m_A[k], _mm_sub_pd(v, m_Y[k])), m_X[k]);
        m_X[k] = v;
        m_Y[k] = _mm_cvtps_pd(_mm_cvtpd_ps(y));
        return m_Y[k];
    }

    // The pair v through all six sections, one after the other.
    __m128d Run(__m128d v) {
        for (size_t k = 6; k-- > 0;)
            v = Step(k, v);
        return v;
    }

    // Steps the sections kLo to kHi once each, section 5 on v and every other one on what
    // the section before it gave in the previous call, and returns section 0's output.
    // Section k thus works 5 - k pairs behind section 5, and the six steps of one call do
    // not wait for each other.
    __m128d Advance(__m128d v, size_t kLo, size_t kHi) {
        __m128d out = v;
        m_Wait[5] = v;
        for (size_t k = 0; k < 6; ++k) {
            if (k < kLo || k > kHi)
                continue;
            const __m128d y = Step(k, m_Wait[k]);
            if (k == 0)
                out = y;
            else
                m_Wait[k - 1] = y;
        }
        return out;
    }

    // Writes the state back; before is the state ahead of the last pair, whose later lane
    // is the oldest history entry of each section.
    void Store(CAllPassCascade<6, float>& cascade, const CPairedCascade& before) const {
        for (size_t k = 0; k < 6; ++k) {
            CAllPassSection& s = cascade.m_Sections[k];
            s.m_fX[0] = High(m_X[k]);
            s.m_fX[1] = Low(m_X[k]);
            s.m_fX[2] = High(before.m_X[k]);
            s.m_fY[0] = High(m_Y[k]);
            s.m_fY[1] = Low(m_Y[k]);
            s.m_fY[2] = High(before.m_Y[k]);
        }
        cascade.m_fValue = High(m_Y[0]);
    }

    static float Low(__m128d v) { return static_cast<float>(_mm_cvtsd_f64(v)); }
    static float High(__m128d v) { return Low(_mm_unpackhi_pd(v, v)); }

  private:
    __m128d m_A[6];    // the coefficient in both lanes
    __m128d m_X[6];    // x[n-2], x[n-1] for the pair at n, n + 1
    __m128d m_Y[6];    // y[n-2], y[n-1]
    __m128d m_Wait[6]; // the pair each section takes next in Advance
};

// Only the order-12 instance exists: its coefficients are the design below.
template <int Order, typename T, int Variant> class CHalfBandFilter final {
    static_assert(Order == 12 && Variant == 1, "only the 12th-order half-band design exists");

  public:
    CHalfBandFilter() : m_fLastOutput(0) {
        // Bit patterns of the designed coefficients, in order of application (section 5
        // first). They grow along each branch and alternate between the branches when
        // sorted, which makes the branches power complementary.
        static const uint32_t kBranch0[6] = {0x3D163F58, 0x3E8C9C89, 0x3F0FA42F,
                                             0x3F450DCD, 0x3F646B34, 0x3F764BD4};
        static const uint32_t kBranch1[6] = {0x3E0BD324, 0x3ED8A5A0, 0x3F2D7344,
                                             0x3F570302, 0x3F6E7989, 0x3F7CE189};
        for (int k = 0; k < 6; ++k) {
            std::memcpy(&m_Branch0.m_Sections[5 - k].m_fCoef, &kBranch0[k], sizeof(float));
            std::memcpy(&m_Branch1.m_Sections[5 - k].m_fCoef, &kBranch1[k], sizeof(float));
        }
    }

    virtual T ProcessSample(T x) {
        const T a = m_Branch0.ProcessSample(x);
        // Branch 1 still holds its output for the previous input: the z^-1 of the design.
        const T out = static_cast<T>(
            0.5 * (static_cast<double>(a) + static_cast<double>(m_Branch1.m_fValue)));
        m_Branch1.ProcessSample(x);
        m_fLastOutput = out;
        return out;
    }

    // Filters nPairs pairs of consecutive samples, as 2 nPairs calls of ProcessSample would,
    // with the state in registers: source(i) gives pair i, sink(i, y) takes its outputs.
    // Pairs are read up to five ahead of the outputs: working in place, write behind.
    template <typename Source, typename Sink>
    void ProcessPairs(size_t nPairs, Source source, Sink sink) {
        if (nPairs == 0)
            return;
        CPairedCascade branch0(m_Branch0);
        CPairedCascade branch1(m_Branch1);
        __m128d        late1 = _mm_set_pd(static_cast<double>(m_Branch1.m_fValue), 0.0);
        CSamplePair    y{};
        // Branch 1 one sample late: its output for the previous sample, then for the
        // first of this pair.
        const auto combine = [&](size_t i, __m128d a0, __m128d a1) {
            const __m128d sum = _mm_add_pd(a0, _mm_shuffle_pd(late1, a1, 1));
            const __m128d out = _mm_mul_pd(_mm_set1_pd(0.5), sum);
            late1 = a1;
            y = {CPairedCascade::Low(out), CPairedCascade::High(out)};
            sink(i, y);
        };
        const auto load = [&](size_t i) {
            const CSamplePair x = source(i);
            return _mm_set_pd(static_cast<double>(x.m_fSecond), static_cast<double>(x.m_fFirst));
        };
        // All pairs but the last run skewed, at step p section k on pair p - 5 + k; the last
        // one runs straight, so that the state ahead of it gives the oldest history entries.
        const size_t nSkewed = nPairs - 1;
        const auto   advance = [&](size_t p, size_t kLo, size_t kHi) {
            const __m128d v = p < nSkewed ? load(p) : _mm_setzero_pd();
            const __m128d a0 = branch0.Advance(v, kLo, kHi);
            const __m128d a1 = branch1.Advance(v, kLo, kHi);
            if (kLo == 0)
                combine(p - 5, a0, a1);
        };
        // At either end of the run only the sections that have a pair in it step.
        const auto edge = [&](size_t p) {
            advance(p, p < 5 ? 5 - p : 0, std::min<size_t>(5, nSkewed + 4 - p));
        };
        size_t p = 0;
        for (; p < 5; ++p)
            edge(p);
        for (; p < nSkewed; ++p)
            advance(p, 0, 5);
        for (; p < nSkewed + 5; ++p)
            edge(p);
        const CPairedCascade before0 = branch0;
        const CPairedCascade before1 = branch1;
        const __m128d        v = load(nSkewed);
        combine(nSkewed, branch0.Run(v), branch1.Run(v));
        branch0.Store(m_Branch0, before0);
        branch1.Store(m_Branch1, before1);
        m_fLastOutput = y.m_fSecond;
    }

    CAllPassCascade<Order / 2, T> m_Branch0;     // used at once
    CAllPassCascade<Order / 2, T> m_Branch1;     // used one sample late
    T                             m_fLastOutput; // result of the latest ProcessSample
};

} // namespace kyn
