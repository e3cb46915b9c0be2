// Temporary outputs that an interrupted run must not leave behind: each is registered
// from before it is created until it is renamed or removed, and SIGINT or SIGTERM removes
// every registered file before the process ends by that signal. Once a signal came, no
// new temporary file is created, so other threads of a batch leave none behind either.
#pragma once

#include <cstdio>
#include <string>

namespace kyn {

// Installs the handlers once; a tool calls it at start.
void InstallInterruptCleanup();

// Creates path for writing only if nothing of that name exists, registered in *pnSlot.
// Null with errno set on failure: EEXIST when the name is taken, EMFILE when every slot
// is, EINTR once a signal is ending the process.
std::FILE* CreateTempFile(const std::string& path, int* pnSlot);
// After the file was renamed or removed; -1 is no slot.
void UnregisterTempFile(int nSlot);

// Parallel outputs at most: one slot each.
inline constexpr int kMaxTempFiles = 256;

} // namespace kyn
