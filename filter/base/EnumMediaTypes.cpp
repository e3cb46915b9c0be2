#include "filter/base/EnumMediaTypes.h"

#include "filter/base/BasePin.h"
#include "filter/base/EnumArgs.h"

namespace kyn {

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, ULONG nPosition)
    : CUnknown(nullptr), m_pPin(pPin), m_nPosition(nPosition) {
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IEnumMediaTypes))
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG nCount, AM_MEDIA_TYPE** ppTypes, ULONG* pnFetched) {
    const HRESULT hr = CheckNextArgs(nCount, ppTypes, pnFetched);
    if (FAILED(hr))
        return hr;
    CAutoLock lock(m_pPin->Filter()->Lock());
    ULONG nFetched = 0;
    while (nFetched < nCount) {
        CMediaType mt;
        if (m_pPin->GetMediaType(static_cast<int>(m_nPosition), &mt) != S_OK)
            break;
        AM_MEDIA_TYPE* pmt = CreateMediaType(&mt);
        if (!pmt) {
            // Nothing is handed out when a copy fails: the caller frees nothing.
            while (nFetched)
                DeleteMediaType(ppTypes[--nFetched]);
            return E_OUTOFMEMORY;
        }
        ppTypes[nFetched++] = pmt;
        ++m_nPosition;
    }
    if (pnFetched)
        *pnFetched = nFetched;
    return nFetched == nCount ? S_OK : S_FALSE;
}

bool CEnumMediaTypes::HasType() const {
    CMediaType mt;
    return m_pPin->GetMediaType(static_cast<int>(m_nPosition), &mt) == S_OK;
}

// With three types and m_nPosition at 1, Skip(2) ends at 3 with S_OK; Skip(5) also ends at 3 but
// returns S_FALSE.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG nCount) {
    CAutoLock lock(m_pPin->Filter()->Lock());
    for (; nCount; --nCount) {
        if (!HasType())
            return S_FALSE;
        ++m_nPosition;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_nPosition = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    return NewInterface<CEnumMediaTypes>(ppEnum, m_pPin, m_nPosition);
}

} // namespace kyn
