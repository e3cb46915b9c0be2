// Deterministic test signals and measurements shared by the test programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyn::test {

// A small, seedable generator with the same sequence on every platform.
class CRandom {
  public:
    explicit CRandom(uint32_t nSeed) : m_nState(nSeed ? nSeed : 1) {}
    uint32_t Next() {
        m_nState ^= m_nState << 13;
        m_nState ^= m_nState >> 17;
        m_nState ^= m_nState << 5;
        return m_nState;
    }
    int16_t NextSample() { return static_cast<int16_t>(Next() & 0xFFFF); }

  private:
    uint32_t m_nState;
};

// amplitude x sin(2 pi f n / rate), rounded toward zero, for n in [0, nCount).
std::vector<int16_t> Sine16(double dFrequency, double dRate, double dAmplitude, int nCount);

// RMS of v[from, to) as a fraction of full scale 32767.
double Rms16(const std::vector<int16_t>& v, size_t nFrom, size_t nTo);

// The amplitude of the frequency component at dFrequency (Goertzel), full scale 1.0.
double ToneAmplitude(const std::vector<int16_t>& v, size_t nFrom, size_t nTo, double dFrequency,
                     double dRate);

// Interleaved 16-bit little-endian frames, nChannels each: channel c of frame i a sine of
// its own frequency, the phase counted from nFirstFrame, so that consecutive calls join up.
std::vector<uint8_t> Signal16(size_t nFrames, uint16_t nChannels, size_t nFirstFrame = 0);

// FNV-1a 64-bit digest of a byte range, printed as 16 hex digits.
uint64_t Fnv1a64(const void* pData, size_t nBytes);

} // namespace kyn::test
