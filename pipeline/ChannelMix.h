// The downmix: how every input channel whose speaker position is known feeds the one or
// two output channels, as a weight per input and output channel. Portable, on normalised
// samples, so that a float path applies the same weights.
#pragma once

#include "compat/WaveFormat.h"

#include <cstdint>

namespace kyn {

class CChannelMix {
  public:
    // One channel per bit of a channel mask at most; the channels after those have no
    // position and never contribute.
    static constexpr uint32_t kMaxSources = 32;
    static constexpr uint32_t kNoPosition = kMaxSources;

    // No input: every weight 0.
    CChannelMix();

    // The weights for nOutChannels (1 or 2) from the input in extensible form, as
    // CStreamParams::m_wfxIn holds it: the mask's positions for an extensible input with a
    // mask, the usual layout for its count otherwise.
    void Configure(const WAVEFORMATEXTENSIBLE& wfxIn, uint32_t nOutChannels);
    // Whether the weights were made for this input and output.
    bool IsFor(const WAVEFORMATEXTENSIBLE& wfxIn, uint32_t nOutChannels) const;

    // Channels [0, GetSources()) are the ones that may contribute.
    uint32_t GetSources() const { return m_nSources; }
    uint32_t GetOutChannels() const { return m_nOutChannels; }
    // The speaker position of input channel nIn as a bit index of the mask (0 front left,
    // 1 front right, ...), or kNoPosition.
    uint32_t GetPosition(uint32_t nIn) const;
    float GetWeight(uint32_t nOut, uint32_t nIn) const;

    // The weights take channel 0 (and 1) as the plain decoders do: stereo to stereo, a
    // mono input to both, or the mean of the first two for mono output.
    bool IsFirstTwo() const;

    // Output channel nOut of one frame, pFrame the frame's normalised samples (at least
    // GetSources() of them, or as many as the frame has when that is fewer: nChannels).
    float MixFrame(uint32_t nOut, const float* pFrame, uint32_t nChannels) const;

  private:
    uint16_t m_wTag;
    uint16_t m_nChannels;
    uint32_t m_nMask;
    uint32_t m_nOutChannels;
    uint32_t m_nSources;
    uint8_t m_nPosition[kMaxSources];
    float m_fWeight[2][kMaxSources];
};

// "FL", "FR", "FC", "LFE", ... for a position of CChannelMix::GetPosition; "?" otherwise.
const char* SpeakerName(uint32_t nPosition);

} // namespace kyn
