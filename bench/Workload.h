// What every timing of our conversions shares, with Google Benchmark or without it: the
// test signal and its blocks, the six conversions, and our pipeline set up for one of
// them as the filter sets it up.
#pragma once

#include "dsp/Kernel.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TransformPipeline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kyn::bench {

// Input frames of one block: 4096 bytes of 16-bit stereo, the size a WAVE parser delivers.
inline constexpr int kBlockFrames = 1024;

// Blocks run before the timed loop, so that buffers that grow on first use have grown.
inline constexpr int kWarmUpBlocks = 8;

// 16-bit interleaved stereo, nFrames long: a tone and noise per channel, different on
// each side, well below full scale so that no converter clips.
std::vector<int16_t> StereoSignal(int nFrames);

// The stereo signal every conversion is timed on: 64 blocks.
const std::vector<int16_t>& ConversionSignal();

// The signal's blocks, played round and round.
class CBlockCycle {
  public:
    CBlockCycle(const std::vector<int16_t>& signal, int nSamplesPerBlock)
        : m_Signal(signal), m_nBlock(static_cast<size_t>(nSamplesPerBlock)), m_nPos(0) {}
    const int16_t* Next() {
        const int16_t* p = m_Signal.data() + m_nPos;
        m_nPos += m_nBlock;
        if (m_nPos + m_nBlock > m_Signal.size())
            m_nPos = 0;
        return p;
    }

  private:
    const std::vector<int16_t>& m_Signal;
    size_t m_nBlock;
    size_t m_nPos;
};

struct CConversion {
    int m_nIn;
    int m_nOut;
    double m_dTarget; // the rate ours must reach against soxr-medium's
};

inline constexpr CConversion kConversions[] = {{44100, 8000, 1.0},  {44100, 22050, 1.2},
                                               {44100, 11025, 1.0}, {48000, 44100, 2.5},
                                               {22050, 44100, 1.2}, {8000, 44100, 1.5}};

// "44100-8000".
std::string ConversionName(const CConversion& c);

// 16-bit stereo through CTransformPipeline, block by block from ConversionSignal.
class CPipelineCase {
  public:
    // With the kernel given, or the one dispatch picks.
    explicit CPipelineCase(const CKernel& kernel = ActiveKernel());

    // As the filter does it: the checked input block, the offered 16-bit stereo output
    // type, both captured in the stream parameters, then the converters configured; then
    // the warm-up blocks, whose output must come to the conversion's ratio (a pipeline
    // that handed blocks back unconverted would look fast). Null when ready, else why not.
    // The settings choose the quality.
    const char* Prepare(const CConversion& c, const CSettings& settings = CSettings{});

    // One block through Process: false when it failed.
    bool ProcessBlock();

  private:
    CStreamParams m_Params;
    CTransformPipeline m_Pipeline;
    std::vector<uint8_t> m_Output;
    CBlockCycle m_Blocks;
    uint32_t m_nFrames; // output frames of the latest block
};

} // namespace kyn::bench
