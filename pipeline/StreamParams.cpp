#include "pipeline/StreamParams.h"

#include <cstring>

namespace kyn {
namespace {

// Only an extensible layout can be unusable; a plain format names no speakers. With two or
// more channels the first two must be the front pair; a single channel may sit at the front
// left or the front centre, where mono sources put it.
bool IsSilenced(const WAVEFORMATEXTENSIBLE& wfx) {
    if (wfx.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return false;
    const uint32_t nMask = static_cast<uint32_t>(wfx.dwChannelMask);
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

void CStreamParams::SetInputFormat(const WAVEFORMATEX* pFormat) {
    m_nInSampleBytes = 2;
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
    m_bSilence = IsSilenced(m_wfxIn);
}

void CStreamParams::SetOutputFormat(const WAVEFORMATEX* pFormat) {
    if (pFormat == nullptr)
        return;
    std::memcpy(&m_wfOut, pFormat, kWaveFormatExBytes);
    m_nOutSampleBytes = SampleBytes(m_wfOut);
}

} // namespace kyn
