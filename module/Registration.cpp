/*
 * Writes or removes the registry entries through which COM loads the module's classes and
 * DirectShow finds its filters. RegisterAllServers runs both passes over g_Templates: the class
 * keys need every template, while the mapper pass takes just those with setup data. The helpers
 * turn registry errors into HRESULTs, and the first failure while registering ends the run,
 * leaving what was already written in place.
 */
#include "module/Registration.h"

#include "module/FactoryTemplate.h"

#include <strmif.h>
#include <uuids.h>

#include <cwchar>

namespace kyn {

namespace {

// "CLSID\{...}" for a class identifier in registry form.
void ClassKeyName(const CLSID& clsid, WCHAR (&szKey)[MAX_PATH]) {
    // A GUID in registry form is 38 characters with its braces, so 39 with the terminator.
    WCHAR szGuid[40];
    StringFromGUID2(clsid, szGuid, 40);
    swprintf(szKey, MAX_PATH, L"CLSID\\%ls", szGuid);
}

LONG SetStringValue(HKEY hKey, const WCHAR* pszName, const WCHAR* pszValue) {
    // REG_SZ sizes are in bytes and include the terminator: "Both" gives (4 + 1) * 2 = 10.
    const DWORD cb = static_cast<DWORD>((wcslen(pszValue) + 1) * sizeof(WCHAR));
    return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue), cb);
}

HRESULT RegisterClassKeys(const CFactoryTemplate& t, const WCHAR* pszModulePath) {
    WCHAR szKey[MAX_PATH];
    ClassKeyName(*t.m_ClsID, szKey);

    HKEY hClass = nullptr;
    LONG lr = RegCreateKeyW(HKEY_CLASSES_ROOT, szKey, &hClass);
    if (lr != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(lr);
    // A null value name sets the key's default value. From here each step runs only if lr is still
    // ERROR_SUCCESS, so the first error reaches the return and both handles are closed on every
    // path.
    lr = SetStringValue(hClass, nullptr, t.m_Name);
    HKEY hServer = nullptr;
    if (lr == ERROR_SUCCESS)
        lr = RegCreateKeyW(hClass, L"InprocServer32", &hServer);
    if (lr == ERROR_SUCCESS)
        lr = SetStringValue(hServer, nullptr, pszModulePath);
    // "Both" lets COM create the object directly in the caller's apartment, single-threaded or
    // multithreaded.
    if (lr == ERROR_SUCCESS)
        lr = SetStringValue(hServer, L"ThreadingModel", L"Both");
    if (hServer)
        RegCloseKey(hServer);
    RegCloseKey(hClass);
    return lr == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(lr);
}

// Deletes a key and everything below it; a key that cannot be opened is already gone.
// False when the key is still there, so that a caller never enumerates it for ever.
bool DeleteKeyTree(HKEY hParent, const WCHAR* pszKey) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hParent, pszKey, 0, MAXIMUM_ALLOWED, &hKey) != ERROR_SUCCESS)
        return true;
    WCHAR szSub[MAX_PATH];
    DWORD cch = MAX_PATH;
    // The index stays 0 because each deletion moves the next subkey into first place. cch is reset
    // each round, as the call overwrites it with the length of the name it found.
    while (RegEnumKeyExW(hKey, 0, szSub, &cch, nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS &&
           DeleteKeyTree(hKey, szSub))
        cch = MAX_PATH;
    RegCloseKey(hKey);
    // RegDeleteKeyW refuses a key that still has subkeys, so a child that could not be deleted
    // makes its parents report false too.
    return RegDeleteKeyW(hParent, pszKey) == ERROR_SUCCESS;
}

// Removing a filter that was never registered is not a failure.
HRESULT TolerateMissing(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

HRESULT RegisterWithMapper2(IFilterMapper2* pMapper, const AMOVIESETUP_FILTER& setup,
                            BOOL bRegister) {
    // The old entry goes first in both directions, so registering again replaces it. When
    // registering, this result is overwritten below and cannot stop the new entry.
    HRESULT hr = TolerateMissing(pMapper->UnregisterFilter(nullptr, nullptr, *setup.clsID));
    if (bRegister) {
        REGFILTER2 rf2 = {};
        // Version 1 makes the mapper read the pins as REGFILTERPINS, the type that lpPin points
        // to.
        rf2.dwVersion = 1;
        rf2.dwMerit = setup.dwMerit;
        rf2.cPins = setup.nPins;
        rf2.rgPins = setup.lpPin;
        hr = TolerateMissing(
            pMapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, nullptr, nullptr, &rf2));
    }
    return hr;
}

HRESULT RegisterWithMapper1(IFilterMapper* pMapper, const AMOVIESETUP_FILTER& setup,
                            BOOL bRegister) {
    HRESULT hr = TolerateMissing(pMapper->UnregisterFilter(*setup.clsID));
    if (bRegister) {
        hr = TolerateMissing(pMapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit));
        // This older interface takes the filter, its pins and their media types in separate calls,
        // each needing the one before. With nPins 0 the filter stands alone and lpPin is not read.
        for (UINT i = 0; SUCCEEDED(hr) && i < setup.nPins; ++i) {
            const REGFILTERPINS& pin = setup.lpPin[i];
            hr = pMapper->RegisterPin(
                *setup.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL,
                pin.strConnectsToPin);
            for (UINT j = 0; SUCCEEDED(hr) && j < pin.nMediaTypes; ++j)
                hr = pMapper->RegisterPinType(*setup.clsID, pin.strName,
                                              *pin.lpMediaType[j].clsMajorType,
                                              *pin.lpMediaType[j].clsMinorType);
        }
    }
    return hr;
}

HRESULT RegisterWithMapper(BOOL bRegister) {
    IFilterMapper2* pMapper2 = nullptr;
    IFilterMapper* pMapper1 = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, reinterpret_cast<void**>(&pMapper2));
    // Falls back to the older mapper, so past this block exactly one of the two pointers is set.
    if (FAILED(hr)) {
        hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              reinterpret_cast<void**>(&pMapper1));
        if (FAILED(hr))
            return hr;
    }
    for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
        const AMOVIESETUP_FILTER* pSetup = g_Templates[i].m_pAMovieSetup_Filter;
        if (!pSetup)
            continue;
        hr = pMapper2 ? RegisterWithMapper2(pMapper2, *pSetup, bRegister)
                      : RegisterWithMapper1(pMapper1, *pSetup, bRegister);
    }
    if (pMapper2)
        pMapper2->Release();
    if (pMapper1)
        pMapper1->Release();
    return hr;
}

} // namespace

HRESULT RegisterAllServers(BOOL bRegister) {
    char szPathA[MAX_PATH];
    const DWORD cch = GetModuleFileNameA(g_hInst, szPathA, MAX_PATH);
    if (cch == 0)
        return HRESULT_FROM_WIN32(GetLastError());
    // A truncated path would register a server that cannot be loaded.
    if (cch >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    WCHAR szPath[MAX_PATH];
    // Length -1 converts the terminator as well.
    MultiByteToWideChar(CP_ACP, 0, szPathA, -1, szPath, MAX_PATH);

    HRESULT hr = S_OK;
    if (bRegister) {
        for (int i = 0; i < g_cTemplates; ++i) {
            hr = RegisterClassKeys(g_Templates[i], szPath);
            if (FAILED(hr))
                return hr;
        }
    }

    const HRESULT hrInit = CoInitialize(nullptr);
    hr = RegisterWithMapper(bRegister);
    CoFreeUnusedLibraries();
    // S_FALSE, for a thread already initialised, also needs its CoUninitialize. A failure such as
    // RPC_E_CHANGED_MODE took no reference, so it must not be balanced.
    if (SUCCEEDED(hrInit))
        CoUninitialize();

    // The class keys go only once the mapper has let go of the filter.
    if (!bRegister && SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates; ++i) {
            WCHAR szKey[MAX_PATH];
            ClassKeyName(*g_Templates[i].m_ClsID, szKey);
            DeleteKeyTree(HKEY_CLASSES_ROOT, szKey);
        }
        hr = S_OK;
    }
    return hr;
}

} // namespace kyn
