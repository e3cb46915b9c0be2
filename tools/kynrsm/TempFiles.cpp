/*
 * Keeps a fixed table of paths that the signal handler deletes before the process ends. A slot
 * goes from kFree through kFilling to kActive and back to kFree. Its state is atomic because
 * threads register at the same time and the handler can run at any moment, even halfway through a
 * path being copied.
 */
#include "tools/kynrsm/TempFiles.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kyn {

namespace {

constexpr size_t kMaxPathBytes = 4096;

enum ESlotState : int { kFree, kFilling, kActive };

// Read by a signal handler: lock-free flags and fixed buffers only.
struct CSlot {
    std::atomic<int> m_nState{kFree};
    char             m_Path[kMaxPathBytes];
};

CSlot g_Slots[kMaxTempFiles];

void RemoveRegistered(int nSignal) {
    for (CSlot& slot : g_Slots) {
        // The acquire pairs with the release store in RegisterTempFile: a slot seen as kActive has
        // its whole path.
        if (slot.m_nState.load(std::memory_order_acquire) == kActive) {
#ifdef _WIN32
            _unlink(slot.m_Path);
#else
            unlink(slot.m_Path);
#endif
        }
    }
    // With the default action back in place, the raised signal ends the process, so its parent
    // sees a death by signal and not an ordinary exit.
    std::signal(nSignal, SIG_DFL);
    std::raise(nSignal);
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
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

int RegisterTempFile(const std::string& path) {
    // The terminating zero needs a byte too, so the longest path accepted is 4095 bytes.
    if (path.size() >= kMaxPathBytes)
        return -1;
    for (int i = 0; i < kMaxTempFiles; ++i) {
        // Set anew for each slot, because a failed exchange overwrites it with the state it found.
        int nFree = kFree;
        // Only one thread can win this exchange, and the handler passes over the slot while it is
        // kFilling.
        if (g_Slots[i].m_nState.compare_exchange_strong(nFree, kFilling)) {
            std::memcpy(g_Slots[i].m_Path, path.c_str(), path.size() + 1);
            g_Slots[i].m_nState.store(kActive, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void UnregisterTempFile(int nSlot) {
    // The -1 of a failed registration is ignored, so callers need not test for it.
    if (nSlot >= 0 && nSlot < kMaxTempFiles)
        g_Slots[nSlot].m_nState.store(kFree, std::memory_order_release);
}

} // namespace kyn
