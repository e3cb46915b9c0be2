// The judgements on format blocks that the filter's media-type checks and the native
// tool share. Besides the accepted tags, depths, rates and channel counts they refuse
// what would divide by zero or read past the block.
#pragma once

#include <cstdint>

namespace kyn {

enum class EFormatVerdict {
    Accepted,
    ShortBlock,         // fewer than 18 bytes, or fewer than 40 when extensible
    NoChannels,         // nChannels 0
    BlockAlignTooSmall, // nBlockAlign below nChannels
    ZeroRate,           // nSamplesPerSec 0
    BadTag,             // not PCM, IEEE float or extensible
    BadDepth,           // input: not 8/16/24/32 bits; output: not in g_BitDepths
    BadSubFormat,       // input only: extensible, neither integer PCM nor IEEE float
    FloatNot32Bits,     // input only: IEEE float samples of other than 32 bits
    TooManyChannels,    // output only: more than 2 channels
    BadRate,            // output only: not in g_SampleRates
};

// pFormat may be null (ShortBlock). Nothing past cbFormat is read.
EFormatVerdict CheckInputFormat(const uint8_t* pFormat, uint32_t cbFormat);
EFormatVerdict CheckOutputFormat(const uint8_t* pFormat, uint32_t cbFormat);

// One line, lower case, no trailing period: "the format block is too short".
const char* DescribeVerdict(EFormatVerdict eVerdict);

} // namespace kyn
