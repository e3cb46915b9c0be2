// Format blocks and stream parameters for the pipeline tests.
#pragma once

#include "compat/WaveFormat.h"
#include "pipeline/StreamParams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kyn::test {

struct CFormatDesc {
    uint16_t nTag;
    uint16_t nChannels;
    uint32_t nRate;
    uint16_t nBits;
    uint16_t nBlockAlign;
    uint32_t nMask; // extensible only
};

// The block exactly as long as the platform hands it over: 40 bytes when extensible, else
// 18, so that a read past it shows under the sanitizers.
inline std::vector<uint8_t> MakeBlock(const CFormatDesc& desc) {
    WAVEFORMATEXTENSIBLE wfx;
    std::memset(&wfx, 0, sizeof wfx);
    wfx.Format.wFormatTag = desc.nTag;
    wfx.Format.nChannels = desc.nChannels;
    wfx.Format.nSamplesPerSec = desc.nRate;
    wfx.Format.nAvgBytesPerSec = desc.nRate * desc.nBlockAlign;
    wfx.Format.nBlockAlign = desc.nBlockAlign;
    wfx.Format.wBitsPerSample = desc.nBits;
    const bool bExtensible = desc.nTag == WAVE_FORMAT_EXTENSIBLE;
    if (bExtensible) {
        wfx.Format.cbSize = 22;
        wfx.Samples.wValidBitsPerSample = desc.nBits;
        wfx.dwChannelMask = desc.nMask;
        wfx.SubFormat = kSubtypePcm;
    }
    std::vector<uint8_t> block(bExtensible ? kWaveFormatExtensibleBytes : kWaveFormatExBytes);
    std::memcpy(block.data(), &wfx, block.size());
    return block;
}

// The extensible block with the sub-format of the common base whose first field is
// nData1: 1 PCM, 3 IEEE float, 6 A-law, 7 mu-law.
inline std::vector<uint8_t> WithSubFormat(std::vector<uint8_t> block, uint32_t nData1) {
    for (size_t i = 0; i < 4; ++i)
        block[offsetof(WAVEFORMATEXTENSIBLE, SubFormat) + i] =
            static_cast<uint8_t>(nData1 >> (8 * i));
    return block;
}

// A field of a packed wave-format record by value: the test macros bind references, which
// a packed field may not give.
template <typename T> constexpr T Field(T v) {
    return v;
}

inline const WAVEFORMATEX* AsFormat(const std::vector<uint8_t>& block) {
    return reinterpret_cast<const WAVEFORMATEX*>(block.data());
}

// Plain PCM (IEEE float for 32 bits) with nBlockAlign = channels x bytes.
inline CFormatDesc Plain(uint16_t nChannels, uint32_t nRate, uint16_t nBits) {
    const uint16_t nTag = nBits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    return {nTag, nChannels, nRate, nBits, static_cast<uint16_t>(nChannels * nBits / 8), 0};
}

inline CStreamParams MakeParams(const CFormatDesc& in, const CFormatDesc& out) {
    CStreamParams params;
    params.SetInputFormat(AsFormat(MakeBlock(in)));
    params.SetOutputFormat(AsFormat(MakeBlock(out)));
    return params;
}

} // namespace kyn::test
