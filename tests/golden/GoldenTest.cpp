// Golden conversions: generated inputs in several formats, converted by the tool to a set
// of output types with block sizes that reach every conversion path, checked against the
// FNV-1a digests in golden.txt. The native and the Windows build read the same manifest,
// so passing both shows that they write the same bytes.
//
// The manifest is written by this program: KYN_GOLDEN_REGENERATE=1 (scripts/gen-golden).
#include "tests/support/ForcedKernel.h"
#include "tests/support/Signals.h"
#include "tests/tools/Fixtures.h"
#include "tools/kynrsm/Kynrsm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace {

using namespace kyn::test;

struct CInput {
    const char* m_pName;
    uint16_t m_wTag;
    uint16_t m_nChannels;
    uint32_t m_nRate;
    uint16_t m_nBits;
    size_t m_nFmtBytes;
    uint32_t m_nMask;
    bool m_bFloatSubtype;
};

const CInput kInputs[] = {
    {"u8-1ch-8000", 1, 1, 8000, 8, 18, 0, false},
    {"s16-2ch-44100", 1, 2, 44100, 16, 16, 0, false},
    {"s24-2ch-48000-ext", 0xFFFE, 2, 48000, 24, 40, 3, false},
    {"f32-1ch-22050", 3, 1, 22050, 32, 18, 0, false},
    {"f32-2ch-44100-ext", 0xFFFE, 2, 44100, 32, 40, 3, true},
    {"s16-6ch-44100", 1, 6, 44100, 16, 18, 0, false},
    {"s24-6ch-32000-ext", 0xFFFE, 6, 32000, 24, 40, 0x3F, false},
    {"s16-2ch-22050-ext-unusable-mask", 0xFFFE, 2, 22050, 16, 40, 0x3C, false},
};

struct CConversion {
    const char* m_pInput;
    const char* m_pRate;
    const char* m_pChannels;
    const char* m_pFormat;
    const char* m_pBlockBytes;
    // "" for the defaults; "clean", or "clean+" for the clean quality with the downmix and
    // TPDF dither.
    const char* m_pSettings = "";
};

// Paths by block: 4096 bytes of 16-bit stereo are 1024 frames (in place for S up to 10);
// 4100 bytes are 1025 frames (general path when S > 0).
const CConversion kConversions[] = {
    {"s16-2ch-44100", "44100", "2", "s16", "4096"},     // pass-through
    {"s16-2ch-44100", "44100", "1", "s16", "4096"},     // pass-through, stereo mixed to mono
    {"s16-2ch-44100", "22050", "2", "s16", "4096"},     // in-place decimation by 2
    {"s16-2ch-44100", "22050", "2", "f32", "4100"},     // general, one stage
    {"s16-2ch-44100", "11025", "1", "u8", "4096"},      // in-place decimation by 4
    {"s16-2ch-44100", "8000", "2", "s24", "4096"},      // general, two stages
    {"s16-2ch-44100", "12000", "1", "s16", "1"},        // general, one frame per block
    {"f32-1ch-22050", "44100", "2", "s16", "4096"},     // up-sampling by two, mono to stereo
    {"f32-1ch-22050", "44100", "1", "f32", "1000"},     // up-sampling by two
    {"f32-1ch-22050", "16000", "1", "s24", "4096"},     // general, one stage
    {"u8-1ch-8000", "16000", "1", "s16", "4096"},       // up-sampling by two
    {"u8-1ch-8000", "44100", "2", "u8", "4096"},        // general up-sampling
    {"u8-1ch-8000", "8000", "2", "f32", "333"},         // pass-through, 8-bit in
    {"s24-2ch-48000-ext", "44100", "2", "s24", "4096"}, // general, no stages
    {"s24-2ch-48000-ext", "24000", "1", "s16", "6144"}, // in-place decimation by 2
    {"s24-2ch-48000-ext", "12000", "2", "u8", "6000"},  // in-place decimation by 4
    {"s24-2ch-48000-ext", "32000", "2", "s16", "999"},  // general, no stages
    {"f32-2ch-44100-ext", "11025", "2", "f32", "8192"}, // in-place decimation by 4
    {"f32-2ch-44100-ext", "24000", "2", "s16", "4096"}, // general, no stages
    {"s16-6ch-44100", "22050", "2", "s16", "4096"},     // first two of six channels
    {"s16-6ch-44100", "8000", "1", "f32", "4096"},
    {"s24-6ch-32000-ext", "16000", "2", "s24", "4096"}, // general: 227 frames a block
    {"s24-6ch-32000-ext", "44100", "1", "u8", "4096"},
    {"s16-2ch-22050-ext-unusable-mask", "22050", "2", "s16", "4096"}, // silenced
    {"s16-2ch-22050-ext-unusable-mask", "8000", "1", "u8", "4096"},   // silenced, converted length
    // The clean quality: each path of its design, odd blocks, every output format.
    {"s16-2ch-44100", "8000", "2", "s16", "4096", "clean"},     // decimator, limit, kernel
    {"s16-2ch-44100", "11025", "2", "f32", "4100", "clean"},    // every fourth sample
    {"s16-2ch-44100", "44100", "2", "s16", "4096", "clean"},    // the same bytes
    {"s16-2ch-44100", "44100", "2", "s24", "999", "clean"},     // exact into 24 bits
    {"s24-2ch-48000-ext", "44100", "2", "s24", "999", "clean"}, // two interpolators
    {"s24-2ch-48000-ext", "12000", "1", "u8", "6000", "clean"}, // decimators, integer step
    {"u8-1ch-8000", "44100", "2", "f32", "333", "clean"},       // three interpolators
    {"f32-1ch-22050", "16000", "1", "s16", "1", "clean"},       // one frame per block
    {"f32-2ch-44100-ext", "24000", "2", "s24", "4096", "clean"},
    {"s16-6ch-44100", "22050", "2", "s16", "4096", "clean+"}, // downmix and dither
    {"s24-6ch-32000-ext", "8000", "1", "u8", "4096", "clean+"},
    {"s16-2ch-22050-ext-unusable-mask", "8000", "1", "s16", "4096", "clean"}, // silenced
};

// Half a second of a different tone per channel with a little noise under it; 24-bit
// and float samples get low-order detail beyond 16 bits.
CBytes MakeInputFile(const CInput& in) {
    CBytes fmt =
        FormatBlock(in.m_wTag, in.m_nChannels, in.m_nRate, in.m_nBits, in.m_nFmtBytes, in.m_nMask);
    if (in.m_bFloatSubtype)
        fmt[24] = 3;
    const int nFrames = static_cast<int>(in.m_nRate / 2);
    std::vector<std::vector<int16_t>> tones;
    for (int c = 0; c < in.m_nChannels; ++c)
        tones.push_back(Sine16(330.0 * (c + 1) + 97.0 * c, in.m_nRate, 14000, nFrames));
    CRandom random(in.m_nRate + in.m_nChannels);
    CBytes data;
    for (int n = 0; n < nFrames; ++n) {
        for (int c = 0; c < in.m_nChannels; ++c) {
            const uint32_t r = random.Next();
            const int v = tones[static_cast<size_t>(c)][static_cast<size_t>(n)] +
                          static_cast<int>(r % 2001) - 1000;
            if (in.m_nBits == 8) {
                data.push_back(static_cast<uint8_t>((v >> 8) + 128));
            } else if (in.m_nBits == 16) {
                PutLe16(&data, static_cast<uint16_t>(v));
            } else if (in.m_nBits == 24) {
                data.push_back(static_cast<uint8_t>(r >> 24));
                PutLe16(&data, static_cast<uint16_t>(v));
            } else {
                const float f =
                    (static_cast<float>(v) + static_cast<float>(r >> 24) / 256.0f) / 32768.0f;
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                PutLe32(&data, bits);
            }
        }
    }
    return SimpleWav(fmt, data);
}

std::string CaseName(const CConversion& c) {
    const std::string settings = *c.m_pSettings ? std::string("_") + c.m_pSettings : "";
    return std::string(c.m_pInput) + "_to_" + c.m_pRate + "-" + c.m_pChannels + "ch-" +
           c.m_pFormat + "_b" + c.m_pBlockBytes + settings;
}

std::vector<std::string> SettingsArgs(const CConversion& c) {
    const std::string settings = c.m_pSettings;
    if (settings.empty())
        return {};
    std::vector<std::string> args = {"--quality", "clean"};
    if (settings == "clean+")
        args.insert(args.end(), {"--mix", "downmix", "--dither", "tpdf"});
    return args;
}

std::string ManifestPath() {
    std::string path = KYN_GOLDEN_MANIFEST;
#ifdef _WIN32
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path; // Wine maps the host's root to Z:
#endif
    return path;
}

std::map<std::string, std::string> ComputeDigests() {
    CTempDir dir("golden");
    for (const CInput& in : kInputs)
        WriteFile(dir / (std::string(in.m_pName) + ".wav"), MakeInputFile(in));
    std::map<std::string, std::string> digests;
    for (const CConversion& c : kConversions) {
        std::ostringstream out, err;
        const std::string output = dir / "out.wav";
        std::vector<std::string> args = {"convert",      dir / (std::string(c.m_pInput) + ".wav"),
                                         output,         "--rate",
                                         c.m_pRate,      "--channels",
                                         c.m_pChannels,  "--format",
                                         c.m_pFormat,    "--block-bytes",
                                         c.m_pBlockBytes};
        const std::vector<std::string> settings = SettingsArgs(c);
        args.insert(args.end(), settings.begin(), settings.end());
        const int nExit = kyn::RunKynrsm(args, out, err, false);
        EXPECT_EQ(nExit, kyn::kExitOk) << CaseName(c) << ": " << err.str();
        const CBytes bytes = ReadFile(output);
        char text[17];
        std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(Fnv1a64(bytes.data(), bytes.size())));
        digests[CaseName(c)] = text;
    }
    return digests;
}

TEST(Golden, ConversionsMatchTheManifest) {
    const std::map<std::string, std::string> digests = ComputeDigests();
    ASSERT_EQ(digests.size(), std::size(kConversions)) << "case names must be unique";
    const char* pRegenerate = std::getenv("KYN_GOLDEN_REGENERATE");
    if (pRegenerate && std::string(pRegenerate) == "1") {
        std::ofstream manifest(ManifestPath());
        manifest << "# FNV-1a 64 digests of whole kynrsm convert output files; generated by\n"
                    "# scripts/gen-golden from tests/golden/GoldenTest.cpp. Do not edit.\n";
        for (const auto& [name, digest] : digests)
            manifest << name << ' ' << digest << '\n';
        ASSERT_TRUE(manifest.good()) << ManifestPath();
        return;
    }
    std::ifstream manifest(ManifestPath());
    ASSERT_TRUE(manifest.is_open()) << ManifestPath();
    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, digest;
        fields >> name >> digest;
        expected[name] = digest;
    }
    EXPECT_EQ(expected.size(), digests.size()) << "stale manifest: run scripts/gen-golden";
    for (const auto& [name, digest] : digests) {
        const auto it = expected.find(name);
        if (it == expected.end())
            ADD_FAILURE() << name << " is not in the manifest";
        else
            EXPECT_EQ(digest, it->second) << name;
    }
}

} // namespace
