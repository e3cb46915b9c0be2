// The clean quality's rate converter for one or two channels of floating-point frames:
// half-band decimators while the rate stays at least five times the lower Nyquist, an
// elliptic low-pass at that Nyquist when the rate goes down, half-band interpolators up to
// at least 4.35 times the output's bandwidth, then every D-th sample at an integer ratio
// or the six-point kernel at the exact rational read position.
//
// Every operation is plain double arithmetic in a fixed order, and every step depends
// only on earlier samples, so the output is the same bits whatever the kernel, the CPU or
// the split of the stream into blocks.
#pragma once

#include "dsp/CleanStages.h"

#include <cstddef>
#include <cstdint>

namespace kyn {

struct CKernel;

class CCleanConverter {
  public:
    static constexpr int kMaxChannels = kCleanMaxChannels;
    // Process and Drain return this when the output would not fit; nothing is taken then.
    static constexpr int kOutputTooSmall = -1;
    // Process and Drain return this before a Configure has succeeded.
    static constexpr int kNotConfigured = -2;

    // The loops are those of the kernel given (by default the one the dispatch picks):
    // where it is AVX2 or wider, the stages whose branches share an input run both in one
    // register of four lanes, and the kernel weighs two taps at a time; the bits are the
    // same on every kernel.
    CCleanConverter();
    explicit CCleanConverter(const CKernel& kernel);
    ~CCleanConverter();
    CCleanConverter(const CCleanConverter&) = delete;
    CCleanConverter& operator=(const CCleanConverter&) = delete;

    // Plans the stages for the two rates (Hz, each at least 1) and 1 or 2 channels,
    // allocates the work buffers and starts a stream. False for other arguments or when
    // memory is short; the converter then refuses every block.
    bool Configure(int nInRate, int nOutRate, int nChannels);
    // Starts a new stream under the same plan: every state back to zero.
    void Reset();

    // Converts nFrames interleaved frames at pIn into interleaved frames at pOut, which
    // has room for nCapacity frames, and returns their count, or kOutputTooSmall when
    // nCapacity is below MaxOutputFrames(nFrames). Allocates nothing.
    int Process(const float* pIn, int nFrames, float* pOut, int nCapacity);
    // The most frames that Process can return for nFrames more input now.
    int MaxOutputFrames(int nFrames) const;

    // The end of the stream: writes the frames that the converter still holds, as zero
    // input would bring them out, so that the whole stream gives round(N x out rate / in
    // rate) frames for N input frames; then starts a new stream. Returns their count
    // (GetTailFrames()), or kOutputTooSmall when nCapacity is below it.
    int Drain(float* pOut, int nCapacity);
    int GetTailFrames() const;

    // Whether the loops of four lanes run.
    bool HasWideLoops() const { return m_pWideLoops != nullptr; }

    bool IsConfigured() const { return m_nChannels != 0; }
    int GetChannels() const { return m_nChannels; }
    // The plan: 2:1 stages down and up, whether the elliptic low-pass runs, and the step
    // of the last stage at its input rate, m_nStepNum / m_nStepDen samples per output (an
    // integer D keeps every D-th sample; anything else runs the kernel).
    int GetDecimations() const { return m_nDown; }
    int GetInterpolations() const { return m_nUp; }
    bool HasBandLimit() const { return m_bBandLimit; }
    int64_t GetStepNum() const { return m_nStepNum; }
    int64_t GetStepDen() const { return m_nStepDen; }
    // What a stream holds back beyond the filters' delay: the kernel's look-ahead of three
    // samples at its input rate (none for an integer step), in seconds.
    double GetLookAhead() const;

  private:
    static constexpr int kMaxDown = 40;
    static constexpr int kMaxUp = 3;
    // Input frames per pass through the stages; the buffers hold 2^kMaxUp times as many.
    static constexpr int kChunk = 256;
    // Periods of the read position up to this many phases keep a table of their weights.
    static constexpr int64_t kMaxPhases = 4096;

    static constexpr size_t kBufferFrames = size_t{kChunk} << kMaxUp;

    // Runs nFrames (at most kChunk) input frames at pIn, or silence for a null pIn,
    // through the stages, and writes at most nLimit output frames.
    int Chunk(const float* pIn, int nFrames, float* pOut, int nLimit);
    // The stages on m_pWork[0] (a pair of lanes per frame), then Finish on their output.
    int Run(int nFrames, float* pOut, int nLimit);
    // Adds the last stage's output to the history (unless it wrote it there) and draws the
    // outputs it allows.
    int Finish(const double* pIn, int nFrames, float* pOut, int nLimit);
    // The kernel's outputs over the history up to its frame nEnd.
    int Read(int64_t nEnd, float* pOut, int nLimit);
    void Plan(int nInRate, int nOutRate);
    void Release();
    static void SetHalfBand(CCleanHalfBand* pStage, const double* pCoefs, int nCount);
    static void ClearBranch(CCleanBranch* pBranch);
    // Whether the last stage interpolates with the kernel (a step that is not whole).
    bool IsKernel() const { return m_nStepDen != 1; }
    // The frames of a whole stream of nInFrames: round(N x out rate / in rate).
    int64_t TotalFrames(int64_t nInFrames) const;

    int m_nChannels; // 0 until a Configure succeeds
    int m_nInRate;
    int m_nOutRate;
    int m_nDown;        // 2:1 decimators
    int m_nUp;          // 1:2 interpolators
    bool m_bBandLimit;  // the elliptic low-pass runs (the rate goes down)
    int64_t m_nStepNum; // samples at the last stage's rate per output frame: num / den
    int64_t m_nStepDen;
    CCleanHalfBand m_Down[kMaxDown];
    CCleanHalfBand m_Up[kMaxUp];
    CCleanBranch m_Limit[2]; // the elliptic low-pass, its output half the branches' sum
    double* m_pWork[2];      // owned ping-pong buffers of kBufferFrames frames
    double* m_pHistory;      // owned: the kernel's input, 5 frames before kBufferFrames more
    double* m_pPhases;       // owned: the kernel's weights per phase, for a short period
    int64_t m_nHistoryBase;  // the last stage's input index of m_pHistory's frame 0
    int m_nHistoryHeld;      // frames in m_pHistory
    int64_t m_nReadPos;      // the next output's read position: index plus m_nReadFrac / den
    int64_t m_nReadFrac;
    int64_t m_nInFrames;  // input frames of the stream so far
    int64_t m_nOutFrames; // output frames of the stream so far
    // The loops of four lanes, or null for the portable ones.
    const CCleanWideLoops* m_pWideLoops;
};

} // namespace kyn
