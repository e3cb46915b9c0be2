/*
 * Reports what a conversion would do with one input, without converting it. The input is opened
 * and parsed, its raw format printed and then checked; a refused format ends the report there,
 * with the reason on both streams. An accepted one is loaded into stream parameters, which the
 * later sections read or copy. The plan comes from configuring real converter objects and asking
 * them for their stages, so it follows them instead of repeating their arithmetic. The sections
 * share one output stream, so number formatting left set by one carries over to the next.
 */
#include "dsp/CleanConverter.h"
#include "pipeline/ChannelMix.h"
#include "pipeline/ConversionPlan.h"
#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TransformPipeline.h"
#include "tools/kynrsm/Kynrsm.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

namespace kyn {

namespace {

void PrintFormat(const std::vector<uint8_t>& format, std::ostream& out) {
    // 16 bytes reach through wBitsPerSample, the last field that is printed unconditionally below.
    // cbSize lies behind them and is shown only when the block holds the whole structure.
    if (format.size() < 16) {
        out << "  format: unreadable (" << format.size() << " bytes)\n";
        return;
    }
    WAVEFORMATEX wf{};
    std::memcpy(&wf, format.data(), std::min<size_t>(format.size(), sizeof wf));
    // setw holds for the one tag value, but hex and the fill character stay on the stream, so both
    // are put back at once. PCM shows as 0x0001.
    out << "  format: " << TagName(wf.wFormatTag) << " (0x" << std::hex << std::setw(4)
        << std::setfill('0') << wf.wFormatTag << std::dec << std::setfill(' ') << "), "
        << CountOf(wf.nChannels, "channel") << ", " << wf.nSamplesPerSec << " Hz, "
        << wf.wBitsPerSample << " bits, block align " << wf.nBlockAlign << ", "
        << wf.nAvgBytesPerSec << " bytes/s";
    if (format.size() >= sizeof wf)
        out << ", cbSize " << wf.cbSize;
    out << '\n';
    if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE wfx{};
        std::memcpy(&wfx, format.data(), sizeof wfx);
        // The registered sub-formats are a format tag in the base GUID of PCM's.
        GUID base = wfx.SubFormat;
        // Overwriting Data1 with PCM's leaves the rest of the GUID to decide whether this is a
        // registered sub-format. A Data1 of 3 in that base names IEEE float. The 0xFFFF limit
        // keeps the cast to 16 bits from turning 0x10001 into the PCM tag.
        base.Data1 = kSubtypePcm.Data1;
        const bool bTagged = SameGuid(base, kSubtypePcm) && wfx.SubFormat.Data1 <= 0xFFFF;
        out << "  extensible: valid bits " << wfx.Samples.wValidBitsPerSample << ", channel mask 0x"
            << std::hex << wfx.dwChannelMask << std::dec << ", sub-format "
            << (bTagged ? TagName(static_cast<uint16_t>(wfx.SubFormat.Data1)) : "other") << '\n';
    }
}

// The clean quality's stages for the same rates.
void PrintCleanPlan(int nInRate, int nOutRate, std::ostream& out) {
    CCleanConverter clean;
    // Rates that the clean converter does not configure for leave this line out; the report goes
    // on and still succeeds.
    if (!clean.Configure(nInRate, nOutRate, 1))
        return;
    out << "  clean: " << clean.GetDecimations() << " decimator(s), "
        << (clean.HasBandLimit() ? "the band limit, " : "") << clean.GetInterpolations()
        << " interpolator(s), ";
    if (clean.GetStepDen() == 1)
        out << "every " << clean.GetStepNum()
            << (clean.GetStepNum() == 1 ? " sample" : "th sample");
    else
        out << "the kernel at a step of " << clean.GetStepNum() << "/" << clean.GetStepDen();
    out << ", look-ahead " << std::setprecision(4) << clean.GetLookAhead() * 1000.0 << " ms\n";
}

// The plan as the filter makes it: the converters configured from the captured formats
// (any output type of that rate will do, the plan depends on the rates alone).
bool PrintPlan(CStreamParams params, int32_t nOutRate, std::ostream& out) {
    // params is a copy, so the output format set here does not reach the caller's parameters. The
    // position is looked up for the wanted rate with 2 channels and 16 bits.
    COutputType type;
    BuildOutputType(FindOutputPosition(nOutRate, 2, 16), &type);
    params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(type.m_Format));
    auto pipeline = std::make_unique<CTransformPipeline>();
    if (!pipeline->Configure(params))
        return false;
    const CRateConverter& converter = pipeline->GetConverter(0);
    const int nInRate = converter.GetInRate();
    const int nStages = converter.GetStages();
    const float fRatio = converter.GetRatio();
    out << "  plan " << nInRate << " Hz";
    if (static_cast<uint32_t>(nInRate) != params.m_wfIn.nSamplesPerSec)
        out << " (the header says " << params.m_wfIn.nSamplesPerSec
            << " Hz, beyond the converter's largest rate)";
    // The decimation stages halve the rate one by one: 192000 Hz with 2 stages shows 48000 Hz, as
    // 192000 >> 2. Nine significant digits are enough to tell any two float ratios apart.
    out << " -> " << converter.GetOutRate() << " Hz: " << nStages << " decimation stage"
        << (nStages == 1 ? "" : "s") << " (to " << (nInRate >> nStages) << " Hz), ratio "
        << std::setprecision(9) << fRatio << '\n';
    out << "  path: ";
    switch (PathOf(converter)) {
    case EPlanPath::PassThrough:
        out << "pass-through\n";
        break;
    case EPlanPath::Upsample:
        out << "up-sampling by two\n";
        break;
    case EPlanPath::Decimation:
        out << "power-of-two decimation by " << (1 << nStages) << ", in place for blocks of a "
            << "multiple of " << (1 << nStages) << " frames (general path otherwise)\n";
        break;
    case EPlanPath::General:
        out << "general (" << (nStages ? "decimation stages, then " : "")
            << "the fractional interpolator)\n";
        break;
    }
    PrintCleanPlan(nInRate, converter.GetOutRate(), out);
    return true;
}

// "FL", or "ch 9" for a channel without a named position.
std::string ChannelLabel(const CChannelMix& mix, uint32_t nChannel) {
    const uint32_t nPosition = mix.GetPosition(nChannel);
    // A name beginning with '?' marks a position without a name. The fallback counts from one, so
    // index 8 becomes "ch 9".
    const char* pName = SpeakerName(nPosition);
    return pName[0] != '?' ? pName : "ch " + std::to_string(nChannel + 1);
}

// "0.4142 FL + 0.2929 FC + 0.2929 BL", or "silence" when nothing contributes.
std::string WeightedSum(const CChannelMix& mix, uint32_t nOut, uint32_t nChannels) {
    // A stream of its own keeps the fixed four-digit format away from the report's stream. Its
    // write position tells whether a term has been written yet, which decides the plus sign and
    // the word for an empty sum.
    std::ostringstream sum;
    sum << std::fixed << std::setprecision(4);
    for (uint32_t i = 0; i < nChannels; ++i)
        if (mix.GetWeight(nOut, i) > 0.0f)
            sum << (sum.tellp() > 0 ? " + " : "") << mix.GetWeight(nOut, i) << ' '
                << ChannelLabel(mix, i);
    return sum.tellp() > 0 ? sum.str() : "silence";
}

// Input channels that reach the output under the settings.
uint32_t UsedChannels(const CStreamParams& params, EChannelMix eMix) {
    const uint32_t nChannels = params.m_wfIn.nChannels;
    // Without the downmix, 6 channels count as 2 and mono as 1. With it, a channel counts when the
    // mono mix gives it a weight above zero, so channels that the mix drops are left out.
    if (eMix != EChannelMix::Downmix)
        return std::min<uint32_t>(nChannels, 2);
    CChannelMix mix;
    mix.Configure(params.m_wfxIn, 1);
    uint32_t nUsed = 0;
    for (uint32_t i = 0; i < nChannels; ++i)
        nUsed += mix.GetWeight(0, i) > 0.0f ? 1u : 0u;
    return nUsed;
}

void PrintMix(const CStreamParams& params, EChannelMix eMix, std::ostream& out) {
    const uint32_t nChannels = params.m_wfIn.nChannels;
    if (eMix != EChannelMix::Downmix) {
        out << "  mix: first-two, "
            << (nChannels == 1 ? "the one channel" : "channels 1 and 2 (their mean for mono)")
            << '\n';
        return;
    }
    CChannelMix stereo;
    stereo.Configure(params.m_wfxIn, 2);
    CChannelMix mono;
    mono.Configure(params.m_wfxIn, 1);
    out << "  mix: downmix of";
    for (uint32_t i = 0; i < nChannels; ++i)
        out << ' ' << ChannelLabel(stereo, i);
    out << "\n    stereo: L = " << WeightedSum(stereo, 0, nChannels)
        << "\n            R = " << WeightedSum(stereo, 1, nChannels)
        << "\n    mono: " << WeightedSum(mono, 0, nChannels) << '\n';
}

void PrintDither(EDither eDither, std::ostream& out) {
    out << "  dither: "
        << (eDither == EDither::Tpdf
                ? "tpdf, +-1 step before rounding to the nearest step (standard: 8-bit "
                  "output only; clean: every integer output)"
                : "none")
        << '\n';
}

} // namespace

int RunInfo(const CInfoOptions& options, std::ostream& out, std::ostream& err) {
    const std::string& in = options.m_InPath;
    CFileSource source;
    CWavLayout layout;
    if (!OpenInput(in, &source, &layout, err))
        return kExitRefused;

    out << in << ":\n";
    out << "  fmt chunk: " << layout.m_nFmtChunkBytes << " bytes";
    if (layout.m_Format.size() != layout.m_nFmtChunkBytes)
        out << ", widened to an 18-byte block with cbSize 0";
    out << "\n  data: " << layout.m_nDataBytes << " bytes at offset " << layout.m_nDataOffset
        << (layout.m_bDataSizeUnknown ? " (to the end of the file)" : "") << '\n';
    PrintFormat(layout.m_Format, out);

    const EFormatVerdict eVerdict =
        CheckInputFormat(layout.m_Format.data(), static_cast<uint32_t>(layout.m_Format.size()));
    if (eVerdict != EFormatVerdict::Accepted) {
        out << "  accepted: no, " << DescribeRefusal(layout.m_Format, eVerdict) << '\n';
        err << "kynrsm: " << in
            << ": input format refused: " << DescribeRefusal(layout.m_Format, eVerdict) << '\n';
        return kExitRefused;
    }
    CStreamParams params;
    params.SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(layout.m_Format.data()));
    // A trailing partial frame is dropped by the division, and a count beyond 32 bits is held at
    // UINT32_MAX. 176400 bytes at a block align of 4 are 44100 frames, shown as 1.000 s at 44100
    // Hz.
    const uint32_t nFrames = static_cast<uint32_t>(
        std::min<uint64_t>(layout.m_nDataBytes / params.m_wfIn.nBlockAlign, UINT32_MAX));
    const EChannelMix eMix = options.m_Settings.m_eMix;
    // The closing defaultfloat ends the three-decimal format; without it the plan's ratio would
    // print nine decimals in place of nine significant digits.
    out << "  accepted: yes; read as " << DescribeEncoding(params.m_eInEncoding) << ", "
        << UsedChannels(params, eMix) << " of " << CountOf(params.m_wfIn.nChannels, "channel")
        << " used, " << nFrames << " frames (" << std::fixed << std::setprecision(3)
        << static_cast<double>(nFrames) / params.m_wfIn.nSamplesPerSec << " s)\n"
        << std::defaultfloat;
    // m_bSilence is set from the input format alone, before the mix setting is known, so the
    // setting has to be tested as well.
    const bool bSilenced = params.m_bSilence && eMix != EChannelMix::Downmix;
    out << "  silenced: "
        << (bSilenced ? "yes, the channel mask lacks the front speakers read; the output is "
                        "silence as long as the converted input (--mix downmix plays it)"
                      : "no")
        << '\n';
    PrintMix(params, eMix, out);
    PrintDither(options.m_Settings.m_eDither, out);
    if (options.m_nRate != 0 && !PrintPlan(params, options.m_nRate, out)) {
        err << "kynrsm: out of memory\n";
        return kExitRefused;
    }
    return kExitOk;
}

} // namespace kyn
