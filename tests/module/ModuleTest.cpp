// The COM server's exports, loaded from the built DLL as a host would load it.
#include <KynRsm.h>

#include <gtest/gtest.h>

#include <dshow.h>
#include <windows.h>

namespace {

using FnGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using FnCanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// {5D2F7A1E-0000-4000-8000-00000000C0DE}: a class no module of ours serves.
constexpr GUID kOtherClsid = {0x5d2f7a1e, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xc0, 0xde}};

// GetProcAddress gives a generic function pointer; void (*)() is the form from which a
// cast to the real signature is well defined.
template <typename Fn> Fn Export(HMODULE hModule, const char* pszName) {
    // A name the module does not export comes back as null, and the casts keep it null, so SetUp
    // can test the typed pointer directly.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, pszName)));
}

// Each test gets the DLL freshly loaded with its two COM entry points resolved, and calls them
// directly, so no registration is needed. Tests obtain class factories through Factory and must
// release all they take: TearDown asks the module whether it may unload, so a leaked reference
// fails the test that caused it.
class ModuleTest : public testing::Test {
  protected:
    void SetUp() override {
        // Demanding S_OK also rejects S_FALSE, which would mean that COM was already initialised
        // on this thread by something that did not balance its call.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        m_hModule = LoadLibraryW(L"KynRsm.dll");
        ASSERT_NE(m_hModule, nullptr) << "KynRsm.dll not found beside the test";
        m_pfnGetClassObject = Export<FnGetClassObject>(m_hModule, "DllGetClassObject");
        m_pfnCanUnloadNow = Export<FnCanUnloadNow>(m_hModule, "DllCanUnloadNow");
        ASSERT_NE(m_pfnGetClassObject, nullptr);
        ASSERT_NE(m_pfnCanUnloadNow, nullptr);
    }
    // GoogleTest runs this even when an ASSERT in SetUp has failed, hence the null checks. The
    // order matters: the unload question is code inside the DLL and must be asked before
    // FreeLibrary.
    void TearDown() override {
        // Every test leaves nothing alive behind.
        if (m_pfnCanUnloadNow) {
            EXPECT_EQ(m_pfnCanUnloadNow(), S_OK);
        }
        if (m_hModule)
            FreeLibrary(m_hModule);
        CoUninitialize();
    }

    // The caller owns the one reference returned. The check is an EXPECT because ASSERT macros can
    // only be used in functions returning void; on failure the result may be null, which callers
    // test for themselves where they need to.
    IClassFactory* Factory() {
        IClassFactory* pFactory = nullptr;
        EXPECT_EQ(m_pfnGetClassObject(CLSID_KynResampler, IID_IClassFactory,
                                      reinterpret_cast<void**>(&pFactory)),
                  S_OK);
        return pFactory;
    }

    HMODULE m_hModule = nullptr;
    FnGetClassObject m_pfnGetClassObject = nullptr;
    FnCanUnloadNow m_pfnCanUnloadNow = nullptr;
};

TEST_F(ModuleTest, ExportsTheFiveUndecoratedNames) {
    // GetProcAddress matches names exactly, so an export carrying stdcall decoration, such as a
    // leading underscore or an @ suffix, would not be found here.
    for (const char* pszName : {"DllMain", "DllGetClassObject", "DllCanUnloadNow",
                                "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(GetProcAddress(m_hModule, pszName), nullptr) << pszName;
}

// Runs a table of class and interface pairs against DllGetClassObject. The last row is wrong in
// both respects, so its expected code shows which check comes first.
TEST_F(ModuleTest, GetClassObjectJudgesInterfaceThenClass) {
    struct Case {
        const GUID* pClsid;
        const IID* pIid;
        HRESULT hrExpected;
    };
    const Case kCases[] = {
        {&CLSID_KynResampler, &IID_IClassFactory, S_OK},
        {&CLSID_KynResampler, &IID_IUnknown, S_OK},
        {&CLSID_KynResampler, &IID_IBaseFilter, E_NOINTERFACE},
        {&kOtherClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        // The interface is tested before the class.
        {&kOtherClsid, &IID_IBaseFilter, E_NOINTERFACE},
    };
    for (const Case& c : kCases) {
        // The pointer starts as a non-null dummy, so that a null afterwards proves the call wrote
        // to it. Starting from null would let a call that never touches it pass.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_pfnGetClassObject(*c.pClsid, *c.pIid, &pv), c.hrExpected);
        if (SUCCEEDED(c.hrExpected)) {
            ASSERT_NE(pv, nullptr);
            // A count of zero shows that the caller held the only reference to the factory. The
            // cast works for both successful rows because IClassFactory begins with the methods of
            // IUnknown.
            EXPECT_EQ(static_cast<IUnknown*>(pv)->Release(), 0u);
        } else {
            EXPECT_EQ(pv, nullptr) << "the out pointer is cleared on failure";
        }
    }
    EXPECT_EQ(m_pfnGetClassObject(CLSID_KynResampler, IID_IClassFactory, nullptr), E_POINTER);
}

// Follows one factory's count through each call: 1 from Factory, 2 and 3 from the two successful
// queries, unchanged by the two failing ones, 4 after AddRef and 3 after Release. The two
// unchecked releases bring it to 1, and the last one to 0.
TEST_F(ModuleTest, FactoryIdentityAndReferenceCount) {
    IClassFactory* pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);
    IUnknown* pUnknown = nullptr;
    ASSERT_EQ(pFactory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnknown)), S_OK);
    IClassFactory* pAgain = nullptr;
    ASSERT_EQ(pUnknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&pAgain)), S_OK);
    // Going to IUnknown and back must give the same pointer, as COM asks that querying one object
    // for one interface be consistent.
    EXPECT_EQ(pAgain, pFactory);
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(pFactory->QueryInterface(IID_IBaseFilter, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(pFactory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // The exact value 4 also checks the failed queries above: had either of them taken a
    // reference, the count would be higher.
    EXPECT_EQ(pFactory->AddRef(), 4u);
    EXPECT_EQ(pFactory->Release(), 3u);
    pAgain->Release();
    pUnknown->Release();
    // One reference is left at this point, so it alone must be enough to make the module refuse to
    // unload.
    EXPECT_EQ(m_pfnCanUnloadNow(), S_FALSE) << "a held factory keeps the module";
    EXPECT_EQ(pFactory->Release(), 0u);
}

TEST_F(ModuleTest, CreateInstanceResults) {
    IClassFactory* pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);

    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(
        pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)),
        S_OK);
    CLSID clsid{};
    EXPECT_EQ(pFilter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KynResampler));
    // The factory goes first so that the S_FALSE below can only come from the filter; with the
    // factory still held, the check would prove nothing about filters.
    pFactory->Release();
    EXPECT_EQ(m_pfnCanUnloadNow(), S_FALSE) << "a live filter keeps the module";
    EXPECT_EQ(pFilter->Release(), 0u);
    // Asked at once rather than left to TearDown, because the second half of the test creates
    // another factory.
    EXPECT_EQ(m_pfnCanUnloadNow(), S_OK);

    pFactory = Factory();
    // A dummy value again, set anew before the second failing call too, so that each call has to
    // clear the pointer itself.
    void* pv = reinterpret_cast<void*>(1);
    // An interface the filter does not answer destroys the new object.
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IClassFactory, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    // Aggregation hands out the inner unknown only.
    IUnknown* pOuter = pFactory; // any unknown serves: nothing is created
    pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(pFactory->CreateInstance(pOuter, IID_IBaseFilter, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
    // Zero here shows that none of the three failed creations kept a reference to the factory,
    // including the one that was given it as the outer object.
    EXPECT_EQ(pFactory->Release(), 0u);
}

// A host reaches the settings through the module alone: set on one filter, saved, and
// loaded into another, both made by the factory for the interface they are used by.
TEST_F(ModuleTest, SettingsTravelFromFilterToFilterThroughASavedStream) {
    IClassFactory* pFactory = Factory();
    IKynResamplerSettings* pSettings = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IKynResamplerSettings,
                                       reinterpret_cast<void**>(&pSettings)),
              S_OK);
    // Both settings are changed before the save, so that the loaded values can be told from those
    // of an untouched filter if its defaults differ.
    EXPECT_EQ(pSettings->SetChannelMix(KYN_MIX_DOWNMIX), S_OK);
    EXPECT_EQ(pSettings->SetDither(KYN_DITHER_TPDF), S_OK);
    IPersistStream* pSave = nullptr;
    ASSERT_EQ(pSettings->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&pSave)),
              S_OK);
    IStream* pStream = nullptr;
    // With a null handle the stream allocates its own memory, and TRUE makes it free that memory
    // on its final release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pStream), S_OK);
    EXPECT_EQ(pSave->Save(pStream, TRUE), S_OK);
    // The settings and persistence interfaces share one object and one count: 1 remains for
    // pSettings, and the next release destroys the filter. The saved data must then survive in the
    // stream alone.
    EXPECT_EQ(pSave->Release(), 1u);
    EXPECT_EQ(pSettings->Release(), 0u);

    IPersistStream* pLoad = nullptr;
    ASSERT_EQ(
        pFactory->CreateInstance(nullptr, IID_IPersistStream, reinterpret_cast<void**>(&pLoad)),
        S_OK);
    const LARGE_INTEGER zero = {};
    // Save leaves the stream position behind the data it wrote, so Load would find nothing of it
    // without going back to the start.
    ASSERT_EQ(pStream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(pLoad->Load(pStream), S_OK);
    // pSettings is reused for the second filter; its earlier target was released above. From here
    // the count is 2, which the two releases at the end bring to 0.
    ASSERT_EQ(
        pLoad->QueryInterface(IID_IKynResamplerSettings, reinterpret_cast<void**>(&pSettings)),
        S_OK);
    DWORD dwMix = 0;
    DWORD dwDither = 0;
    EXPECT_EQ(pSettings->GetChannelMix(&dwMix), S_OK);
    EXPECT_EQ(pSettings->GetDither(&dwDither), S_OK);
    EXPECT_EQ(dwMix, DWORD{KYN_MIX_DOWNMIX});
    EXPECT_EQ(dwDither, DWORD{KYN_DITHER_TPDF});
    pSettings->Release();
    EXPECT_EQ(pLoad->Release(), 0u);
    pStream->Release();
    EXPECT_EQ(pFactory->Release(), 0u);
}

// A minimal controlling unknown that aggregates the filter and delegates to it.
class COuter : public IUnknown {
  public:
    // Only IUnknown is answered here, which makes this object the identity of the whole aggregate.
    // Other requests go to the inner object's own unknown; the interfaces it returns count on the
    // outer, so nothing is added here.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return m_pInner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_nRef); }
    // Reaching zero does not delete anything, since the test keeps the object on the stack.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_nRef); }

    // The inner object's non-delegating unknown, filled in by CreateInstance. It is the one
    // reference that controls the inner object's lifetime, and the test releases it by hand
    // because there is no destructor to do so.
    IUnknown* m_pInner = nullptr;
    long m_nRef = 1;
};

// Tracks the outer count through aggregation: 1 at the start and after creation, 2 with the filter
// interface, 3 with the settings interface, and briefly one more for each identity query. After
// the releases it is back at 1, and only then is the inner unknown released.
TEST_F(ModuleTest, AggregatedFilterDelegatesToItsOuter) {
    IClassFactory* pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);
    COuter outer;
    // COM requires an aggregating caller to ask for IUnknown, since this is how it receives the
    // inner unknown that does not delegate.
    ASSERT_EQ(
        pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)),
        S_OK);
    EXPECT_EQ(outer.m_nRef, 1) << "the inner object does not hold its outer";
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)), S_OK);
    IUnknown* pIdentity = nullptr;
    EXPECT_EQ(outer.m_nRef, 2) << "interfaces of the inner object count on the outer";
    IKynResamplerSettings* pSettings = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IKynResamplerSettings, reinterpret_cast<void**>(&pSettings)),
              S_OK);
    EXPECT_EQ(outer.m_nRef, 3);
    // Asking an inner interface for IUnknown must lead back to the outer object. If the inner one
    // answered with its own unknown, clients would see two identities for one object.
    ASSERT_EQ(pSettings->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)), S_OK);
    EXPECT_EQ(pIdentity, static_cast<IUnknown*>(&outer));
    pIdentity->Release();
    pSettings->Release();
    ASSERT_EQ(pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)), S_OK);
    EXPECT_EQ(pIdentity, static_cast<IUnknown*>(&outer));
    pIdentity->Release();
    pFilter->Release();
    EXPECT_EQ(outer.m_pInner->Release(), 0u);
    EXPECT_EQ(pFactory->Release(), 0u);
}

TEST_F(ModuleTest, LockServerHoldsTheModule) {
    IClassFactory* pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    // The factory is gone after this, so the S_FALSE that follows is due to the lock alone.
    EXPECT_EQ(pFactory->Release(), 0u);
    EXPECT_EQ(m_pfnCanUnloadNow(), S_FALSE) << "an unmatched lock keeps the module";
    // The unlock goes through a newly fetched factory, which shows that the lock belongs to the
    // module and not to the pointer it was set through. TearDown then checks that the module is
    // free again.
    pFactory = Factory();
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    EXPECT_EQ(pFactory->Release(), 0u);
}

TEST_F(ModuleTest, FilterSetupRegistersNothingItself) {
    IClassFactory* pFactory = Factory();
    IAMovieSetup* pSetup = nullptr;
    ASSERT_EQ(
        pFactory->CreateInstance(nullptr, IID_IAMovieSetup, reinterpret_cast<void**>(&pSetup)),
        S_OK);
    // S_FALSE is a success code, so a SUCCEEDED test could not tell it from S_OK; the comparison
    // is therefore exact.
    EXPECT_EQ(pSetup->Register(), S_FALSE);
    EXPECT_EQ(pSetup->Unregister(), S_FALSE);
    EXPECT_EQ(pSetup->Release(), 0u);
    EXPECT_EQ(pFactory->Release(), 0u);
}

// The version block as Windows' version API reads it back from the file.
TEST_F(ModuleTest, VersionResource) {
    WCHAR szPath[MAX_PATH];
    // The path comes from the loaded module's handle, so the resource is read from the very file
    // under test rather than from another copy on the search path.
    ASSERT_GT(GetModuleFileNameW(m_hModule, szPath, MAX_PATH), 0u);
    DWORD dwHandle = 0;
    const DWORD cb = GetFileVersionInfoSizeW(szPath, &dwHandle);
    ASSERT_GT(cb, 0u);
    std::vector<BYTE> block(cb);
    ASSERT_TRUE(GetFileVersionInfoW(szPath, 0, cb, block.data()));

    // VerQueryValueW returns pointers into block and copies nothing, so block has to outlive each
    // pointer obtained below.
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cbFixed));
    // Each DWORD packs two 16-bit parts, the high word first: 0x00010000 is 1.0 and 0x00040000 is
    // 4.0, together version 1.0.4.0.
    EXPECT_EQ(pFixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(pFixed->dwFileVersionLS, 0x00040000u);
    EXPECT_EQ(pFixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(pFixed->dwProductVersionLS, 0x00040000u);
    EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(pFixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));

    struct Translation {
        WORD wLanguage;
        WORD wCodePage;
    }* pTranslation = nullptr;
    UINT cbTranslation = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&pTranslation), &cbTranslation));
    EXPECT_EQ(pTranslation->wCodePage, 1200);

    // The eight hex digits in the path are language and code page. 04B0 is 1200 in decimal, so
    // they agree with the translation checked above; a mismatch would leave readers that build the
    // path from the translation without strings.
    for (const WCHAR* pszKey : {L"\\StringFileInfo\\040904B0\\InternalName",
                                L"\\StringFileInfo\\040904B0\\OriginalFilename"}) {
        WCHAR* pszValue = nullptr;
        UINT cch = 0;
        ASSERT_TRUE(
            VerQueryValueW(block.data(), pszKey, reinterpret_cast<void**>(&pszValue), &cch));
        EXPECT_STREQ(pszValue, L"KynRsm.dll");
    }
}

} // namespace
