#include "module/ClassFactory.h"

namespace kyn {

namespace {
volatile LONG g_nServerLocks = 0;
}

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CUnknown(nullptr), m_pTemplate(pTemplate) {}

HRESULT STDMETHODCALLTYPE CClassFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv && IsEqualIID(riid, IID_IClassFactory))
        return GetInterface(static_cast<IClassFactory*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An aggregated object can only hand its inner unknown to the outer one.
    if (pOuter && !IsEqualIID(riid, IID_IUnknown))
        return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* pObject = m_pTemplate->m_lpfnNew(pOuter, &hr);
    if (!pObject)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pObject;
        return hr;
    }
    // Hold the object across the query so that a refused interface destroys it.
    pObject->NonDelegatingAddRef();
    hr = pObject->NonDelegatingQueryInterface(riid, ppv);
    pObject->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL bLock) {
    if (bLock)
        InterlockedIncrement(&g_nServerLocks);
    else
        InterlockedDecrement(&g_nServerLocks);
    return S_OK;
}

LONG CClassFactory::ServerLocks() {
    return InterlockedCompareExchange(&g_nServerLocks, 0, 0);
}

} // namespace kyn
