// The class identifier of the resampler filter: the factory template, the registration
// record and the filter's GetClassID all report this one value.
#pragma once

#include <windows.h>

namespace kyn {

// {ABBD48E3-7EFE-44FD-B4E5-41787825A827}
inline constexpr GUID CLSID_KynResampler = {
    0xabbd48e3, 0x7efe, 0x44fd, {0xb4, 0xe5, 0x41, 0x78, 0x78, 0x25, 0xa8, 0x27}};

} // namespace kyn
