// KynRsm.h: what a DirectShow host includes to use the KYN Resampler of KynRsm.dll (the
// 32-bit and the 64-bit build register the same values). The filter is registered with
// merit MERIT_DO_NOT_USE: a host creates it by this class identifier with
// CoCreateInstance, finds its pins by these names and picks its output type from the
// output pin's enumerator once the input is connected.
#pragma once

#include <windows.h>

// {ABBD48E3-7EFE-44FD-B4E5-41787825A827}
static const CLSID CLSID_KynResampler = {
    0xabbd48e3, 0x7efe, 0x44fd, {0xb4, 0xe5, 0x41, 0x78, 0x78, 0x25, 0xa8, 0x27}};

// The name the filter is registered under; also a name to add it to a graph with.
static const WCHAR kKynResamplerName[] = L"Brevant KYN Resampler";

// The ids of its two pins, for IBaseFilter::FindPin.
static const WCHAR kKynResamplerInputPin[] = L"In";
static const WCHAR kKynResamplerOutputPin[] = L"Out";

// The filter's settings, on the filter object. A null pointer gives E_POINTER, an unknown
// value E_INVALIDARG (the setting is kept), a change while the filter is not stopped
// VFW_E_NOT_STOPPED. A change takes effect at the next connection of the output pin or
// the next start of streaming, whichever comes first. Every default keeps the filter's
// original behaviour.
// {08ACE7D7-C00A-4E9C-9CD7-B826FCA8E834}
static const IID IID_IKynResamplerSettings = {
    0x08ace7d7, 0xc00a, 0x4e9c, {0x9c, 0xd7, 0xb8, 0x26, 0xfc, 0xa8, 0xe8, 0x34}};

enum {
    KYN_QUALITY_STANDARD = 0, // the filter's own: 16-bit work samples (default)
    KYN_QUALITY_CLEAN = 1,    // floating point, band-limited at the output's band edge
};
enum {
    KYN_MIX_FIRST_TWO = 0, // input channels 1 and 2 (default)
    KYN_MIX_DOWNMIX = 1,   // every channel with a known speaker position, LFE left out
};
enum {
    KYN_DITHER_NONE = 0, // default
    KYN_DITHER_TPDF = 1, // triangular, +-1 step of an integer output narrower than the work
};

#undef INTERFACE
#define INTERFACE IKynResamplerSettings
DECLARE_INTERFACE_(IKynResamplerSettings, IUnknown) {
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetQuality)(THIS_ DWORD * pdwQuality) PURE;
    STDMETHOD(SetQuality)(THIS_ DWORD dwQuality) PURE;
    STDMETHOD(GetChannelMix)(THIS_ DWORD * pdwMix) PURE;
    STDMETHOD(SetChannelMix)(THIS_ DWORD dwMix) PURE;
    STDMETHOD(GetDither)(THIS_ DWORD * pdwDither) PURE;
    STDMETHOD(SetDither)(THIS_ DWORD dwDither) PURE;
};
#undef INTERFACE

// The filter's property page (ISpecifyPropertyPages on the filter names it).
// {DB1D4B9A-B08B-4F89-9039-7E34A1E9F7D7}
static const CLSID CLSID_KynResamplerPropertyPage = {
    0xdb1d4b9a, 0xb08b, 0x4f89, {0x90, 0x39, 0x7e, 0x34, 0xa1, 0xe9, 0xf7, 0xd7}};
