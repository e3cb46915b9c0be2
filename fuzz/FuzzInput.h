// Draws typed values from a fuzzer's bytes, front to back; past the end everything is 0.
// Our own small provider, so that the replay build needs nothing from clang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kyn::fuzz {

class CFuzzInput {
  public:
    CFuzzInput(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}

    bool Empty() const { return m_nPos >= m_nSize; }
    size_t Remaining() const { return m_nSize - m_nPos; }

    template <typename T> T Take() {
        T v{};
        size_t n = sizeof(T) < Remaining() ? sizeof(T) : Remaining();
        std::memcpy(&v, m_pData + m_nPos, n);
        m_nPos += n;
        return v;
    }

    // A value in [nLow, nHigh].
    uint32_t Range(uint32_t nLow, uint32_t nHigh) {
        const uint32_t nSpan = nHigh - nLow;
        const uint32_t v = Take<uint32_t>();
        return nSpan == UINT32_MAX ? v : nLow + v % (nSpan + 1);
    }

    template <typename T, size_t N> T Pick(const T (&table)[N]) {
        return table[Range(0, static_cast<uint32_t>(N - 1))];
    }

    // Up to nMax bytes (fewer when the input runs out).
    std::vector<uint8_t> Bytes(size_t nMax) {
        const size_t n = nMax < Remaining() ? nMax : Remaining();
        std::vector<uint8_t> v(m_pData + m_nPos, m_pData + m_nPos + n);
        m_nPos += n;
        return v;
    }

  private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};

} // namespace kyn::fuzz
