// Class identifiers of the system filters that the graph tests use and the mingw-w64
// headers do not declare (the graph host declares the one it needs itself).
#pragma once

#include "filter/base/DShow.h"

namespace kyn::test {

// Wine's (and Windows') WAVE parser.
inline const CLSID CLSID_WAVEParser = {
    0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};
// The Null Renderer (qedit).
inline const CLSID CLSID_NullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

} // namespace kyn::test
