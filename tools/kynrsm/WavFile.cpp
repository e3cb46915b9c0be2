/*
 * Reads WAVE files into a layout and writes new ones. For reading, a byte source gives bounded
 * access at any offset, and ParseWav walks the chunks through it, settling on usable sizes where
 * the header's are wrong. For writing, CWavWriter expects Open, then Write calls, then Commit.
 * Open puts down a provisional header, and Commit goes back to fill in the sizes where the output
 * allows it. Regular files grow under a temporary name that Commit renames to the target; Discard,
 * which failures and the destructor call, removes that temporary.
 */
#include "tools/kynrsm/WavFile.h"

#include "tools/kynrsm/TempFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kyn {

namespace {

namespace fs = std::filesystem;

// Stands for a length not known when the header was written; ParseWav recognises it and
// BuildWavHeader writes it.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
// Symbolic links followed from an output to its target, as the system's own limit.
constexpr int kMaxLinkHops = 40;

// The result is always false, so a caller can set its error and fail in one return statement.
bool Refuse(std::string* pError, const std::string& what, int nErrno) {
    *pError = what + ": " + std::strerror(nErrno);
    return false;
}

void SetBinaryMode(std::FILE* pFile) {
#ifdef _WIN32
    // In text mode Windows would translate line-end bytes inside the samples.
    _setmode(_fileno(pFile), _O_BINARY);
#else
    (void)pFile;
#endif
}

bool SeekFile(std::FILE* pFile, uint64_t nOffset) {
#ifdef _WIN32
    // The 64-bit call is needed because a long on Windows ends at 2 GiB, short of what a WAVE file
    // can hold.
    return _fseeki64(pFile, static_cast<__int64>(nOffset), SEEK_SET) == 0;
#else
    return fseeko(pFile, static_cast<off_t>(nOffset), SEEK_SET) == 0;
#endif
}

int64_t TellFile(std::FILE* pFile) {
#ifdef _WIN32
    return _ftelli64(pFile);
#else
    return ftello(pFile);
#endif
}

// A regular file open for writing at a place it can come back to: a pipe, a device or
// a file opened for appending cannot take the sizes afterwards.
bool CanSeekBack(std::FILE* pFile) {
    const int nFd = fileno(pFile);
#ifdef _WIN32
    struct _stat64 st {};
    return _fstat64(nFd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st {};
    // In append mode each write lands at the end of the file whatever the position, so a rewritten
    // header would follow the samples instead of replacing the first one.
    return fstat(nFd, &st) == 0 && S_ISREG(st.st_mode) && (fcntl(nFd, F_GETFL) & O_APPEND) == 0;
#endif
}

// Creates path only if nothing of that name exists.
std::FILE* CreateExclusive(const std::string& path) {
#ifdef _WIN32
    const int nFd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    return nFd < 0 ? nullptr : _fdopen(nFd, "wb");
#else
    // O_EXCL makes the test and the creation one step, so two processes cannot both get the same
    // name. O_CLOEXEC closes the descriptor in programs that this process executes.
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return nFd < 0 ? nullptr : fdopen(nFd, "wb");
#endif
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

bool IsWritableFolder(const std::string& folder) {
#ifdef _WIN32
    return _access(folder.c_str(), 2) == 0;
#else
    return access(folder.c_str(), W_OK) == 0;
#endif
}

// Follows symbolic links to the file they name (which may not exist yet).
bool ResolveLinks(const std::string& path, std::string* pTarget, std::string* pError) {
    fs::path        p(path);
    std::error_code ec;
    // Each round replaces the link by what it names. Two links that point at each other would go
    // on for ever, so after 40 hops a further link is reported as ELOOP.
    for (int i = 0; fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
        if (i == kMaxLinkHops)
            return Refuse(pError, "cannot create " + path, ELOOP);
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) {
            *pError = "cannot create " + path + ": " + ec.message();
            return false;
        }
        // A relative target counts from the folder that holds the link, not from the working
        // directory: out/a.wav pointing to b.wav means out/b.wav.
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    *pTarget = p.string();
    return true;
}

// A FIFO, a device or a socket: what exists and is neither a file nor a folder is
// written where it is, never replaced.
bool IsWrittenInPlace(const fs::file_status& status) {
    return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts because a top byte of 0x80 or more would not fit a signed int after
// shifting by 24.
uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes into a buffer sized beforehand.
class CHeaderCursor {
  public:
    // The cursor does not know where its buffer ends; the caller must have sized it for everything
    // written.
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
        // memcpy may not be given a null pointer even for zero bytes.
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
    return wTag == 3 || wTag == 0xFFFE; // WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_EXTENSIBLE
}

// The id and the size, then one 32-bit frame count.
constexpr uint32_t kFactChunkBytes = 8 + 4;

// RIFF counts its size in 32 bits: "WAVE", the padded fmt chunk, the fact chunk and the
// padded data chunk.
uint64_t RiffPayloadBytes(const uint8_t* pFormat, uint32_t cbFormat, uint64_t nDataBytes) {
    // Summed in 64 bits, so that a length too large for the file shows up instead of wrapping. An
    // 18-byte PCM block with 100 data bytes gives 4 + 8 + 18 + 8 + 100 = 138; the RIFF id and the
    // size field itself are not counted, so the file has 146 bytes.
    return 4 + 8 + uint64_t{cbFormat} + (cbFormat & 1u) +
           (NeedsFact(pFormat, cbFormat) ? kFactChunkBytes : 0) + 8 + nDataBytes +
           (nDataBytes & 1u);
}

// Accepts printable ASCII, including the space that fills up ids such as "fmt ". ChunksFillTo uses
// it to tell chunk headers from raw samples.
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
        // A chunk of 3 bytes moves the position by 8 + 3 + 1 = 12. The 64-bit sum lets a huge size
        // overshoot nLimit, which ends the loop and fails the final test, where a 32-bit one could
        // wrap and step back.
        nPos += 8 + uint64_t{nSize} + (nSize & 1u);
    }
    return nPos <= nLimit + 1; // the last pad byte may be missing
}

} // namespace

bool CMemorySource::ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) {
    // Comparing with the difference avoids adding offset and length, which could overflow; the
    // first test keeps that difference from going below zero.
    if (nOffset > m_nSize || nBytes > m_nSize - nOffset)
        return false;
    if (nBytes != 0)
        std::memcpy(pBuffer, m_pData + nOffset, nBytes);
    return true;
}

CFileSource::~CFileSource() {
    if (m_pFile)
        std::fclose(m_pFile);
}

bool CFileSource::Open(const std::string& path) {
    if (path == kStdioPath)
        return SpoolStandardInput();
    std::error_code ec;
    // Some systems let fopen open a folder and fail only at the first read, so folders are turned
    // away here.
    if (std::filesystem::is_directory(path, ec))
        return Refuse(&m_Error, "cannot open " + path, EISDIR);
    m_pFile = std::fopen(path.c_str(), "rb");
    if (!m_pFile)
        return Refuse(&m_Error, "cannot open " + path, errno);
    // The position at the end is the size. An input that cannot seek, such as a FIFO, leaves nEnd
    // at -1 and is refused, as ReadAt depends on seeking.
    int64_t nEnd = -1;
    if (std::fseek(m_pFile, 0, SEEK_END) == 0)
        nEnd = TellFile(m_pFile);
    if (nEnd < 0)
        return Refuse(&m_Error, "cannot read " + path, errno);
    m_nSize = static_cast<uint64_t>(nEnd);
    return true;
}

bool CFileSource::SpoolStandardInput() {
    SetBinaryMode(stdin);
    // ParseWav needs the total size and reads at given offsets, which a pipe cannot offer, so all
    // of standard input is copied first. The system deletes a tmpfile when it is closed.
    m_pFile = std::tmpfile();
    if (!m_pFile)
        return Refuse(&m_Error, "cannot buffer standard input", errno);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const size_t nRead = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (nRead == 0)
            break;
        if (std::fwrite(buffer.data(), 1, nRead, m_pFile) != nRead)
            return Refuse(&m_Error, "cannot buffer standard input", errno);
        m_nSize += nRead;
    }
    // fread returns 0 at the end of the input as well as on an error; only ferror tells them
    // apart.
    if (std::ferror(stdin))
        return Refuse(&m_Error, "cannot read standard input", errno);
    return true;
}

bool CFileSource::ReadAt(uint64_t nOffset, void* pBuffer, size_t nBytes) {
    if (!m_pFile || nOffset > m_nSize || nBytes > m_nSize - nOffset)
        return false;
    // Seeking before every read lets calls come in any order. A short read counts as a failure.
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
    uint8_t        header[12];
    if (!source.ReadAt(0, header, sizeof header) || !IsId(header, "RIFF") ||
        !IsId(header + 8, "WAVE"))
        return EWavError::NotRiffWave;

    // Chunks are looked for inside the RIFF size when it is believable, else up to the
    // end of the file (a recorder that never came back to fill it in).
    const uint32_t nRiffSize = ReadLe32(header + 4);
    uint64_t       nLimit = nFileSize;
    // The field leaves out its own 8 bytes of header: a 146-byte file should say 138. A value
    // under 4 has no room for "WAVE". A value smaller than the file is believed and ends the
    // search for chunks early.
    if (nRiffSize < 4 || nRiffSize == kUnknownSize || uint64_t{nRiffSize} + 8 > nFileSize)
        pLayout->m_bRiffSizeUnknown = true;
    else
        nLimit = uint64_t{nRiffSize} + 8;

    bool     bFmt = false;
    bool     bData = false;
    uint64_t nPos = sizeof header;
    // The first chunk of each kind counts, and the search stops when both are found. The data
    // chunk may come first if its size is usable; if it runs to the end of the file, a fmt chunk
    // not yet seen is reported missing.
    while (!(bFmt && bData) && nPos + 8 <= nLimit) {
        uint8_t chunk[8];
        if (!source.ReadAt(nPos, chunk, sizeof chunk))
            return EWavError::ReadFailed;
        const uint32_t nSize = ReadLe32(chunk + 4);
        const uint64_t nBody = nPos + 8;
        if (IsId(chunk, "fmt ") && !bFmt) {
            // Tested before the buffer is sized, so a damaged length cannot ask for gigabytes.
            if (nSize > kMaxFmtChunkBytes)
                return EWavError::FmtTooLarge;
            if (nBody + nSize > nLimit)
                return EWavError::FmtTruncated;
            // A 16-byte chunk is the old PCM record without cbSize: widen it to the
            // 18-byte block that a DirectShow source hands over.
            pLayout->m_nFmtChunkBytes = nSize;
            // Only nSize bytes are read over the zeros, so the two bytes added to a 16-byte record
            // stay 0 and serve as cbSize.
            pLayout->m_Format.assign(nSize == 16 ? 18 : nSize, 0);
            if (!source.ReadAt(nBody, pLayout->m_Format.data(), nSize))
                return EWavError::ReadFailed;
            bFmt = true;
        } else if (IsId(chunk, "data") && !bData) {
            bData = true;
            pLayout->m_nDataOffset = nBody;
            pLayout->m_nDataSizeField = nSize;
            // Counted to the end of the file, not to nLimit, so samples beyond a RIFF size that is
            // too small are still taken. The loop condition keeps nBody within the file, so the
            // difference cannot wrap.
            const uint64_t nRemaining = nFileSize - nBody;
            // A size of 0 has two meanings. The chunk is truly empty if the file ends here, or if
            // the RIFF size is believable and well-formed chunks fill the space up to it, such as
            // a LIST chunk at the end. Otherwise the size was never filled in.
            const bool     bEmpty =
                nSize == 0 && (nRemaining == 0 || (!pLayout->m_bRiffSizeUnknown &&
                                                   ChunksFillTo(source, nBody, nLimit)));
            const bool bUnknown = nSize == kUnknownSize || (nSize == 0 && !bEmpty);
            // With 1000 bytes announced and 600 left, the data counts as truncated: 600 are used,
            // and m_nDataSizeField keeps the 1000 for the warning.
            if (bUnknown || nSize > nRemaining) {
                pLayout->m_bDataSizeUnknown = bUnknown;
                pLayout->m_bDataTruncated = !bUnknown;
                pLayout->m_nDataBytes = nRemaining;
                break; // everything up to the end of the file is sample data
            }
            pLayout->m_nDataBytes = nSize;
        }
        // Chunks begin at even distances: a body of 5 bytes at offset 44 puts the next header at
        // 50.
        nPos = nBody + nSize + (nSize & 1u);
    }
    if (!bFmt)
        return EWavError::MissingFmt;
    if (!bData)
        return EWavError::MissingData;
    return EWavError::None;
}

bool FitsWaveFile(const uint8_t* pFormat, uint32_t cbFormat, uint64_t nDataBytes) {
    // The largest 32-bit value is taken by kUnknownSize, so a real size must stay below it.
    return RiffPayloadBytes(pFormat, cbFormat, nDataBytes) <= kUnknownSize - 1;
}

bool BuildWavHeader(const uint8_t* pFormat, uint32_t cbFormat, std::optional<uint64_t> nDataBytes,
                    std::vector<uint8_t>* pHeader) {
    // An unknown length is tested as 0, which leaves only the header itself to fit. Passing this
    // test also means that the casts to 32 bits below lose nothing.
    if (!FitsWaveFile(pFormat, cbFormat, nDataBytes.value_or(0)))
        return false;
    const bool bFact = NeedsFact(pFormat, cbFormat);
    // The size must match the cursor calls below: 12 + 8 + 18 + 8 = 46 for an 18-byte PCM block,
    // and 58 with the fact chunk of a float one. The zeros supply the pad byte that Skip steps
    // over.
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
        // Bytes 12 and 13 hold the block align, so 800 data bytes at 8 per frame give 100 frames.
        // An align of 0, or a block too short to have one, gives a count of 0 instead of a
        // division by zero.
        const uint16_t nAlign = cbFormat >= 14 ? ReadLe16(pFormat + 12) : 0;
        cursor.Id("fact");
        cursor.Le32(4);
        cursor.Le32(!nDataBytes ? kUnknownSize
                                : static_cast<uint32_t>(nAlign ? *nDataBytes / nAlign : 0));
    }
    cursor.Id("data");
    cursor.Le32(nDataBytes ? static_cast<uint32_t>(*nDataBytes) : kUnknownSize);
    return true;
}

// Creates nothing and only looks, so opening the output can still fail after a true result.
bool CheckOutputPath(const std::string& path, std::string* pError) {
    std::error_code       ec;
    const fs::file_status status = fs::status(path, ec); // through every link, as open does
    if (fs::is_directory(status))
        return Refuse(pError, "cannot create " + path, EISDIR);
    if (IsWrittenInPlace(status))
        return true;
    std::string target;
    if (!ResolveLinks(path, &target, pError))
        return false;
    // The folder that matters is the one holding the link's target, because the temporary is
    // created there. A bare file name has no parent path and means the current folder.
    fs::path folder = fs::path(target).parent_path();
    if (folder.empty())
        folder = ".";
    const fs::file_status folderStatus = fs::status(folder, ec);
    if (!fs::exists(folderStatus))
        return Refuse(pError, "cannot create " + path, ENOENT);
    if (!fs::is_directory(folderStatus))
        return Refuse(pError, "cannot create " + path, ENOTDIR);
    if (!IsWritableFolder(folder.string()))
        return Refuse(pError, "cannot create " + path, errno);
    return true;
}

CWavWriter::~CWavWriter() {
    Discard();
}

// Ends the output: Discard clears m_bOpen, so later Write and Commit calls return false and leave
// this first message in place.
bool CWavWriter::Fail(const std::string& message) {
    m_Error = message;
    Discard();
    return false;
}

bool CWavWriter::Open(const std::string& path, const uint8_t* pFormat, uint32_t cbFormat) {
    // A writer can be opened again; output not yet committed is dropped first.
    Discard();
    m_Error.clear();
    m_TempPath.clear();
    m_Format.assign(pFormat, pFormat + cbFormat);
    m_nDataBytes = 0;
    m_nStart = 0;
    m_bStdout = path == kStdioPath;
    std::vector<uint8_t> header;
    // The header's length depends on the format alone, so Commit can later write the final one
    // over exactly these bytes.
    if (!BuildWavHeader(pFormat, cbFormat, 0, &header)) {
        m_Error = "the format block is too large for a WAVE file";
        return false;
    }
    bool bOpened = false;
    if (m_bStdout) {
        m_Path = "standard output";
        bOpened = OpenInPlace(path);
    } else if (!CheckOutputPath(path, &m_Error)) {
        return false;
    } else if (std::error_code ec; IsWrittenInPlace(fs::status(path, ec))) {
        // Opened by the name given: a link such as /dev/stdout may lead to a pipe that
        // has no name of its own to follow.
        m_Path = path;
        bOpened = OpenInPlace(path);
    } else {
        bOpened = ResolveLinks(path, &m_Path, &m_Error) && OpenTemporary(m_Path);
    }
    if (!bOpened)
        return false;
    m_bOpen = true;
    // Sizes written to a stream cannot be corrected later, so they are marked unknown from the
    // start. The result needs no test, as the same format has just fitted.
    if (!m_bSeekable)
        BuildWavHeader(pFormat, cbFormat, std::nullopt, &header);
    return WriteAll(header.data(), header.size());
}

bool CWavWriter::OpenTemporary(const std::string& target) {
    // Shared by all writers of the process, so outputs opened in parallel get different names even
    // for the same target.
    static std::atomic<unsigned> s_nCounter{0};
    const fs::path               targetPath(target);
    // The temporary lies in the target's own folder, since a rename cannot cross file systems. For
    // a.wav in process 1234 the first name is .a.wav.kynrsm-1234-0.tmp.
    const std::string            prefix =
        (targetPath.parent_path() / ("." + targetPath.filename().string() + ".kynrsm-")).string() +
        std::to_string(ProcessId()) + "-";
    for (;;) {
        const std::string candidate = prefix + std::to_string(s_nCounter++) + ".tmp";
        m_pFile = CreateExclusive(candidate);
        if (m_pFile) {
            m_TempPath = candidate;
            break;
        }
        if (errno != EEXIST) // a leftover of an earlier run keeps its name
            return Refuse(&m_Error, "cannot create " + target, errno);
    }
    m_nTempSlot = RegisterTempFile(m_TempPath);
    // m_TempPath is already set, so Fail also closes and deletes the file just created.
    if (m_nTempSlot < 0)
        return Fail("too many outputs open at once");
    // The new file takes the old one's place: it keeps its permissions (and, where the
    // system lets us, its owner).
    std::error_code       ec;
    const fs::file_status old = fs::status(target, ec);
    if (fs::exists(old)) {
        // A failure here is ignored: the output is still written, with the permissions it was
        // created with.
        fs::permissions(m_TempPath, old.permissions(), ec);
#ifndef _WIN32
        // Giving it the old owner needs the superuser; otherwise it stays ours.
        struct stat                 st {};
        [[maybe_unused]] const bool bOwned =
            stat(target.c_str(), &st) == 0 && fchown(fileno(m_pFile), st.st_uid, st.st_gid) == 0;
#endif
    }
    m_bSeekable = true;
    return true;
}

bool CWavWriter::OpenInPlace(const std::string& target) {
    if (m_bStdout) {
        SetBinaryMode(stdout);
        m_pFile = stdout;
    } else {
        m_pFile = std::fopen(target.c_str(), "wb");
        if (!m_pFile)
            return Refuse(&m_Error, "cannot open " + target, errno);
    }
    m_bSeekable = CanSeekBack(m_pFile);
    if (m_bSeekable) {
        // Redirected standard output may already hold bytes from before, so the header's place is
        // remembered instead of taken as 0. If the position cannot be read, the output is treated
        // as a stream.
        const int64_t nStart = TellFile(m_pFile);
        m_bSeekable = nStart >= 0;
        m_nStart = static_cast<uint64_t>(std::max<int64_t>(nStart, 0));
    }
    return true;
}

bool CWavWriter::WriteAll(const void* pData, size_t nBytes) {
    if (nBytes != 0 && std::fwrite(pData, 1, nBytes, m_pFile) != nBytes)
        return Fail("cannot write " + m_Path + ": " + std::strerror(errno));
    return true;
}

bool CWavWriter::Write(const uint8_t* pData, size_t nBytes) {
    if (!m_bOpen)
        return false;
    // Tested before writing, so a block that would pass the limit is not partly written. A stream
    // is exempt because its header states no size.
    if (m_bSeekable && !FitsWaveFile(m_Format.data(), static_cast<uint32_t>(m_Format.size()),
                                     m_nDataBytes + nBytes))
        return Fail(m_Path + ": the output exceeds the 4 GiB limit of a WAVE file");
    if (!WriteAll(pData, nBytes))
        return false;
    m_nDataBytes += nBytes;
    return true;
}

bool CWavWriter::Commit() {
    if (!m_bOpen)
        return false;
    if (m_bSeekable) {
        // RIFF pads every chunk to an even length; a stream has no length to pad to.
        std::vector<uint8_t> header;
        // Cannot fail here, because Write has kept m_nDataBytes within what fits.
        BuildWavHeader(m_Format.data(), static_cast<uint32_t>(m_Format.size()), m_nDataBytes,
                       &header);
        const uint8_t kPad = 0;
        // The pad byte has to go out while the position is still at the end of the samples. It is
        // left out of the data size but counted in the RIFF size: 101 data bytes after an 18-byte
        // PCM block give 140.
        if (((m_nDataBytes & 1u) && !WriteAll(&kPad, 1)))
            return false;
        if (!SeekFile(m_pFile, m_nStart))
            return Fail("cannot write " + m_Path + ": " + std::strerror(errno));
        if (!WriteAll(header.data(), header.size()))
            return false;
    }
    // Buffered bytes may fail to reach the disk as late as the flush or the close, so both must
    // succeed before the rename replaces an existing file.
    const bool bFlushed = std::fflush(m_pFile) == 0;
    // Saved because fclose may change errno before the message is made.
    const int  nErrno = errno;
    const bool bClosed = m_bStdout || std::fclose(m_pFile) == 0;
    // Cleared before Fail can run, since Discard would otherwise close the file a second time.
    m_pFile = nullptr;
    if (!bFlushed || !bClosed)
        return Fail("cannot write " + m_Path + ": " + std::strerror(bFlushed ? errno : nErrno));
    if (!m_TempPath.empty()) {
        std::error_code ec;
        fs::rename(m_TempPath, m_Path, ec);
        if (ec)
            return Fail("cannot rename " + m_TempPath + " to " + m_Path + ": " + ec.message());
        // Given up only after the rename, so an interrupt before that point still removes the
        // temporary.
        UnregisterTempFile(m_nTempSlot);
        m_nTempSlot = -1;
        m_TempPath.clear();
    }
    m_bOpen = false;
    return true;
}

// Can be called repeatedly, as each field is left at a value that the next call ignores. Bytes
// already written in place stay where they are.
void CWavWriter::Discard() {
    // Standard output belongs to the process and stays open.
    if (m_pFile && !m_bStdout)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    if (!m_TempPath.empty()) {
        std::error_code ec;
        fs::remove(m_TempPath, ec);
        m_TempPath.clear();
    }
    // Released after the removal, so a signal arriving in between still finds the path registered.
    UnregisterTempFile(m_nTempSlot);
    m_nTempSlot = -1;
    m_bOpen = false;
}

} // namespace kyn
