#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TransformPipeline.h"
#include "tools/kynrsm/Kynrsm.h"

#include <algorithm>
#include <memory>
#include <ostream>

namespace kyn {

namespace {

// Below this much input a conversion is over before a progress line would help.
constexpr uint64_t kProgressMinBytes = 4 * 1024 * 1024;

const char* DescribeTransformResult(ETransformResult eResult) {
    switch (eResult) {
    case ETransformResult::Ok:
        return "no error";
    case ETransformResult::OutOfMemory:
        return "out of memory";
    case ETransformResult::OutputTooSmall:
        return "the converted block does not fit its output buffer";
    case ETransformResult::BadFormat:
        return "the stream format cannot be processed";
    case ETransformResult::InputTooLarge:
        return "the input block is too large";
    }
    return "unknown error";
}

class CProgress {
  public:
    CProgress(std::ostream& err, uint64_t nTotal, bool bEnabled)
        : m_Err(err), m_nTotal(nTotal), m_bEnabled(bEnabled && nTotal >= kProgressMinBytes) {}
    void Update(uint64_t nDone) {
        if (!m_bEnabled)
            return;
        const int nPercent = static_cast<int>(nDone * 100 / m_nTotal);
        if (nPercent == m_nShown)
            return;
        m_nShown = nPercent;
        m_Err << "\rkynrsm: converting " << nPercent << "%" << std::flush;
    }
    ~CProgress() {
        if (m_bEnabled && m_nShown >= 0)
            m_Err << '\n';
    }

  private:
    std::ostream& m_Err;
    uint64_t      m_nTotal;
    bool          m_bEnabled;
    int           m_nShown = -1;
};

} // namespace

int RunConvert(const CConvertOptions& options, std::ostream& err, bool bProgress) {
    const std::string& in = options.m_InPath;
    CFileSource        source;
    CWavLayout         layout;
    if (!OpenInput(in, &source, &layout, err))
        return kExitRefused;

    const uint32_t       cbIn = static_cast<uint32_t>(layout.m_Format.size());
    const EFormatVerdict eVerdict = CheckInputFormat(layout.m_Format.data(), cbIn);
    if (eVerdict != EFormatVerdict::Accepted) {
        err << "kynrsm: " << in << ": input format refused: " << DescribeVerdict(eVerdict) << '\n';
        return kExitRefused;
    }
    COutputType type;
    if (!BuildOutputType(FindOutputPosition(options.m_nRate, options.m_nChannels, options.m_nBits),
                         &type)) {
        err << "kynrsm: no output type for " << options.m_nRate << " Hz, " << options.m_nChannels
            << " channels, " << options.m_nBits << " bits\n";
        return kExitRefused;
    }

    // What the filter does: capture both formats as the pins connect, configure the
    // converters at output connection and again when streaming starts.
    CStreamParams params;
    params.SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(layout.m_Format.data()));
    params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(type.m_Format));
    auto pipeline = std::make_unique<CTransformPipeline>();
    if (!pipeline->Configure(params) || !pipeline->Configure(params)) {
        err << "kynrsm: out of memory\n";
        return kExitRefused;
    }

    const uint32_t nInAlign = params.m_wfIn.nBlockAlign;
    const uint32_t nOutAlign = params.m_wfOut.nBlockAlign;
    const uint32_t nBlock = std::max(1u, options.m_nBlockBytes / nInAlign) * nInAlign;
    const uint64_t nTotal = layout.m_nDataBytes / nInAlign * nInAlign;
    if (nTotal != layout.m_nDataBytes)
        err << "kynrsm: warning: " << in << ": the data ends in a partial frame; "
            << layout.m_nDataBytes - nTotal << " bytes dropped\n";

    CWavWriter writer;
    if (!writer.Open(options.m_OutPath, type.m_Format, type.m_cbFormat)) {
        err << "kynrsm: " << writer.GetError() << '\n';
        return kExitRefused;
    }
    std::vector<uint8_t> input(nBlock);
    std::vector<uint8_t> output;
    CProgress            progress(err, nTotal, bProgress);
    for (uint64_t nDone = 0; nDone < nTotal;) {
        const auto nBytes = static_cast<uint32_t>(std::min<uint64_t>(nBlock, nTotal - nDone));
        if (!source.ReadAt(layout.m_nDataOffset + nDone, input.data(), nBytes)) {
            err << "kynrsm: " << in << ": " << DescribeWavError(EWavError::ReadFailed) << '\n';
            return kExitRefused;
        }
        const uint32_t nCapacity = pipeline->MaxOutputBytes(params, nBytes);
        if (output.size() < nCapacity)
            output.resize(nCapacity);
        uint32_t         nFrames = 0;
        ETransformResult eResult =
            pipeline->Process(params, input.data(), nBytes, output.data(), nCapacity, &nFrames);
        if (eResult == ETransformResult::Ok && uint64_t{nFrames} * nOutAlign > nCapacity)
            eResult = ETransformResult::OutputTooSmall; // never write past what was filled
        if (eResult != ETransformResult::Ok) {
            err << "kynrsm: " << in << ": conversion failed at byte " << nDone << ": "
                << DescribeTransformResult(eResult) << '\n';
            return kExitRefused;
        }
        if (!writer.Write(output.data(), size_t{nFrames} * nOutAlign)) {
            err << "kynrsm: " << writer.GetError() << '\n';
            return kExitRefused;
        }
        nDone += nBytes;
        progress.Update(nDone);
    }
    if (!writer.Commit()) {
        err << "kynrsm: " << writer.GetError() << '\n';
        return kExitRefused;
    }
    return kExitOk;
}

} // namespace kyn
