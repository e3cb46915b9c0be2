// Temporary outputs that an interrupted run must not leave behind: each is registered
// while it exists, and SIGINT or SIGTERM removes every registered file before the
// process ends by that signal.
#pragma once

#include <string>

namespace kyn {

// Installs the handlers once; a tool calls it at start.
void InstallInterruptCleanup();

// A slot for path, or -1 when every slot is taken.
int  RegisterTempFile(const std::string& path);
void UnregisterTempFile(int nSlot);

// Parallel outputs at most: one slot each.
inline constexpr int kMaxTempFiles = 256;

} // namespace kyn
