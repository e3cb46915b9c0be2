// The module's table of creatable classes and the filter-mapper data of each: one
// DllGetClassObject loop and one registration loop serve every entry.
#pragma once

#include "filter/base/Unknown.h"

#include <strmif.h>

namespace kyn {

// What the filter mapper is told about a filter.
struct AMOVIESETUP_FILTER {
    const CLSID*         clsID;
    const WCHAR*         strName;
    DWORD                dwMerit;
    UINT                 nPins;
    const REGFILTERPINS* lpPin;
};

using LPFNNewCOMObject = CUnknown* (*)(IUnknown* pOuter, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* pClsid);

struct CFactoryTemplate {
    const WCHAR*              m_Name;
    const CLSID*              m_ClsID;
    LPFNNewCOMObject          m_lpfnNew;
    LPFNInitRoutine           m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

extern const CFactoryTemplate g_Templates[];
extern const int              g_cTemplates;

// The module handle, recorded at process attach; registration finds its path with it.
extern HINSTANCE g_hInst;

} // namespace kyn
