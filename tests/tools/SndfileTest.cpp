// The outputs read back by an independent WAVE reader.
#include "tests/support/Signals.h"
#include "tests/tools/Fixtures.h"
#include "tools/kynrsm/Kynrsm.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <optional>
#include <sstream>

namespace {

using namespace kyn::test;

TEST(KynrsmSndfile, OutputsReadBackWithRateChannelsAndSampleFormat) {
    // 0.1 s of a 500 Hz tone on both channels.
    const std::vector<int16_t> tone = Sine16(500, 44100, 20000, 4410);
    CBytes samples;
    for (int16_t v : tone)
        for (int c = 0; c < 2; ++c)
            PutLe16(&samples, static_cast<uint16_t>(v));
    const struct {
        const char* m_pFormat;
        const char* m_pRate;
        const char* m_pChannels;
        int m_nType; // the extensible header is WAVEX to libsndfile
        int m_nSubtype;
    } kCases[] = {
        {"s16", "22050", "2", SF_FORMAT_WAV, SF_FORMAT_PCM_16},
        {"s24", "16000", "1", SF_FORMAT_WAVEX, SF_FORMAT_PCM_24},
        {"f32", "8000", "2", SF_FORMAT_WAV, SF_FORMAT_FLOAT},
        {"u8", "32000", "1", SF_FORMAT_WAV, SF_FORMAT_PCM_U8},
    };
    for (const auto& c : kCases) {
        CTempDir dir("sndfile");
        WriteFile(dir / "in.wav", SimpleWav(FormatBlock(1, 2, 44100, 16), samples));
        std::ostringstream out, err;
        ASSERT_EQ(kyn::RunKynrsm({"convert", dir / "in.wav", dir / "out.wav", "--rate", c.m_pRate,
                                  "--channels", c.m_pChannels, "--format", c.m_pFormat, "-q"},
                                 out, err, false),
                  kyn::kExitOk)
            << err.str();
        SF_INFO info{};
        SNDFILE* pFile = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(pFile, nullptr) << c.m_pFormat << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.samplerate, std::stoi(c.m_pRate)) << c.m_pFormat;
        EXPECT_EQ(info.channels, std::stoi(c.m_pChannels)) << c.m_pFormat;
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.m_nType) << c.m_pFormat;
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.m_nSubtype) << c.m_pFormat;
        // About the input's duration at the new rate.
        EXPECT_NEAR(static_cast<double>(info.frames), 0.1 * std::stoi(c.m_pRate), 20)
            << c.m_pFormat;
        std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
        EXPECT_EQ(sf_readf_float(pFile, frames.data(), info.frames), info.frames);
        float fPeak = 0;
        for (float f : frames)
            fPeak = std::max(fPeak, std::abs(f));
        EXPECT_NEAR(fPeak, 20000.0 / 32768, 0.06) << c.m_pFormat;
        // libsndfile logs what it finds wrong with "**" (a float file without fact, say).
        char log[4096] = {};
        sf_command(pFile, SFC_GET_LOG_INFO, log, sizeof log);
        EXPECT_EQ(std::string(log).find("**"), std::string::npos) << c.m_pFormat << ":\n" << log;
        sf_close(pFile);
    }
}

// A stream's header, as a pipe gets it: libsndfile reads all of its frames and finds its
// fact chunk as it expects one (its remark on the data size 0xFFFFFFFF aside).
TEST(KynrsmSndfile, StreamedFloatAndExtensibleHeadersRead) {
    for (const CBytes& fmt : {FormatBlock(3, 2, 8000, 32), FormatBlock(0xFFFE, 2, 8000, 24, 40)}) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kyn::BuildWavHeader(fmt.data(), static_cast<uint32_t>(fmt.size()), std::nullopt,
                                        &bytes));
        const uint32_t nFrameBytes = fmt[12];
        bytes.resize(bytes.size() + 40 * nFrameBytes, 0);
        CTempDir dir("sndfile-stream");
        WriteFile(dir / "stream.wav", bytes);
        SF_INFO info{};
        SNDFILE* pFile = sf_open((dir / "stream.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(pFile, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, 40);
        char log[4096] = {};
        sf_command(pFile, SFC_GET_LOG_INFO, log, sizeof log);
        EXPECT_NE(std::string(log).find("fact : 4\n  frames  : 0\n"), std::string::npos) << log;
        EXPECT_EQ(std::string(log).find("should have a 'fact'"), std::string::npos) << log;
        sf_close(pFile);
    }
}

} // namespace
