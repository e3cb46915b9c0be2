// kyn_peer: one channel of raw 32-bit float samples through a peer resampler at one of its
// usual settings, for scripts/report. The input goes in blocks of 1024 frames, as
// kynrsm convert hands a WAVE parser's 4096-byte blocks of 16-bit stereo to the filter,
// and, as there, the peer's backlog is not flushed at the end: what it holds back is part
// of its latency.
//
//     kyn_peer IMPL IN_RATE OUT_RATE IN.f32 OUT.f32
//
// IMPL: soxr-quick, soxr-medium, soxr-high, src-sinc-fastest, src-sinc-medium,
// src-sinc-best, speex-3, speex-5, speex-10. Usage errors exit with 2, failures with 1.
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlockFrames = 1024;

// One peer, fed block by block; Process appends what the block gives to the output.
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
    CSoxrPeer(int nInRate, int nOutRate, unsigned long nRecipe)
        : m_Room(OutputRoom(nInRate, nOutRate)) {
        const soxr_io_spec_t      io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(nRecipe, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t              error = nullptr;
        m_pSoxr = soxr_create(nInRate, nOutRate, 1, &error, &io, &quality, &runtime);
        // Turns a reported error into a null handle, the one sign of failure that Ready looks at.
        if (error)
            m_pSoxr = nullptr;
    }
    ~CSoxrPeer() override { soxr_delete(m_pSoxr); }
    bool Ready() const { return m_pSoxr != nullptr; }

    bool Process(const float* pIn, size_t nFrames, std::vector<float>& out) override {
        // A call may take only part of the input, so the rest is offered again until none is left.
        // Output without input taken still counts as progress.
        while (nFrames > 0) {
            size_t nDone = 0;
            size_t nOut = 0;
            if (soxr_process(m_pSoxr, pIn, nFrames, &nDone, m_Room.data(), m_Room.size(), &nOut))
                return false;
            if (nDone == 0 && nOut == 0)
                return false; // stuck: neither input taken nor output given
            // m_Room is scratch space reused by each pass, and only its first nOut values are new.
            // With one channel, frames and samples are the same number.
            out.insert(out.end(), m_Room.begin(), m_Room.begin() + static_cast<long>(nOut));
            pIn += nDone;
            nFrames -= nDone;
        }
        return true;
    }

  private:
    soxr_t             m_pSoxr;
    std::vector<float> m_Room;
};

class CSampleratePeer final : public CPeer {
  public:
    CSampleratePeer(int nInRate, int nOutRate, int nType)
        : m_Room(OutputRoom(nInRate, nOutRate)), m_dRatio(double(nOutRate) / nInRate) {
        int nError = 0;
        m_pSrc = src_new(nType, 1, &nError);
    }
    ~CSampleratePeer() override { src_delete(m_pSrc); }
    bool Ready() const { return m_pSrc != nullptr; }

    bool Process(const float* pIn, size_t nFrames, std::vector<float>& out) override {
        while (nFrames > 0) {
            // Built anew on each pass, since the input pointer and the remaining count move on.
            // The zeroed end_of_input says that more input follows, even at the last block, so the
            // library keeps its tail.
            SRC_DATA data{};
            data.data_in = pIn;
            data.data_out = m_Room.data();
            data.input_frames = static_cast<long>(nFrames);
            data.output_frames = static_cast<long>(m_Room.size());
            data.src_ratio = m_dRatio;
            if (src_process(m_pSrc, &data) != 0)
                return false;
            if (data.input_frames_used == 0 && data.output_frames_gen == 0)
                return false;
            out.insert(out.end(), m_Room.begin(), m_Room.begin() + data.output_frames_gen);
            pIn += data.input_frames_used;
            // Subtracting what was used cannot go below zero, as the library takes no more than
            // the input_frames it was offered.
            nFrames -= static_cast<size_t>(data.input_frames_used);
        }
        return true;
    }

  private:
    SRC_STATE*         m_pSrc;
    std::vector<float> m_Room;
    double             m_dRatio;
};

class CSpeexPeer final : public CPeer {
  public:
    CSpeexPeer(int nInRate, int nOutRate, int nQuality) : m_Room(OutputRoom(nInRate, nOutRate)) {
        int nError = 0;
        m_pSpeex = speex_resampler_init(1, static_cast<spx_uint32_t>(nInRate),
                                        static_cast<spx_uint32_t>(nOutRate), nQuality, &nError);
    }
    ~CSpeexPeer() override {
        if (m_pSpeex)
            speex_resampler_destroy(m_pSpeex);
    }
    bool Ready() const { return m_pSpeex != nullptr; }

    bool Process(const float* pIn, size_t nFrames, std::vector<float>& out) override {
        while (nFrames > 0) {
            // In and out parameters: the samples offered and the room on entry, the samples used
            // and written on return. The 0 in the call is the index of the only channel.
            spx_uint32_t nIn = static_cast<spx_uint32_t>(nFrames);
            spx_uint32_t nOut = static_cast<spx_uint32_t>(m_Room.size());
            if (speex_resampler_process_float(m_pSpeex, 0, pIn, &nIn, m_Room.data(), &nOut) !=
                RESAMPLER_ERR_SUCCESS)
                return false;
            if (nIn == 0 && nOut == 0)
                return false;
            out.insert(out.end(), m_Room.begin(), m_Room.begin() + nOut);
            pIn += nIn;
            nFrames -= nIn;
        }
        return true;
    }

  private:
    SpeexResamplerState* m_pSpeex;
    std::vector<float>   m_Room;
};

// A constructor has no return value to refuse with, so Ready is asked afterwards, and a peer that
// is not ready is destroyed here. Process may therefore rely on a valid handle.
template <typename T, typename... Args> std::unique_ptr<CPeer> Make(Args... args) {
    auto p = std::make_unique<T>(args...);
    if (!p->Ready())
        return nullptr;
    return p;
}

// Null for an unknown name or a peer that refused the rates (*pbKnown tells which).
std::unique_ptr<CPeer> MakePeer(const std::string& name, int nIn, int nOut, bool* pbKnown) {
    *pbKnown = true;
    // Each match returns at once, even with a null peer, so *pbKnown stays true for refused rates
    // and turns false only after every name has failed to match.
    if (name == "soxr-quick")
        return Make<CSoxrPeer>(nIn, nOut, SOXR_QQ);
    if (name == "soxr-medium")
        return Make<CSoxrPeer>(nIn, nOut, SOXR_MQ);
    if (name == "soxr-high")
        return Make<CSoxrPeer>(nIn, nOut, SOXR_HQ);
    if (name == "src-sinc-fastest")
        return Make<CSampleratePeer>(nIn, nOut, SRC_SINC_FASTEST);
    if (name == "src-sinc-medium")
        return Make<CSampleratePeer>(nIn, nOut, SRC_SINC_MEDIUM_QUALITY);
    if (name == "src-sinc-best")
        return Make<CSampleratePeer>(nIn, nOut, SRC_SINC_BEST_QUALITY);
    // Only the listed qualities are accepted: speex-5 matches, speex-4 is an unknown name.
    for (int nQuality : {3, 5, 10})
        if (name == "speex-" + std::to_string(nQuality))
            return Make<CSpeexPeer>(nIn, nOut, nQuality);
    *pbKnown = false;
    return nullptr;
}

// A rate in Hz, 1 to 1000000, or 0 when the text is not one.
int ParseRate(const char* pText) {
    // strtol leaves pEnd at the first character it did not use, so "44100x" fails the end test and
    // an empty text fails the *pText test. A number too large for long comes back as LONG_MAX or
    // LONG_MIN and fails the range test. As 0 is no valid rate, it can serve as the mark of
    // failure.
    char*      pEnd = nullptr;
    const long n = std::strtol(pText, &pEnd, 10);
    return *pText && *pEnd == '\0' && n >= 1 && n <= 1000000 ? static_cast<int>(n) : 0;
}

// Returns the exit code, so main can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kyn_peer: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // argc is tested first, so argv[2] and argv[3] are read only when they exist.
    if (argc != 6 || !ParseRate(argv[2]) || !ParseRate(argv[3])) {
        std::fprintf(stderr, "usage: kyn_peer IMPL IN_RATE OUT_RATE IN.f32 OUT.f32\n");
        return 2;
    }
    bool                   bKnown = false;
    std::unique_ptr<CPeer> pPeer =
        MakePeer(argv[1], ParseRate(argv[2]), ParseRate(argv[3]), &bKnown);
    // Has to come before the null test below, because an unknown name also gives a null peer but
    // is a usage error with exit code 2.
    if (!bKnown) {
        std::fprintf(stderr, "kyn_peer: unknown peer '%s'\n", argv[1]);
        return 2;
    }
    if (!pPeer)
        return Fail(std::string(argv[1]) + " refused the rates");

    std::ifstream in(argv[4], std::ios::binary);
    if (!in)
        return Fail(std::string("cannot read ") + argv[4]);
    // Reads the whole file into memory; the empty braces make the iterator that marks the end of
    // the stream.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // A file of 10 bytes leaves a remainder of 2 and is refused. An empty file passes and leads to
    // an empty output.
    if (bytes.size() % sizeof(float) != 0)
        return Fail(std::string(argv[4]) + " is not whole 32-bit samples");
    std::vector<float> input(bytes.size() / sizeof(float));
    // Copies the bytes instead of casting the pointer, which keeps to the alignment and aliasing
    // rules of float. The samples are taken in the byte order of the machine.
    std::memcpy(input.data(), bytes.data(), bytes.size());

    std::vector<float> output;
    // The last block may be short: 2500 samples go in as 1024, 1024 and 452.
    for (size_t i = 0; i < input.size(); i += kBlockFrames)
        if (!pPeer->Process(input.data() + i, std::min(kBlockFrames, input.size() - i), output))
            return Fail(std::string(argv[1]) + " failed while converting");

    // Opened only after the whole conversion has succeeded, so a failure before this point leaves
    // an existing output file as it was. If opening fails, the write does nothing and the test
    // after it reports the error.
    std::ofstream out(argv[5], std::ios::binary);
    out.write(reinterpret_cast<const char*>(output.data()),
              static_cast<std::streamsize>(output.size() * sizeof(float)));
    if (!out)
        return Fail(std::string("cannot write ") + argv[5]);
    return 0;
}
