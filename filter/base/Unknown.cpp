/*
 * Keeps the identity and lifetime of COM objects that may be aggregated, plus a module-wide tally
 * of live ones. The non-delegating methods act on the object's own count, which starts at 0, so
 * whoever creates an object must add the first reference.
 */
#include "filter/base/Unknown.h"

namespace kyn {

namespace {
volatile LONG g_nObjectsActive = 0;
}

CUnknown::CUnknown(IUnknown* pOuter)
    : m_pOwner(pOuter ? pOuter
                      : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))),
      m_nRef(0) {
    InterlockedIncrement(&g_nObjectsActive);
}

CUnknown::~CUnknown() {
    InterlockedDecrement(&g_nObjectsActive);
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        // The AddRef inside GetInterface lands in NonDelegatingAddRef through the matching slot,
        // so the object's own count rises even when it is aggregated.
        return GetInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)),
                            ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_nRef));
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    const LONG nRef = InterlockedDecrement(&m_nRef);
    if (nRef == 0) {
        // Guard against a re-entrant release from the destructor (an aggregated inner
        // object releasing the outer one it queried).
        m_nRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(nRef);
}

LONG CUnknown::ObjectsActive() {
    // Swapping 0 for 0 changes nothing; it is an atomic read.
    return InterlockedCompareExchange(&g_nObjectsActive, 0, 0);
}

HRESULT GetInterface(IUnknown* pInterface, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = pInterface;
    pInterface->AddRef();
    return S_OK;
}

} // namespace kyn
