#include "dsp/RateConverter.h"

#include "compat/Allocation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace kyn {

namespace {

// The accumulation buffer a new converter starts with; it only grows.
constexpr int kInitialBufferLen = 16384;

// Input samples fed to the ring between two rounds of drawing outputs: this bounds the
// interpolator's backlog well below the ring's 32768 slots.
constexpr int kChunk = 16368;

constexpr uint32_t kRingMask = 0x7FFF;

// Just short of 1/24: the weight of the interpolation polynomial as designed.
constexpr double kPolyScale = 0.04166666666;

// Widths in samples, counted in 64 bits so that no product of an int overflows.
int64_t GroupOf(int nStages) {
    return int64_t{1} << nStages;
}

bool PassesThrough(float fRatio, int nStages) {
    return fRatio == 1.0f && nStages == 0;
}

// The converted block would not fit in the caller's room; a ratio of exactly 1 never
// produces more than it takes, so it is never refused.
bool LacksRoom(float fRatio, int nCount, int nCapacity) {
    return static_cast<double>(static_cast<float>(nCount)) / static_cast<double>(fRatio) >
               nCapacity &&
           fRatio != 1.0f;
}

} // namespace

int16_t Clamp16(float f) {
    if (f > 32767.0f)
        return 32767;
    if (f < -32767.0f)
        return -32767;
    if (std::isnan(f))
        return 0;
    return static_cast<int16_t>(f);
}

CRateConverter::CRateConverter()
    : m_pBuffer(NewArray<int16_t>(kInitialBufferLen)), m_nBufferLen(0), m_nCarry(0), m_nStages(0),
      m_pStages(nullptr), m_Upsampler(), m_nInRate(1), m_nOutRate(1), m_fRatio(1.0f),
      m_dReadPos(0.0), m_nWritePos(0), m_fDistance(0.0f), m_Ring{} {
    // Without memory the capacity stays 0, so the first converting block grows it.
    if (m_pBuffer) {
        std::fill(m_pBuffer, m_pBuffer + kInitialBufferLen, int16_t{0});
        m_nBufferLen = kInitialBufferLen;
    }
}

CRateConverter::~CRateConverter() {
    DeleteArray(m_pStages);
    DeleteArray(m_pBuffer);
}

bool CRateConverter::Configure(int nInRate, int nOutRate) {
    m_nInRate = nInRate;
    m_nOutRate = nOutRate;
    m_nCarry = 0;
    m_nWritePos = 0;
    m_dReadPos = 0.0;
    // Until the plan stands the converter passes blocks through, so that a failure
    // never leaves a stage count without its stages.
    m_fRatio = 1.0f;
    DeleteArray(m_pStages);
    m_pStages = nullptr;
    m_nStages = 0;

    // With a rate of 0 or below the halving would never end.
    if (nInRate <= 0 || nOutRate <= 0)
        return true;

    // Halve while the halved rate still reaches the output rate.
    int nStages = 0;
    int r = nInRate;
    while (r / 2 >= nOutRate) {
        r /= 2;
        ++nStages;
    }
    if (nStages > 0) {
        m_pStages = NewArray<CStageFilter>(static_cast<size_t>(nStages));
        if (!m_pStages)
            return false;
        m_nStages = nStages;
    }
    m_fRatio = static_cast<float>(static_cast<double>(r) / nOutRate);
    return true;
}

int CRateConverter::EstimateOutputLength(int nLength) const {
    if (nLength <= 0)
        return 0;
    const float fQ = static_cast<float>(
        nLength / (static_cast<double>(GroupOf(m_nStages)) * static_cast<double>(m_fRatio)));
    const double dLength = std::ceil(static_cast<double>(fQ));
    if (!(dLength < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(dLength);
}

int CRateConverter::MaxOutputLength(int nCount, int nCapacity) const {
    if (nCount <= 0)
        return 0;
    if (PassesThrough(m_fRatio, m_nStages))
        return nCount;
    if (m_fRatio == 0.5f)
        return int64_t{nCapacity} >= 2 * int64_t{nCount} ? 2 * nCount : nCount;
    if (m_fRatio == 1.0f) {
        if (nCount % GroupOf(m_nStages) == 0)
            return nCount >> m_nStages;
        // Every pushed sample comes out, together with what waits in the ring; with the
        // read position on whole slots the backlog is a whole number of samples.
        const int64_t  nPushed = (int64_t{m_nCarry} + nCount) >> m_nStages;
        const uint32_t nBacklog = (m_nWritePos - static_cast<uint32_t>(m_dReadPos)) & kRingMask;
        return static_cast<int>(
            std::max<int64_t>(0, std::min<int64_t>(nPushed + nBacklog, nCapacity)));
    }
    return LacksRoom(m_fRatio, nCount, nCapacity) ? nCount : nCapacity;
}

int CRateConverter::Process(int16_t* pSamples, int nCount, int nCapacity) {
    if (nCount <= 0)
        return 0;

    // 1. Unchanged rate.
    if (PassesThrough(m_fRatio, m_nStages))
        return nCount;

    // 2. Room for the carried samples and this block, at either rate.
    const int64_t nGroup = GroupOf(m_nStages);
    const double  dExpected = std::ceil(static_cast<double>(static_cast<float>(nCount) / m_fRatio));
    const double  dNeed =
        2.0 * (std::max(static_cast<double>(nCount), dExpected) + static_cast<double>(2 * nGroup));
    if (!(dNeed <= static_cast<double>(INT_MAX)))
        return kOutOfMemory;
    const int nNeed = static_cast<int>(dNeed);
    if (nNeed > m_nBufferLen) {
        int16_t* pBigger = NewArray<int16_t>(static_cast<size_t>(nNeed));
        if (!pBigger)
            return kOutOfMemory;
        std::copy(m_pBuffer, m_pBuffer + m_nCarry, pBigger);
        DeleteArray(m_pBuffer);
        m_pBuffer = pBigger;
        m_nBufferLen = nNeed;
    }

    // 3. Up-sampling by two: the half-band filter interpolates between the input samples
    // and zeros stuffed after each; the factor 2 restores unity pass-band gain.
    if (m_fRatio == 0.5f && int64_t{nCapacity} >= 2 * int64_t{nCount}) {
        std::copy(pSamples, pSamples + nCount, m_pBuffer);
        for (int i = 0; i < nCount; ++i) {
            pSamples[2 * i] = Clamp16(2.0f * m_Upsampler.ProcessSample(m_pBuffer[i]));
            pSamples[2 * i + 1] = Clamp16(2.0f * m_Upsampler.ProcessSample(0.0f));
        }
        return 2 * nCount;
    }

    // 4. Decimation by an exact power of two, in place: each stage keeps the first output
    // of every pair, rounded to 16 bits before the next stage reads it.
    if (m_fRatio == 1.0f && m_nStages > 0 && nCount % nGroup == 0) {
        int n = nCount;
        for (int l = 0; l < m_nStages; ++l) {
            CStageFilter& stage = m_pStages[l];
            for (int j = 0; j < n; ++j) {
                const float y = stage.ProcessSample(pSamples[j]);
                if (j % 2 == 0)
                    pSamples[j / 2] = Clamp16(y);
            }
            n /= 2;
        }
        return n;
    }

    // 5. The converted block would not fit: hand it on unconverted.
    if (LacksRoom(m_fRatio, nCount, nCapacity))
        return nCount;

    // 6. General path: whole groups through the stages into the ring, outputs drawn
    // after each chunk while the ring holds the six samples the next one needs.
    std::copy(pSamples, pSamples + nCount, m_pBuffer + m_nCarry);
    const int nTotal = m_nCarry + nCount;
    m_nCarry = static_cast<int>(nTotal % nGroup);
    const int nWhole = nTotal - m_nCarry;
    const int nStep = static_cast<int>(nGroup);

    int i = 0;
    int j = 0;
    while (i < nWhole) {
        const int nThisChunk = std::min(nWhole - i, kChunk);
        for (int k = 0; k < nThisChunk; k += nStep, i += nStep)
            PushSample(m_nStages == 0 ? static_cast<float>(m_pBuffer[i]) : Decimate(m_pBuffer + i));
        while (j < nCapacity) {
            pSamples[j++] = Clamp16(InterpolateNext());
            if (std::fabs(m_fDistance) <= 3.0f)
                break;
        }
    }
    std::memmove(m_pBuffer, m_pBuffer + nWhole, static_cast<size_t>(m_nCarry) * sizeof(int16_t));
    return j;
}

float CRateConverter::Decimate(const int16_t* pGroup) {
    // Stage 0 takes the group in order; stage l takes every second output of stage l - 1
    // (the 2nd, 4th, ...). Feeding each output on as soon as it exists gives every stage
    // the same inputs in the same order as running the stages one after the other.
    float     v = 0.0f;
    const int nGroup = 1 << m_nStages;
    for (int m = 1; m <= nGroup; ++m) {
        v = m_pStages[0].ProcessSample(pGroup[m - 1]);
        int nIndex = m;
        for (int l = 1; l < m_nStages && nIndex % 2 == 0; ++l) {
            v = m_pStages[l].ProcessSample(v);
            nIndex /= 2;
        }
    }
    return v; // the last sample of the group runs through every stage
}

void CRateConverter::PushSample(float v) {
    m_Ring[m_nWritePos] = v;
    m_nWritePos = (m_nWritePos + 1) & kRingMask;
    UpdateDistance();
}

float CRateConverter::InterpolateNext() {
    const float y = InterpolateAt(m_dReadPos);
    m_dReadPos += static_cast<double>(m_fRatio);
    if (m_dReadPos >= 32768.0)
        m_dReadPos -= 32768.0;
    UpdateDistance();
    return y;
}

float CRateConverter::InterpolateAt(double dPos) const {
    const double   dFloor = std::floor(dPos);
    const uint32_t a = static_cast<uint32_t>(dFloor);
    const double   t = dPos - dFloor;
    // Adding the ring size before subtracting keeps the slot arithmetic unsigned.
    const double m2 = m_Ring[(a + 0x8000 - 2) & kRingMask];
    const double m1 = m_Ring[(a + 0x8000 - 1) & kRingMask];
    const double p0 = m_Ring[a & kRingMask];
    const double p1 = m_Ring[(a + 1) & kRingMask];
    const double p2 = m_Ring[(a + 2) & kRingMask];
    const double p3 = m_Ring[(a + 3) & kRingMask];

    // Value, slope and curvature at both ends match p0, p1 and their five-point
    // central-difference estimates.
    const double c1 = 2 * m2 - 16 * m1 + 16 * p1 - 2 * p2;
    const double c2 = -m2 + 16 * m1 - 30 * p0 + 16 * p1 - p2;
    const double c3 = -9 * m2 + 39 * m1 - 70 * p0 + 66 * p1 - 33 * p2 + 7 * p3;
    const double c4 = 13 * m2 - 64 * m1 + 126 * p0 - 124 * p1 + 61 * p2 - 12 * p3;
    const double c5 = -5 * m2 + 25 * m1 - 50 * p0 + 50 * p1 - 25 * p2 + 5 * p3;
    return static_cast<float>(p0 +
                              (t * kPolyScale) * (c1 + t * (c2 + t * (c3 + t * (c4 + t * c5)))));
}

void CRateConverter::UpdateDistance() {
    float d = static_cast<float>(m_nWritePos) - static_cast<float>(m_dReadPos);
    // The write position has wrapped behind the read position. Up to -32762 the raw
    // difference stays negative; its magnitude still keeps outputs coming.
    if (d < -32762.0f)
        d += 32768.0f;
    m_fDistance = d;
}

} // namespace kyn
