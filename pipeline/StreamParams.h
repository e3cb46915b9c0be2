// The formats of the two connections and the values derived from them that the
// per-sample processing reads.
#pragma once

#include "compat/WaveFormat.h"

#include <cstdint>

namespace kyn {

struct CStreamParams {
    WAVEFORMATEX         m_wfIn{};              // input format as connected
    WAVEFORMATEX         m_wfOut{};             // output format as connected
    WAVEFORMATEXTENSIBLE m_wfxIn{};             // input in extensible form (built when plain)
    int32_t              m_nInSampleBytes = 0;  // bytes of one input sample of one channel
    int32_t              m_nOutSampleBytes = 0; // bytes of one output sample of one channel
    bool                 m_bSilence = false;    // unusable channel layout: stream is silenced

    // pFormat: the connection's format block (18 bytes, or 40 when extensible), or null
    // when the connection carries no wave format. The caller has checked the block with
    // CheckInputFormat / CheckOutputFormat.
    void SetInputFormat(const WAVEFORMATEX* pFormat);
    void SetOutputFormat(const WAVEFORMATEX* pFormat);
};

} // namespace kyn
