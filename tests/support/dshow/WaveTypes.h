// Media types over wave format blocks, the one builder of the DirectShow tests: consistent
// types from a format description, and types over any block a test has cut or edited.
#pragma once

#include "filter/base/MediaType.h"
#include "tests/support/Formats.h"

#include <cstdint>
#include <vector>

namespace kyn::test {

// Majortype audio, subtype PCM, formattype as given, over a copy of block (no block when
// it is empty); the sample size is the block's nBlockAlign when the block holds one.
inline CMediaType AudioType(const std::vector<uint8_t>& block,
                            const GUID& formattype = FORMAT_WaveFormatEx) {
    CMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = formattype;
    if (block.size() >= sizeof(WAVEFORMATEX))
        mt.lSampleSize = Field(AsFormat(block)->nBlockAlign);
    if (!block.empty())
        mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return mt;
}

// The type of desc's block, with subtype IEEE float for tag 3.
inline CMediaType WaveType(const CFormatDesc& desc) {
    CMediaType mt = AudioType(MakeBlock(desc));
    if (desc.nTag == WAVE_FORMAT_IEEE_FLOAT)
        mt.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    return mt;
}

// A type that lies: desc's block cut to cbFormat bytes (none at 0) under formattype.
inline CMediaType WaveType(const CFormatDesc& desc, size_t cbFormat,
                           const GUID& formattype = FORMAT_WaveFormatEx) {
    std::vector<uint8_t> block = MakeBlock(desc);
    block.resize(cbFormat);
    return AudioType(block, formattype);
}

} // namespace kyn::test
