// Our core alone, per path: one channel through CRateConverter, then the codecs in the
// pattern the pipeline calls them, then the converter paths fed silence after signal,
// since float IIR state decaying into denormals can cost more than the signal itself.
// Every case counts samples per second (samples/s). Then the clean converter alone on the
// six conversions, per kernel: the dsp part of the Convert rows' kyn-clean cases.
#include "bench/BenchSupport.h"

#include "dsp/CleanConverter.h"
#include "dsp/RateConverter.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/SampleCodec.h"
#include "pipeline/StreamParams.h"

#include <cstring>
#include <string>
#include <vector>

namespace kyn::bench {
namespace {

struct CPath {
    const char* m_pName;
    int m_nIn;
    int m_nOut;
};

constexpr CPath kPaths[] = {
    {"pass-through", 44100, 44100},        {"up-2", 22050, 44100},
    {"decimate-2", 44100, 22050},          {"decimate-4", 44100, 11025},
    {"general-48000-44100", 48000, 44100}, {"general-44100-8000", 44100, 8000},
    {"general-8000-44100", 8000, 44100}};

// The left channel of the stereo test signal.
const std::vector<int16_t>& MonoSignal() {
    static const std::vector<int16_t> signal = [] {
        const std::vector<int16_t> stereo = StereoSignal(64 * kBlockFrames);
        std::vector<int16_t> mono(stereo.size() / 2);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = stereo[2 * i];
        return mono;
    }();
    return signal;
}

const std::vector<int16_t>& Silence() {
    static const std::vector<int16_t> silence(2 * kBlockFrames, 0);
    return silence;
}

// Silent blocks timed right after signal: enough for the filter state to decay from the
// signal's level through the denormal range (poles near 0.985 take some 7000 samples).
constexpr int kTailBlocks = 16;

// Converts kBlockFrames samples per iteration in place, as the pipeline does, the copy of
// the block into the work buffer included. bSilentTail: each iteration converts untimed
// signal blocks and then times kTailBlocks of silence.
void Path(benchmark::State& state, CPath path, bool bSilentTail) {
    CRateConverter converter;
    if (!converter.Configure(path.m_nIn, path.m_nOut)) {
        state.SkipWithError("Configure failed");
        return;
    }
    const int nCapacity = 2 * converter.EstimateOutputLength(kBlockFrames) + 1024;
    std::vector<int16_t> work(static_cast<size_t>(nCapacity));
    CBlockCycle signal(MonoSignal(), kBlockFrames);
    CBlockCycle silence(Silence(), kBlockFrames);
    const auto process = [&](CBlockCycle& blocks) {
        std::memcpy(work.data(), blocks.Next(), kBlockFrames * sizeof(int16_t));
        return converter.Process(work.data(), kBlockFrames, nCapacity);
    };

    int64_t nWarmUpOut = 0;
    for (int i = 0; i < kWarmUpBlocks; ++i) {
        const int nOut = process(signal);
        if (nOut < 0) {
            state.SkipWithError("Process failed");
            return;
        }
        nWarmUpOut += nOut;
    }
    const double dExpected = double(kWarmUpBlocks) * kBlockFrames * path.m_nOut / path.m_nIn;
    if (double(nWarmUpOut) < dExpected - 64 || double(nWarmUpOut) > dExpected + 64) {
        state.SkipWithError("output count off the ratio");
        return;
    }

    bool bFailed = false;
    CAllocationProbe probe;
    if (bSilentTail) {
        for (auto _ : state) {
            state.PauseTiming();
            for (int i = 0; i < 2; ++i)
                bFailed |= process(signal) < 0;
            state.ResumeTiming();
            for (int i = 0; i < kTailBlocks; ++i)
                bFailed |= process(silence) < 0;
            benchmark::DoNotOptimize(work.data());
        }
    } else {
        for (auto _ : state) {
            bFailed |= process(signal) < 0;
            benchmark::DoNotOptimize(work.data());
        }
    }
    probe.Report(state);
    if (bFailed)
        state.SkipWithError("Process failed");
    SetRate(state, "samples/s",
            double(state.iterations()) * kBlockFrames * (bSilentTail ? kTailBlocks : 1));
}

// Stereo at 44100 Hz in the layout of the given depth: 8-bit unsigned, packed 24-bit,
// float, or 16-bit.
WAVEFORMATEX StereoFormat(int nBits) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = nBits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = 44100;
    wf.nBlockAlign = static_cast<uint16_t>(2 * nBits / 8);
    wf.nAvgBytesPerSec = 44100u * wf.nBlockAlign;
    wf.wBitsPerSample = static_cast<uint16_t>(nBits);
    return wf;
}

// The stereo test signal as input bytes of the given depth.
std::vector<uint8_t> EncodedSignal(int nBits) {
    const std::vector<int16_t> signal = StereoSignal(kBlockFrames);
    std::vector<uint8_t> bytes;
    for (int16_t v : signal) {
        switch (nBits) {
        case 8:
            bytes.push_back(static_cast<uint8_t>((v >> 8) + 128));
            break;
        case 16:
        case 24: {
            const uint32_t u = static_cast<uint32_t>(v) << (nBits - 16);
            for (int i = 0; i < nBits / 8; ++i)
                bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
            break;
        }
        default: {
            const float f = float(v) / 32768.0f;
            uint8_t raw[4];
            std::memcpy(raw, &f, 4);
            bytes.insert(bytes.end(), raw, raw + 4);
        }
        }
    }
    return bytes;
}

void Decode(benchmark::State& state, int nBits) {
    const WAVEFORMATEX wf = StereoFormat(nBits);
    CStreamParams params;
    const std::vector<uint8_t> input = EncodedSignal(nBits);
    params.SetInputFormat(&wf);
    std::vector<int16_t> work0(kBlockFrames + 4);
    std::vector<int16_t> work1(kBlockFrames + 4);
    constexpr uint32_t kSamples = 2 * kBlockFrames;
    CAllocationProbe probe;
    for (auto _ : state) {
        DecodeStereo(params, ActiveKernel(), input.data(), work0.data(), work1.data(),
                     static_cast<uint32_t>(work0.size()), kSamples);
        benchmark::DoNotOptimize(work0.data());
        benchmark::DoNotOptimize(work1.data());
    }
    probe.Report(state);
    SetRate(state, "samples/s", double(state.iterations()) * kSamples);
}

// Work samples of both channels through the scale and EncodeSample, channel 0 first.
void Encode(benchmark::State& state, int nBits) {
    COutputType outType{};
    if (!BuildOutputType(FindOutputPosition(44100, 2, nBits), &outType)) {
        state.SkipWithError("no such output type");
        return;
    }
    CStreamParams params;
    params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(outType.m_Format));
    const std::vector<int16_t> signal = StereoSignal(kBlockFrames);
    std::vector<uint8_t> output(signal.size() * static_cast<size_t>(params.m_nOutSampleBytes));
    constexpr float kScale = 32769.0f / 1073741824.0f; // 1/32767 in single precision
    CAllocationProbe probe;
    for (auto _ : state) {
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < kBlockFrames; ++i)
                EncodeSample(params, output.data(), ch + 2 * i,
                             float(signal[static_cast<size_t>(ch + 2 * i)]) * kScale);
        benchmark::DoNotOptimize(output.data());
    }
    probe.Report(state);
    SetRate(state, "samples/s", double(state.iterations()) * double(signal.size()));
}

std::string DepthName(int nBits) {
    return nBits == 32 ? "float" : std::to_string(nBits);
}

// Stereo float blocks of the conversions' signal through CCleanConverter::Process, the
// kernel's loops; counts input frames (in_frames/s).
void CleanPath(benchmark::State& state, CConversion c, const CKernel* pKernel) {
    static const std::vector<float> signal = [] {
        std::vector<float> v(ConversionSignal().size());
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(ConversionSignal()[i]) / 32768.0f;
        return v;
    }();
    CCleanConverter converter(*pKernel);
    if (!converter.Configure(c.m_nIn, c.m_nOut, 2)) {
        state.SkipWithError("Configure failed");
        return;
    }
    const int nCapacity = converter.MaxOutputFrames(kBlockFrames) + 16;
    std::vector<float> out(2 * static_cast<size_t>(nCapacity));
    size_t nPos = 0;
    bool bFailed = false;
    const auto process = [&] {
        bFailed |= converter.Process(signal.data() + nPos, kBlockFrames, out.data(), nCapacity) < 0;
        nPos += 2 * kBlockFrames;
        if (nPos + 2 * kBlockFrames > signal.size())
            nPos = 0;
    };
    for (int i = 0; i < kWarmUpBlocks; ++i)
        process();
    CAllocationProbe probe;
    for (auto _ : state) {
        process();
        benchmark::DoNotOptimize(out.data());
    }
    probe.Report(state);
    if (bFailed)
        state.SkipWithError("Process failed");
    SetRate(state, "in_frames/s", double(state.iterations()) * kBlockFrames);
}

} // namespace

void RegisterCoreBenchmarks() {
    for (const CPath& path : kPaths)
        benchmark::RegisterBenchmark((std::string("Path/") + path.m_pName).c_str(), Path, path,
                                     false);
    for (int nBits : {8, 16, 24, 32})
        benchmark::RegisterBenchmark(("Decode/" + DepthName(nBits)).c_str(), Decode, nBits);
    for (int nBits : {8, 16, 24, 32})
        benchmark::RegisterBenchmark(("Encode/" + DepthName(nBits)).c_str(), Encode, nBits);
    for (const CConversion& c : kConversions)
        for (const CKernel* const* p = AvailableKernels(); *p; ++p)
            benchmark::RegisterBenchmark(
                ("CleanPath/" + ConversionName(c) + "/" + (*p)->m_pName).c_str(), CleanPath, c, *p);
    for (const CPath& path : kPaths)
        if (path.m_nIn != path.m_nOut)
            benchmark::RegisterBenchmark((std::string("SilentTail/") + path.m_pName).c_str(), Path,
                                         path, true);
}

} // namespace kyn::bench
