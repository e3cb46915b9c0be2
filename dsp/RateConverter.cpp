#include "dsp/RateConverter.h"

#include "memory/Allocation.h"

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

// Rates are ints, so no plan halves more than 30 times.
constexpr int kMaxStages = 30;

// Stage outputs gathered for the next stage before it runs over them: a block long enough
// that its state, held in registers, pays for loading and storing.
constexpr size_t kLevelBlock = 256;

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
        const int16_t* pIn = m_pBuffer;
        m_Upsampler.ProcessPairs(
            static_cast<size_t>(nCount),
            [pIn](size_t i) {
                return CSamplePair{static_cast<float>(pIn[i]), 0.0f};
            },
            [pSamples](size_t i, CSamplePair y) {
                pSamples[2 * i] = Clamp16(2.0f * y.m_fFirst);
                pSamples[2 * i + 1] = Clamp16(2.0f * y.m_fSecond);
            });
        return 2 * nCount;
    }

    // 4. Decimation by an exact power of two, in place: each stage keeps the first output
    // of every pair, rounded to 16 bits before the next stage reads it.
    if (m_fRatio == 1.0f && m_nStages > 0 && nCount % nGroup == 0) {
        int n = nCount;
        for (int l = 0; l < m_nStages; ++l) {
            n /= 2;
            m_pStages[l].ProcessPairs(
                static_cast<size_t>(n),
                [pSamples](size_t i) {
                    return CSamplePair{static_cast<float>(pSamples[2 * i]),
                                       static_cast<float>(pSamples[2 * i + 1])};
                },
                [pSamples](size_t i, CSamplePair y) { pSamples[i] = Clamp16(y.m_fFirst); });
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
        // The chunk's last group may reach past kChunk samples.
        const int nThisChunk = (std::min(nWhole - i, kChunk) + nStep - 1) / nStep * nStep;
        if (m_nStages == 0) {
            for (int k = 0; k < nThisChunk; ++k)
                PushSample(static_cast<float>(m_pBuffer[i + k]));
        } else {
            Decimate(m_pBuffer + i, static_cast<size_t>(nThisChunk));
        }
        i += nThisChunk;
        // The distance is read only when outputs are drawn, so it is brought up to date
        // once per chunk rather than with every pushed sample. Every output, a chunk's
        // first included, waits until the six slots it reads have been written: a chunk
        // of one intermediate sample may not yet have them.
        UpdateDistance();
        while (j < nCapacity && std::fabs(m_fDistance) > 3.0f)
            pSamples[j++] = Clamp16(InterpolateNext());
    }
    std::memmove(m_pBuffer, m_pBuffer + nWhole, static_cast<size_t>(m_nCarry) * sizeof(int16_t));
    return j;
}

void CRateConverter::Decimate(const int16_t* pGroups, size_t nCount) {
    // Stage l + 1 takes the second output of every pair of stage l, gathered in kept[l]
    // until a block is full. Every stage still sees its inputs in order, and every count
    // stays even, since the groups are whole.
    float      kept[kMaxStages - 1][kLevelBlock];
    size_t     nKept[kMaxStages - 1] = {};
    const auto run = [&](auto& self, int l, const auto* pIn, size_t n) -> void {
        const auto source = [pIn](size_t i) {
            return CSamplePair{static_cast<float>(pIn[2 * i]), static_cast<float>(pIn[2 * i + 1])};
        };
        if (l + 1 == m_nStages) {
            m_pStages[l].ProcessPairs(n / 2, source,
                                      [this](size_t, CSamplePair y) { PushSample(y.m_fSecond); });
            return;
        }
        float* pKept = kept[l] + nKept[l];
        m_pStages[l].ProcessPairs(n / 2, source,
                                  [pKept](size_t i, CSamplePair y) { pKept[i] = y.m_fSecond; });
        nKept[l] += n / 2;
        if (nKept[l] == kLevelBlock) {
            nKept[l] = 0;
            self(self, l + 1, static_cast<const float*>(kept[l]), kLevelBlock);
        }
    };
    for (size_t i = 0; i < nCount; i += kLevelBlock)
        run(run, 0, pGroups + i, std::min(kLevelBlock, nCount - i));
    // The rest at each level goes on in order of the stages, since each one feeds the next.
    for (int l = 0; l + 1 < m_nStages; ++l) {
        const size_t n = nKept[l];
        nKept[l] = 0;
        if (n > 0)
            run(run, l + 1, static_cast<const float*>(kept[l]), n);
    }
}

void CRateConverter::PushSample(float v) {
    m_Ring[m_nWritePos] = v;
    m_nWritePos = (m_nWritePos + 1) & kRingMask;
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
    // The read position is never negative, so truncation is the floor.
    const uint32_t a = static_cast<uint32_t>(dPos);
    const double   t = dPos - static_cast<double>(a);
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
