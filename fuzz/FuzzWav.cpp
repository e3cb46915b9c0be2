// Arbitrary file bytes through the WAV reader and the capture of the input format.
#include "pipeline/FormatChecks.h"
#include "pipeline/StreamParams.h"
#include "tools/kynrsm/WavFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    kyn::CMemorySource source(pData, nSize);
    kyn::CWavLayout layout;
    if (kyn::ParseWav(source, &layout) != kyn::EWavError::None)
        return 0;
    // The layout must describe bytes that are really there.
    if (layout.m_nDataOffset > nSize || layout.m_nDataBytes > nSize - layout.m_nDataOffset)
        std::abort();

    const auto nFormat = static_cast<uint32_t>(layout.m_Format.size());
    if (kyn::CheckInputFormat(layout.m_Format.data(), nFormat) != kyn::EFormatVerdict::Accepted)
        return 0;
    kyn::CStreamParams params;
    params.SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(layout.m_Format.data()));
    if (params.m_nInSampleBytes < 1)
        std::abort();

    std::vector<uint8_t> header;
    kyn::BuildWavHeader(layout.m_Format.data(), nFormat, layout.m_nDataBytes, &header);
    return 0;
}
