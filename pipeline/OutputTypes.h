// The output types that the output pin offers (128 today), in enumeration order: mono
// then stereo, each first with its typed subtype and then with a wildcard subtype, the
// depth changing every kRateCount positions and the rate running through g_SampleRates per
// depth.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

namespace kyn {

// The one table of output rates and depths: every count, position and usage text below
// derives from these two.
inline constexpr int32_t g_SampleRates[] = {44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
inline constexpr int32_t g_BitDepths[] = {16, 24, 32, 8};
inline constexpr int kRateCount = static_cast<int>(std::size(g_SampleRates));
inline constexpr int kDepthCount = static_cast<int>(std::size(g_BitDepths));
// Mono and stereo, each with a typed and a wildcard block of every depth at every rate.
inline constexpr int kOutputTypeCount = 2 * 2 * kDepthCount * kRateCount;

enum class EOutputSubtype { Pcm, IeeeFloat, Wildcard };

struct COutputType {
    uint8_t m_Format[40]; // WAVEFORMATEX, or WAVEFORMATEXTENSIBLE for 24-bit
    uint32_t m_cbFormat;  // 18, or 40 for 24-bit
    EOutputSubtype m_eSubtype;
    int32_t m_nChannels;
    int32_t m_nBits;
    int32_t m_nRate;
};

// False for a position below 0 or at kOutputTypeCount and above.
bool BuildOutputType(int nPosition, COutputType* pType);

// The typed (non-wildcard) position for a rate, channel count and depth, or -1.
int FindOutputPosition(int32_t nRate, int32_t nChannels, int32_t nBits);

// The offered rates as usage texts list them: "44100, 32000, ..., 8000".
std::string SampleRateList();

} // namespace kyn
