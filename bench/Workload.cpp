/*
 * Builds the shared test signal and runs a conversion over it block by block. Prepare must succeed
 * before ProcessBlock is used for timing: it fills the stream parameters, configures the pipeline
 * and sizes the output buffer that each block then reuses.
 */
#include "bench/Workload.h"

#include "compat/WaveFormat.h"
#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"
#include "tests/support/Signals.h"

namespace kyn::bench {

std::vector<int16_t> StereoSignal(int nFrames) {
    const std::vector<int16_t> left = test::Sine16(997.0, 44100.0, 12000.0, nFrames);
    const std::vector<int16_t> right = test::Sine16(3001.0, 44100.0, 9000.0, nFrames);
    test::CRandom random(0x4B594E);
    std::vector<int16_t> signal(2 * static_cast<size_t>(nFrames));
    for (size_t i = 0; i < static_cast<size_t>(nFrames); ++i) {
        // Noise of about -22 dBFS on top of the tones: the arithmetic 8-bit shift keeps it
        // in [-128, 127] x 16.
        const int nNoiseL = (random.NextSample() >> 8) * 16;
        const int nNoiseR = (random.NextSample() >> 8) * 16;
        signal[2 * i] = static_cast<int16_t>(left[i] + nNoiseL);
        signal[2 * i + 1] = static_cast<int16_t>(right[i] + nNoiseR);
    }
    return signal;
}

// Built on the first call and kept for the life of the program, which CBlockCycle needs because it
// holds only a reference.
const std::vector<int16_t>& ConversionSignal() {
    static const std::vector<int16_t> signal = StereoSignal(64 * kBlockFrames);
    return signal;
}

std::string ConversionName(const CConversion& c) {
    return std::to_string(c.m_nIn) + "-" + std::to_string(c.m_nOut);
}

namespace {

constexpr uint32_t kInBytes = kBlockFrames * 4;

WAVEFORMATEX Pcm16Stereo(int nRate) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = static_cast<uint32_t>(nRate);
    wf.nAvgBytesPerSec = static_cast<uint32_t>(nRate) * 4;
    wf.nBlockAlign = 4;
    wf.wBitsPerSample = 16;
    return wf;
}

} // namespace

// CBlockCycle counts samples, not frames: 2048 per stereo block, so the 131072-sample signal wraps
// after 64 blocks.
CPipelineCase::CPipelineCase(const CKernel& kernel)
    : m_Pipeline(kernel), m_Blocks(ConversionSignal(), 2 * kBlockFrames), m_nFrames(0) {}

const char* CPipelineCase::Prepare(const CConversion& c, const CSettings& settings) {
    const WAVEFORMATEX wfIn = Pcm16Stereo(c.m_nIn);
    COutputType outType{};
    // The order matters: BuildOutputType fills outType before CheckOutputFormat reads it.
    if (!BuildOutputType(FindOutputPosition(c.m_nOut, 2, 16), &outType) ||
        CheckInputFormat(reinterpret_cast<const uint8_t*>(&wfIn), kWaveFormatExBytes) !=
            EFormatVerdict::Accepted ||
        CheckOutputFormat(outType.m_Format, outType.m_cbFormat) != EFormatVerdict::Accepted)
        return "format refused";
    m_Params.SetInputFormat(&wfIn);
    m_Params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(outType.m_Format));
    if (!m_Pipeline.Configure(m_Params, settings))
        return "Configure failed";
    // Must precede the warm-up, since ProcessBlock passes this buffer's size as the output
    // capacity.
    m_Output.assign(2 * m_Pipeline.MaxOutputBytes(m_Params, kInBytes) + 64, 0);

    uint64_t nWarmUpFrames = 0;
    for (int i = 0; i < kWarmUpBlocks; ++i) {
        if (!ProcessBlock())
            return "Process failed";
        nWarmUpFrames += m_nFrames;
    }
    // For 44100 to 8000, 8192 input frames should give about 1486, so 1423 to 1550 pass; blocks
    // handed back unconverted would give 8192.
    const double dExpected = double(kWarmUpBlocks) * kBlockFrames * c.m_nOut / c.m_nIn;
    if (double(nWarmUpFrames) < dExpected - 64 || double(nWarmUpFrames) > dExpected + 64)
        return "output frame count off the ratio";
    return nullptr;
}

// Each call moves to the next input block and passes m_nFrames to be overwritten, so Prepare adds
// it up after every block.
bool CPipelineCase::ProcessBlock() {
    return m_Pipeline.Process(m_Params, reinterpret_cast<const uint8_t*>(m_Blocks.Next()), kInBytes,
                              m_Output.data(), static_cast<uint32_t>(m_Output.size()),
                              &m_nFrames) == ETransformResult::Ok;
}

} // namespace kyn::bench
