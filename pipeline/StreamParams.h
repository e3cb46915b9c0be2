// The formats of the two connections and the values derived from them that the
// per-sample processing reads.
#pragma once

#include "compat/WaveFormat.h"

#include <cstdint>

namespace kyn {

// How one sample of one channel is stored, which is all the codec needs to know of a
// format.
enum class ESampleEncoding { Unsigned8, Signed16, Signed24, Signed32, Float32 };

// What a format's samples are: integers, floats, or neither (a compressed or unknown
// sub-format). By the tag, and for an extensible format by its SubFormat.
enum class ESampleKind { Integer, Float, Other };
ESampleKind SampleKindOf(const WAVEFORMATEXTENSIBLE& wfx);

// Samples 1, 2 or 3 bytes wide are integers of that width; any other width is read and
// written as 4 bytes, an integer only when bInteger says so.
ESampleEncoding EncodingOf(int32_t nSampleBytes, bool bInteger);

// The bytes one sample of the encoding occupies.
uint32_t EncodedBytes(ESampleEncoding eEncoding);

// Lower case, for messages: "signed 16-bit".
const char* DescribeEncoding(ESampleEncoding eEncoding);

struct CStreamParams {
    WAVEFORMATEX m_wfIn{};          // input format as connected
    WAVEFORMATEX m_wfOut{};         // output format as connected
    WAVEFORMATEXTENSIBLE m_wfxIn{}; // input in extensible form (built when plain)
    int32_t m_nInSampleBytes = 0;   // bytes of one input sample of one channel
    int32_t m_nOutSampleBytes = 0;  // bytes of one output sample of one channel
    bool m_bSilence = false;        // unusable channel layout: stream is silenced
    ESampleEncoding m_eInEncoding = ESampleEncoding::Signed16;  // what the decoders read
    ESampleEncoding m_eOutEncoding = ESampleEncoding::Signed16; // what encoding writes

    // pFormat: the connection's format block (18 bytes, or 40 when extensible), or null
    // when the connection carries no wave format. The caller has checked the block with
    // CheckInputFormat / CheckOutputFormat.
    void SetInputFormat(const WAVEFORMATEX* pFormat);
    void SetOutputFormat(const WAVEFORMATEX* pFormat);
};

} // namespace kyn
