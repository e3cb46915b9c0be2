#include "dsp/RateConverter.h"

#include "dsp/WorkLimits.h"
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

// Outputs planned and interpolated together.
constexpr size_t kDrawBatch = 128;

// Read positions base + k x ratio are exact in double, and so equal to the running sum,
// when the ratio has no bit below 2^-36: positions stay below 2^16, within 52 bits.
bool HasExactSteps(float fRatio) {
    const double d = std::ldexp(static_cast<double>(fRatio), 36);
    return d == std::floor(d);
}

// A ring slot as PushWork leaves it: an integer of 16-bit range (NaN fails the range).
bool IsWorkSample(float f) {
    return f >= -32768.0f && f <= 32767.0f && static_cast<float>(static_cast<int>(f)) == f;
}

double WrapPosition(double dPos) {
    return dPos >= static_cast<double>(kRingSize) ? dPos - static_cast<double>(kRingSize) : dPos;
}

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
    return Clamp16Of<int16_t>(f);
}

CRateConverter::CRateConverter() : CRateConverter(ActiveKernel()) {}

CRateConverter::CRateConverter(const CKernel& kernel)
    : m_Kernel(kernel), m_pBuffer(NewArray<int16_t>(kInitialBufferLen)), m_nBufferLen(0),
      m_nCarry(0), m_nStages(0), m_pStages(nullptr), m_Upsampler{}, m_nInRate(1), m_nOutRate(1),
      m_fRatio(1.0f), m_bExactSteps(true), m_dReadPos(0.0), m_nWritePos(0), m_fDistance(0.0f),
      m_nWorkSlots(kRingSize), m_Ring{} {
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
    // Slots known to hold work samples are counted from the write position's slot 0.
    if (!HoldsWork())
        m_nWorkSlots = 0;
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
        m_pStages = NewArray<CHalfBandState>(static_cast<size_t>(nStages));
        if (!m_pStages)
            return false;
        std::fill(m_pStages, m_pStages + nStages, CHalfBandState{});
        m_nStages = nStages;
    }
    m_fRatio = static_cast<float>(static_cast<double>(r) / nOutRate);
    m_bExactSteps = HasExactSteps(m_fRatio);
    // The ring is kept, so a plan with stages may have left other values in it; without
    // stages only work samples are pushed, and once every slot holds one it stays so
    // (Push clears the count).
    if (nStages == 0 && !HoldsWork() && std::all_of(m_Ring, m_Ring + kRingSize, IsWorkSample))
        m_nWorkSlots = kRingSize;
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

CRateConverter::EPath CRateConverter::ChoosePath(int nCount, int nCapacity) const {
    if (PassesThrough(m_fRatio, m_nStages))
        return EPath::PassThrough;
    if (m_fRatio == 0.5f && int64_t{nCapacity} >= 2 * int64_t{nCount})
        return EPath::Upsample;
    if (m_fRatio == 1.0f && m_nStages > 0 && nCount % GroupOf(m_nStages) == 0)
        return EPath::DecimateInPlace;
    if (LacksRoom(m_fRatio, nCount, nCapacity))
        return EPath::Unconverted;
    return EPath::General;
}

int CRateConverter::MaxOutputLength(int nCount, int nCapacity) const {
    if (nCount <= 0)
        return 0;
    switch (ChoosePath(nCount, nCapacity)) {
    case EPath::PassThrough:
    case EPath::Unconverted:
        return nCount;
    case EPath::Upsample:
        return 2 * nCount;
    case EPath::DecimateInPlace:
        return nCount >> m_nStages;
    case EPath::General:
        break;
    }
    if (m_fRatio != 1.0f)
        return nCapacity;
    // Every pushed sample comes out, together with what waits in the ring; with the read
    // position on whole slots the backlog is a whole number of samples.
    const int64_t nPushed = (int64_t{m_nCarry} + nCount) >> m_nStages;
    const uint32_t nBacklog = (m_nWritePos - static_cast<uint32_t>(m_dReadPos)) & kRingMask;
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(nPushed + nBacklog, nCapacity)));
}

int CRateConverter::Process(int16_t* pSamples, int nCount, int nCapacity) {
    CRateConverter* const pConv[1] = {this};
    int16_t* const pBlocks[1] = {pSamples};
    return Run(pConv, pBlocks, 1, nCount, nCapacity);
}

bool CRateConverter::InStep(const CRateConverter& other) const {
    return &m_Kernel == &other.m_Kernel && m_nStages == other.m_nStages &&
           m_fRatio == other.m_fRatio && m_nCarry == other.m_nCarry &&
           m_dReadPos == other.m_dReadPos && m_nWritePos == other.m_nWritePos;
}

int CRateConverter::ProcessPair(CRateConverter& first, CRateConverter& second, int16_t* pFirst,
                                int16_t* pSecond, int nCount, int nCapacity) {
    if (!first.InStep(second))
        return kOutOfStep;
    CRateConverter* const pConv[2] = {&first, &second};
    int16_t* const pBlocks[2] = {pFirst, pSecond};
    return Run(pConv, pBlocks, 2, nCount, nCapacity);
}

bool CRateConverter::Reserve(int nCount) {
    // Room for the carried samples and this block, at either rate.
    const double dExpected = std::ceil(static_cast<double>(static_cast<float>(nCount) / m_fRatio));
    const double dNeed = 2.0 * (std::max(static_cast<double>(nCount), dExpected) +
                                static_cast<double>(2 * GroupOf(m_nStages)));
    if (!(dNeed <= static_cast<double>(INT_MAX)))
        return false;
    const int nNeed = static_cast<int>(dNeed);
    if (nNeed <= m_nBufferLen)
        return true;
    int16_t* pBigger = NewArray<int16_t>(static_cast<size_t>(nNeed));
    if (!pBigger)
        return false;
    std::copy(m_pBuffer, m_pBuffer + m_nCarry, pBigger);
    DeleteArray(m_pBuffer);
    m_pBuffer = pBigger;
    m_nBufferLen = nNeed;
    return true;
}

int CRateConverter::Run(CRateConverter* const* pConv, int16_t* const* pSamples, size_t nCh,
                        int nCount, int nCapacity) {
    if (nCount <= 0)
        return 0;
    // The channels are in step: the first one's plan and position stand for all.
    CRateConverter& lead = *pConv[0];
    const CStageLoops& loops = lead.m_Kernel.m_Stages[nCh - 1];
    const EPath ePath = lead.ChoosePath(nCount, nCapacity);

    // 1. Unchanged rate.
    if (ePath == EPath::PassThrough)
        return nCount;

    // 2. Room in every channel's buffer; growing one is harmless when the next fails.
    for (size_t ch = 0; ch < nCh; ++ch)
        if (!pConv[ch]->Reserve(nCount))
            return kOutOfMemory;

    CHalfBandState* pStates[kStageChannels];

    // 3. Up-sampling by two: the half-band filter interpolates between the input samples
    // and zeros stuffed after each; the factor 2 restores unity pass-band gain.
    if (ePath == EPath::Upsample) {
        const int16_t* pIn[kStageChannels];
        for (size_t ch = 0; ch < nCh; ++ch) {
            std::copy(pSamples[ch], pSamples[ch] + nCount, pConv[ch]->m_pBuffer);
            pStates[ch] = &pConv[ch]->m_Upsampler;
            pIn[ch] = pConv[ch]->m_pBuffer;
        }
        loops.m_pUpsample(pStates, pIn, static_cast<size_t>(nCount), pSamples);
        return 2 * nCount;
    }

    // 4. Decimation by an exact power of two, in place: each stage keeps the first output
    // of every pair, rounded to 16 bits before the next stage reads it; each output lands
    // behind the samples still to be read.
    if (ePath == EPath::DecimateInPlace) {
        loops.m_pDecimateInPlaceCascade(loops, Cascade(pConv, nCh, pStates), pSamples,
                                        static_cast<size_t>(nCount));
        return nCount >> lead.m_nStages;
    }

    // 5. The converted block would not fit: hand it on unconverted.
    if (ePath == EPath::Unconverted)
        return nCount;

    // 6. General path.
    return RunGeneral(loops, pConv, pSamples, nCh, nCount, nCapacity);
}

int CRateConverter::RunGeneral(const CStageLoops& loops, CRateConverter* const* pConv,
                               int16_t* const* pSamples, size_t nCh, int nCount, int nCapacity) {
    // Whole groups through the stages into the ring, outputs drawn after each chunk while
    // the ring holds the six samples the next one needs.
    const CRateConverter& lead = *pConv[0];
    const int16_t* pIn[kStageChannels];
    const int nStep = static_cast<int>(GroupOf(lead.m_nStages));
    const int nTotal = lead.m_nCarry + nCount;
    const int nCarry = nTotal % nStep;
    const int nWhole = nTotal - nCarry;
    for (size_t ch = 0; ch < nCh; ++ch) {
        CRateConverter& conv = *pConv[ch];
        std::copy(pSamples[ch], pSamples[ch] + nCount, conv.m_pBuffer + conv.m_nCarry);
        conv.m_nCarry = nCarry;
        pIn[ch] = conv.m_pBuffer;
    }

    int i = 0;
    int j = 0;
    while (i < nWhole) {
        // The chunk's last group may reach past kChunk samples.
        const int nThisChunk = (std::min(nWhole - i, kChunk) + nStep - 1) / nStep * nStep;
        if (lead.m_nStages == 0) {
            for (size_t ch = 0; ch < nCh; ++ch)
                pConv[ch]->PushWork(pIn[ch] + i, static_cast<size_t>(nThisChunk));
        } else {
            Decimate(loops, pConv, nCh, pIn, static_cast<size_t>(i),
                     static_cast<size_t>(nThisChunk));
        }
        i += nThisChunk;
        j = DrawOutputs(pConv, nCh, pSamples, j, nCapacity);
    }
    for (size_t ch = 0; ch < nCh; ++ch)
        std::memmove(pConv[ch]->m_pBuffer, pConv[ch]->m_pBuffer + nWhole,
                     static_cast<size_t>(nCarry) * sizeof(int16_t));
    return j;
}

CCascade CRateConverter::Cascade(CRateConverter* const* pConv, size_t nCh,
                                 CHalfBandState** pStages) {
    for (size_t ch = 0; ch < nCh; ++ch)
        pStages[ch] = pConv[ch]->m_pStages;
    // With a ratio other than 1 a stage's blocks only ever take the general path, which
    // reads two of its four chains; at a ratio of 1 the in-place path may follow and read
    // the others.
    const CRateConverter& lead = *pConv[0];
    return {pStages, nCh, static_cast<size_t>(lead.m_nStages), lead.m_fRatio == 1.0f};
}

void CRateConverter::Decimate(const CStageLoops& loops, CRateConverter* const* pConv, size_t nCh,
                              const int16_t* const* pIn, size_t nFirst, size_t nCount) {
    CHalfBandState* pStages[kStageChannels];
    const int16_t* pFrom[kStageChannels];
    for (size_t ch = 0; ch < nCh; ++ch)
        pFrom[ch] = pIn[ch] + nFirst;
    CPushing pushing{pConv, nCh};
    loops.m_pDecimateCascade(loops, Cascade(pConv, nCh, pStages), pFrom, nCount,
                             {TakeOutputs, &pushing});
}

void CRateConverter::TakeOutputs(void* pContext, const float* const* pOut, size_t n) {
    const CPushing& pushing = *static_cast<const CPushing*>(pContext);
    for (size_t ch = 0; ch < pushing.m_nChannels; ++ch)
        pushing.m_pConv[ch]->Push(pOut[ch], n);
}

void CRateConverter::Push(const float* pSamples, size_t n) {
    const size_t nFirst = std::min<size_t>(n, kRingSize - m_nWritePos);
    std::memcpy(m_Ring + m_nWritePos, pSamples, nFirst * sizeof(float));
    std::memcpy(m_Ring, pSamples + nFirst, (n - nFirst) * sizeof(float));
    m_nWritePos = static_cast<uint32_t>((m_nWritePos + n) & kRingMask);
    m_nWorkSlots = 0;
}

void CRateConverter::PushWork(const int16_t* pSamples, size_t n) {
    const size_t nFirst = std::min<size_t>(n, kRingSize - m_nWritePos);
    m_Kernel.m_pToFloat(pSamples, nFirst, m_Ring + m_nWritePos);
    m_Kernel.m_pToFloat(pSamples + nFirst, n - nFirst, m_Ring);
    m_nWritePos = static_cast<uint32_t>((m_nWritePos + n) & kRingMask);
    m_nWorkSlots = static_cast<uint32_t>(std::min<size_t>(kRingSize, m_nWorkSlots + n));
}

int CRateConverter::DrawOutputs(CRateConverter* const* pConv, size_t nCh, int16_t* const* pSamples,
                                int j, int nCapacity) {
    // The distance is read only when outputs are drawn, so it is brought up to date once
    // per chunk rather than with every pushed sample. Every output, a chunk's first
    // included, waits until the six slots it reads have been written: a chunk of one
    // intermediate sample may not yet have them. The channels share their positions.
    CRateConverter& lead = *pConv[0];
    lead.UpdateDistance();
    double pos[kDrawBatch + 1];
    float out[kDrawBatch];
    while (j < nCapacity && std::fabs(lead.m_fDistance) > 3.0f) {
        const size_t nMax = std::min(kDrawBatch, static_cast<size_t>(nCapacity - j));
        lead.PlanPositions(pos, nMax);
        size_t n = nMax;
        if (!lead.AllFar(pos[0], pos[nMax - 1])) {
            n = 1;
            while (n < nMax && std::fabs(lead.DistanceAt(pos[n])) > 3.0f)
                ++n;
        }
        for (size_t ch = 0; ch < nCh; ++ch) {
            const CRateConverter& conv = *pConv[ch];
            if (conv.HoldsWork()) {
                lead.m_Kernel.m_pInterpolateWork(conv.m_Ring, pos, n, pSamples[ch] + j);
            } else {
                lead.m_Kernel.m_pInterpolate(conv.m_Ring, pos, n, out);
                lead.m_Kernel.m_pToInt16(out, n, pSamples[ch] + j);
            }
        }
        j += static_cast<int>(n);
        lead.m_dReadPos = pos[n];
        lead.UpdateDistance();
    }
    for (size_t ch = 1; ch < nCh; ++ch) {
        pConv[ch]->m_dReadPos = lead.m_dReadPos;
        pConv[ch]->m_fDistance = lead.m_fDistance;
    }
    return j;
}

void CRateConverter::PlanPositions(double* pPos, size_t n) const {
    const double dRatio = static_cast<double>(m_fRatio);
    // Step 0 adds nothing, so the first position is the read position as it is.
    if (m_bExactSteps) {
        m_Kernel.m_pPlanSteps(m_dReadPos, dRatio, n + 1, pPos);
        return;
    }
    pPos[0] = m_dReadPos;
    for (size_t k = 1; k <= n; ++k)
        pPos[k] = WrapPosition(pPos[k - 1] + dRatio);
}

bool CRateConverter::AllFar(double dFirst, double dLast) const {
    // Without a wrap between them the positions rise, so the raw difference to the write
    // position only falls (rounding to float keeps the order): above 3 at the last
    // position, it is above 3 at every one and never needs the wrap's correction.
    return dLast >= dFirst && static_cast<float>(m_nWritePos) - static_cast<float>(dLast) > 3.0f;
}

float CRateConverter::DistanceAt(double dPos) const {
    float d = static_cast<float>(m_nWritePos) - static_cast<float>(dPos);
    // The write position has wrapped behind the read position. Up to -32762 the raw
    // difference stays negative; its magnitude still keeps outputs coming.
    if (d < -32762.0f)
        d += 32768.0f;
    return d;
}

void CRateConverter::UpdateDistance() {
    m_fDistance = DistanceAt(m_dReadPos);
}

} // namespace kyn
