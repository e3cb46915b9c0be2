// The module's five exports.
#include "module/ClassFactory.h"
#include "module/FactoryTemplate.h"
#include "module/Registration.h"

#include <new>

namespace kyn {

HINSTANCE g_hInst = nullptr;

namespace {

BOOL DllEntryPoint(HINSTANCE hInstance, ULONG ulReason) {
    switch (ulReason) {
    case DLL_PROCESS_ATTACH:
        // Thread attach and detach do no work here, so the loader is told not to send them.
        DisableThreadLibraryCalls(hInstance);
        g_hInst = hInstance;
        // The init hook is optional per template. It gets TRUE here and FALSE on process detach,
        // with the class identifier both times.
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        break;
    default:
        break;
    }
    return TRUE;
}

} // namespace
} // namespace kyn

extern "C" {

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    return kyn::DllEntryPoint(hInstance, dwReason);
}

STDAPI DllGetClassObject(REFCLSID rClsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The interface is judged before the class.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    for (int i = 0; i < kyn::g_cTemplates; ++i) {
        if (!IsEqualCLSID(rClsid, *kyn::g_Templates[i].m_ClsID))
            continue;
        // The factory keeps the address of this table entry, not a copy, and reads it at each
        // CreateInstance.
        auto* pFactory = new (std::nothrow) kyn::CClassFactory(&kyn::g_Templates[i]);
        if (!pFactory)
            return E_OUTOFMEMORY;
        // The count starts at 0, so this is the one reference the caller receives and must
        // release.
        pFactory->NonDelegatingAddRef();
        *ppv = static_cast<IClassFactory*>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    // Both counts must be 0 to unload. A class factory is itself a counted object, so holding one
    // with no locks gives 0 locks and 1 object, hence S_FALSE.
    return kyn::CClassFactory::ServerLocks() > 0 || kyn::CUnknown::ObjectsActive() > 0 ? S_FALSE
                                                                                       : S_OK;
}

STDAPI DllRegisterServer() { return kyn::RegisterAllServers(TRUE); }

STDAPI DllUnregisterServer() { return kyn::RegisterAllServers(FALSE); }

} // extern "C"
