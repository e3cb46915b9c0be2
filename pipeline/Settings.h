// What a user may choose beyond the negotiated formats. Every default keeps the filter's
// own behaviour, bit for bit; the values are those of IKynResamplerSettings.
#pragma once

#include <cstdint>

namespace kyn {

enum class EQuality : uint32_t {
    Standard = 0, // 16-bit work samples, half-band stages and the quintic interpolator
    Clean = 1,    // floating point throughout, band-limited at the output's edge
};

enum class EChannelMix : uint32_t {
    FirstTwo = 0, // channels 0 and 1 (their mean for mono); the rest are dropped
    Downmix = 1,  // every channel with a known position, LFE left out
};

enum class EDither : uint32_t {
    None = 0,
    Tpdf = 1, // +-1 step of the output format, before rounding to a narrower integer
};

struct CSettings {
    EQuality m_eQuality = EQuality::Standard;
    EChannelMix m_eMix = EChannelMix::FirstTwo;
    EDither m_eDither = EDither::None;

    bool operator==(const CSettings& other) const {
        return m_eQuality == other.m_eQuality && m_eMix == other.m_eMix &&
               m_eDither == other.m_eDither;
    }
    bool operator!=(const CSettings& other) const { return !(*this == other); }
};

} // namespace kyn
