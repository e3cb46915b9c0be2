// What the filter tells its own property page beyond the published settings: the plan of
// the conversion it is connected for. Not in the host's header: the page and the filter
// live in the same module, and the layout of CConversionPlan is theirs alone.
#pragma once

#include "pipeline/ConversionPlan.h"

#include <windows.h>

#include <unknwn.h>

namespace kyn {

// {ED19E209-66C2-4A00-900F-45EFFEA54FCD}
static const IID IID_IKynResamplerPlan = {
    0xed19e209, 0x66c2, 0x4a00, {0x90, 0x0f, 0x45, 0xef, 0xfe, 0xa5, 0x4f, 0xcd}};

#undef INTERFACE
#define INTERFACE IKynResamplerPlan
DECLARE_INTERFACE_(IKynResamplerPlan, IUnknown) {
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    // The plan of the output connection: E_POINTER for null, VFW_E_NOT_CONNECTED while the
    // output pin is unconnected.
    STDMETHOD(GetPlan)(THIS_ CConversionPlan * pPlan) PURE;
};
#undef INTERFACE

} // namespace kyn
