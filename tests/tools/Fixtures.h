// Small WAVE files built as bytes and a scratch folder, for the tests of the reader, the
// tool and the golden conversions.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kyn::test {

using CBytes = std::vector<uint8_t>;

inline void PutLe16(CBytes* p, uint32_t n) {
    p->push_back(static_cast<uint8_t>(n));
    p->push_back(static_cast<uint8_t>(n >> 8));
}

inline void PutLe32(CBytes* p, uint32_t n) {
    PutLe16(p, n & 0xFFFF);
    PutLe16(p, n >> 16);
}

// A format block: 16 bytes (no cbSize), 18, or 40 (extensible fields filled in).
inline CBytes FormatBlock(uint16_t wTag, uint16_t nChannels, uint32_t nRate, uint16_t nBits,
                          size_t nLength = 18, uint32_t nMask = 3,
                          std::optional<uint16_t> nBlockAlign = std::nullopt) {
    const uint16_t nAlign =
        nBlockAlign ? *nBlockAlign : static_cast<uint16_t>(nChannels * ((nBits + 7) / 8));
    CBytes b;
    PutLe16(&b, wTag);
    PutLe16(&b, nChannels);
    PutLe32(&b, nRate);
    PutLe32(&b, nRate * nAlign);
    PutLe16(&b, nAlign);
    PutLe16(&b, nBits);
    if (nLength >= 18)
        PutLe16(&b, nLength >= 40 ? 22 : 0);
    if (nLength >= 40) {
        PutLe16(&b, nBits);
        PutLe32(&b, nMask);
        const uint8_t kPcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        b.insert(b.end(), kPcm, kPcm + 16);
    }
    b.resize(nLength, 0);
    return b;
}

// nFrames interleaved frames of 24-bit sample values: channel c a tone of its own with a
// little deterministic detail below the 16-bit step.
inline std::vector<int32_t> Tone24(size_t nFrames, uint16_t nChannels, double dRate) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < nFrames; ++i)
        for (uint16_t c = 0; c < nChannels; ++c) {
            const double dPhase = 6.283185307179586 * (440.0 + 250.0 * c) * double(i) / dRate;
            v.push_back(static_cast<int32_t>(5000000.0 * std::sin(dPhase)) + int32_t(i * 37 % 255));
        }
    return v;
}

// The 24-bit values as integer PCM samples nBytes wide: 16-bit keeps the top two bytes, 8-bit
// the top byte (offset by 128), 32-bit puts the value in the top three.
inline CBytes PcmData(const std::vector<int32_t>& values, int nBytes) {
    CBytes b;
    for (int32_t v : values) {
        const uint32_t u = static_cast<uint32_t>(v) << 8;
        if (nBytes == 1)
            b.push_back(static_cast<uint8_t>((u >> 24) ^ 0x80));
        for (int i = 4 - nBytes; i < 4 && nBytes > 1; ++i)
            b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    return b;
}

struct CChunk {
    std::string m_Id;
    CBytes m_Body;
    std::optional<uint32_t> m_nSize; // the size field when it lies
};

// RIFF/WAVE with the chunks in order, odd bodies padded.
inline CBytes RiffWave(const std::vector<CChunk>& chunks,
                       std::optional<uint32_t> nRiffSize = std::nullopt) {
    CBytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const CChunk& c : chunks) {
        b.insert(b.end(), c.m_Id.begin(), c.m_Id.end());
        PutLe32(&b, c.m_nSize ? *c.m_nSize : static_cast<uint32_t>(c.m_Body.size()));
        b.insert(b.end(), c.m_Body.begin(), c.m_Body.end());
        if (c.m_Body.size() & 1)
            b.push_back(0);
    }
    const uint32_t nSize = nRiffSize ? *nRiffSize : static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(nSize >> (8 * i));
    return b;
}

inline CBytes SimpleWav(const CBytes& format, const CBytes& data) {
    return RiffWave({{"fmt ", format, {}}, {"data", data, {}}});
}

// A fresh folder in the system's temporary directory, removed with its contents. Named
// by the process too: test runs of other builds on the machine use the same directory.
class CTempDir {
  public:
    explicit CTempDir(const std::string& name) {
        m_Path = std::filesystem::temp_directory_path() /
                 ("kynrsm-test-" + std::to_string(ProcessId()) + "-" + name);
        std::filesystem::remove_all(m_Path);
        std::filesystem::create_directories(m_Path);
    }
    ~CTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    std::string operator/(const std::string& file) const { return (m_Path / file).string(); }
    size_t FileCount() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(m_Path),
                                                 std::filesystem::directory_iterator()));
    }

  private:
    static int ProcessId() {
#ifdef _WIN32
        return _getpid();
#else
        return static_cast<int>(getpid());
#endif
    }

    std::filesystem::path m_Path;
};

inline void WriteFile(const std::string& path, const CBytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline CBytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return CBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace kyn::test
