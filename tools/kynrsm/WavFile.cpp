#include "tools/kynrsm/WavFile.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace kyn {

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes into a buffer sized beforehand.
class CHeaderCursor {
  public:
    explicit CHeaderCursor(uint8_t* p) : m_p(p) {}
    void Id(const char* pId) {
        std::memcpy(m_p, pId, 4);
        m_p += 4;
    }
    void Le32(uint32_t n) {
        for (int i = 0; i < 4; ++i)
            *m_p++ = static_cast<uint8_t>(n >> (8 * i));
    }
    void Bytes(const uint8_t* p, size_t n) {
        if (n != 0)
            std::memcpy(m_p, p, n);
        m_p += n;
    }
    void Skip(size_t n) { m_p += n; } // padding, left zero

  private:
    uint8_t* m_p;
};

bool IsId(const uint8_t* p, const char* pId) {
    return std::memcmp(p, pId, 4) == 0;
}

// RIFF counts its size in 32 bits: "WAVE", the padded fmt chunk and the padded data chunk.
uint64_t RiffPayloadBytes(uint32_t cbFormat, uint64_t nDataBytes) {
    return 4 + 8 + uint64_t{cbFormat} + (cbFormat & 1u) + 8 + nDataBytes + (nDataBytes & 1u);
}

} // namespace

bool CMemorySource::ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) {
    if (nOffset > m_nSize || nBytes > m_nSize - nOffset)
        return false;
    if (nBytes != 0)
        std::memcpy(pBuffer, m_pData + nOffset, nBytes);
    return true;
}

bool CFileSource::Open(const std::string& path) {
    m_File.open(path, std::ios::binary);
    if (!m_File)
        return false;
    m_File.seekg(0, std::ios::end);
    const std::streamoff nEnd = m_File.tellg();
    if (!m_File || nEnd < 0)
        return false;
    m_nSize = static_cast<uint64_t>(nEnd);
    return true;
}

bool CFileSource::ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) {
    if (nOffset > m_nSize || nBytes > m_nSize - nOffset)
        return false;
    m_File.clear();
    m_File.seekg(static_cast<std::streamoff>(nOffset));
    m_File.read(static_cast<char*>(pBuffer), static_cast<std::streamsize>(nBytes));
    return m_File.gcount() == static_cast<std::streamsize>(nBytes);
}

const char* DescribeWavError(EWavError eError) {
    switch (eError) {
    case EWavError::None:
        return "no error";
    case EWavError::NotRiffWave:
        return "not a RIFF/WAVE file";
    case EWavError::FmtTruncated:
        return "the fmt chunk runs past the end of the file";
    case EWavError::FmtTooLarge:
        return "the fmt chunk is larger than 64 KiB";
    case EWavError::MissingFmt:
        return "no fmt chunk before the sample data";
    case EWavError::MissingData:
        return "no data chunk";
    case EWavError::ReadFailed:
        return "the file could not be read";
    }
    return "unknown error";
}

EWavError ParseWav(CByteSource& source, CWavLayout* pLayout) {
    *pLayout = CWavLayout{};
    const uint64_t nFileSize = source.GetSize();
    uint8_t        header[12];
    if (!source.ReadAt(0, header, sizeof header) || !IsId(header, "RIFF") ||
        !IsId(header + 8, "WAVE"))
        return EWavError::NotRiffWave;

    // Chunks are looked for inside the RIFF size when it is believable, else up to the
    // end of the file (a recorder that never came back to fill it in).
    const uint32_t nRiffSize = ReadLe32(header + 4);
    uint64_t       nLimit = nFileSize;
    if (nRiffSize < 4 || nRiffSize == kUnknownSize || uint64_t{nRiffSize} + 8 > nFileSize)
        pLayout->m_bRiffSizeUnknown = true;
    else
        nLimit = uint64_t{nRiffSize} + 8;

    bool     bFmt = false;
    bool     bData = false;
    uint64_t nPos = sizeof header;
    while (!(bFmt && bData) && nPos + 8 <= nLimit) {
        uint8_t chunk[8];
        if (!source.ReadAt(nPos, chunk, sizeof chunk))
            return EWavError::ReadFailed;
        const uint32_t nSize = ReadLe32(chunk + 4);
        const uint64_t nBody = nPos + 8;
        if (IsId(chunk, "fmt ") && !bFmt) {
            if (nSize > kMaxFmtChunkBytes)
                return EWavError::FmtTooLarge;
            if (nBody + nSize > nLimit)
                return EWavError::FmtTruncated;
            // A 16-byte chunk is the old PCM record without cbSize: widen it to the
            // 18-byte block that a DirectShow source hands over.
            pLayout->m_nFmtChunkBytes = nSize;
            pLayout->m_Format.assign(nSize == 16 ? 18 : nSize, 0);
            if (!source.ReadAt(nBody, pLayout->m_Format.data(), nSize))
                return EWavError::ReadFailed;
            bFmt = true;
        } else if (IsId(chunk, "data") && !bData) {
            bData = true;
            pLayout->m_nDataOffset = nBody;
            const uint64_t nRemaining = nFileSize - nBody;
            if ((nSize == 0 && nRemaining > 0) || nSize == kUnknownSize || nSize > nRemaining) {
                pLayout->m_bDataSizeUnknown = true;
                pLayout->m_nDataBytes = nRemaining;
                break; // everything up to the end of the file is sample data
            }
            pLayout->m_nDataBytes = nSize;
        }
        nPos = nBody + nSize + (nSize & 1u);
    }
    if (!bFmt)
        return EWavError::MissingFmt;
    if (!bData)
        return EWavError::MissingData;
    return EWavError::None;
}

bool BuildWavHeader(const uint8_t* pFormat, uint32_t cbFormat, uint64_t nDataBytes,
                    std::vector<uint8_t>* pHeader) {
    const uint64_t nRiff = RiffPayloadBytes(cbFormat, nDataBytes);
    if (nRiff > kUnknownSize - 1)
        return false;
    pHeader->assign(12 + 8 + cbFormat + (cbFormat & 1u) + 8, 0);
    CHeaderCursor cursor(pHeader->data());
    cursor.Id("RIFF");
    cursor.Le32(static_cast<uint32_t>(nRiff));
    cursor.Id("WAVE");
    cursor.Id("fmt ");
    cursor.Le32(cbFormat);
    cursor.Bytes(pFormat, cbFormat);
    cursor.Skip(cbFormat & 1u);
    cursor.Id("data");
    cursor.Le32(static_cast<uint32_t>(nDataBytes));
    return true;
}

CWavWriter::~CWavWriter() {
    Discard();
}

bool CWavWriter::Fail(const std::string& message) {
    m_Error = message;
    Discard();
    return false;
}

bool CWavWriter::Open(const std::string& path, const uint8_t* pFormat, uint32_t cbFormat) {
    Discard();
    m_Path = path;
    m_TempPath = TempPathFor(path);
    m_Format.assign(pFormat, pFormat + cbFormat);
    m_nDataBytes = 0;
    std::vector<uint8_t> header;
    if (!BuildWavHeader(pFormat, cbFormat, 0, &header)) {
        m_Error = "the format block is too large for a WAVE file";
        return false;
    }
    m_File.open(m_TempPath, std::ios::binary | std::ios::trunc);
    if (!m_File) {
        m_Error = "cannot create " + m_TempPath;
        return false;
    }
    m_bOpen = true;
    if (!m_File.write(reinterpret_cast<const char*>(header.data()),
                      static_cast<std::streamsize>(header.size())))
        return Fail("cannot write " + m_TempPath);
    return true;
}

bool CWavWriter::Write(const uint8_t* pData, size_t nBytes) {
    if (!m_bOpen)
        return false;
    const uint32_t cbFormat = static_cast<uint32_t>(m_Format.size());
    if (RiffPayloadBytes(cbFormat, m_nDataBytes + nBytes) > kUnknownSize - 1)
        return Fail("the output exceeds the 4 GiB limit of a WAVE file");
    if (!m_File.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nBytes)))
        return Fail("cannot write " + m_TempPath);
    m_nDataBytes += nBytes;
    return true;
}

bool CWavWriter::Commit() {
    if (!m_bOpen)
        return false;
    std::vector<uint8_t> header;
    BuildWavHeader(m_Format.data(), static_cast<uint32_t>(m_Format.size()), m_nDataBytes, &header);
    if (m_nDataBytes & 1u)
        m_File.put(0); // RIFF pads every chunk to an even length
    m_File.seekp(0);
    m_File.write(reinterpret_cast<const char*>(header.data()),
                 static_cast<std::streamsize>(header.size()));
    m_File.close();
    if (!m_File)
        return Fail("cannot write " + m_TempPath);
    std::error_code ec;
    std::filesystem::rename(m_TempPath, m_Path, ec);
    if (ec)
        return Fail("cannot rename " + m_TempPath + " to " + m_Path + ": " + ec.message());
    m_bOpen = false;
    return true;
}

void CWavWriter::Discard() {
    if (!m_bOpen)
        return;
    m_bOpen = false;
    m_File.close();
    std::error_code ec;
    std::filesystem::remove(m_TempPath, ec);
}

} // namespace kyn
