// The transform data path with input format, output type, block sizes, capacities and
// data all drawn from the input, the settings (quality, mix, dither) too, and
// reconfiguration between blocks; the stream ends with the drained tail. Buffers are
// allocated to their exact sizes so that any write past them is caught, and an accepted
// block must fit the capacity it was given. Differential: the dispatched kernel (forced
// with KYN_KERNEL) and the portable one take the same calls and must give the same bytes.
#include "dsp/Kernel.h"
#include "fuzz/FuzzInput.h"
#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TransformPipeline.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

WAVEFORMATEXTENSIBLE DrawInputFormat(kyn::fuzz::CFuzzInput& in) {
    static const uint16_t kTags[] = {1, 3, 0xFFFE};
    static const uint16_t kBits[] = {8, 16, 24, 32};
    // Rates a source may declare; far beyond these the converters only get slower.
    static const uint32_t kRates[] = {8000,  11025, 16000, 22050, 32000,
                                      44100, 48000, 96000, 192000};
    WAVEFORMATEXTENSIBLE wfx{};
    wfx.Format.wFormatTag = in.Pick(kTags);
    wfx.Format.wBitsPerSample = in.Pick(kBits);
    wfx.Format.nChannels = static_cast<uint16_t>(in.Range(1, 8));
    const uint32_t nBytes = in.Range(0, 3) == 0 ? in.Range(1, 9) : wfx.Format.wBitsPerSample / 8u;
    wfx.Format.nBlockAlign = static_cast<uint16_t>(
        in.Range(0, 7) == 0 ? in.Range(wfx.Format.nChannels, 64) : wfx.Format.nChannels * nBytes);
    wfx.Format.nSamplesPerSec = in.Range(0, 3) == 0 ? in.Range(4000, 200000) : in.Pick(kRates);
    wfx.Format.nAvgBytesPerSec = wfx.Format.nSamplesPerSec * wfx.Format.nBlockAlign;
    wfx.Format.cbSize = 22;
    wfx.Samples.wValidBitsPerSample = wfx.Format.wBitsPerSample;
    wfx.dwChannelMask = in.Take<uint8_t>();
    wfx.SubFormat = kyn::kSubtypePcm;
    return wfx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    kyn::fuzz::CFuzzInput in(pData, nSize);
    WAVEFORMATEXTENSIBLE wfx = DrawInputFormat(in);
    kyn::COutputType type;
    if (!kyn::BuildOutputType(static_cast<int>(in.Range(0, kyn::kOutputTypeCount - 1)), &type))
        std::abort();

    if (kyn::CheckInputFormat(reinterpret_cast<const uint8_t*>(&wfx), sizeof wfx) !=
        kyn::EFormatVerdict::Accepted)
        return 0;
    kyn::CStreamParams params;
    params.SetInputFormat(&wfx.Format);
    params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(type.m_Format));

    kyn::CSettings settings;
    const uint32_t nSettings = in.Range(0, 7);
    settings.m_eQuality = nSettings & 1 ? kyn::EQuality::Clean : kyn::EQuality::Standard;
    settings.m_eMix = nSettings & 2 ? kyn::EChannelMix::Downmix : kyn::EChannelMix::FirstTwo;
    settings.m_eDither = nSettings & 4 ? kyn::EDither::Tpdf : kyn::EDither::None;

    kyn::CTransformPipeline pipeline;
    kyn::CTransformPipeline reference(kyn::kScalarKernel);
    pipeline.Configure(params, settings);
    pipeline.Configure(params, settings);
    reference.Configure(params, settings);
    reference.Configure(params, settings);

    for (int nBlock = 0; nBlock < 16 && !in.Empty(); ++nBlock) {
        if (in.Range(0, 15) == 0) {
            // A new output connection in the middle of the stream.
            if (kyn::BuildOutputType(static_cast<int>(in.Range(0, 127)), &type))
                params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(type.m_Format));
            pipeline.Configure(params, settings);
            reference.Configure(params, settings);
        }
        const uint32_t nInBytes = in.Range(0, 8192);
        std::vector<uint8_t> drawn = in.Bytes(nInBytes);
        auto input = std::make_unique<uint8_t[]>(nInBytes);
        if (!drawn.empty())
            std::memcpy(input.get(), drawn.data(), drawn.size());
        if (nInBytes > drawn.size())
            std::memset(input.get() + drawn.size(), 0, nInBytes - drawn.size());

        const uint32_t nBound = pipeline.MaxOutputBytes(params, nInBytes);
        const uint32_t nCapacity = in.Range(0, 1) ? nBound : in.Range(0, nBound);
        auto output = std::make_unique<uint8_t[]>(nCapacity);
        uint32_t nFrames = 0;
        const auto eResult =
            pipeline.Process(params, input.get(), nInBytes, output.get(), nCapacity, &nFrames);
        auto expected = std::make_unique<uint8_t[]>(nCapacity);
        uint32_t nExpectedFrames = 0;
        const auto eExpected = reference.Process(params, input.get(), nInBytes, expected.get(),
                                                 nCapacity, &nExpectedFrames);
        if (eResult != eExpected || nFrames != nExpectedFrames ||
            (eResult == kyn::ETransformResult::Ok &&
             std::memcmp(output.get(), expected.get(),
                         size_t{nFrames} * params.m_wfOut.nBlockAlign) != 0))
            std::abort();
        if (reference.MaxOutputBytes(params, nInBytes) != pipeline.MaxOutputBytes(params, nInBytes))
            std::abort();
        if (eResult == kyn::ETransformResult::Ok &&
            uint64_t{nFrames} * params.m_wfOut.nBlockAlign > nCapacity)
            std::abort();
        // The bound is a promise: a buffer of that size always takes the block.
        if (nCapacity == nBound && eResult == kyn::ETransformResult::OutputTooSmall)
            std::abort();
    }
    // The tail: it fits the room promised for it, and both kernels give the same bytes.
    const uint32_t nTail = pipeline.TailBytes(params);
    if (nTail != reference.TailBytes(params))
        std::abort();
    auto tail = std::make_unique<uint8_t[]>(nTail);
    auto expectedTail = std::make_unique<uint8_t[]>(nTail);
    uint32_t nFrames = 0;
    uint32_t nExpectedFrames = 0;
    const auto eResult = pipeline.Drain(params, tail.get(), nTail, &nFrames);
    const auto eExpected = reference.Drain(params, expectedTail.get(), nTail, &nExpectedFrames);
    if (eResult != eExpected || nFrames != nExpectedFrames ||
        uint64_t{nFrames} * params.m_wfOut.nBlockAlign > nTail ||
        std::memcmp(tail.get(), expectedTail.get(), size_t{nFrames} * params.m_wfOut.nBlockAlign) !=
            0)
        std::abort();
    return 0;
}
