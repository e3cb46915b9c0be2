#include "pipeline/StreamParams.h"

#include <cstring>

namespace kyn {
namespace {

// Only an extensible layout can be unusable; a plain format names no speakers, and neither
// does mask 0, which many recorders write: both are taken in channel order. With two or
// more channels the first two must be the front pair; a single channel may sit at the front
// left or the front centre, where mono sources put it.
bool IsSilenced(const WAVEFORMATEXTENSIBLE& wfx) {
    if (wfx.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return false;
    const uint32_t nMask = static_cast<uint32_t>(wfx.dwChannelMask);
    if (nMask == 0)
        return false;
    if (wfx.Format.nChannels >= 2) {
        const uint32_t nFront = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        return (nMask & nFront) != nFront;
    }
    return (nMask & (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_CENTER)) == 0;
}

// Bytes of one sample of one channel; 0 for a format without channels, which the
// pipeline refuses.
int32_t SampleBytes(const WAVEFORMATEX& wf) {
    if (wf.nChannels == 0)
        return 0;
    return static_cast<int32_t>(wf.nBlockAlign / wf.nChannels);
}

} // namespace

ESampleKind SampleKindOf(const WAVEFORMATEXTENSIBLE& wfx) {
    switch (wfx.Format.wFormatTag) {
    case WAVE_FORMAT_PCM:
        return ESampleKind::Integer;
    case WAVE_FORMAT_IEEE_FLOAT:
        return ESampleKind::Float;
    case WAVE_FORMAT_EXTENSIBLE:
        if (SameGuid(wfx.SubFormat, kSubtypePcm))
            return ESampleKind::Integer;
        if (SameGuid(wfx.SubFormat, kSubtypeIeeeFloat))
            return ESampleKind::Float;
        return ESampleKind::Other;
    default:
        return ESampleKind::Other;
    }
}

ESampleEncoding EncodingOf(int32_t nSampleBytes, bool bInteger) {
    switch (nSampleBytes) {
    case 1:
        return ESampleEncoding::Unsigned8;
    case 2:
        return ESampleEncoding::Signed16;
    case 3:
        return ESampleEncoding::Signed24;
    default:
        return bInteger ? ESampleEncoding::Signed32 : ESampleEncoding::Float32;
    }
}

uint32_t EncodedBytes(ESampleEncoding eEncoding) {
    switch (eEncoding) {
    case ESampleEncoding::Unsigned8:
        return 1;
    case ESampleEncoding::Signed16:
        return 2;
    case ESampleEncoding::Signed24:
        return 3;
    case ESampleEncoding::Signed32:
    case ESampleEncoding::Float32:
        return 4;
    }
    return 4;
}

const char* DescribeEncoding(ESampleEncoding eEncoding) {
    switch (eEncoding) {
    case ESampleEncoding::Unsigned8:
        return "unsigned 8-bit";
    case ESampleEncoding::Signed16:
        return "signed 16-bit";
    case ESampleEncoding::Signed24:
        return "packed signed 24-bit";
    case ESampleEncoding::Signed32:
        return "signed 32-bit";
    case ESampleEncoding::Float32:
        return "32-bit float";
    }
    return "unknown";
}

void CStreamParams::SetInputFormat(const WAVEFORMATEX* pFormat) {
    m_nInSampleBytes = 2;
    m_eInEncoding = ESampleEncoding::Signed16;
    if (pFormat == nullptr)
        return;
    std::memcpy(&m_wfIn, pFormat, kWaveFormatExBytes);
    if (m_wfIn.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        std::memcpy(&m_wfxIn, pFormat, kWaveFormatExtensibleBytes);
    } else {
        m_wfxIn.Format = m_wfIn;
        m_wfxIn.Samples.wValidBitsPerSample = m_wfIn.wBitsPerSample;
        m_wfxIn.dwChannelMask = m_wfIn.nChannels == 1 ? SPEAKER_FRONT_CENTER
                                                      : (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
        m_wfxIn.SubFormat = kSubtypePcm;
    }
    m_nInSampleBytes = SampleBytes(m_wfIn);
    // Anything not named integer is read as float, as before the tag counted; the format
    // checks refuse the other kinds.
    m_eInEncoding = EncodingOf(m_nInSampleBytes, SampleKindOf(m_wfxIn) == ESampleKind::Integer);
    m_bSilence = IsSilenced(m_wfxIn);
}

void CStreamParams::SetOutputFormat(const WAVEFORMATEX* pFormat) {
    if (pFormat == nullptr)
        return;
    std::memcpy(&m_wfOut, pFormat, kWaveFormatExBytes);
    m_nOutSampleBytes = SampleBytes(m_wfOut);
    // Every output type of 4-byte samples is float.
    m_eOutEncoding = EncodingOf(m_nOutSampleBytes, false);
}

} // namespace kyn
