// Arbitrary format blocks, with lengths that lie, through both media-type checks, the
// capture of the formats and the generator of the output types.
#include "fuzz/FuzzInput.h"
#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/StreamParams.h"

#include <cstdlib>
#include <memory>

namespace {

// The first wave-format fields, biased toward the interesting values.
void Shape(kyn::fuzz::CFuzzInput& in, uint8_t* pBlock, size_t nBlock) {
    static const uint16_t kTags[] = {1, 3, 0xFFFE, 2, 0};
    static const uint16_t kBits[] = {8, 16, 24, 32, 12, 0};
    if (nBlock < 16 || in.Take<uint8_t>() % 4 == 0)
        return; // leave the bytes as drawn
    const uint16_t nTag = in.Pick(kTags);
    const uint16_t nBits = in.Pick(kBits);
    std::memcpy(pBlock, &nTag, 2);
    std::memcpy(pBlock + 14, &nBits, 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    kyn::fuzz::CFuzzInput in(pData, nSize);
    const int nPosition = in.Take<int32_t>();
    const uint32_t nClaimed = in.Range(0, 64);

    // The block holds exactly the bytes claimed, so a read past cbFormat is caught.
    std::vector<uint8_t> bytes = in.Bytes(nClaimed);
    bytes.resize(nClaimed);
    auto block = std::make_unique<uint8_t[]>(nClaimed);
    if (nClaimed)
        std::memcpy(block.get(), bytes.data(), nClaimed);
    Shape(in, block.get(), nClaimed);

    kyn::CStreamParams params;
    if (kyn::CheckInputFormat(nClaimed ? block.get() : nullptr, nClaimed) ==
        kyn::EFormatVerdict::Accepted) {
        params.SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(block.get()));
        if (params.m_nInSampleBytes < 1)
            std::abort();
    }
    if (kyn::CheckOutputFormat(nClaimed ? block.get() : nullptr, nClaimed) ==
        kyn::EFormatVerdict::Accepted) {
        params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(block.get()));
        if (params.m_nOutSampleBytes < 1)
            std::abort();
    }

    kyn::COutputType type;
    const bool bBuilt = kyn::BuildOutputType(nPosition, &type);
    if (bBuilt != (nPosition >= 0 && nPosition < kyn::kOutputTypeCount))
        std::abort();
    if (bBuilt &&
        kyn::CheckOutputFormat(type.m_Format, type.m_cbFormat) != kyn::EFormatVerdict::Accepted)
        std::abort();
    return 0;
}
