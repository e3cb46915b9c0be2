// Reading and writing RIFF/WAVE files. The reader parses the chunk structure through a
// random-access byte source, so a fuzzer can hand it any bytes and the tool can stream
// a large file block by block; it judges the container only, the format block itself is
// left to the media-type checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kyn {

class CByteSource {
  public:
    virtual ~CByteSource() = default;
    virtual uint64_t GetSize() const = 0;
    // Reads exactly nBytes at nOffset; false when they are not all there.
    virtual bool ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) = 0;
};

class CMemorySource : public CByteSource {
  public:
    CMemorySource(const void* pData, size_t nSize)
        : m_pData(static_cast<const uint8_t*>(pData)), m_nSize(nSize) {}
    uint64_t GetSize() const override { return m_nSize; }
    bool     ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) override;

  private:
    const uint8_t* m_pData; // not owned
    size_t         m_nSize;
};

class CFileSource : public CByteSource {
  public:
    bool     Open(const std::string& path);
    uint64_t GetSize() const override { return m_nSize; }
    bool     ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) override;

  private:
    std::ifstream m_File;
    uint64_t      m_nSize = 0;
};

// The largest fmt chunk taken: real format blocks are tens of bytes, and the chunk is
// read into memory whole.
inline constexpr uint32_t kMaxFmtChunkBytes = 64 * 1024;

enum class EWavError {
    None,
    NotRiffWave,  // no "RIFF" ... "WAVE" header
    FmtTruncated, // the fmt chunk runs past the end of the file
    FmtTooLarge,  // the fmt chunk exceeds kMaxFmtChunkBytes
    MissingFmt,
    MissingData,
    ReadFailed,
};

const char* DescribeWavError(EWavError eError);

struct CWavLayout {
    std::vector<uint8_t> m_Format;             // the fmt chunk; a 16-byte one widened to 18 bytes
    uint32_t             m_nFmtChunkBytes = 0; // the fmt chunk's size as stored in the file
    uint64_t             m_nDataOffset = 0;
    uint64_t             m_nDataBytes = 0;
    bool                 m_bRiffSizeUnknown = false; // 0, 0xFFFFFFFF or past the end of the file
    bool m_bDataSizeUnknown = false; // likewise: the data runs to the end of the file
};

// Finds the fmt and data chunks, skipping (and padding) any others. The RIFF and data
// sizes that streaming recorders leave behind (0, 0xFFFFFFFF or past the end of the
// file) are taken as "to the end of the file" and flagged in the layout.
EWavError ParseWav(CByteSource& source, CWavLayout* pLayout);

// The bytes in front of the samples: RIFF header, fmt chunk (padded) and data chunk
// header, for nDataBytes of samples. False when the sizes do not fit a RIFF file.
bool BuildWavHeader(const uint8_t* pFormat, uint32_t cbFormat, uint64_t nDataBytes,
                    std::vector<uint8_t>* pHeader);

// Writes a WAVE file under a temporary name beside the target and renames it over the
// target only when Commit succeeds; otherwise the temporary file is removed.
class CWavWriter {
  public:
    CWavWriter() = default;
    ~CWavWriter();
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    bool Open(const std::string& path, const uint8_t* pFormat, uint32_t cbFormat);
    bool Write(const uint8_t* pData, size_t nBytes);
    // Pads odd data, writes the final sizes, closes and renames.
    bool Commit();
    void Discard();

    const std::string& GetError() const { return m_Error; }
    const std::string& GetTempPath() const { return m_TempPath; }
    static std::string TempPathFor(const std::string& path) { return path + ".kynrsm-tmp"; }

  private:
    bool Fail(const std::string& message);

    std::ofstream        m_File;
    std::string          m_Path;
    std::string          m_TempPath;
    std::string          m_Error;
    std::vector<uint8_t> m_Format;
    uint64_t             m_nDataBytes = 0;
    bool                 m_bOpen = false;
};

} // namespace kyn
