// TPDF dither: the sum of two independent uniform values of +-half a step, so +-1 step in
// all, added before an integer output is rounded. A fixed generator from a fixed seed, so
// that every run gives the same bytes; Reset at each start of a stream.
#pragma once

#include <cmath>
#include <cstdint>

namespace kyn {

class CTpdfDither {
  public:
    CTpdfDither() { Reset(); }

    void Reset() { m_nState = kSeed; }

    // The next offset in steps of the output, in (-1, 1) with a triangular density and a
    // mean of exactly 0: (a - b) / 65536 for two uniform 16-bit values a and b.
    float Next() {
        const uint32_t u = NextBits();
        const int32_t nDiff = static_cast<int32_t>(u >> 16) - static_cast<int32_t>(u & 0xFFFF);
        return static_cast<float>(nDiff) * (1.0f / 65536.0f);
    }

    // fSteps, a value in steps of the output format, dithered and rounded to the nearest
    // step (halves upward). Rounding to nearest keeps every quantisation step alike: the
    // dithered error then has mean 0 and a level that does not follow the signal, which
    // truncation toward zero (a step twice as wide at zero) would not give. Limiting to the
    // format's range is the caller's.
    template <typename T> T Apply(T fSteps) {
        return std::floor(fSteps + static_cast<T>(Next()) + static_cast<T>(0.5));
    }

  private:
    // xorshift64*: 64 bits of state, a full period and well mixed high bits; the upper
    // half of the product is the output.
    uint32_t NextBits() {
        m_nState ^= m_nState >> 12;
        m_nState ^= m_nState << 25;
        m_nState ^= m_nState >> 27;
        return static_cast<uint32_t>((m_nState * 0x2545F4914F6CDD1DULL) >> 32);
    }

    static constexpr uint64_t kSeed = 0x4B594E5253440001ULL;
    uint64_t m_nState;
};

} // namespace kyn
