// kyn_peer: one channel of raw 32-bit float samples through a peer resampler at one of its
// usual settings, for scripts/report. The input goes in blocks of 1024 frames, as
// kynrsm convert hands a WAVE parser's 4096-byte blocks of 16-bit stereo to the filter,
// and, as there, the peer's backlog is not flushed at the end: what it holds back is part
// of its latency.
//
//     kyn_peer IMPL IN_RATE OUT_RATE IN.f32 OUT.f32 [BLOCK_FRAMES]
//     kyn_peer --memory IMPL IN_RATE OUT_RATE
//
// BLOCK_FRAMES (1 to 1024) feeds smaller blocks: with one frame at a time, what is held
// back at the end is what the peer must see ahead of an output, its look-ahead.
// IMPL: soxr-quick, soxr-low, soxr-medium, soxr-high, src-linear, src-sinc-fastest,
// src-sinc-medium, src-sinc-best, speex-0, speex-3, speex-5, speex-10, swr-default,
// swr-high. --memory prints the heap bytes one stereo instance holds once set up and fed
// eight blocks (some allocate on first use); IMPL may also be kyn (or kyn-clean), our
// pipeline as the filter sets it up for 16-bit stereo in the standard (or clean) quality,
// the harness's buffer for one block's output included. Usage errors exit with 2,
// failures with 1.
#include "bench/SwrSetup.h"
#include "bench/Workload.h"

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlockFrames = 1024;

// One peer, fed block by block of interleaved frames; Process appends what the block gives
// to the output.
class CPeer {
  public:
    // Virtual because main owns the peer through a pointer to this base.
    virtual ~CPeer() = default;
    // Takes all nFrames or returns false. It appends and never clears out, so successive calls
    // build up one continuous signal; the resampler's state carries over between them.
    virtual bool Process(const float* pIn, size_t nFrames, std::vector<float>& out) = 0;
};

// Room for one block's output, with the bursts a filter-bank resampler emits.
size_t OutputRoom(int nInRate, int nOutRate) {
    // Multiplies before dividing to keep the fraction: 44100 to 48000 gives 1024 * 48000 / 44100 =
    // 1114, so 2 * 1114 + 1024 = 3252. The result is never below 1024, even when the quotient
    // rounds to 0.
    return 2 * (kBlockFrames * static_cast<size_t>(nOutRate) / static_cast<size_t>(nInRate)) + 1024;
}

class CSoxrPeer final : public CPeer {
  public:
    CSoxrPeer(int nInRate, int nOutRate, int nChannels, unsigned long nRecipe)
        : m_Room(OutputRoom(nInRate, nOutRate) * static_cast<size_t>(nChannels)),
          m_nChannels(static_cast<size_t>(nChannels)) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(nRecipe, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        m_pSoxr = soxr_create(nInRate, nOutRate, static_cast<unsigned>(nChannels), &error, &io,
                              &quality, &runtime);
        if (error)
            m_pSoxr = nullptr;
    }
    ~CSoxrPeer() override { soxr_delete(m_pSoxr); }
    bool Ready() const { return m_pSoxr != nullptr; }

    bool Process(const float* pIn, size_t nFrames, std::vector<float>& out) override {
        while (nFrames > 0) {
            size_t nDone = 0;
            size_t nOut = 0;
            if (soxr_process(m_pSoxr, pIn, nFrames, &nDone, m_Room.data(),
                             m_Room.size() / m_nChannels, &nOut))
                return false;
            if (nDone == 0 && nOut == 0)
                return false; // stuck: neither input taken nor output given
            out.insert(out.end(), m_Room.begin(),
                       m_Room.begin() + static_cast<long>(nOut * m_nChannels));
            pIn += nDone * m_nChannels;
            nFrames -= nDone;
        }
        return true;
    }

  private:
    soxr_t m_pSoxr;
    std::vector<float> m_Room;
    size_t m_nChannels;
};

class CSampleratePeer final : public CPeer {
  public:
    CSampleratePeer(int nInRate, int nOutRate, int nChannels, int nType)
        : m_Room(OutputRoom(nInRate, nOutRate) * static_cast<size_t>(nChannels)),
          m_dRatio(double(nOutRate) / nInRate), m_nChannels(static_cast<size_t>(nChannels)) {
        int nError = 0;
        m_pSrc = src_new(nType, nChannels, &nError);
    }
    ~CSampleratePeer() override { src_delete(m_pSrc); }
    bool Ready() const { return m_pSrc != nullptr; }

    bool Process(const float* pIn, size_t nFrames, std::vector<float>& out) override {
        while (nFrames > 0) {
            SRC_DATA data{};
            data.data_in = pIn;
            data.data_out = m_Room.data();
            data.input_frames = static_cast<long>(nFrames);
            data.output_frames = static_cast<long>(m_Room.size() / m_nChannels);
            data.src_ratio = m_dRatio;
            if (src_process(m_pSrc, &data) != 0)
                return false;
            if (data.input_frames_used == 0 && data.output_frames_gen == 0)
                return false;
            out.insert(out.end(), m_Room.begin(),
                       m_Room.begin() + data.output_frames_gen * static_cast<long>(m_nChannels));
            pIn += static_cast<size_t>(data.input_frames_used) * m_nChannels;
            nFrames -= static_cast<size_t>(data.input_frames_used);
        }
        return true;
    }

  private:
    SRC_STATE* m_pSrc;
    std::vector<float> m_Room;
    double m_dRatio;
    size_t m_nChannels;
};

class CSpeexPeer final : public CPeer {
  public:
    CSpeexPeer(int nInRate, int nOutRate, int nChannels, int nQuality)
        : m_Room(OutputRoom(nInRate, nOutRate) * static_cast<size_t>(nChannels)),
          m_nChannels(static_cast<spx_uint32_t>(nChannels)) {
        int nError = 0;
        m_pSpeex = speex_resampler_init(m_nChannels, static_cast<spx_uint32_t>(nInRate),
                                        static_cast<spx_uint32_t>(nOutRate), nQuality, &nError);
    }
    ~CSpeexPeer() override {
        if (m_pSpeex)
            speex_resampler_destroy(m_pSpeex);
    }
    bool Ready() const { return m_pSpeex != nullptr; }

    bool Process(const float* pIn, size_t nFrames, std::vector<float>& out) override {
        while (nFrames > 0) {
            spx_uint32_t nIn = static_cast<spx_uint32_t>(nFrames);
            spx_uint32_t nOut = static_cast<spx_uint32_t>(m_Room.size()) / m_nChannels;
            if (speex_resampler_process_interleaved_float(m_pSpeex, pIn, &nIn, m_Room.data(),
                                                          &nOut) != RESAMPLER_ERR_SUCCESS)
                return false;
            if (nIn == 0 && nOut == 0)
                return false;
            out.insert(out.end(), m_Room.begin(), m_Room.begin() + nOut * m_nChannels);
            pIn += nIn * m_nChannels;
            nFrames -= nIn;
        }
        return true;
    }

  private:
    SpeexResamplerState* m_pSpeex;
    std::vector<float> m_Room;
    spx_uint32_t m_nChannels;
};

class CSwrPeer final : public CPeer {
  public:
    CSwrPeer(int nInRate, int nOutRate, int nChannels, const std::string& setting)
        : m_pSwr(kyn::bench::MakeSwr(setting, nInRate, nOutRate, nChannels, AV_SAMPLE_FMT_FLT)),
          m_Room(OutputRoom(nInRate, nOutRate) * static_cast<size_t>(nChannels)),
          m_nChannels(static_cast<size_t>(nChannels)) {}
    ~CSwrPeer() override { swr_free(&m_pSwr); }
    bool Ready() const { return m_pSwr != nullptr; }

    bool Process(const float* pIn, size_t nFrames, std::vector<float>& out) override {
        // It takes the whole block and keeps what it cannot convert yet.
        uint8_t* pOut = reinterpret_cast<uint8_t*>(m_Room.data());
        const uint8_t* pSource = reinterpret_cast<const uint8_t*>(pIn);
        const int nOut = swr_convert(m_pSwr, &pOut, static_cast<int>(m_Room.size() / m_nChannels),
                                     &pSource, static_cast<int>(nFrames));
        if (nOut < 0)
            return false;
        out.insert(out.end(), m_Room.begin(),
                   m_Room.begin() + nOut * static_cast<long>(m_nChannels));
        return true;
    }

  private:
    SwrContext* m_pSwr;
    std::vector<float> m_Room;
    size_t m_nChannels;
};

// A constructor has no return value to refuse with, so Ready is asked afterwards, and a peer that
// is not ready is destroyed here. Process may therefore rely on a valid handle.
template <typename T, typename... Args> std::unique_ptr<CPeer> Make(Args... args) {
    auto p = std::make_unique<T>(args...);
    if (!p->Ready())
        return nullptr;
    return p;
}

// The value a table of names gives a name, or null.
template <typename T, size_t N>
const T* Lookup(const std::pair<const char*, T> (&table)[N], const std::string& name) {
    for (const auto& [pName, value] : table)
        if (name == pName)
            return &value;
    return nullptr;
}

// Null for an unknown name or a peer that refused the rates (*pbKnown tells which).
std::unique_ptr<CPeer> MakePeer(const std::string& name, int nIn, int nOut, int nChannels,
                                bool* pbKnown) {
    *pbKnown = true;
    const std::pair<const char*, unsigned long> soxr[] = {{"soxr-quick", SOXR_QQ},
                                                          {"soxr-low", SOXR_LQ},
                                                          {"soxr-medium", SOXR_MQ},
                                                          {"soxr-high", SOXR_HQ}};
    if (const unsigned long* pRecipe = Lookup(soxr, name))
        return Make<CSoxrPeer>(nIn, nOut, nChannels, *pRecipe);
    const std::pair<const char*, int> samplerate[] = {{"src-linear", SRC_LINEAR},
                                                      {"src-sinc-fastest", SRC_SINC_FASTEST},
                                                      {"src-sinc-medium", SRC_SINC_MEDIUM_QUALITY},
                                                      {"src-sinc-best", SRC_SINC_BEST_QUALITY}};
    if (const int* pType = Lookup(samplerate, name))
        return Make<CSampleratePeer>(nIn, nOut, nChannels, *pType);
    for (int nQuality : {0, 3, 5, 10})
        if (name == "speex-" + std::to_string(nQuality))
            return Make<CSpeexPeer>(nIn, nOut, nChannels, nQuality);
    for (const char* pSetting : kyn::bench::kSwrSettings)
        if (name == pSetting)
            return Make<CSwrPeer>(nIn, nOut, nChannels, name);
    *pbKnown = false;
    return nullptr;
}

// A rate in Hz, 1 to 1000000, or 0 when the text is not one.
int ParseRate(const char* pText) {
    char* pEnd = nullptr;
    const long n = std::strtol(pText, &pEnd, 10);
    return *pText && *pEnd == '\0' && n >= 1 && n <= 1000000 ? static_cast<int>(n) : 0;
}

// Returns the exit code, so main can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kyn_peer: %s\n", message.c_str());
    return 1;
}

// The heap in use, in bytes.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd; // small blocks and mapped ones
}

// --memory: the heap one stereo instance of IMPL holds once set up and fed eight blocks.
int ReportMemory(const std::string& name, int nIn, int nOut) {
    constexpr int nBlocks = 8;
    kyn::bench::ConversionSignal(); // our harness's input, made once: not the instance's
    const size_t nBefore = HeapInUse();
    if (name == "kyn" || name == "kyn-clean") {
        kyn::CSettings settings;
        if (name == "kyn-clean")
            settings.m_eQuality = kyn::EQuality::Clean;
        // Prepare feeds the warm-up blocks itself.
        kyn::bench::CPipelineCase ours;
        if (ours.Prepare({nIn, nOut, 0.0}, settings))
            return Fail("our pipeline refused the rates");
        std::printf("%zu\n", HeapInUse() - nBefore + sizeof(ours));
        return 0;
    }
    bool bKnown = false;
    std::unique_ptr<CPeer> pPeer = MakePeer(name, nIn, nOut, 2, &bKnown);
    if (!bKnown) {
        std::fprintf(stderr, "kyn_peer: unknown peer '%s'\n", name.c_str());
        return 2;
    }
    if (!pPeer)
        return Fail(name + " refused the rates");
    const std::vector<float> silence(2 * kBlockFrames, 0.0f);
    std::vector<float> output;
    output.reserve(2 * OutputRoom(nIn, nOut) * nBlocks);
    const size_t nOutputBytes = output.capacity() * sizeof(float);
    for (int i = 0; i < nBlocks; ++i)
        if (!pPeer->Process(silence.data(), kBlockFrames, output))
            return Fail(name + " failed while converting");
    std::printf("%zu\n", HeapInUse() - nBefore - nOutputBytes - silence.size() * sizeof(float));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--memory") == 0 && ParseRate(argv[3]) &&
        ParseRate(argv[4]))
        return ReportMemory(argv[2], ParseRate(argv[3]), ParseRate(argv[4]));
    const size_t nBlock = argc == 7 ? static_cast<size_t>(ParseRate(argv[6])) : kBlockFrames;
    if ((argc != 6 && argc != 7) || !ParseRate(argv[2]) || !ParseRate(argv[3]) || nBlock < 1 ||
        nBlock > kBlockFrames) {
        std::fprintf(stderr, "usage: kyn_peer IMPL IN_RATE OUT_RATE IN.f32 OUT.f32 [BLOCK_FRAMES]\n"
                             "       kyn_peer --memory IMPL IN_RATE OUT_RATE\n");
        return 2;
    }
    bool bKnown = false;
    std::unique_ptr<CPeer> pPeer =
        MakePeer(argv[1], ParseRate(argv[2]), ParseRate(argv[3]), 1, &bKnown);
    if (!bKnown) {
        std::fprintf(stderr, "kyn_peer: unknown peer '%s'\n", argv[1]);
        return 2;
    }
    if (!pPeer)
        return Fail(std::string(argv[1]) + " refused the rates");

    std::ifstream in(argv[4], std::ios::binary);
    if (!in)
        return Fail(std::string("cannot read ") + argv[4]);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() % sizeof(float) != 0)
        return Fail(std::string(argv[4]) + " is not whole 32-bit samples");
    std::vector<float> input(bytes.size() / sizeof(float));
    std::memcpy(input.data(), bytes.data(), bytes.size());

    std::vector<float> output;
    for (size_t i = 0; i < input.size(); i += nBlock)
        if (!pPeer->Process(input.data() + i, std::min(nBlock, input.size() - i), output))
            return Fail(std::string(argv[1]) + " failed while converting");

    std::ofstream out(argv[5], std::ios::binary);
    out.write(reinterpret_cast<const char*>(output.data()),
              static_cast<std::streamsize>(output.size() * sizeof(float)));
    if (!out)
        return Fail(std::string("cannot write ") + argv[5]);
    return 0;
}
