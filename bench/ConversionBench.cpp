// The six conversions of 16-bit stereo through the whole transform pipeline, and the
// same signal in the same blocks through libsoxr, libsamplerate, speexdsp and
// libswresample. Every case
// counts the input frames it consumed per second (in_frames/s); the reporter sets ours
// against each peer.
#include "bench/BenchSupport.h"
#include "bench/SwrSetup.h"

#include "dsp/Kernel.h"

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cstring>
#include <string>
#include <vector>

namespace kyn::bench {
namespace {

// Frames the peers may have to hand back for one block, with room for the bursts a
// filter-bank resampler emits.
int OutputRoom(const CConversion& c) {
    // For 22050 to 44100 this is 4 * kBlockFrames + 1024. The product comes before the division
    // because m_nOut / m_nIn alone would be 0 whenever the rate goes down.
    return 2 * (kBlockFrames * c.m_nOut / c.m_nIn) + 1024;
}

std::string CaseName(const CConversion& c, const std::string& impl) {
    // The reporter splits this back into exactly three parts, so neither the conversion's name nor
    // impl may hold a slash.
    return "Convert/" + ConversionName(c) + "/" + impl;
}

void Ours(benchmark::State& state, CConversion c, const CKernel* pKernel, EQuality eQuality) {
    CPipelineCase pipeline(*pKernel);
    CSettings settings;
    settings.m_eQuality = eQuality;
    // Prepare returns null on success and otherwise the text of the error. It runs before the
    // probe is built, so what it allocates stays out of the counts.
    if (const char* pError = pipeline.Prepare(c, settings)) {
        state.SkipWithError(pError);
        return;
    }
    // Failures are gathered and reported after the loop, which keeps the error handling out of the
    // timing; one bad block is enough to make the reporter drop the run.
    bool bFailed = false;
    CAllocationProbe probe;
    for (auto _ : state)
        bFailed |= !pipeline.ProcessBlock();
    probe.Report(state);
    if (bFailed)
        state.SkipWithError("Process failed");
    // Each ProcessBlock is taken as one whole block of input; the soxr, libsamplerate and speex
    // cases instead add up what the library says it consumed.
    SetRate(state, "in_frames/s", double(state.iterations()) * kBlockFrames);
}

void Soxr(benchmark::State& state, CConversion c, unsigned long nRecipe) {
    // One thread, as ours runs; no dither, since ours truncates.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(nRecipe, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(c.m_nIn, c.m_nOut, 2, &error, &io, &quality, &runtime);
    if (!soxr || error) {
        state.SkipWithError("soxr_create failed");
        return;
    }
    std::vector<int16_t> output(2 * static_cast<size_t>(OutputRoom(c)));
    CBlockCycle blocks(ConversionSignal(), 2 * kBlockFrames);
    size_t nConsumed = 0;
    const auto process = [&] {
        size_t nDone = 0;
        size_t nOut = 0;
        // Lengths and results are in frames per channel. soxr may take less than the block, so
        // nDone is what counts toward the rate.
        soxr_process(soxr, blocks.Next(), kBlockFrames, &nDone, output.data(),
                     static_cast<size_t>(OutputRoom(c)), &nOut);
        nConsumed += nDone;
    };
    // The first blocks fill the resampler's filter history and can give less output than later
    // ones, so they run untimed.
    for (int i = 0; i < kWarmUpBlocks; ++i)
        process();
    // Drops the warm-up frames, which were consumed outside the timed loop and would inflate the
    // rate.
    nConsumed = 0;
    for (auto _ : state)
        process();
    soxr_delete(soxr);
    SetRate(state, "in_frames/s", double(nConsumed));
}

void Samplerate(benchmark::State& state, CConversion c, int nType) {
    int nError = 0;
    SRC_STATE* pSrc = src_new(nType, 2, &nError);
    if (!pSrc) {
        state.SkipWithError("src_new failed");
        return;
    }
    // Its interface is float only: the conversions to and from 16 bits are part of the job.
    const int nRoom = OutputRoom(c);
    std::vector<float> in(2 * kBlockFrames);
    std::vector<float> out(2 * static_cast<size_t>(nRoom));
    std::vector<short> output(out.size());
    CBlockCycle blocks(ConversionSignal(), 2 * kBlockFrames);
    // Zeroing leaves end_of_input at 0, so src_process treats the signal as going on and does not
    // flush. The pointers set next stay valid because neither vector is resized.
    SRC_DATA data{};
    data.data_in = in.data();
    data.data_out = out.data();
    data.input_frames = kBlockFrames;
    data.output_frames = nRoom;
    // The cast avoids integer division, which would make 44100 to 22050 a ratio of 0 instead of
    // 0.5.
    data.src_ratio = double(c.m_nOut) / c.m_nIn;
    long nConsumed = 0;
    bool bFailed = false;
    const auto process = [&] {
        src_short_to_float_array(blocks.Next(), in.data(), 2 * kBlockFrames);
        bFailed |= src_process(pSrc, &data) != 0;
        // src_process counts frames and this call counts single values, hence twice
        // output_frames_gen; only what the current block produced is converted.
        src_float_to_short_array(out.data(), output.data(), int(2 * data.output_frames_gen));
        nConsumed += data.input_frames_used;
    };
    for (int i = 0; i < kWarmUpBlocks; ++i)
        process();
    nConsumed = 0;
    for (auto _ : state)
        process();
    src_delete(pSrc);
    if (bFailed)
        state.SkipWithError("src_process failed");
    SetRate(state, "in_frames/s", double(nConsumed));
}

void Speex(benchmark::State& state, CConversion c, int nQuality) {
    int nError = 0;
    SpeexResamplerState* pSpeex =
        speex_resampler_init(2, static_cast<spx_uint32_t>(c.m_nIn),
                             static_cast<spx_uint32_t>(c.m_nOut), nQuality, &nError);
    if (!pSpeex) {
        state.SkipWithError("speex_resampler_init failed");
        return;
    }
    std::vector<spx_int16_t> output(2 * static_cast<size_t>(OutputRoom(c)));
    CBlockCycle blocks(ConversionSignal(), 2 * kBlockFrames);
    uint64_t nConsumed = 0;
    const auto process = [&] {
        // Both are in-out: frames offered and room on entry, frames consumed and written on
        // return. They are set afresh for each call, or the next would start from the last one's
        // results.
        spx_uint32_t nIn = kBlockFrames;
        spx_uint32_t nOut = static_cast<spx_uint32_t>(OutputRoom(c));
        speex_resampler_process_interleaved_int(pSpeex, blocks.Next(), &nIn, output.data(), &nOut);
        nConsumed += nIn;
    };
    for (int i = 0; i < kWarmUpBlocks; ++i)
        process();
    nConsumed = 0;
    for (auto _ : state)
        process();
    speex_resampler_destroy(pSpeex);
    SetRate(state, "in_frames/s", double(nConsumed));
}

void Swr(benchmark::State& state, CConversion c, const char* pSetting) {
    // int16 interleaved in and out, as the others; it keeps what does not fit the room.
    SwrContext* pSwr = MakeSwr(pSetting, c.m_nIn, c.m_nOut, 2, AV_SAMPLE_FMT_S16);
    if (!pSwr) {
        state.SkipWithError("swr setup failed");
        return;
    }
    std::vector<int16_t> output(2 * static_cast<size_t>(OutputRoom(c)));
    CBlockCycle blocks(ConversionSignal(), 2 * kBlockFrames);
    bool bFailed = false;
    const auto process = [&] {
        // swr_convert takes an array of plane pointers; interleaved samples are one plane, so the
        // address of a single pointer will do.
        const uint8_t* pIn = reinterpret_cast<const uint8_t*>(blocks.Next());
        uint8_t* pOut = reinterpret_cast<uint8_t*>(output.data());
        bFailed |= swr_convert(pSwr, &pOut, OutputRoom(c), &pIn, kBlockFrames) < 0;
    };
    for (int i = 0; i < kWarmUpBlocks; ++i)
        process();
    // swr_convert returns only the output count and buffers leftover input, so the whole block is
    // counted. Starting after the warm-up, the count needs no reset.
    uint64_t nConsumed = 0;
    for (auto _ : state) {
        process();
        nConsumed += kBlockFrames;
    }
    swr_free(&pSwr);
    if (bFailed)
        state.SkipWithError("swr_convert failed");
    SetRate(state, "in_frames/s", double(nConsumed));
}

} // namespace

// Compares with ConversionName, which CaseName uses too, so the part the reporter cuts from a case
// name matches exactly.
double SoxrMediumTarget(const std::string& conversion) {
    for (const CConversion& c : kConversions)
        if (ConversionName(c) == conversion)
            return c.m_dTarget;
    return 0.0;
}

void RegisterConversionBenchmarks() {
    for (const CConversion& c : kConversions) {
        // The list of kernels ends with a null pointer. Each kernel gets a standard and a clean
        // case; the reporter tells them apart by the kyn-clean- prefix when it chooses the target.
        for (const CKernel* const* p = AvailableKernels(); *p; ++p) {
            benchmark::RegisterBenchmark(CaseName(c, std::string("kyn-") + (*p)->m_pName).c_str(),
                                         Ours, c, *p, EQuality::Standard);
            benchmark::RegisterBenchmark(
                CaseName(c, std::string("kyn-clean-") + (*p)->m_pName).c_str(), Ours, c, *p,
                EQuality::Clean);
        }
        benchmark::RegisterBenchmark(CaseName(c, "soxr-quick").c_str(), Soxr, c, SOXR_QQ);
        benchmark::RegisterBenchmark(CaseName(c, "soxr-low").c_str(), Soxr, c, SOXR_LQ);
        // The reporter looks this case up by name for its target column; under another name here,
        // that ratio would read 0.
        benchmark::RegisterBenchmark(CaseName(c, "soxr-medium").c_str(), Soxr, c, SOXR_MQ);
        benchmark::RegisterBenchmark(CaseName(c, "soxr-high").c_str(), Soxr, c, SOXR_HQ);
        benchmark::RegisterBenchmark(CaseName(c, "src-linear").c_str(), Samplerate, c, SRC_LINEAR);
        benchmark::RegisterBenchmark(CaseName(c, "src-sinc-fastest").c_str(), Samplerate, c,
                                     SRC_SINC_FASTEST);
        benchmark::RegisterBenchmark(CaseName(c, "src-sinc-medium").c_str(), Samplerate, c,
                                     SRC_SINC_MEDIUM_QUALITY);
        benchmark::RegisterBenchmark(CaseName(c, "src-sinc-best").c_str(), Samplerate, c,
                                     SRC_SINC_BEST_QUALITY);
        for (int nQuality : {0, 3, 5, 10})
            benchmark::RegisterBenchmark(CaseName(c, "speex-" + std::to_string(nQuality)).c_str(),
                                         Speex, c, nQuality);
        // The setting serves both as the last part of the case name and as the argument for
        // MakeSwr.
        for (const char* pSetting : kSwrSettings)
            benchmark::RegisterBenchmark(CaseName(c, pSetting).c_str(), Swr, c, pSetting);
    }
}

} // namespace kyn::bench
