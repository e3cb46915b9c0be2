// The registration record a filter class may describe itself with (the layout the
// platform's registration helpers expect); pins are described by REGFILTERPINS.
#pragma once

#include "filter/base/DShow.h"

namespace kyn {

using AMOVIESETUP_PIN = REGFILTERPINS;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;           // class identifier of the filter
    const WCHAR* strName;         // friendly name
    DWORD dwMerit;                // MERIT_* value
    UINT nPins;                   // entries in lpPin
    const AMOVIESETUP_PIN* lpPin; // pin descriptions, or null
};

} // namespace kyn
