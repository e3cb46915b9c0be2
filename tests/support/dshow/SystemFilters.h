// The system's filters for the graph tests: the class identifiers that the mingw-w64
// headers do not declare (the graph host declares the one it needs itself), creation and
// pin lookup.
#pragma once

#include "filter/base/DShow.h"

namespace kyn::test {

// Wine's (and Windows') WAVE parser.
inline const CLSID CLSID_WAVEParser = {
    0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};
// The Null Renderer (qedit).
inline const CLSID CLSID_NullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// A new instance of a system filter, or null.
inline IBaseFilter* CreateSystemFilter(REFCLSID clsid) {
    IBaseFilter* p = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&p));
    return p;
}

// The filter's pin of direction dir after nSkip others of that direction, or null; the
// caller releases it.
inline IPin* PinOf(IBaseFilter* pFilter, PIN_DIRECTION dir, int nSkip = 0) {
    IEnumPins* pEnum = nullptr;
    IPin* pFound = nullptr;
    if (FAILED(pFilter->EnumPins(&pEnum)))
        return nullptr;
    IPin* pPin = nullptr;
    while (!pFound && pEnum->Next(1, &pPin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pPin->QueryDirection(&d);
        if (d == dir && nSkip-- == 0)
            pFound = pPin;
        else
            pPin->Release();
    }
    pEnum->Release();
    return pFound;
}

} // namespace kyn::test
