// Polyphase IIR half-band low-pass filter: two branches of second-order all-pass sections
// in z^-2, the second branch used one sample late, the output half their sum. The cut-off
// lies at a quarter of the rate the filter runs at; the caller drops or stuffs samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyn {

// All-pass sections per branch: each branch's order in z^-2.
inline constexpr size_t kSections = 6;

// Bit patterns of the designed coefficients per branch (0 used at once, 1 one sample
// late), in order of application. They grow along each branch and alternate between the
// branches when sorted, which makes the branches power complementary.
inline constexpr uint32_t kHalfBandBits[2][kSections] = {
    {0x3D163F58, 0x3E8C9C89, 0x3F0FA42F, 0x3F450DCD, 0x3F646B34, 0x3F764BD4},
    {0x3E0BD324, 0x3ED8A5A0, 0x3F2D7344, 0x3F570302, 0x3F6E7989, 0x3F7CE189}};

inline float HalfBandCoefficient(int nBranch, size_t k) {
    float f;
    std::memcpy(&f, &kHalfBandBits[nBranch][k], sizeof f);
    return f;
}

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

// A chain of kSections all-pass sections, applied from the highest index down to index 0.
struct CAllPassCascade {
    float ProcessSample(float x) {
        m_fValue = x;
        for (size_t i = kSections; i-- > 0;)
            m_fValue = m_Sections[i].Step(m_fValue);
        return m_fValue;
    }

    float m_fValue = 0; // the cascade's latest output
    CAllPassSection m_Sections[kSections] = {};
};

// The 12th-order filter one sample at a time, as designed: the reference the kernels
// (dsp/Kernel.h) are tested against, which run the same recurrences many samples at a
// time.
class CHalfBandFilter {
  public:
    CHalfBandFilter() {
        // The highest section is applied first.
        for (size_t k = 0; k < kSections; ++k) {
            m_Branch0.m_Sections[kSections - 1 - k].m_fCoef = HalfBandCoefficient(0, k);
            m_Branch1.m_Sections[kSections - 1 - k].m_fCoef = HalfBandCoefficient(1, k);
        }
    }

    float ProcessSample(float x) {
        const float a = m_Branch0.ProcessSample(x);
        // Branch 1 still holds its output for the previous input: the z^-1 of the design.
        const float out = static_cast<float>(
            0.5 * (static_cast<double>(a) + static_cast<double>(m_Branch1.m_fValue)));
        m_Branch1.ProcessSample(x);
        m_fLastOutput = out;
        return out;
    }

    CAllPassCascade m_Branch0; // used at once
    CAllPassCascade m_Branch1; // used one sample late
    float m_fLastOutput = 0;   // result of the latest ProcessSample
};

} // namespace kyn
