#include "tools/common/OutputFile.h"

#include "tools/common/TempFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kyn {

namespace {

namespace fs = std::filesystem;

// Symbolic links followed from an output to its target, as the system's own limit.
constexpr int kMaxLinkHops = 40;
// The longest name of one file that the file systems take.
constexpr size_t kMaxNameBytes = 255;

// A regular file open for writing at a place it can come back to: a pipe, a device or
// a file opened for appending cannot take the sizes afterwards.
bool CanSeekBack(std::FILE* pFile) {
#ifdef _WIN32
    return IsRegularFile(pFile);
#else
    return IsRegularFile(pFile) && (fcntl(fileno(pFile), F_GETFL) & O_APPEND) == 0;
#endif
}

bool TruncateFile(std::FILE* pFile, uint64_t nBytes) {
#ifdef _WIN32
    return _chsize_s(_fileno(pFile), static_cast<__int64>(nBytes)) == 0;
#else
    return ftruncate(fileno(pFile), static_cast<off_t>(nBytes)) == 0;
#endif
}

// Follows symbolic links to the file they name (which may not exist yet).
bool ResolveLinks(const std::string& path, std::string* pTarget, std::string* pError) {
    fs::path p(path);
    std::error_code ec;
    for (int i = 0; fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
        if (i == kMaxLinkHops)
            return Refuse(pError, "cannot create " + path, ELOOP);
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) {
            *pError = "cannot create " + path + ": " + ec.message();
            return false;
        }
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    *pTarget = p.string();
    return true;
}

fs::path FolderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// ".NAME.kynrsm-PID-N.tmp", NAME shortened (at a character's start) where the whole would
// pass the file systems' limit.
std::string TemporaryName(const std::string& name, unsigned nCounter) {
    const std::string suffix =
        ".kynrsm-" + std::to_string(ProcessId()) + "-" + std::to_string(nCounter) + ".tmp";
    size_t nKeep = std::min(name.size(), kMaxNameBytes - 1 - suffix.size());
    while (nKeep > 0 && nKeep < name.size() && (static_cast<uint8_t>(name[nKeep]) & 0xC0) == 0x80)
        --nKeep;
    return "." + name.substr(0, nKeep) + suffix;
}

// What a path names before anything is written to it.
struct CTarget {
    enum EKind { Missing, Folder, StandardOutput, Device, File } m_eKind = Missing;
    std::FILE* m_pDevice = nullptr; // Device: open for writing, or null with m_nErrno
    bool m_bWritable = true;        // File: whether the user may write it
    bool m_bShared = false;         // File: a rename over it would change what others see
    int m_nErrno = 0;
};

#ifdef _WIN32
// Wine hands these names of the process's own standard output to the system as they are.
bool IsStandardOutputName(const std::string& path) {
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

// Windows shows neither links nor modes: every existing file is written into, not replaced.
// A FIFO or a device opens as what it is, and is kept open to be written.
bool Inspect(const std::string& path, CTarget* pTarget) {
    if (IsStandardOutputName(path)) {
        pTarget->m_eKind = CTarget::StandardOutput;
        return true;
    }
    const HANDLE hFile = CreateFileA(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        pTarget->m_nErrno = LastErrorAsErrno();
        const DWORD nAttributes = GetFileAttributesA(path.c_str());
        if (nAttributes == INVALID_FILE_ATTRIBUTES)
            return pTarget->m_nErrno == ENOENT;
        pTarget->m_eKind =
            (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? CTarget::Folder : CTarget::File;
        pTarget->m_bWritable = false;
        return true;
    }
    if (GetFileType(hFile) == FILE_TYPE_DISK) {
        CloseHandle(hFile);
        pTarget->m_eKind = CTarget::File;
        pTarget->m_bShared = true;
        return true;
    }
    pTarget->m_eKind = CTarget::Device;
    const int nFd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_WRONLY | _O_BINARY);
    pTarget->m_pDevice = nFd < 0 ? nullptr : _fdopen(nFd, "wb");
    if (!pTarget->m_pDevice) {
        pTarget->m_nErrno = errno;
        if (nFd >= 0)
            _close(nFd);
        else
            CloseHandle(hFile);
    }
    return true;
}
#else
bool IsStandardOutput(const struct stat& st) {
    struct stat out {};
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

bool Inspect(const std::string& path, CTarget* pTarget) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        pTarget->m_nErrno = errno;
        return errno == ENOENT; // the folder's checks then say what is missing
    }
    if (S_ISDIR(st.st_mode)) {
        pTarget->m_eKind = CTarget::Folder;
    } else if (IsStandardOutput(st)) {
        pTarget->m_eKind = CTarget::StandardOutput;
    } else if (!S_ISREG(st.st_mode)) {
        pTarget->m_eKind = CTarget::Device;
        pTarget->m_pDevice = std::fopen(path.c_str(), "wb");
        pTarget->m_nErrno = errno;
    } else {
        pTarget->m_eKind = CTarget::File;
        pTarget->m_bWritable = access(path.c_str(), W_OK) == 0;
        pTarget->m_nErrno = errno;
        pTarget->m_bShared = st.st_nlink > 1 || (geteuid() != 0 && st.st_uid != geteuid());
    }
    return true;
}
#endif

} // namespace

bool Refuse(std::string* pError, const std::string& what, int nErrno) {
    *pError = what + ": " + std::strerror(nErrno);
    return false;
}

bool IsRegularFile(std::FILE* pFile) {
#ifdef _WIN32
    struct _stat64 st {};
    return _fstat64(_fileno(pFile), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st {};
    return fstat(fileno(pFile), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool SeekFile(std::FILE* pFile, uint64_t nOffset) {
#ifdef _WIN32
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

void SetBinaryMode(std::FILE* pFile) {
#ifdef _WIN32
    _setmode(_fileno(pFile), _O_BINARY);
#else
    (void)pFile;
#endif
}

COutputFile::~COutputFile() {
    Discard();
}

bool COutputFile::Fail(const std::string& message) {
    m_Error = message;
    Discard();
    return false;
}

bool COutputFile::Open(const std::string& path) {
    Discard();
    m_Error.clear();
    m_nStart = 0;
    m_bStdout = false;
    if (path == kStdioPath)
        return OpenStream(stdout, true);
    if (path.empty()) // checked here: nothing would be converted for a name that cannot be
        return Refuse(&m_Error, "cannot create ''", ENOENT);
    CTarget target;
    if (!Inspect(path, &target))
        return Refuse(&m_Error, "cannot create " + path, target.m_nErrno);
    switch (target.m_eKind) {
    case CTarget::Folder:
        return Refuse(&m_Error, "cannot create " + path, EISDIR);
    case CTarget::StandardOutput:
        return OpenStream(stdout, true);
    case CTarget::Device:
        m_Path = path; // by the name given: a link such as /dev/stdout may lead to a pipe
        return target.m_pDevice ? OpenStream(target.m_pDevice, false)
                                : Refuse(&m_Error, "cannot open " + path, target.m_nErrno);
    case CTarget::File:
        if (!target.m_bWritable) // as sox refuses it: the user could not have replaced it
            return Refuse(&m_Error, "cannot write " + path, target.m_nErrno);
        return ResolveLinks(path, &m_Path, &m_Error) && OpenExisting(path, target.m_bShared);
    case CTarget::Missing:
        break;
    }
    return ResolveLinks(path, &m_Path, &m_Error) && OpenNew(path);
}

bool COutputFile::OpenStream(std::FILE* pFile, bool bStdout) {
    m_bStdout = bStdout;
    if (bStdout) {
        m_Path = "standard output";
        SetBinaryMode(stdout);
    }
    m_pFile = pFile;
    m_eMode = EMode::Stream;
    m_bSeekable = CanSeekBack(m_pFile);
    if (m_bSeekable) {
        const int64_t nStart = TellFile(m_pFile);
        m_bSeekable = nStart >= 0;
        m_nStart = static_cast<uint64_t>(std::max<int64_t>(nStart, 0));
    }
    return true;
}

bool COutputFile::OpenNew(const std::string& path) {
    std::error_code ec;
    const fs::path folder = FolderOf(m_Path);
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status))
        return Refuse(&m_Error, "cannot create " + path, ENOENT);
    if (!fs::is_directory(status))
        return Refuse(&m_Error, "cannot create " + path, ENOTDIR);
    if (!CreateTemporary(folder.string()))
        return Refuse(&m_Error, "cannot create " + path, errno);
    m_eMode = EMode::Replace;
    return true;
}

bool COutputFile::OpenExisting(const std::string& path, bool bShared) {
    // A folder that takes no new name sends the temporary to the system's own.
    const bool bBeside = CreateTemporary(FolderOf(m_Path).string());
    if (!bBeside) {
        const int nErrno = errno;
        std::error_code ec;
        const fs::path system = fs::temp_directory_path(ec);
        if (ec || !CreateTemporary(system.string()))
            return Refuse(&m_Error, "cannot write " + path + " by way of a temporary file", nErrno);
    }
    m_eMode = bShared || !bBeside ? EMode::Copy : EMode::Replace;
    if (m_eMode == EMode::Copy)
        return true;
    // The new file takes the old one's place: it keeps its permissions (and, where the
    // system lets us, its owner).
    std::error_code ec;
    const fs::file_status old = fs::status(m_Path, ec);
    fs::permissions(m_TempPath, old.permissions(), ec);
#ifndef _WIN32
    // Giving it the old owner needs the superuser; otherwise the file is ours already.
    struct stat st {};
    [[maybe_unused]] const bool bOwned =
        stat(m_Path.c_str(), &st) == 0 && fchown(fileno(m_pFile), st.st_uid, st.st_gid) == 0;
#endif
    return true;
}

bool COutputFile::CreateTemporary(const std::string& folder) {
    static std::atomic<unsigned> s_nCounter{0};
    const std::string name = fs::path(m_Path).filename().string();
    for (;;) {
        const std::string candidate =
            (fs::path(folder) / TemporaryName(name, s_nCounter++)).string();
        m_pFile = CreateTempFile(candidate, &m_nTempSlot);
        if (m_pFile) {
            m_TempPath = candidate;
            m_bSeekable = true;
            return true;
        }
        if (errno != EEXIST) // a leftover of an earlier run keeps its name
            return false;
    }
}

bool COutputFile::Write(const void* pData, size_t nBytes) {
    if (!m_pFile)
        return false;
    if (nBytes != 0 && std::fwrite(pData, 1, nBytes, m_pFile) != nBytes)
        return Fail("cannot write " + m_Path + ": " + std::strerror(errno));
    return true;
}

bool COutputFile::WriteAtStart(const void* pData, size_t nBytes) {
    if (!m_pFile || !m_bSeekable)
        return false;
    if (!SeekFile(m_pFile, m_nStart))
        return Fail("cannot write " + m_Path + ": " + std::strerror(errno));
    return Write(pData, nBytes);
}

bool COutputFile::CopyIntoTarget() {
    // Opened without truncating: the file stays what it is (links, mode, owner) until the
    // new bytes are in, and is cut to their length last.
    std::FILE* pTarget = std::fopen(m_Path.c_str(), "r+b");
    if (!pTarget)
        return Fail("cannot write " + m_Path + ": " + std::strerror(errno));
    std::vector<char> buffer(64 * 1024);
    uint64_t nCopied = 0;
    bool bOk = SeekFile(m_pFile, 0);
    while (bOk) {
        const size_t nRead = std::fread(buffer.data(), 1, buffer.size(), m_pFile);
        if (nRead == 0)
            break;
        bOk = std::fwrite(buffer.data(), 1, nRead, pTarget) == nRead;
        nCopied += nRead;
    }
    bOk =
        bOk && !std::ferror(m_pFile) && std::fflush(pTarget) == 0 && TruncateFile(pTarget, nCopied);
    const int nErrno = errno;
    bOk = std::fclose(pTarget) == 0 && bOk;
    if (bOk)
        return true;
    // The file may hold part of the output now: the whole of it stays where it is.
    KeepTempFile(m_pFile);
    std::fclose(m_pFile);
    m_pFile = nullptr;
    UnregisterTempFile(m_nTempSlot);
    m_nTempSlot = -1;
    m_Error = "cannot write " + m_Path + ": " + std::strerror(nErrno) +
              "; the whole output is in " + m_TempPath;
    m_TempPath.clear();
    return false;
}

bool COutputFile::Commit() {
    if (!m_pFile)
        return false;
    if (std::fflush(m_pFile) != 0)
        return Fail("cannot write " + m_Path + ": " + std::strerror(errno));
    switch (m_eMode) {
    case EMode::Stream:
        break;
    case EMode::Copy:
        if (!CopyIntoTarget())
            return false;
        break;
    case EMode::Replace: {
        const bool bClosed = KeepTempFile(m_pFile) && std::fclose(m_pFile) == 0;
        m_pFile = nullptr;
        if (!bClosed)
            return Fail("cannot write " + m_Path + ": " + std::strerror(errno));
        std::error_code ec;
        fs::rename(m_TempPath, m_Path, ec);
        if (ec)
            return Fail("cannot rename " + m_TempPath + " to " + m_Path + ": " + ec.message());
        m_TempPath.clear();
        break;
    }
    }
    const bool bClosed = !m_pFile || m_bStdout || std::fclose(m_pFile) == 0;
    const int nErrno = errno;
    m_pFile = nullptr;
    Discard();
    if (!bClosed)
        return Refuse(&m_Error, "cannot write " + m_Path, nErrno);
    return true;
}

void COutputFile::Discard() {
    if (m_pFile && !m_bStdout)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    if (!m_TempPath.empty()) {
        std::error_code ec;
        fs::remove(m_TempPath, ec);
        m_TempPath.clear();
    }
    UnregisterTempFile(m_nTempSlot);
    m_nTempSlot = -1;
}

} // namespace kyn
