/*
 * Judges a format block test by test and returns the first reason to refuse it, or Accepted. Both
 * public checks start with ReadBlock, which copies the fixed part into a local structure, so later
 * tests never touch a short or unaligned block. Tag and depth are tested in both; the input check
 * adds the kind of sample, the output check a channel limit and the table of rates. CheckLayout
 * must pass before the stream parameters may use the format.
 */
#include "pipeline/FormatChecks.h"

#include "compat/WaveFormat.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/StreamParams.h"

#include <cstring>

namespace kyn {
namespace {

template <size_t N> bool Contains(const int32_t (&table)[N], uint32_t nValue) {
    for (int32_t nEntry : table)
        if (static_cast<uint32_t>(nEntry) == nValue)
            return true;
    return false;
}

bool IsKnownTag(uint16_t nTag) {
    return nTag == WAVE_FORMAT_PCM || nTag == WAVE_FORMAT_IEEE_FLOAT ||
           nTag == WAVE_FORMAT_EXTENSIBLE;
}

// Reads the fixed part; the block may be unaligned and, when extensible, must hold the
// 40 bytes that the stream parameters copy.
bool ReadBlock(const uint8_t* pFormat, uint32_t cbFormat, WAVEFORMATEX* pWf) {
    if (pFormat == nullptr || cbFormat < kWaveFormatExBytes)
        return false;
    std::memcpy(pWf, pFormat, kWaveFormatExBytes);
    return pWf->wFormatTag != WAVE_FORMAT_EXTENSIBLE || cbFormat >= kWaveFormatExtensibleBytes;
}

// The refusals that keep the stream parameters' divisions defined.
EFormatVerdict CheckLayout(const WAVEFORMATEX& wf) {
    if (wf.nChannels == 0)
        return EFormatVerdict::NoChannels;
    // The sample size is nBlockAlign / nChannels in whole bytes: 1 / 2 would give 0. Past this
    // test it is at least 1.
    if (wf.nBlockAlign < wf.nChannels)
        return EFormatVerdict::BlockAlignTooSmall;
    return EFormatVerdict::Accepted;
}

// What the input's samples are; the block has passed ReadBlock, so an extensible one holds
// its SubFormat.
ESampleKind InputKind(const uint8_t* pFormat, const WAVEFORMATEX& wf) {
    // For a plain tag SampleKindOf looks at the tag alone, so the zeroed SubFormat is not
    // consulted and only the fixed part of the block is needed.
    WAVEFORMATEXTENSIBLE wfx{};
    wfx.Format = wf;
    if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        std::memcpy(&wfx, pFormat, kWaveFormatExtensibleBytes);
    return SampleKindOf(wfx);
}

} // namespace

EFormatVerdict CheckInputFormat(const uint8_t* pFormat, uint32_t cbFormat) {
    WAVEFORMATEX wf;
    if (!ReadBlock(pFormat, cbFormat, &wf))
        return EFormatVerdict::ShortBlock;
    if (!IsKnownTag(static_cast<uint16_t>(wf.wFormatTag)))
        return EFormatVerdict::BadTag;
    // Kept apart from g_BitDepths, although both hold the same four depths, so a new output depth
    // does not widen what the input accepts.
    const int32_t kInputDepths[4] = {8, 16, 24, 32};
    if (!Contains(kInputDepths, wf.wBitsPerSample))
        return EFormatVerdict::BadDepth;
    // The codec decodes integers and 32-bit floats; anything else would come out as noise.
    const ESampleKind eKind = InputKind(pFormat, wf);
    // Only an extensible block can get here as Other, since IsKnownTag has already refused the
    // remaining tags.
    if (eKind == ESampleKind::Other)
        return EFormatVerdict::BadSubFormat;
    // EncodingOf treats samples of 1 to 3 bytes as integers whatever their kind, so mono 16-bit
    // float with nBlockAlign 2 would be decoded as Signed16.
    if (eKind == ESampleKind::Float && wf.wBitsPerSample != 32)
        return EFormatVerdict::FloatNot32Bits;
    const EFormatVerdict eLayout = CheckLayout(wf);
    if (eLayout != EFormatVerdict::Accepted)
        return eLayout;
    if (wf.nSamplesPerSec == 0)
        return EFormatVerdict::ZeroRate;
    return EFormatVerdict::Accepted;
}

EFormatVerdict CheckOutputFormat(const uint8_t* pFormat, uint32_t cbFormat) {
    WAVEFORMATEX wf;
    if (!ReadBlock(pFormat, cbFormat, &wf))
        return EFormatVerdict::ShortBlock;
    if (!IsKnownTag(static_cast<uint16_t>(wf.wFormatTag)))
        return EFormatVerdict::BadTag;
    // Only the upper limit is tested here; zero channels are left to CheckLayout at the end.
    if (wf.nChannels > 2)
        return EFormatVerdict::TooManyChannels;
    if (!Contains(g_BitDepths, wf.wBitsPerSample))
        return EFormatVerdict::BadDepth;
    // Rate 0 is not in the table, so it comes back as BadRate and ZeroRate is never returned for
    // an output.
    if (!Contains(g_SampleRates, static_cast<uint32_t>(wf.nSamplesPerSec)))
        return EFormatVerdict::BadRate;
    return CheckLayout(wf);
}

// The texts are string literals, so the caller may keep the pointer and must not free it. The last
// return covers values outside the enumerators.
const char* DescribeVerdict(EFormatVerdict eVerdict) {
    switch (eVerdict) {
    case EFormatVerdict::Accepted:
        return "the format is accepted";
    case EFormatVerdict::ShortBlock:
        return "the format block is too short";
    case EFormatVerdict::NoChannels:
        return "the format has no channels";
    case EFormatVerdict::BlockAlignTooSmall:
        return "the block alignment is smaller than the channel count";
    case EFormatVerdict::ZeroRate:
        return "the sample rate is zero";
    case EFormatVerdict::BadTag:
        return "the format tag is not pcm, ieee float or extensible";
    case EFormatVerdict::BadDepth:
        return "the bits per sample are not supported";
    case EFormatVerdict::BadSubFormat:
        return "the extensible sub-format is not pcm or ieee float";
    case EFormatVerdict::FloatNot32Bits:
        return "ieee float samples are not 32 bits";
    case EFormatVerdict::TooManyChannels:
        return "the output has more than two channels";
    case EFormatVerdict::BadRate:
        return "the sample rate is not one of the output rates";
    }
    return "the format verdict is unknown";
}

} // namespace kyn
