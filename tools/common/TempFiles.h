// Temporary outputs that an interrupted run must not leave behind: each is registered
// from before it is created until it is renamed or removed, and SIGINT, SIGTERM or SIGHUP
// removes every registered file before the process ends by that signal. Once a signal
// came, no new temporary file is created, so other threads of a batch leave none behind
// either. On Windows each file is also marked for deletion from its creation, so that the
// system removes it however the process ends (Wine ends it at SIGTERM or SIGHUP without a
// word to the program), until KeepTempFile.
#pragma once

#include <cstdio>
#include <string>

namespace kyn {

// Installs the handlers once; a tool calls it at start.
void InstallInterruptCleanup();

// Creates path for writing and reading back, only if nothing of that name exists,
// registered in *pnSlot.
// Null with errno set on failure: EEXIST when the name is taken, EMFILE when every slot
// is, EINTR once a signal is ending the process.
std::FILE* CreateTempFile(const std::string& path, int* pnSlot);
// Before the file is closed to be renamed or kept: it is no longer removed by itself.
bool KeepTempFile(std::FILE* pFile);
// After the file was renamed or removed; -1 is no slot.
void UnregisterTempFile(int nSlot);

// A file for the tool's own use in the system's temporary folder (TMPDIR where it is
// set), for writing and reading back, that no name leads to: removed at once where the
// system allows it, else when it is closed. Null with errno set.
std::FILE* CreateScratchFile();

int ProcessId();

#ifdef _WIN32
// The errno that names the system's last error: what strerror words for messages.
int LastErrorAsErrno();
#endif

// Parallel outputs at most: one slot each.
inline constexpr int kMaxTempFiles = 256;

} // namespace kyn
