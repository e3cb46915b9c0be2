#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TransformPipeline.h"
#include "tools/kynrsm/Kynrsm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>

namespace kyn {

namespace {

// Below this much input a conversion is over before a progress line would help.
constexpr uint64_t kProgressMinBytes = 4 * 1024 * 1024;

// There is no default label; a value outside the enumeration reaches the last return.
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
    // The size threshold also keeps Update from dividing by zero: an enabled progress line has a
    // total of at least 4 MiB.
    CProgress(std::ostream& err, uint64_t nTotal, bool bEnabled)
        : m_Err(err), m_nTotal(nTotal), m_bEnabled(bEnabled && nTotal >= kProgressMinBytes) {}
    void Update(uint64_t nDone) {
        if (!m_bEnabled)
            return;
        const int nPercent = static_cast<int>(nDone * 100 / m_nTotal);
        // Redraws only when the whole percentage changes, so small blocks do not flood the stream.
        if (nPercent == m_nShown)
            return;
        m_nShown = nPercent;
        m_Err << "\rkynrsm: converting " << nPercent << "%" << std::flush;
    }
    // Ends the line that "\r" kept rewriting, but only if one was drawn.
    ~CProgress() {
        if (m_bEnabled && m_nShown >= 0)
            m_Err << '\n';
    }

  private:
    std::ostream& m_Err;
    uint64_t m_nTotal;
    bool m_bEnabled;
    int m_nShown = -1;
};

// Samples of N bytes whose stored bits are one of three values, compiled per width so
// that the count costs little beside the conversion.
template <int N>
uint64_t CountValues(const uint8_t* pData, size_t nBytes, const uint32_t (&values)[3]) {
    uint64_t nCount = 0;
    for (size_t i = 0; i + N <= nBytes; i += N) {
        uint32_t u = 0;
        for (int b = 0; b < N; ++b)
            u |= uint32_t{pData[i + static_cast<size_t>(b)]} << (8 * b);
        nCount += static_cast<uint64_t>((u == values[0]) | (u == values[1]) | (u == values[2]));
    }
    return nCount;
}

// Float samples of magnitude at least fLimit, one in every nStride from the first.
uint64_t CountFloatsFrom(const uint8_t* pData, size_t nBytes, float fLimit, size_t nStride) {
    uint64_t nCount = 0;
    for (size_t i = 0; i + 4 <= nBytes; i += 4 * nStride) {
        float f;
        std::memcpy(&f, pData + i, sizeof f);
        nCount += static_cast<uint64_t>(std::fabs(f) >= fLimit);
    }
    return nCount;
}

// Output samples where the converter limits its work samples: at +-32767, or at -32768
// where the input was beyond full scale. Only a rate conversion can overshoot to there
// from within full scale.
uint64_t CountLimited(const uint8_t* pData, size_t nBytes, ESampleEncoding eEncoding) {
    switch (eEncoding) {
    case ESampleEncoding::Unsigned8:
        return CountValues<1>(pData, nBytes, {0xFF, 0x01, 0x00});
    case ESampleEncoding::Signed16:
        return CountValues<2>(pData, nBytes, {0x7FFF, 0x8001, 0x8000});
    case ESampleEncoding::Signed24:
        return CountValues<3>(pData, nBytes, {0x7FFFFF, 0x800001, 0x800000});
    case ESampleEncoding::Float32:
        return CountFloatsFrom(pData, nBytes, 1.0f, 1);
    case ESampleEncoding::Signed32:
        break;
    }
    return 0;
}

// What a conversion at one rate limits: float input beyond what the 16-bit work samples
// hold (integer input always fits), in the channels that are read. An output at full
// scale from an input at full scale is no clipping.
uint64_t CountDecodeLimited(const CStreamParams& params, const uint8_t* pData, size_t nBytes) {
    if (params.m_eInEncoding != ESampleEncoding::Float32)
        return 0;
    const size_t nChannels = params.m_wfIn.nChannels;
    constexpr auto kBeyond = 32768.0f / 32767.0f;
    uint64_t nCount = 0;
    for (size_t c = 0; c < std::min<size_t>(nChannels, 2); ++c)
        nCount +=
            CountFloatsFrom(pData + 4 * c, nBytes - std::min(nBytes, 4 * c), kBeyond, nChannels);
    return nCount;
}

// The output's samples, known from the input's length before converting: what the
// rate ratio gives, a frame more for rounding. A silenced stream is converted too, so it
// is as long as any other.
uint64_t ExpectedOutputBytes(uint64_t nInFrames, const CStreamParams& params) {
    const double dFrames = std::ceil(static_cast<double>(nInFrames) *
                                     params.m_wfOut.nSamplesPerSec / params.m_wfIn.nSamplesPerSec);
    return (static_cast<uint64_t>(dFrames) + 1) * params.m_wfOut.nBlockAlign;
}

// What names one file in the output folder: on Windows, names that differ only in case
// name the same file.
std::string OutputKey(const std::string& name) {
#ifdef _WIN32
    return LowerAscii(name);
#else
    return name;
#endif
}

// A batch into its inputs' own folder would replace them one by one: refused, naming
// them, unless the user said so.
bool CheckInputsKept(const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs, std::ostream& err) {
    std::string replaced;
    size_t nReplaced = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::error_code ec;
        if (!std::filesystem::equivalent(inputs[i], outputs[i], ec))
            continue;
        replaced += (nReplaced++ == 0 ? "" : ", ") + inputs[i];
    }
    if (nReplaced == 0)
        return true;
    err << "kynrsm: the outputs would replace " << CountOf(nReplaced, "input") << " (" << replaced
        << "); give --overwrite to replace them\n";
    return false;
}

} // namespace

int RunConvert(const CConvertOptions& options, std::ostream& out, std::ostream& err,
               bool bProgress) {
    const auto start = std::chrono::steady_clock::now();
    const std::string& in = options.m_InPath;
    CFileSource source;
    CWavLayout layout;
    if (!OpenInput(in, &source, &layout, err))
        return kExitRefused;

    const uint32_t cbIn = static_cast<uint32_t>(layout.m_Format.size());
    const EFormatVerdict eVerdict = CheckInputFormat(layout.m_Format.data(), cbIn);
    if (eVerdict != EFormatVerdict::Accepted) {
        err << "kynrsm: " << in
            << ": input format refused: " << DescribeRefusal(layout.m_Format, eVerdict) << '\n';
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
    if (!pipeline->Configure(params, options.m_Settings) ||
        !pipeline->Configure(params, options.m_Settings)) {
        err << "kynrsm: out of memory\n";
        return kExitRefused;
    }

    // As the filter does, and said, since the exit is 0.
    if (const std::string silence = DescribeSilence(layout.m_Format); !silence.empty())
        err << "kynrsm: warning: " << in << ": " << silence << '\n';
    const uint32_t nInAlign = params.m_wfIn.nBlockAlign;
    const uint32_t nOutAlign = params.m_wfOut.nBlockAlign;
    const uint32_t nBlock = std::max(1u, options.m_nBlockBytes / nInAlign) * nInAlign;
    const uint64_t nTotal = layout.m_nDataBytes / nInAlign * nInAlign;
    if (nTotal != layout.m_nDataBytes)
        err << "kynrsm: warning: " << in << ": the data ends in a partial frame; "
            << CountOf(layout.m_nDataBytes - nTotal, "byte") << " dropped\n";

    if (const std::string misnamed = DescribeMisnamedOutput(options.m_OutPath); !misnamed.empty())
        err << "kynrsm: warning: " << misnamed << '\n';
    CWavWriter writer;
    if (!writer.Open(options.m_OutPath, type.m_Format, type.m_cbFormat)) {
        err << "kynrsm: " << writer.GetError() << '\n';
        return kExitRefused;
    }
    const uint64_t nExpected = ExpectedOutputBytes(nTotal / nInAlign, params);
    if (writer.HasSizes() && !FitsWaveFile(type.m_Format, type.m_cbFormat, nExpected)) {
        err << "kynrsm: " << options.m_OutPath << ": the output would pass the 4 GiB limit of a "
            << "WAVE file (" << nExpected << " bytes of samples); write to a pipe instead\n";
        return kExitRefused;
    }
    uint64_t nClipped = 0;
    const bool bSameRate = params.m_wfIn.nSamplesPerSec == params.m_wfOut.nSamplesPerSec;
    std::vector<uint8_t> input(nBlock);
    std::vector<uint8_t> output;
    CProgress progress(err, nTotal, bProgress);
    // Checks one result of the pipeline and writes its frames; false after a message.
    const auto deliver = [&](ETransformResult eResult, uint32_t nFrames, uint32_t nCapacity,
                             uint64_t nAt) {
        if (eResult == ETransformResult::Ok && uint64_t{nFrames} * nOutAlign > nCapacity)
            eResult = ETransformResult::OutputTooSmall; // never write past what was filled
        if (eResult != ETransformResult::Ok) {
            err << "kynrsm: " << in << ": conversion failed at byte " << nAt << ": "
                << DescribeTransformResult(eResult) << '\n';
            return false;
        }
        // At the same rate only the input's own limits count (the output may equal it).
        if (!bSameRate)
            nClipped +=
                CountLimited(output.data(), size_t{nFrames} * nOutAlign, params.m_eOutEncoding);
        if (!writer.Write(output.data(), size_t{nFrames} * nOutAlign)) {
            err << "kynrsm: " << writer.GetError() << '\n';
            return false;
        }
        return true;
    };
    for (uint64_t nDone = 0; nDone < nTotal;) {
        const auto nBytes = static_cast<uint32_t>(std::min<uint64_t>(nBlock, nTotal - nDone));
        if (!source.ReadAt(layout.m_nDataOffset + nDone, input.data(), nBytes)) {
            err << "kynrsm: " << in << ": " << DescribeWavError(EWavError::ReadFailed) << '\n';
            return kExitRefused;
        }
        const uint32_t nCapacity = pipeline->MaxOutputBytes(params, nBytes);
        if (output.size() < nCapacity)
            output.resize(nCapacity);
        uint32_t nFrames = 0;
        const ETransformResult eResult =
            pipeline->Process(params, input.data(), nBytes, output.data(), nCapacity, &nFrames);
        if (!deliver(eResult, nFrames, nCapacity, nDone))
            return kExitRefused;
        if (bSameRate)
            nClipped += CountDecodeLimited(params, input.data(), nBytes);
        nDone += nBytes;
        progress.Update(nDone);
    }
    // What the converter still holds (the clean quality's look-ahead), as the filter
    // delivers it at the end of the stream.
    const uint32_t nTailCapacity = pipeline->TailBytes(params);
    if (output.size() < nTailCapacity)
        output.resize(nTailCapacity);
    uint32_t nTailFrames = 0;
    const ETransformResult eTail =
        pipeline->Drain(params, output.data(), nTailCapacity, &nTailFrames);
    if (!deliver(eTail, nTailFrames, nTailCapacity, nTotal))
        return kExitRefused;
    source.Close(); // everything is read; the output may take the input's place
    if (!writer.Commit()) {
        err << "kynrsm: " << writer.GetError() << '\n';
        return kExitRefused;
    }
    if (nClipped != 0)
        err << "kynrsm: warning: " << options.m_OutPath << ": " << CountOf(nClipped, "sample")
            << " clipped to full scale\n";
    if (!options.m_bQuiet) {
        const double dSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::vector<uint8_t> outFormat(type.m_Format, type.m_Format + type.m_cbFormat);
        (writer.IsStandardOutput() ? err : out)
            << SummaryLine(in, layout.m_Format, nTotal / nInAlign, options.m_OutPath, outFormat,
                           writer.GetDataBytes() / nOutAlign, dSeconds)
            << '\n';
    }
    return kExitOk;
}

int RunBatch(const CCommandLine& command, std::ostream& out, std::ostream& err) {
    namespace fs = std::filesystem;
    const std::string& dir = command.m_OutDir;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err << "kynrsm: cannot write into " << dir << ": "
            << (fs::exists(dir, ec) ? "Not a directory" : "No such file or directory") << '\n';
        return kExitRefused;
    }
    // Each input lands under its own name: two of one name would write one file.
    std::vector<std::string> outputs;
    std::map<std::string, std::string> byOutput;
    for (const std::string& in : command.m_Inputs) {
        const std::string output = (fs::path(dir) / fs::path(in).filename()).string();
        const auto [it, bNew] = byOutput.emplace(OutputKey(output), in);
        if (!bNew) {
            err << "kynrsm: " << it->second << " and " << in << " would both be written to "
                << output << '\n';
            return kExitRefused;
        }
        outputs.push_back(output);
    }
    if (!command.m_bOverwrite && !CheckInputsKept(command.m_Inputs, outputs, err))
        return kExitRefused;

    std::atomic<size_t> nNext{0};
    std::mutex lock;
    size_t nFailed = 0;
    const auto work = [&] {
        for (size_t i = nNext++; i < outputs.size(); i = nNext++) {
            CConvertOptions options = command.m_Convert;
            options.m_InPath = command.m_Inputs[i];
            options.m_OutPath = outputs[i];
            std::ostringstream jobOut, jobErr;
            int nExit = kExitRefused;
            try {
                nExit = RunConvert(options, jobOut, jobErr, false);
            } catch (const std::bad_alloc&) {
                jobErr << "kynrsm: " << options.m_InPath << ": out of memory\n";
            }
            const std::lock_guard<std::mutex> guard(lock);
            out << jobOut.str() << std::flush;
            err << jobErr.str() << std::flush;
            nFailed += nExit != kExitOk;
        }
    };
    std::vector<std::thread> threads;
    const size_t nThreads = std::min<size_t>(std::max(1u, command.m_nJobs), outputs.size());
    // A thread that cannot start leaves its share to the others: the vector must never go
    // with a joinable thread in it.
    try {
        for (size_t i = 1; i < nThreads; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
    if (nFailed != 0) {
        err << "kynrsm: " << nFailed << " of " << CountOf(outputs.size(), "file") << " failed\n";
        return kExitRefused;
    }
    return kExitOk;
}

} // namespace kyn
