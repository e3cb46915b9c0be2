// Self-registration: the COM class entries of every template, then the filter mapper.
#pragma once

#include <windows.h>

namespace kyn {

// bRegister TRUE writes the class keys, then registers each filter with the mapper;
// FALSE removes the mapper entries, then the class keys with everything below them.
HRESULT RegisterAllServers(BOOL bRegister);

} // namespace kyn
