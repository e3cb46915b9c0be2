#include "filter/base/EnumPins.h"

#include "filter/base/BasePin.h"
#include "filter/base/EnumArgs.h"

namespace kyn {

CEnumPins::CEnumPins(CBaseFilter* pFilter, ULONG nPosition, LONG nVersion)
    : CUnknown(nullptr), m_pFilter(pFilter), m_nPosition(nPosition), m_nVersion(nVersion) {
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IEnumPins))
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumPins::Next(ULONG nCount, IPin** ppPins, ULONG* pnFetched) {
    HRESULT hr = CheckNextArgs(nCount, ppPins, pnFetched);
    if (FAILED(hr))
        return hr;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    CAutoLock lock(m_pFilter->Lock());
    const auto nPins = static_cast<ULONG>(m_pFilter->GetPinCount());
    ULONG nFetched = 0;
    while (nFetched < nCount && m_nPosition < nPins) {
        CBasePin* pPin = m_pFilter->GetPin(static_cast<int>(m_nPosition++));
        pPin->AddRef();
        ppPins[nFetched++] = pPin;
    }
    if (pnFetched)
        *pnFetched = nFetched;
    return nFetched == nCount ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG nCount) {
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    const auto nPins = static_cast<ULONG>(m_pFilter->GetPinCount());
    // Compares with the pins left instead of adding first, as the sum could wrap for a huge
    // nCount. At index 1 of 2, Skip(1) moves to 2 with S_OK; Skip(2) also stops at 2 but returns
    // S_FALSE.
    if (nCount > nPins - m_nPosition) {
        m_nPosition = nPins;
        return S_FALSE;
    }
    m_nPosition += nCount;
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_nPosition = 0;
    m_nVersion = m_pFilter->GetPinVersion();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // The clone inherits the stored version along with the index, so a later pin change puts both
    // enumerators out of sync.
    return NewInterface<CEnumPins>(ppEnum, m_pFilter, m_nPosition, m_nVersion);
}

} // namespace kyn
