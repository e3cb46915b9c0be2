/*
 * Turns wave format blocks, counts, durations and format verdicts into the short English text that
 * the tool prints. A format arrives as raw bytes and is copied or picked apart within its size, so
 * a block shorter than the structure still gives a description. The silence notice is the
 * exception: it views the bytes as a structure in place and therefore runs the format check first.
 * The functions keep no state and need no order of calls.
 */
#include "compat/WaveFormat.h"
#include "pipeline/StreamParams.h"
#include "tools/kynrsm/Kynrsm.h"

#include <cstdio>
#include <cstring>

namespace kyn {

const char* TagName(uint16_t wTag) {
    // The registered tags that users meet in WAVE files.
    switch (wTag) {
    case WAVE_FORMAT_PCM:
        return "PCM";
    case 0x0002:
        return "Microsoft ADPCM";
    case WAVE_FORMAT_IEEE_FLOAT:
        return "IEEE float";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "\u00b5-law";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0031:
        return "GSM 6.10";
    case 0x0050:
        return "MPEG audio";
    case 0x0055:
        return "MPEG layer 3";
    case 0x0092:
        return "AC-3";
    case 0x00FF:
    case 0x1610:
        return "AAC";
    case 0x0160:
    case 0x0161:
    case 0x0162:
        return "Windows Media Audio";
    case WAVE_FORMAT_EXTENSIBLE:
        return "extensible";
    default:
        return "unknown tag";
    }
}

std::string CountOf(uint64_t nCount, const char* pSingular) {
    return std::to_string(nCount) + " " + pSingular + (nCount == 1 ? "" : "s");
}

std::string DescribeRefusal(const std::vector<uint8_t>& format, EFormatVerdict eVerdict) {
    std::string text = DescribeVerdict(eVerdict);
    // The tag is the first two bytes, low byte first: 55 00 gives 0x0055 and appends " (MPEG layer
    // 3)". A shorter block gets the bare reason, as do the three tags left out below.
    if (format.size() >= 2) {
        const uint16_t wTag = static_cast<uint16_t>(format[0] | format[1] << 8);
        if (wTag != WAVE_FORMAT_PCM && wTag != WAVE_FORMAT_IEEE_FLOAT &&
            wTag != WAVE_FORMAT_EXTENSIBLE)
            text += std::string(" (") + TagName(wTag) + ")";
    }
    return text;
}

std::string DescribeFormat(const std::vector<uint8_t>& format) {
    // Fields that a short block does not reach stay zero, and bytes beyond the structure are
    // ignored.
    WAVEFORMATEX wf{};
    std::memcpy(&wf, format.data(), std::min(format.size(), sizeof wf));
    const std::string kind =
        wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? "float" : TagName(wf.wFormatTag);
    return std::to_string(wf.nSamplesPerSec) + " Hz " + std::to_string(wf.nChannels) + " ch " +
           std::to_string(wf.wBitsPerSample) + "-bit " + kind;
}

std::string SummaryLine(const std::string& in, const std::vector<uint8_t>& inFormat,
                        uint64_t nInFrames, const std::string& out,
                        const std::vector<uint8_t>& outFormat, uint64_t nOutFrames,
                        double dSeconds) {
    return in + ": " + DescribeFormat(inFormat) + ", " + std::to_string(nInFrames) + " frames -> " +
           out + ": " + DescribeFormat(outFormat) + ", " + std::to_string(nOutFrames) +
           " frames, " + FormatSeconds(dSeconds);
}

std::string FormatSeconds(double dSeconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", dSeconds);
    return text;
}

std::string DescribeSilence(const std::vector<uint8_t>& format) {
    // Only a format the filter takes is read as one.
    if (CheckInputFormat(format.data(), static_cast<uint32_t>(format.size())) !=
        EFormatVerdict::Accepted)
        return std::string();
    CStreamParams params;
    // SetInputFormat gets a pointer without a size, so the check above has to come first.
    params.SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(format.data()));
    if (!params.m_bSilence)
        return std::string();
    // The longest mask, 0xffffffff, takes 11 bytes with its terminator.
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(params.m_wfxIn.dwChannelMask));
    return std::string("the channel mask ") + mask +
           " has none of the front speakers read: the output is silence (--mix downmix keeps "
           "the audio)";
}

} // namespace kyn
