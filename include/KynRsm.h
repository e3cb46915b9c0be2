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
