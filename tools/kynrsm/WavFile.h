// Reading and writing RIFF/WAVE files. The reader parses the chunk structure through a
// random-access byte source, so a fuzzer can hand it any bytes and the tool can stream
// a large file block by block; it judges the container only, the format block itself is
// left to the media-type checks.
#pragma once

#include "tools/common/OutputFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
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
    bool ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) override;

  private:
    const uint8_t* m_pData; // not owned
    size_t m_nSize;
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

// The reader looks for chunks by position, so standard input ("-") is first copied into
// an anonymous temporary file.
class CFileSource : public CByteSource {
  public:
    CFileSource() = default;
    ~CFileSource() override;
    CFileSource(const CFileSource&) = delete;
    CFileSource& operator=(const CFileSource&) = delete;

    // False with GetError set to "cannot open PATH: reason".
    bool Open(const std::string& path);
    // Lets the file go once it has been read, so that an output can be renamed over it:
    // Windows refuses to replace a file that is open. Reads fail afterwards.
    void Close();
    uint64_t GetSize() const override { return m_nSize; }
    bool ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) override;
    const std::string& GetError() const { return m_Error; }

  private:
    // A stream that cannot seek, copied into a scratch file as it arrives and checked on
    // the way: one that is no WAVE file is refused at once, and of what comes before the
    // samples only the fmt chunk is kept. name is the stream in messages.
    bool Spool(std::FILE* pIn, const std::string& path, const std::string& name);
    // nBytes (or to the end of the stream) from pIn, kept or passed over.
    bool Pass(std::FILE* pIn, uint64_t nBytes, bool bKeep, const std::string& name);
    bool FinishSpool(const uint8_t* pHeader, uint64_t nSkipped, const std::string& name);
    bool Refused(const std::string& path, EWavError eError);

    std::FILE* m_pFile = nullptr;
    uint64_t m_nSize = 0;
    std::string m_Error;
};

struct CWavLayout {
    std::vector<uint8_t> m_Format; // the fmt chunk; a 16-byte one widened to 18 bytes
    uint32_t m_nFmtChunkBytes = 0; // the fmt chunk's size as stored in the file
    uint64_t m_nDataOffset = 0;
    uint64_t m_nDataBytes = 0;
    uint32_t m_nDataSizeField = 0;   // the data chunk's size as stored
    bool m_bRiffSizeUnknown = false; // 0, 0xFFFFFFFF or past the end of the file
    bool m_bDataSizeUnknown = false; // likewise: the data runs to the end of the file
    bool m_bDataTruncated = false;   // a real size, but the file ends before it
    // Both sizes 0xFFFFFFFF: a stream as kynrsm, sox and ffmpeg write one, no fault.
    bool m_bStreamed = false;
};

// Finds the fmt and data chunks, skipping (and padding) any others. The RIFF and data
// sizes that streaming recorders leave behind (0, 0xFFFFFFFF or past the end of the
// file) are taken as "to the end of the file" and flagged in the layout. A data size of
// 0 is believed when the RIFF size is right and chunks, nothing else, follow up to it.
EWavError ParseWav(CByteSource& source, CWavLayout* pLayout);

// Whether nDataBytes of samples after this format block fit the 32-bit RIFF sizes.
bool FitsWaveFile(const uint8_t* pFormat, uint32_t cbFormat, uint64_t nDataBytes);

// The bytes in front of the samples: RIFF header, fmt chunk (padded), a fact chunk for
// float and extensible formats, and the data chunk header, for nDataBytes of samples;
// without nDataBytes, the sizes of a stream (0xFFFFFFFF) and a frame count of 0. False
// when the sizes do not fit.
bool BuildWavHeader(const uint8_t* pFormat, uint32_t cbFormat, std::optional<uint64_t> nDataBytes,
                    std::vector<uint8_t>* pHeader);

// A-Z as a-z: names compared as Windows compares them.
std::string LowerAscii(std::string text);

// "out.flac: written as WAVE, not as its name's .flac says" when path names another audio
// format, which a WAVE file under that name would belie; empty otherwise.
std::string DescribeMisnamedOutput(const std::string& path);

// Writes a WAVE file where COutputFile puts it. When the output cannot seek back, the
// sizes are those of a stream.
class CWavWriter {
  public:
    // Opens the output, then Begin: the format is known.
    bool Open(const std::string& path, const uint8_t* pFormat, uint32_t cbFormat);
    // The output alone, checked and ready before the format is known.
    bool OpenOutput(const std::string& path);
    // The header, once the output is open.
    bool Begin(const uint8_t* pFormat, uint32_t cbFormat);
    bool Write(const uint8_t* pData, size_t nBytes);
    // Pads odd data, writes the final sizes and puts the file in place.
    bool Commit();
    void Discard() { m_File.Discard(); }

    const std::string& GetError() const { return m_Error; }
    // Empty when the output is written in place, and once committed or discarded.
    const std::string& GetTempPath() const { return m_File.GetTempPath(); }
    // Whether the sizes are written at the end, so must fit 32 bits.
    bool HasSizes() const { return m_File.IsSeekable(); }
    bool IsStandardOutput() const { return m_File.IsStandardOutput(); }
    uint64_t GetDataBytes() const { return m_nDataBytes; }

  private:
    bool FailWith(const std::string& message);
    bool WriteFile(const void* pData, size_t nBytes);

    COutputFile m_File;
    std::string m_Name; // the output as the user named it
    std::string m_Error;
    std::vector<uint8_t> m_Format;
    uint64_t m_nDataBytes = 0;
    bool m_bBegun = false;
};

} // namespace kyn
