#include "tools/common/TempFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace kyn {

namespace {

constexpr size_t kMaxPathBytes = 4096;

// kCreating: the name is registered and its file may be being created; kActive: the
// file exists.
enum ESlotState : int { kFree, kCreating, kActive };

// Read by a signal handler: lock-free flags and fixed buffers only.
struct CSlot {
    std::atomic<int> m_nState{kFree};
    char m_Path[kMaxPathBytes];
};

CSlot g_Slots[kMaxTempFiles];
std::atomic<bool> g_bEnding{false};

void RemoveFile(const char* pPath) {
#ifdef _WIN32
    _unlink(pPath);
#else
    unlink(pPath);
#endif
}

// No new slot is taken once g_bEnding is set; a slot taken before is waited for, since
// its file may appear at any moment. The thread creating it holds the signals meanwhile,
// so this never waits for the thread it interrupts.
void RemoveRegistered(int nSignal) {
    g_bEnding.store(true);
    for (CSlot& slot : g_Slots) {
        int nState = slot.m_nState.load();
        while (nState == kCreating)
            nState = slot.m_nState.load();
        if (nState == kActive)
            RemoveFile(slot.m_Path);
    }
#ifdef _WIN32
    // The runtime's own ending of SIGINT exits 3; a shell tells an interrupted program
    // by 128 plus the signal.
    _exit(128 + nSignal);
#else
    std::signal(nSignal, SIG_DFL);
    std::raise(nSignal);
#endif
}

#ifndef _WIN32
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

// The handled signals wait in this thread while it lives. On Windows the handler runs on a
// thread of its own.
class CSignalsHeld {
  public:
    CSignalsHeld() {
#ifndef _WIN32
        sigset_t held;
        sigemptyset(&held);
        for (const int nSignal : kHandledSignals)
            sigaddset(&held, nSignal);
        pthread_sigmask(SIG_BLOCK, &held, &m_Old);
#endif
    }
    ~CSignalsHeld() {
#ifndef _WIN32
        pthread_sigmask(SIG_SETMASK, &m_Old, nullptr);
#endif
    }
    CSignalsHeld(const CSignalsHeld&) = delete;
    CSignalsHeld& operator=(const CSignalsHeld&) = delete;

  private:
#ifndef _WIN32
    sigset_t m_Old;
#endif
};

#ifdef _WIN32
int ErrnoOf(DWORD nError) {
    switch (nError) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

bool SetDeleteOnClose(std::FILE* pFile, bool bDelete) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = bDelete;
    const auto hFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
    return SetFileInformationByHandle(hFile, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Shared for deletion too, so that the signal handler's removal of an open file works.
std::FILE* CreateExclusive(const std::string& path) {
    const HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        errno = LastErrorAsErrno();
        return nullptr;
    }
    const int nFd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_RDWR | _O_BINARY);
    std::FILE* pFile = nFd < 0 ? nullptr : _fdopen(nFd, "w+b");
    if (!pFile || !SetDeleteOnClose(pFile, true)) {
        if (pFile)
            std::fclose(pFile);
        else if (nFd >= 0)
            _close(nFd);
        else
            CloseHandle(hFile);
        DeleteFileA(path.c_str());
        errno = EIO;
        return nullptr;
    }
    return pFile;
}
#else
std::FILE* CreateExclusive(const std::string& path) {
    const int nFd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return nFd < 0 ? nullptr : fdopen(nFd, "w+b");
}
#endif

// A slot of kCreating for path, or -1 with errno set.
int ReserveSlot(const std::string& path) {
    if (path.size() >= kMaxPathBytes) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < kMaxTempFiles; ++i) {
        int nFree = kFree;
        if (!g_Slots[i].m_nState.compare_exchange_strong(nFree, kCreating))
            continue;
        // After the slot is taken: either the handler sees it, or this sees the flag.
        if (g_bEnding.load()) {
            g_Slots[i].m_nState.store(kFree);
            errno = EINTR;
            return -1;
        }
        std::memcpy(g_Slots[i].m_Path, path.c_str(), path.size() + 1);
        return i;
    }
    errno = EMFILE;
    return -1;
}

} // namespace

void InstallInterruptCleanup() {
#ifdef _WIN32
    std::signal(SIGINT, RemoveRegistered);
    std::signal(SIGTERM, RemoveRegistered);
#else
    struct sigaction action {};
    action.sa_handler = RemoveRegistered;
    sigemptyset(&action.sa_mask);
    for (const int nSignal : kHandledSignals)
        sigaction(nSignal, &action, nullptr);
#endif
}

std::FILE* CreateTempFile(const std::string& path, int* pnSlot) {
    const CSignalsHeld held;
    *pnSlot = ReserveSlot(path);
    if (*pnSlot < 0)
        return nullptr;
    std::FILE* pFile = CreateExclusive(path);
    const int nErrno = errno;
    g_Slots[*pnSlot].m_nState.store(pFile ? kActive : kFree);
    if (!pFile) {
        *pnSlot = -1;
        errno = nErrno;
    }
    return pFile;
}

bool KeepTempFile(std::FILE* pFile) {
#ifdef _WIN32
    return SetDeleteOnClose(pFile, false);
#else
    (void)pFile;
    return true;
#endif
}

#ifdef _WIN32
int LastErrorAsErrno() {
    return ErrnoOf(GetLastError());
}
#endif

void UnregisterTempFile(int nSlot) {
    if (nSlot >= 0 && nSlot < kMaxTempFiles)
        g_Slots[nSlot].m_nState.store(kFree);
}

std::FILE* CreateScratchFile() {
    static std::atomic<unsigned> s_nCounter{0};
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        errno = ENOENT;
        return nullptr;
    }
    for (;;) {
        const std::string name = (folder / (".kynrsm-" + std::to_string(ProcessId()) + "-" +
                                            std::to_string(s_nCounter++) + ".tmp"))
                                     .string();
        int nSlot = -1;
        std::FILE* pFile = CreateTempFile(name, &nSlot);
        if (!pFile && errno == EEXIST)
            continue;
#ifndef _WIN32
        if (pFile)
            unlink(name.c_str());
#endif
        UnregisterTempFile(nSlot);
        return pFile;
    }
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

} // namespace kyn
