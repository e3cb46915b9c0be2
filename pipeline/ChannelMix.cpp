#include "pipeline/ChannelMix.h"

#include <algorithm>
#include <cmath>

namespace kyn {
namespace {

// The named positions of a channel mask, by bit; the bits above are reserved.
constexpr uint32_t kNamedPositions = 18;

enum class ESide { Left, Right, Centre, None };

// By mask bit: FL FR FC LFE BL BR FLC FRC BC SL SR TC TFL TFC TFR TBL TBC TBR; the LFE
// contributes to neither side.
ESide SideOf(uint32_t nPosition) {
    constexpr ESide L = ESide::Left, R = ESide::Right, C = ESide::Centre, N = ESide::None;
    constexpr ESide kSides[kNamedPositions] = {L, R, C, N, L, R, L, R, C,
                                               L, R, C, L, C, R, L, C, R};
    return nPosition < kNamedPositions ? kSides[nPosition] : N;
}

// The front pair at full weight, every other named position 3 dB down, before the weights
// of an output channel are scaled to add up to 1.
double RawWeight(uint32_t nPosition) {
    return nPosition <= 1 ? 1.0 : std::sqrt(0.5);
}

// The usual layouts of plain formats by channel count; beyond eight channels the first
// eight take the eight-channel layout.
uint32_t PlainLayout(uint32_t nChannels) {
    constexpr uint32_t kLayouts[] = {0x0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return kLayouts[std::min<uint32_t>(nChannels, 8)];
}

// Mask 0 names no speakers, as the silence rule also reads it: the channels are then in
// the usual order for their count.
uint32_t LayoutOf(const WAVEFORMATEXTENSIBLE& wfx) {
    const uint32_t nMask = static_cast<uint32_t>(wfx.dwChannelMask);
    if (wfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && nMask != 0)
        return nMask;
    return PlainLayout(wfx.Format.nChannels);
}

void Normalise(double* pWeights, uint32_t nCount) {
    double dSum = 0.0;
    for (uint32_t i = 0; i < nCount; ++i)
        dSum += pWeights[i];
    if (dSum > 0.0)
        for (uint32_t i = 0; i < nCount; ++i)
            pWeights[i] /= dSum;
}

bool HasAny(const double* pWeights, uint32_t nCount) {
    return std::any_of(pWeights, pWeights + nCount, [](double d) { return d > 0.0; });
}

} // namespace

CChannelMix::CChannelMix()
    : m_wTag(0), m_nChannels(0), m_nMask(0), m_nOutChannels(0),
      m_nSources(0), m_nPosition{}, m_fWeight{} {}

void CChannelMix::Configure(const WAVEFORMATEXTENSIBLE& wfxIn, uint32_t nOutChannels) {
    *this = CChannelMix();
    m_wTag = wfxIn.Format.wFormatTag;
    m_nChannels = wfxIn.Format.nChannels;
    m_nMask = static_cast<uint32_t>(wfxIn.dwChannelMask);
    m_nOutChannels = std::min<uint32_t>(nOutChannels, 2);

    // Channels take the mask's set bits in order; mask bits past the channel count name
    // speakers that the stream does not carry.
    const uint32_t nLayout = LayoutOf(wfxIn);
    for (uint32_t nBit = 0; nBit < kMaxSources && m_nSources < m_nChannels; ++nBit)
        if (nLayout & (1u << nBit))
            m_nPosition[m_nSources++] = static_cast<uint8_t>(nBit);

    double dLeft[kMaxSources] = {};
    double dRight[kMaxSources] = {};
    for (uint32_t i = 0; i < m_nSources; ++i) {
        const uint32_t nPosition = m_nPosition[i];
        const ESide eSide = SideOf(nPosition);
        const double dWeight = RawWeight(nPosition);
        if (eSide == ESide::Left || eSide == ESide::Centre)
            dLeft[i] = dWeight;
        if (eSide == ESide::Right || eSide == ESide::Centre)
            dRight[i] = dWeight;
    }
    // A layout with one side only (a mono channel at the front left) is heard on both.
    if (!HasAny(dLeft, m_nSources))
        std::copy(dRight, dRight + m_nSources, dLeft);
    if (!HasAny(dRight, m_nSources))
        std::copy(dLeft, dLeft + m_nSources, dRight);
    Normalise(dLeft, m_nSources);
    Normalise(dRight, m_nSources);

    for (uint32_t i = 0; i < m_nSources; ++i) {
        if (m_nOutChannels == 1) {
            m_fWeight[0][i] = static_cast<float>((dLeft[i] + dRight[i]) / 2.0);
        } else {
            m_fWeight[0][i] = static_cast<float>(dLeft[i]);
            m_fWeight[1][i] = static_cast<float>(dRight[i]);
        }
    }
}

bool CChannelMix::IsFor(const WAVEFORMATEXTENSIBLE& wfxIn, uint32_t nOutChannels) const {
    return m_wTag == wfxIn.Format.wFormatTag && m_nChannels == wfxIn.Format.nChannels &&
           m_nMask == static_cast<uint32_t>(wfxIn.dwChannelMask) &&
           m_nOutChannels == std::min<uint32_t>(nOutChannels, 2);
}

uint32_t CChannelMix::GetPosition(uint32_t nIn) const {
    return nIn < m_nSources ? m_nPosition[nIn] : kNoPosition;
}

float CChannelMix::GetWeight(uint32_t nOut, uint32_t nIn) const {
    return nOut < 2 && nIn < kMaxSources ? m_fWeight[nOut][nIn] : 0.0f;
}

bool CChannelMix::IsFirstTwo() const {
    // The weights the plain decoders apply, per output channel and input channel.
    const uint32_t nUsed = std::min<uint32_t>(m_nChannels, 2);
    for (uint32_t nOut = 0; nOut < m_nOutChannels; ++nOut) {
        for (uint32_t i = 0; i < kMaxSources; ++i) {
            float fPlain = 0.0f;
            if (i < nUsed)
                fPlain = m_nOutChannels == 1 ? 1.0f / static_cast<float>(nUsed)
                                             : (nUsed == 1 || i == nOut ? 1.0f : 0.0f);
            if (m_fWeight[nOut][i] != fPlain)
                return false;
        }
    }
    return m_nOutChannels != 0;
}

float CChannelMix::MixFrame(uint32_t nOut, const float* pFrame, uint32_t nChannels) const {
    const uint32_t n = std::min(m_nSources, nChannels);
    const float* pWeight = m_fWeight[nOut < 2 ? nOut : 0];
    float fSum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        fSum += pWeight[i] * pFrame[i];
    return fSum;
}

const char* SpeakerName(uint32_t nPosition) {
    constexpr const char* kNames[kNamedPositions] = {"FL",  "FR",  "FC",  "LFE", "BL",  "BR",
                                                     "FLC", "FRC", "BC",  "SL",  "SR",  "TC",
                                                     "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    return nPosition < kNamedPositions ? kNames[nPosition] : "?";
}

} // namespace kyn
