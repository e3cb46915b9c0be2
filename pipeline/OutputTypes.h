// The 128 output types that the output pin offers, in enumeration order: mono then
// stereo, each first with its typed subtype and then with a wildcard subtype, the depth
// changing every eight positions and the rate running through g_SampleRates per depth.
#pragma once

#include <cstdint>

namespace kyn {

inline constexpr int32_t g_SampleRates[8] = {44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
inline constexpr int32_t g_BitDepths[4] = {16, 24, 32, 8};
inline constexpr int     kOutputTypeCount = 128;

enum class EOutputSubtype { Pcm, IeeeFloat, Wildcard };

struct COutputType {
    uint8_t        m_Format[40]; // WAVEFORMATEX, or WAVEFORMATEXTENSIBLE for 24-bit
    uint32_t       m_cbFormat;   // 18, or 40 for 24-bit
    EOutputSubtype m_eSubtype;
    int32_t        m_nChannels;
    int32_t        m_nBits;
    int32_t        m_nRate;
};

// False for a position below 0 or at 128 and above.
bool BuildOutputType(int nPosition, COutputType* pType);

// The typed (non-wildcard) position for a rate, channel count and depth, or -1.
int FindOutputPosition(int32_t nRate, int32_t nChannels, int32_t nBits);

} // namespace kyn
