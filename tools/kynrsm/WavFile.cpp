/*
 * Reads the layout of WAVE files and writes new ones. Reading goes through a byte source with
 * random access: regular files are used directly, while pipes and standard input are first spooled
 * to a scratch file, so that the parser can ask for any offset. The parser walks the chunks and
 * puts up with several kinds of wrong or unfilled sizes, noting them in the layout. Writing runs
 * in the order open, begin, write, commit: the header goes out first with provisional sizes, and a
 * seekable output gets it again at commit with the final ones.
 */
#include "tools/kynrsm/WavFile.h"

#include "compat/WaveFormat.h"

#include "tools/common/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace kyn {

namespace {

// Marks a size as unknown in both directions: ParseWav reads it so, and BuildWavHeader writes it
// for a stream.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

bool IsOpenStream(std::FILE* pFile) {
#ifdef _WIN32
    return _fileno(pFile) >= 0 && _get_osfhandle(_fileno(pFile)) != -1;
#else
    struct stat st {};
    return fstat(fileno(pFile), &st) == 0;
#endif
}

uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t ReadLe32(const uint8_t* p) {
    // Each byte is widened before its shift; as an int, p[3] << 24 would overflow for bytes from
    // 0x80 up.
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

// Float and extensible formats carry the frame count in a fact chunk, as readers expect.
bool NeedsFact(const uint8_t* pFormat, uint32_t cbFormat) {
    if (cbFormat < 2)
        return false;
    const uint16_t wTag = ReadLe16(pFormat);
    return wTag == WAVE_FORMAT_IEEE_FLOAT || wTag == WAVE_FORMAT_EXTENSIBLE;
}

constexpr uint32_t kFactChunkBytes = 8 + 4;

// RIFF counts its size in 32 bits: "WAVE", the padded fmt chunk, the fact chunk and the
// padded data chunk.
uint64_t RiffPayloadBytes(const uint8_t* pFormat, uint32_t cbFormat, uint64_t nDataBytes) {
    // Counts what follows the 8 bytes of "RIFF" and the size itself. An 18-byte PCM format with
    // 1000 data bytes gives 4 + 8 + 18 + 8 + 1000 = 1038; a 40-byte extensible one adds 22 for the
    // format and 12 for the fact chunk, 1072. The sum is 64-bit so that it can pass 4 GiB and
    // FitsWaveFile can see it.
    return 4 + 8 + uint64_t{cbFormat} + (cbFormat & 1u) +
           (NeedsFact(pFormat, cbFormat) ? kFactChunkBytes : 0) + 8 + nDataBytes +
           (nDataBytes & 1u);
}

bool IsFourCc(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

// Whether the bytes from nPos are a chain of chunks that ends at nLimit: then a data
// chunk of size 0 in front of them is empty rather than a size never filled in.
bool ChunksFillTo(CByteSource& source, uint64_t nPos, uint64_t nLimit) {
    while (nPos < nLimit) {
        uint8_t chunk[8];
        if (nPos + 8 > nLimit || !source.ReadAt(nPos, chunk, sizeof chunk) || !IsFourCc(chunk))
            return false;
        const uint32_t nSize = ReadLe32(chunk + 4);
        nPos += 8 + uint64_t{nSize} + (nSize & 1u);
    }
    // With a 5-byte last chunk the walk adds 8 + 5 + 1 and ends one past nLimit when the pad byte
    // was not written.
    return nPos <= nLimit + 1; // the last pad byte may be missing
}

} // namespace

bool CMemorySource::ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) {
    // The size is compared by subtraction, after the offset is known to be in range, because
    // nOffset + nBytes could wrap around.
    if (nOffset > m_nSize || nBytes > m_nSize - nOffset)
        return false;
    if (nBytes != 0)
        std::memcpy(pBuffer, m_pData + nOffset, nBytes);
    return true;
}

CFileSource::~CFileSource() {
    Close();
}

void CFileSource::Close() {
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
}

bool CFileSource::Open(const std::string& path) {
    if (path == kStdioPath) {
        SetBinaryMode(stdin);
        // A closed standard input would lend its number to the next file opened.
        if (!IsOpenStream(stdin))
            return Refuse(&m_Error, "cannot read standard input", EBADF);
        return Spool(stdin, path, "standard input");
    }
    std::error_code ec;
    // On POSIX systems fopen can open a directory for reading and only the reads fail, so
    // directories are turned away first.
    if (std::filesystem::is_directory(path, ec))
        return Refuse(&m_Error, "cannot open " + path, EISDIR);
    m_pFile = std::fopen(path.c_str(), "rb");
    if (!m_pFile)
        return Refuse(&m_Error, "cannot open " + path, errno);
    if (!IsRegularFile(m_pFile)) { // a FIFO, a pipe by another name, a device
        // Spool puts the scratch file into m_pFile, so the stream is held in a local and closed
        // here whatever the outcome.
        std::FILE* pStream = m_pFile;
        m_pFile = nullptr;
        const bool bSpooled = Spool(pStream, path, path);
        std::fclose(pStream);
        return bSpooled;
    }
    int64_t nEnd = -1;
    if (std::fseek(m_pFile, 0, SEEK_END) == 0)
        nEnd = TellFile(m_pFile);
    if (nEnd < 0)
        return Refuse(&m_Error, "cannot read " + path, errno);
    m_nSize = static_cast<uint64_t>(nEnd);
    return true;
}

bool CFileSource::Refused(const std::string& path, EWavError eError) {
    m_Error = path + ": " + DescribeWavError(eError);
    Close();
    return false;
}

bool CFileSource::Pass(std::FILE* pIn, uint64_t nBytes, bool bKeep, const std::string& name) {
    std::vector<char> buffer(64 * 1024);
    // UINT64_MAX as nBytes means up to the end of the stream. A stream that ends early is no
    // failure here, as the parser judges the sizes later; a read or write error is. Dropped bytes
    // are read too, since a pipe cannot be sought past them.
    while (nBytes != 0) {
        const size_t nWant = static_cast<size_t>(std::min<uint64_t>(nBytes, buffer.size()));
        const size_t nRead = std::fread(buffer.data(), 1, nWant, pIn);
        if (nRead == 0)
            break;
        if (bKeep && std::fwrite(buffer.data(), 1, nRead, m_pFile) != nRead)
            return Refuse(&m_Error, "cannot buffer " + name, errno);
        m_nSize += bKeep ? nRead : 0;
        nBytes -= nRead;
    }
    return !std::ferror(pIn) || Refuse(&m_Error, "cannot read " + name, errno);
}

bool CFileSource::Spool(std::FILE* pIn, const std::string& path, const std::string& name) {
    uint8_t header[12];
    const size_t nHeader = std::fread(header, 1, sizeof header, pIn);
    if (std::ferror(pIn))
        return Refuse(&m_Error, "cannot read " + name, errno);
    if (nHeader == 0)
        return true; // empty, as the caller says
    // The first 12 bytes are judged before the scratch file exists, so a stream of another kind is
    // refused without being buffered.
    if (nHeader < sizeof header || !IsId(header, "RIFF") || !IsId(header + 8, "WAVE"))
        return Refused(path, EWavError::NotRiffWave);
    m_pFile = CreateScratchFile();
    if (!m_pFile || std::fwrite(header, 1, sizeof header, m_pFile) != sizeof header)
        return Refuse(&m_Error, "cannot buffer " + name, errno);
    m_nSize = sizeof header;
    // Up to the samples only the fmt chunk is kept; the rest of the stream is kept whole.
    uint64_t nSkipped = 0;
    bool bFmt = false;
    bool bPassed = true;
    while (bPassed) {
        uint8_t chunk[8];
        const size_t nChunk = std::fread(chunk, 1, sizeof chunk, pIn);
        const bool bCut = nChunk < sizeof chunk; // the reader judges a header cut short
        const bool bData = !bCut && IsId(chunk, "data");
        const bool bKeep = bCut || bData || (IsId(chunk, "fmt ") && !bFmt);
        const uint32_t nSize = bCut ? 0 : ReadLe32(chunk + 4);
        // The data chunk takes the rest of the stream whatever its size field says, so chunks
        // behind it are kept as well and an unknown size needs no special case.
        const uint64_t nBody = bData ? UINT64_MAX : uint64_t{nSize} + (nSize & 1u);
        if (bKeep && !bCut && !bData && nSize > kMaxFmtChunkBytes)
            return Refused(path, EWavError::FmtTooLarge);
        if (bKeep && nChunk != 0 && std::fwrite(chunk, 1, nChunk, m_pFile) != nChunk)
            return Refuse(&m_Error, "cannot buffer " + name, errno);
        m_nSize += bKeep ? nChunk : 0;
        nSkipped += bKeep ? 0 : 8 + nBody;
        bFmt = bFmt || (bKeep && !bCut && !bData);
        if (bCut)
            break;
        bPassed = Pass(pIn, nBody, bKeep, name);
        if (bData)
            break;
    }
    return bPassed && FinishSpool(header, nSkipped, name);
}

// A right RIFF size is kept right: it shrinks by the chunks that were not kept.
bool CFileSource::FinishSpool(const uint8_t* pHeader, uint64_t nSkipped, const std::string& name) {
    // A RIFF size of 1070 with a 26-byte LIST chunk dropped, 34 bytes with its header, becomes
    // 1036. An unknown size stays the marker, and one smaller than the dropped chunks is left
    // alone because the subtraction would wrap.
    const uint32_t nRiffSize = ReadLe32(pHeader + 4);
    if (nSkipped == 0 || nRiffSize == kUnknownSize || nRiffSize < nSkipped)
        return true;
    uint8_t size[4];
    for (int i = 0; i < 4; ++i)
        size[i] = static_cast<uint8_t>((nRiffSize - nSkipped) >> (8 * i));
    if (!SeekFile(m_pFile, 4) || std::fwrite(size, 1, sizeof size, m_pFile) != sizeof size)
        return Refuse(&m_Error, "cannot buffer " + name, errno);
    return true;
}

bool CFileSource::ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) {
    if (!m_pFile || nOffset > m_nSize || nBytes > m_nSize - nOffset)
        return false;
    return SeekFile(m_pFile, nOffset) && std::fread(pBuffer, 1, nBytes, m_pFile) == nBytes;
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
    uint8_t header[12];
    if (!source.ReadAt(0, header, sizeof header) || !IsId(header, "RIFF") ||
        !IsId(header + 8, "WAVE"))
        return EWavError::NotRiffWave;

    // Chunks are looked for inside the RIFF size when it is believable, else up to the
    // end of the file (a recorder that never came back to fill it in).
    const uint32_t nRiffSize = ReadLe32(header + 4);
    uint64_t nLimit = nFileSize;
    // The RIFF size leaves out its own 8 bytes: 1036 describes a file of 1044. nLimit never goes
    // beyond nFileSize, which the subtraction for nRemaining relies on.
    if (nRiffSize < 4 || nRiffSize == kUnknownSize || uint64_t{nRiffSize} + 8 > nFileSize)
        pLayout->m_bRiffSizeUnknown = true;
    else
        nLimit = uint64_t{nRiffSize} + 8;

    // A RIFF size that ends before the fmt chunk does is wrong, not the file: the chunks
    // are looked for up to the end of the file, as other readers do.
    const auto widenBeforeFmt = [&](bool bFmt, uint64_t nEnd) {
        // Widening happens at most once, as it sets the flag that it tests, and only when the file
        // really holds the bytes up to nEnd; otherwise the limit stands.
        if (!bFmt && !pLayout->m_bRiffSizeUnknown && nEnd > nLimit && nEnd <= nFileSize) {
            pLayout->m_bRiffSizeUnknown = true;
            nLimit = nFileSize;
        }
    };
    bool bFmt = false;
    bool bData = false;
    uint64_t nPos = sizeof header;
    for (;;) {
        widenBeforeFmt(bFmt, nPos + 8);
        if ((bFmt && bData) || nPos + 8 > nLimit)
            break;
        uint8_t chunk[8];
        if (!source.ReadAt(nPos, chunk, sizeof chunk))
            return EWavError::ReadFailed;
        const uint32_t nSize = ReadLe32(chunk + 4);
        const uint64_t nBody = nPos + 8;
        if (IsId(chunk, "fmt ") && !bFmt) {
            if (nSize > kMaxFmtChunkBytes)
                return EWavError::FmtTooLarge;
            widenBeforeFmt(bFmt, nBody + nSize);
            if (nBody + nSize > nLimit)
                return EWavError::FmtTruncated;
            // A 16-byte chunk is the old PCM record without cbSize: widen it to the
            // 18-byte block that a DirectShow source hands over.
            pLayout->m_nFmtChunkBytes = nSize;
            // The block is zeroed first, so the two added bytes read as cbSize 0. Other sizes,
            // even those below 16, are kept as they are.
            pLayout->m_Format.assign(nSize == 16 ? 18 : nSize, 0);
            if (!source.ReadAt(nBody, pLayout->m_Format.data(), nSize))
                return EWavError::ReadFailed;
            bFmt = true;
        } else if (IsId(chunk, "data") && !bData) {
            bData = true;
            pLayout->m_nDataOffset = nBody;
            pLayout->m_nDataSizeField = nSize;
            // Both markers together are what BuildWavHeader writes for an unseekable output.
            pLayout->m_bStreamed = nRiffSize == kUnknownSize && nSize == kUnknownSize;
            const uint64_t nRemaining = nFileSize - nBody;
            // A size of 0 is believed when nothing follows, or when the RIFF size holds and the
            // bytes behind form chunks up to it, such as a LIST chunk. Otherwise it counts as
            // never filled in, and the rest of the file is taken as samples.
            const bool bEmpty =
                nSize == 0 && (nRemaining == 0 || (!pLayout->m_bRiffSizeUnknown &&
                                                   ChunksFillTo(source, nBody, nLimit)));
            const bool bUnknown = nSize == kUnknownSize || (nSize == 0 && !bEmpty);
            // Unknown and truncated exclude each other: a field of 5000 with 3000 bytes left is
            // truncated, and m_nDataBytes gets the 3000. A fmt chunk that has not been met by now
            // is not searched for any more, which ends as MissingFmt.
            if (bUnknown || nSize > nRemaining) {
                pLayout->m_bDataSizeUnknown = bUnknown;
                pLayout->m_bDataTruncated = !bUnknown;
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

bool FitsWaveFile(const uint8_t* pFormat, uint32_t cbFormat, uint64_t nDataBytes) {
    // 0xFFFFFFFF itself is left out because it means unknown. For an 18-byte format without a fact
    // chunk the overhead is 38, so at most 4294967256 data bytes fit.
    return RiffPayloadBytes(pFormat, cbFormat, nDataBytes) <= kUnknownSize - 1;
}

bool BuildWavHeader(const uint8_t* pFormat, uint32_t cbFormat, std::optional<uint64_t> nDataBytes,
                    std::vector<uint8_t>* pHeader) {
    if (!FitsWaveFile(pFormat, cbFormat, nDataBytes.value_or(0)))
        return false;
    const bool bFact = NeedsFact(pFormat, cbFormat);
    // The length depends on the format alone, not on the data size, which lets Commit write the
    // final header over the first one. An 18-byte PCM format gives 12 + 8 + 18 + 8 = 46 bytes. The
    // zero fill supplies the pad byte that the cursor skips.
    pHeader->assign(12 + 8 + cbFormat + (cbFormat & 1u) + (bFact ? kFactChunkBytes : 0) + 8, 0);
    CHeaderCursor cursor(pHeader->data());
    cursor.Id("RIFF");
    cursor.Le32(nDataBytes ? static_cast<uint32_t>(RiffPayloadBytes(pFormat, cbFormat, *nDataBytes))
                           : kUnknownSize);
    cursor.Id("WAVE");
    cursor.Id("fmt ");
    cursor.Le32(cbFormat);
    cursor.Bytes(pFormat, cbFormat);
    cursor.Skip(cbFormat & 1u);
    if (bFact) {
        // nBlockAlign lies at offset 12 and needs a block of 14 bytes; when it is missing or zero,
        // the count becomes 0 instead of a division by zero. 1000 bytes at an align of 4 give 250
        // frames.
        const uint16_t nAlign = cbFormat >= 14 ? ReadLe16(pFormat + 12) : 0;
        cursor.Id("fact");
        cursor.Le32(4);
        // A stream's frame count is not known: 0, which readers take as no count, where
        // 0xFFFFFFFF would be believed (libsndfile wants the chunk all the same).
        cursor.Le32(static_cast<uint32_t>(nDataBytes && nAlign ? *nDataBytes / nAlign : 0));
    }
    cursor.Id("data");
    cursor.Le32(nDataBytes ? static_cast<uint32_t>(*nDataBytes) : kUnknownSize);
    return true;
}

std::string LowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

std::string DescribeMisnamedOutput(const std::string& path) {
    static const char* const kOthers[] = {".aac",  ".aif",  ".aifc", ".aiff", ".au",  ".caf",
                                          ".flac", ".m4a",  ".mka",  ".mp2",  ".mp3", ".oga",
                                          ".ogg",  ".opus", ".w64",  ".wma",  ".wv"};
    // The comparison ignores case, but the message shows the extension as typed. Extensions
    // outside the list, such as .wav, and names without one give an empty string.
    const std::string extension = std::filesystem::path(path).extension().string();
    for (const char* pOther : kOthers)
        if (LowerAscii(extension) == pOther)
            return path + ": written as WAVE, not as its name's " + extension + " says";
    return std::string();
}

bool CWavWriter::FailWith(const std::string& message) {
    m_Error = message;
    m_File.Discard();
    return false;
}

bool CWavWriter::Open(const std::string& path, const uint8_t* pFormat, uint32_t cbFormat) {
    return OpenOutput(path) && Begin(pFormat, cbFormat);
}

bool CWavWriter::OpenOutput(const std::string& path) {
    m_Error.clear();
    m_Name = path;
    m_nDataBytes = 0;
    m_bBegun = false;
    if (!m_File.Open(path)) {
        m_Error = m_File.GetError();
        return false;
    }
    return true;
}

bool CWavWriter::Begin(const uint8_t* pFormat, uint32_t cbFormat) {
    if (m_bBegun)
        return FailWith("the output was begun twice");
    m_Format.assign(pFormat, pFormat + cbFormat);
    std::vector<uint8_t> header;
    // A seekable output starts with sizes for 0 bytes, to be replaced in Commit; any other gets
    // the unknown marker, since its header cannot be rewritten later.
    if (!BuildWavHeader(pFormat, cbFormat,
                        m_File.IsSeekable() ? std::optional<uint64_t>(0) : std::nullopt, &header))
        return FailWith("the format block is too large for a WAVE file");
    m_bBegun = true;
    return WriteFile(header.data(), header.size());
}

bool CWavWriter::WriteFile(const void* pData, size_t nBytes) {
    if (m_File.Write(pData, nBytes))
        return true;
    m_Error = m_File.GetError();
    return false;
}

bool CWavWriter::Write(const uint8_t* pData, size_t nBytes) {
    if (!m_bBegun)
        return false;
    // The limit is tested before writing and includes the header and the pad byte, so the header
    // built in Commit still fits. A stream has no size field to overflow.
    if (m_File.IsSeekable() &&
        !FitsWaveFile(m_Format.data(), static_cast<uint32_t>(m_Format.size()),
                      m_nDataBytes + nBytes))
        return FailWith(m_Name + ": the output exceeds the 4 GiB limit of a WAVE file");
    if (!WriteFile(pData, nBytes))
        return false;
    // Sample bytes alone are counted; the header and the pad byte go through WriteFile and stay
    // out of the sum.
    m_nDataBytes += nBytes;
    return true;
}

bool CWavWriter::Commit() {
    if (!m_bBegun)
        return false;
    m_bBegun = false;
    if (m_File.IsSeekable()) {
        // RIFF pads every chunk to an even length; a stream has no length to pad to.
        std::vector<uint8_t> header;
        BuildWavHeader(m_Format.data(), static_cast<uint32_t>(m_Format.size()), m_nDataBytes,
                       &header);
        const uint8_t kPad = 0;
        // The pad byte belongs behind the samples and is in no chunk's own size: for 1001 bytes
        // the data field says 1001 while the RIFF size counts 1002.
        if (((m_nDataBytes & 1u) && !WriteFile(&kPad, 1)))
            return false;
        if (!m_File.WriteAtStart(header.data(), header.size())) {
            m_Error = m_File.GetError();
            return false;
        }
    }
    if (!m_File.Commit()) {
        m_Error = m_File.GetError();
        return false;
    }
    return true;
}
} // namespace kyn
