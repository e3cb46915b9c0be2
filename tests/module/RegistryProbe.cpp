// What a registration leaves behind, seen from a process of its own: the class keys, the
// filter mapper's entry as the system device enumerator lists it, and creation through
// the registry. The registration itself is done by the real regsvr32 (see Registry.sh);
// the suites are chosen with --gtest_filter according to the state expected.
#include <KynRsm.h>

#include <gtest/gtest.h>

#include <dshow.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// A GUID in braces takes 38 characters and its terminator one more, so 40 is enough. The result is
// relative to HKEY_CLASSES_ROOT, and callers append subkeys to it.
std::wstring ClassKey() {
    WCHAR szGuid[40];
    StringFromGUID2(CLSID_KynResampler, szGuid, 40);
    return std::wstring(L"CLSID\\") + szGuid;
}

// Reads one string value; a null pszValue means the key's default value. It returns false and
// leaves pOut untouched when the key or value is absent, the type is not REG_SZ, or the data
// exceeds the buffer. No registry view is forced, so a probe sees the view of its own bitness.
bool ReadString(HKEY hRoot, const std::wstring& key, const WCHAR* pszValue, std::wstring* pOut) {
    WCHAR szData[MAX_PATH * 2];
    // The size is in bytes, not characters, as the registry call expects: 520 characters of two
    // bytes make 1040.
    DWORD cb = sizeof szData;
    DWORD dwType = 0;
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    const LONG lr =
        RegQueryValueExW(hKey, pszValue, nullptr, &dwType, reinterpret_cast<BYTE*>(szData), &cb);
    // Closed before the result is judged, so that no return path leaks the key.
    RegCloseKey(hKey);
    if (lr != ERROR_SUCCESS || dwType != REG_SZ)
        return false;
    *pOut = szData;
    return true;
}

std::wstring FullPath(const std::wstring& path) {
    WCHAR szFull[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, szFull, nullptr);
    // GetFullPathNameW returns 0 on failure and the required size when the buffer is too small. In
    // both cases the path is returned as it came, leaving the comparison to work on the raw text.
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(szFull) : path;
}

// Only the first path has to exist. The two are then compared as absolute paths without regard to
// case; this is a text comparison, so a short 8.3 name does not match its long form.
bool SameFile(const std::wstring& a, const std::wstring& b) {
    return GetFileAttributesW(a.c_str()) != INVALID_FILE_ATTRIBUTES &&
           lstrcmpiW(FullPath(a).c_str(), FullPath(b).c_str()) == 0;
}

std::wstring ModuleBesideProbe() {
    WCHAR szPath[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH * 2);
    // A truncated result reports the full buffer size and is replaced by an empty string.
    // find_last_of then gives npos, which wraps to 0 when 1 is added, and the bare DLL name is
    // returned. Normally C:\t\probe.exe is cut after index 4, giving C:\t\KynRsm.dll.
    std::wstring path(szPath, n < MAX_PATH * 2 ? n : 0);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"KynRsm.dll";
}

// Makes a path printable in GoogleTest's narrow-character messages; each code unit from 0x80 up
// becomes a question mark.
std::string ToAscii(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// One enumerated entry. A property that is missing or has another type leaves its member empty,
// and the entry is still counted.
struct CListedFilter {
    std::wstring m_FriendlyName;
    std::vector<uint8_t> m_FilterData;
};

// Our entries in the legacy DirectShow filter category.
std::vector<CListedFilter> ListedFilters() {
    // Stays empty if the device enumerator cannot be created, as well as when the category holds
    // no entry of ours.
    std::vector<CListedFilter> found;
    ICreateDevEnum* pDevEnum = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&pDevEnum))))
        return found;
    IEnumMoniker* pEnum = nullptr;
    // An empty category yields S_FALSE and a null enumerator. SUCCEEDED would let that through,
    // and the loop would call through null.
    if (pDevEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &pEnum, 0) == S_OK) {
        IMoniker* pMoniker = nullptr;
        while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
            IPropertyBag* pBag = nullptr;
            if (SUCCEEDED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                  reinterpret_cast<void**>(&pBag)))) {
                VARIANT v;
                VariantInit(&v);
                CLSID clsid{};
                // Entries are recognised by class ID, not by friendly name, so a wrong name still
                // reaches the test that checks it.
                if (SUCCEEDED(pBag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR &&
                    SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid)) &&
                    IsEqualCLSID(clsid, CLSID_KynResampler)) {
                    CListedFilter entry;
                    // The variant must be cleared before each further read: this frees the
                    // previous string and resets the type to empty. A type left in place would be
                    // taken by the property bag as the type requested, for example a string where
                    // FilterData is a byte array.
                    VariantClear(&v);
                    if (SUCCEEDED(pBag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
                        entry.m_FriendlyName = v.bstrVal;
                    VariantClear(&v);
                    if (SUCCEEDED(pBag->Read(L"FilterData", &v, nullptr)) &&
                        v.vt == (VT_ARRAY | VT_UI1)) {
                        void* pData = nullptr;
                        SafeArrayAccessData(v.parray, &pData);
                        const auto* pBytes = static_cast<const uint8_t*>(pData);
                        // Copied while the array is locked, because the data pointer is valid only
                        // until SafeArrayUnaccessData.
                        entry.m_FilterData.assign(pBytes,
                                                  pBytes + v.parray->rgsabound[0].cElements);
                        SafeArrayUnaccessData(v.parray);
                    }
                    found.push_back(entry);
                }
                // Reached by matching and other entries alike, so it frees whatever value the last
                // read left.
                VariantClear(&v);
                pBag->Release();
            }
            pMoniker->Release();
        }
        pEnum->Release();
    }
    pDevEnum->Release();
    return found;
}

// Reads four bytes with the lowest first: 00 00 20 00 gives 0x00200000. Data too short for the
// offset gives 0xFFFFFFFF, which differs from the values the test expects, so a truncated entry
// fails instead of being read past its end.
uint32_t ReadU32(const std::vector<uint8_t>& v, size_t nOffset) {
    return nOffset + 4 <= v.size()
               ? static_cast<uint32_t>(v[nOffset] | v[nOffset + 1] << 8 | v[nOffset + 2] << 16 |
                                       v[nOffset + 3] << 24)
               : 0xFFFFFFFFu;
}

// Both suites are aliases of this one fixture. TEST_F takes the suite name from the alias, so a
// filter can select Registered or Unregistered although the set-up is the same.
class RegistryTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

using Registered = RegistryTest;
using Unregistered = RegistryTest;

TEST_F(Registered, ClassKeysNameTheModule) {
    std::wstring value;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(), nullptr, &value));
    EXPECT_EQ(value, L"Brevant KYN Resampler");
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32", nullptr, &value));
    // The module beside this probe, which is of its own bitness: with a 32-bit and a
    // 64-bit KynRsm.dll registered side by side, each registry view names its own.
    EXPECT_TRUE(SameFile(value, ModuleBesideProbe())) << "registered: " << ToAscii(value);
    ASSERT_TRUE(
        ReadString(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32", L"ThreadingModel", &value));
    EXPECT_EQ(value, L"Both");
}

TEST_F(Registered, MapperListsOneEntryWithMeritAndNoPins) {
    const std::vector<CListedFilter> listed = ListedFilters();
    // Has to be an ASSERT, since the lines below index the first entry.
    ASSERT_EQ(listed.size(), 1u) << "registering again must not add a second entry";
    EXPECT_EQ(listed[0].m_FriendlyName, L"Brevant KYN Resampler");
    // The serialised REGFILTER2: version, merit, pin count.
    EXPECT_EQ(ReadU32(listed[0].m_FilterData, 4), 0x00200000u);
    EXPECT_EQ(ReadU32(listed[0].m_FilterData, 8), 0u);
}

// Nothing here loads the DLL by path: COM has to find it through the InprocServer32 key. Asking
// the filter for its class ID then confirms that the registered server produced the right object.
TEST_F(Registered, CreatesThroughTheRegistry) {
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KynResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pFilter)),
              S_OK);
    CLSID clsid{};
    EXPECT_EQ(pFilter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KynResampler));
    EXPECT_EQ(pFilter->Release(), 0u);
}

// Meant for the state after unregistration, and checks the same three traces as the Registered
// suite: class key, category entry and creation by class ID.
TEST_F(Unregistered, NothingIsLeft) {
    HKEY hKey = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, KEY_READ, &hKey),
              ERROR_SUCCESS);
    EXPECT_TRUE(ListedFilters().empty());
    IBaseFilter* pFilter = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_KynResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pFilter)),
              REGDB_E_CLASSNOTREG);
}

} // namespace
