/*
 * Maps between a position in the output type enumeration and the format it stands for.
 * BuildOutputType splits a position into channel count, subtype block, depth and rate and fills in
 * the format block; FindOutputPosition puts a position together from the same parts, so the two
 * must change together. Both index g_BitDepths and g_SampleRates, whose order therefore fixes the
 * numbering.
 */
#include "pipeline/OutputTypes.h"

#include "compat/WaveFormat.h"

#include <cstring>

namespace kyn {
namespace {

constexpr int kTypedPositions = kDepthCount * kRateCount;      // every depth at every rate
constexpr int kPositionsPerChannelCount = 2 * kTypedPositions; // typed block, then wildcard
static_assert(kOutputTypeCount == 2 * kPositionsPerChannelCount, "mono and stereo blocks");

template <size_t N> int IndexOf(const int32_t (&table)[N], int32_t nValue) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == nValue)
            return static_cast<int>(i);
    return -1;
}

} // namespace

bool BuildOutputType(int nPosition, COutputType* pType) {
    // On false, pType is left untouched.
    if (nPosition < 0 || nPosition >= kOutputTypeCount || pType == nullptr)
        return false;
    const int nChannels = nPosition / kPositionsPerChannelCount + 1;
    const bool bWildcard = nPosition % kPositionsPerChannelCount >= kTypedPositions;
    // One modulo serves both blocks, as a wildcard block starts a whole kTypedPositions after its
    // typed one. Position 77 gives 2 channels, typed, q = 13: depth index 1 (24 bits), rate index
    // 5 (12000).
    const int q = nPosition % kTypedPositions;
    const int32_t nBits = g_BitDepths[q / kRateCount];
    const int32_t nRate = g_SampleRates[q % kRateCount];
    const bool bExtensible = nBits == 24;

    WAVEFORMATEXTENSIBLE wfx;
    // Leaves cbSize 0 for plain formats, and zeros in the bytes past m_cbFormat, since all 40 are
    // copied out.
    std::memset(&wfx, 0, sizeof wfx);
    WAVEFORMATEX& wf = wfx.Format;
    wf.wFormatTag = bExtensible   ? WAVE_FORMAT_EXTENSIBLE
                    : nBits == 32 ? WAVE_FORMAT_IEEE_FLOAT
                                  : WAVE_FORMAT_PCM;
    wf.nChannels = static_cast<uint16_t>(nChannels);
    wf.nSamplesPerSec = static_cast<uint32_t>(nRate);
    wf.nBlockAlign = static_cast<uint16_t>(nChannels * ((nBits + 7) / 8));
    wf.nAvgBytesPerSec = static_cast<uint32_t>(wf.nBlockAlign) * static_cast<uint32_t>(nRate);
    wf.wBitsPerSample = static_cast<uint16_t>(nBits);
    if (bExtensible) {
        wf.cbSize = static_cast<uint16_t>(kWaveFormatExtensibleBytes - kWaveFormatExBytes);
        wfx.Samples.wValidBitsPerSample = 24;
        wfx.dwChannelMask =
            nChannels == 1 ? SPEAKER_FRONT_CENTER : (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
        wfx.SubFormat = kSubtypePcm;
    }

    static_assert(sizeof pType->m_Format == sizeof wfx, "room for the extensible record");
    std::memcpy(pType->m_Format, &wfx, sizeof wfx);
    pType->m_cbFormat = bExtensible ? kWaveFormatExtensibleBytes : kWaveFormatExBytes;
    // A wildcard position differs from its typed twin only here; the format block is identical.
    pType->m_eSubtype = bWildcard     ? EOutputSubtype::Wildcard
                        : nBits == 32 ? EOutputSubtype::IeeeFloat
                                      : EOutputSubtype::Pcm;
    pType->m_nChannels = nChannels;
    pType->m_nBits = nBits;
    pType->m_nRate = nRate;
    return true;
}

int FindOutputPosition(int32_t nRate, int32_t nChannels, int32_t nBits) {
    const int nRateIndex = IndexOf(g_SampleRates, nRate);
    const int nDepthIndex = IndexOf(g_BitDepths, nBits);
    // A third channel would give 128 or more, past the last position.
    if (nRateIndex < 0 || nDepthIndex < 0 || nChannels < 1 || nChannels > 2)
        return -1;
    // Stereo, 24 bits, 12000: 64 + 8 + 5 = 77.
    return (nChannels - 1) * kPositionsPerChannelCount + nDepthIndex * kRateCount + nRateIndex;
}

std::string SampleRateList() {
    std::string text;
    for (const int32_t nRate : g_SampleRates)
        text += (text.empty() ? "" : ", ") + std::to_string(nRate);
    return text;
}

} // namespace kyn
