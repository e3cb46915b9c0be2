// The argument rules that every enumerator's Next shares.
#pragma once

#include "filter/base/DShow.h"

namespace kyn {

// E_POINTER without an output array; E_INVALIDARG when more than one item is asked for
// and the count fetched could not be reported.
inline HRESULT CheckNextArgs(ULONG nCount, const void* pItems, const ULONG* pnFetched) {
    if (!pItems)
        return E_POINTER;
    if (nCount > 1 && !pnFetched)
        return E_INVALIDARG;
    return S_OK;
}

} // namespace kyn
