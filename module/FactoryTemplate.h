// The module's table of creatable classes and the filter-mapper data of each: one
// DllGetClassObject loop and one registration loop serve every entry.
#pragma once

#include "filter/base/Setup.h"
#include "filter/base/Unknown.h"

namespace kyn {

using LPFNNewCOMObject = CUnknown* (*)(IUnknown* pOuter, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* pClsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

// The module handle, recorded at process attach; registration finds its path with it.
extern HINSTANCE g_hInst;

} // namespace kyn
