// Per-channel sample-rate converter for 16-bit samples, in place in the caller's buffer:
// a cascade of 2:1 half-band decimators followed by a six-point quintic interpolator
// over a ring, with shortcuts for an unchanged rate, up-sampling by exactly two and
// decimation by an exact power of two.
#pragma once

#include "dsp/Kernel.h"

#include <cstddef>
#include <cstdint>

namespace kyn {

// A computed sample as a 16-bit work sample: limited to +-32767, then truncated toward
// zero; NaN becomes 0.
int16_t Clamp16(float f);

class CRateConverter {
  public:
    // Process returns this when the accumulation buffer had to grow and memory was
    // short; nothing has been changed then, and the next call tries again.
    static constexpr int kOutOfMemory = -1;
    // ProcessPair returns this for converters that are not in step; nothing has changed.
    static constexpr int kOutOfStep = -2;

    // The converter runs the kernel that dispatch chose, or the one given.
    CRateConverter();
    explicit CRateConverter(const CKernel& kernel);
    ~CRateConverter();
    CRateConverter(const CRateConverter&) = delete;
    CRateConverter& operator=(const CRateConverter&) = delete;

    // Plans the stages for the two rates (Hz), re-creates the stage filters and resets
    // the stream position. False when the stage array cannot be allocated: the converter
    // is then left passing blocks through unchanged. A rate of 0 or below in either
    // place also plans a pass-through, since the halving would never end.
    bool Configure(int nInRate, int nOutRate);

    // The length at the output rate for nLength at the input rate, rounded up; it only
    // scales, so it serves for sample and byte counts alike. Saturates at INT32_MAX.
    int EstimateOutputLength(int nLength) const;

    // pSamples holds nCount samples and has room for nCapacity; the output replaces the
    // input from index 0 and the result is its count (or kOutOfMemory). When the buffer
    // is too small for the converted block the block is returned unconverted.
    int Process(int16_t* pSamples, int nCount, int nCapacity);

    // Two converters in step (the same plan and stream position, as two that were
    // configured alike and have taken the same blocks are) convert their blocks as
    // Process on each would, sharing the work. The result is the count of both blocks;
    // on kOutOfMemory neither converter has taken its block.
    static int ProcessPair(CRateConverter& first, CRateConverter& second, int16_t* pFirst,
                           int16_t* pSecond, int nCount, int nCapacity);
    // Whether other has this one's plan and stream position, as ProcessPair needs.
    bool InStep(const CRateConverter& other) const;

    // The largest count that Process(nCount, nCapacity) can return now, under the current
    // plan, the carried samples and the interpolator's backlog included.
    int MaxOutputLength(int nCount, int nCapacity) const;

    const CKernel& GetKernel() const { return m_Kernel; }
    int GetStages() const { return m_nStages; }
    float GetRatio() const { return m_fRatio; }
    int GetInRate() const { return m_nInRate; }
    int GetOutRate() const { return m_nOutRate; }

  private:
    friend class CRateConverterProbe; // white-box access for the interpolator's tests

    // The ways a block goes through: decided in one place for Process and for the bound
    // that MaxOutputLength gives.
    enum class EPath { PassThrough, Upsample, DecimateInPlace, Unconverted, General };
    EPath ChoosePath(int nCount, int nCapacity) const;

    // The conversion of nCh channels in step, their blocks at pSamples.
    static int Run(CRateConverter* const* pConv, int16_t* const* pSamples, size_t nCh, int nCount,
                   int nCapacity);
    // Grows the buffer for a block of nCount samples; false when memory is short.
    bool Reserve(int nCount);
    // The general path of Run: the stages, then the interpolator.
    static int RunGeneral(const CStageLoops& loops, CRateConverter* const* pConv,
                          int16_t* const* pSamples, size_t nCh, int nCount, int nCapacity);
    // The stages of nCh channels in step, their pointers in pStages.
    static CCascade Cascade(CRateConverter* const* pConv, size_t nCh, CHalfBandState** pStages);
    // Runs the nCount samples from nFirst at each channel's pIn, whole groups of 2^S,
    // through the stages by the path of loops and pushes the results.
    static void Decimate(const CStageLoops& loops, CRateConverter* const* pConv, size_t nCh,
                         const int16_t* const* pIn, size_t nFirst, size_t nCount);
    // The converters that a path's outputs are pushed to, as a CStageSink takes them.
    struct CPushing {
        CRateConverter* const* m_pConv;
        size_t m_nChannels;
    };
    static void TakeOutputs(void* pContext, const float* const* pOut, size_t n);
    void Push(const float* pSamples, size_t n);
    void PushWork(const int16_t* pSamples, size_t n);
    // Whether every ring slot holds a work sample, so that the interpolator may take
    // m_pInterpolateWork.
    bool HoldsWork() const { return m_nWorkSlots == kRingSize; }
    // Draws outputs of every channel from index j while the rings hold what they read;
    // returns the new index.
    static int DrawOutputs(CRateConverter* const* pConv, size_t nCh, int16_t* const* pSamples,
                           int j, int nCapacity);
    void PlanPositions(double* pPos, size_t n) const;
    float DistanceAt(double dPos) const;
    // Whether every planned position from dFirst to dLast is more than 3 slots behind the
    // write position, so that all of them are drawn.
    bool AllFar(double dFirst, double dLast) const;
    void UpdateDistance();

    const CKernel& m_Kernel;
    int16_t* m_pBuffer;         // owned accumulation buffer
    int m_nBufferLen;           // capacity of m_pBuffer in samples; grows, never shrinks
    int m_nCarry;               // samples carried at the start of m_pBuffer, < 2^S
    int m_nStages;              // S, the number of 2:1 decimation stages
    CHalfBandState* m_pStages;  // owned array of S decimators, stage 0 first; null while S = 0
    CHalfBandState m_Upsampler; // interpolation filter for up-sampling by exactly two
    int m_nInRate;              // Hz
    int m_nOutRate;             // Hz
    float m_fRatio;             // intermediate rate / output rate
    bool m_bExactSteps;         // read positions base + k x ratio are exact in double
    double m_dReadPos;          // interpolator read position in the ring, [0, 32768)
    uint32_t m_nWritePos;       // ring slot of the next pushed sample, [0, 32767]
    float m_fDistance;          // written samples beyond the read position
    uint32_t m_nWorkSlots;      // slots known to hold work samples, up to kRingSize
    float m_Ring[kRingSize];
};

} // namespace kyn
