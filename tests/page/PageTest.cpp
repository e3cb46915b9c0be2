// The property page as a user meets it: the filter of the registered KynRsm.dll in a graph,
// its page opened by OleCreatePropertyFrame on the frame's own thread, driven from this one
// through its controls. Run by page.sh on a virtual display; with KYN_PAGE_READY set it
// writes the frame's screen rectangle there once the page shows an applied change, and
// waits for the file KYN_PAGE_SHOT_DONE before it goes on (the screenshot).
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/WaveTypes.h"

#include "filter/MediaTypes.h"
#include "filter/PropertyPageIds.h"
#include "tests/support/Formats.h"

#include <KynRsm.h>
#include <olectl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>

namespace kyn::test {
namespace {

constexpr DWORD kFrameWaitMs = 20000;

struct SFrameArgs {
    IUnknown* pObject;
    CAUUID pages;
    HRESULT hr;
};

DWORD WINAPI FrameThread(void* pv) {
    auto* pArgs = static_cast<SFrameArgs*>(pv);
    OleInitialize(nullptr);
    pArgs->hr = OleCreatePropertyFrame(nullptr, 40, 40, L"KYN Resampler", 1, &pArgs->pObject,
                                       pArgs->pages.cElems, pArgs->pages.pElems, 0, 0, nullptr);
    OleUninitialize();
    return 0;
}

using WindowMatch = std::function<bool(HWND)>;

struct SFind {
    const WindowMatch* pMatch;
    HWND hwnd;
};

BOOL CALLBACK Visit(HWND hwnd, LPARAM lParam) {
    auto* pFind = reinterpret_cast<SFind*>(lParam);
    if (!(*pFind->pMatch)(hwnd))
        return TRUE;
    pFind->hwnd = hwnd;
    return FALSE;
}

// The first window below hwndParent (or, with a thread id, of that thread) that matches.
HWND Find(HWND hwndParent, const WindowMatch& match, DWORD nThreadId = 0) {
    SFind find = {&match, nullptr};
    if (nThreadId)
        EnumThreadWindows(nThreadId, Visit, reinterpret_cast<LPARAM>(&find));
    else
        EnumChildWindows(hwndParent, Visit, reinterpret_cast<LPARAM>(&find));
    return find.hwnd;
}

HWND Child(HWND hwndParent, int nId) {
    return Find(hwndParent, [nId](HWND hwnd) { return GetDlgCtrlID(hwnd) == nId; });
}

// The frame's top-level window, once a window of the thread holds the page and the page
// shows its latency, the last field it fills.
HWND WaitForFrame(DWORD nThreadId) {
    const WindowMatch holdsPage = [](HWND hwnd) {
        return GetWindowTextLengthW(Child(hwnd, IDC_KYN_LATENCY)) > 0;
    };
    for (DWORD nWaited = 0; nWaited < kFrameWaitMs; nWaited += 50) {
        if (const HWND hwnd = Find(nullptr, holdsPage, nThreadId))
            return hwnd;
        Sleep(50);
    }
    return nullptr;
}

// The frame's button with that caption (its mnemonic aside).
HWND Button(HWND hwndFrame, const std::wstring& caption) {
    return Find(hwndFrame, [&caption](HWND hwnd) {
        WCHAR text[64] = {};
        GetWindowTextW(hwnd, text, 64);
        std::wstring plain;
        for (const WCHAR* p = text; *p; ++p)
            if (*p != L'&')
                plain += *p;
        return plain == caption;
    });
}

std::wstring Text(HWND hwndPage, int nId) {
    WCHAR text[256] = {};
    GetDlgItemTextW(hwndPage, nId, text, 256);
    return text;
}

// Picks entry nIndex of a list as a user does: the selection, then the page's notification.
void Choose(HWND hwndPage, int nId, int nIndex) {
    const HWND hwndList = GetDlgItem(hwndPage, nId);
    SendMessageW(hwndList, CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
    SendMessageW(hwndPage, WM_COMMAND, MAKEWPARAM(nId, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(hwndList));
}

bool Contains(const std::wstring& text, LPCWSTR pPart) {
    return text.find(pPart) != std::wstring::npos;
}

// The frame's rectangle on the screen for page.sh, which takes the screenshot, then its answer.
void HandOverForScreenshot(HWND hwndFrame) {
    const char* pReady = std::getenv("KYN_PAGE_READY");
    const char* pDone = std::getenv("KYN_PAGE_SHOT_DONE");
    if (!pReady || !pDone)
        return;
    RedrawWindow(hwndFrame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(500);
    // The client area: on a display without a window manager the frame has no decoration.
    RECT rc = {};
    GetClientRect(hwndFrame, &rc);
    MapWindowPoints(hwndFrame, nullptr, reinterpret_cast<POINT*>(&rc), 2);
    if (std::FILE* pFile = std::fopen(pReady, "w")) {
        std::fprintf(pFile, "%ldx%ld+%ld+%ld\n", rc.right - rc.left, rc.bottom - rc.top, rc.left,
                     rc.top);
        std::fclose(pFile);
    }
    for (DWORD nWaited = 0; nWaited < kFrameWaitMs; nWaited += 100) {
        if (std::FILE* pFile = std::fopen(pDone, "r")) {
            std::fclose(pFile);
            return;
        }
        Sleep(100);
    }
    ADD_FAILURE() << "no screenshot was taken";
}

// A setting's value through the host's interface.
DWORD Setting(IKynResamplerSettings* pSettings,
              HRESULT (STDMETHODCALLTYPE IKynResamplerSettings::*pGet)(DWORD*)) {
    DWORD dwValue = 0xFFFF;
    EXPECT_EQ((pSettings->*pGet)(&dwValue), S_OK);
    return dwValue;
}

// The site a frame gives its pages: here it only counts the status changes.
class CTestPageSite : public IPropertyPageSite {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_nRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_nRef); }
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override {
        if (dwFlags & PROPPAGESTATUS_DIRTY)
            ++m_nDirty;
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override {
        *pLocaleID = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override {
        *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG* /*pMsg*/) override { return S_FALSE; }

    long m_nRef = 1;  // on the stack: the count only shows that the page lets go
    int m_nDirty = 0; // PROPPAGESTATUS_DIRTY notifications
};

using PageTest = CComTest;

// What a frame does with the page, done here in a window of the test's own (Wine's
// OleCreatePropertyFrame calls neither IsPageDirty nor Apply, and never enables Apply).
TEST_F(PageTest, AChangedListIsAppliedAndARunningGraphRefusesIt) {
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KynResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pFilter)),
              S_OK);
    IKynResamplerSettings* pSettings = nullptr;
    ASSERT_EQ(
        pFilter->QueryInterface(IID_IKynResamplerSettings, reinterpret_cast<void**>(&pSettings)),
        S_OK);
    IPropertyPage* pPage = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KynResamplerPropertyPage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPropertyPage, reinterpret_cast<void**>(&pPage)),
              S_OK);
    CTestPageSite site;
    {
        const CMediaType inType = WaveType(Plain(1, 22050, 8));
        CGraphRig graph(pFilter, inType);
        CMediaType outType;
        ASSERT_EQ(GetOutputMediaType(64, &outType), S_OK); // 44100 Hz stereo 16-bit
        ASSERT_EQ(graph.ConnectBoth(inType, outType), S_OK);

        PROPPAGEINFO info = {};
        ASSERT_EQ(pPage->GetPageInfo(&info), S_OK);
        EXPECT_STREQ(info.pszTitle, L"KYN Resampler");
        EXPECT_GT(info.size.cx, 100);
        EXPECT_GT(info.size.cy, 100);
        CoTaskMemFree(info.pszTitle);

        ASSERT_EQ(pPage->SetPageSite(&site), S_OK);
        EXPECT_EQ(pPage->SetPageSite(&site), E_UNEXPECTED);
        IUnknown* pObject = pFilter;
        ASSERT_EQ(pPage->SetObjects(1, &pObject), S_OK);
        const HWND hwndHost =
            CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, info.size.cx + 20,
                            info.size.cy + 40, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwndHost, nullptr);
        const RECT rc = {0, 0, info.size.cx, info.size.cy};
        ASSERT_EQ(pPage->Activate(hwndHost, &rc, FALSE), S_OK);
        EXPECT_EQ(pPage->Activate(hwndHost, &rc, FALSE), E_UNEXPECTED);
        EXPECT_EQ(pPage->Show(SW_SHOW), S_OK);
        const HWND hwndPage = GetParent(Child(hwndHost, IDC_KYN_MIX));
        ASSERT_NE(hwndPage, nullptr);
        EXPECT_TRUE(Contains(Text(hwndPage, IDC_KYN_INPUT), L"22050 Hz, 1 channel, 8-bit PCM"));
        EXPECT_TRUE(Contains(Text(hwndPage, IDC_KYN_PLAN), L"up-sampled by two"));
        EXPECT_EQ(pPage->IsPageDirty(), S_FALSE);

        Choose(hwndPage, IDC_KYN_MIX, 1);
        EXPECT_EQ(site.m_nDirty, 1);
        EXPECT_EQ(pPage->IsPageDirty(), S_OK);
        ASSERT_EQ(pPage->Apply(), S_OK);
        EXPECT_EQ(Setting(pSettings, &IKynResamplerSettings::GetChannelMix),
                  static_cast<DWORD>(KYN_MIX_DOWNMIX));
        EXPECT_EQ(pPage->IsPageDirty(), S_FALSE);
        EXPECT_TRUE(Contains(Text(hwndPage, IDC_KYN_STATUS), L"Applied"));

        // Running: refused, shown, and still to be applied.
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        Choose(hwndPage, IDC_KYN_DITHER, 1);
        EXPECT_EQ(pPage->Apply(), VFW_E_NOT_STOPPED);
        EXPECT_TRUE(Contains(Text(hwndPage, IDC_KYN_STATUS), L"the graph is running"));
        EXPECT_EQ(Setting(pSettings, &IKynResamplerSettings::GetDither),
                  static_cast<DWORD>(KYN_DITHER_NONE));
        EXPECT_EQ(pPage->IsPageDirty(), S_OK);
        graph.StopAll();

        // A frame may apply after it deactivated the page: the values were taken already.
        EXPECT_EQ(pPage->Deactivate(), S_OK);
        EXPECT_EQ(pPage->Apply(), S_OK);
        EXPECT_EQ(Setting(pSettings, &IKynResamplerSettings::GetDither),
                  static_cast<DWORD>(KYN_DITHER_TPDF));
        DestroyWindow(hwndHost);
        EXPECT_EQ(pPage->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(pPage->SetPageSite(nullptr), S_OK);
        EXPECT_EQ(site.m_nRef, 1);
    }
    EXPECT_EQ(pPage->Release(), 0u);
    pSettings->Release();
    EXPECT_EQ(pFilter->Release(), 0u);
}

TEST_F(PageTest, OleCreatePropertyFrameShowsThePageWithTheFiltersStream) {
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KynResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pFilter)),
              S_OK)
        << "KynRsm.dll is not registered";
    IPropertyPage* pPage = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KynResamplerPropertyPage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPropertyPage, reinterpret_cast<void**>(&pPage)),
              S_OK)
        << "the page is not registered";
    pPage->Release();
    IKynResamplerSettings* pSettings = nullptr;
    ISpecifyPropertyPages* pSpecify = nullptr;
    ASSERT_EQ(
        pFilter->QueryInterface(IID_IKynResamplerSettings, reinterpret_cast<void**>(&pSettings)),
        S_OK);
    ASSERT_EQ(
        pFilter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pSpecify)),
        S_OK);
    {
        const CMediaType inType = WaveType(Plain(2, 44100, 16));
        CGraphRig graph(pFilter, inType);
        CMediaType outType;
        ASSERT_EQ(GetOutputMediaType(71, &outType), S_OK); // 8000 Hz stereo 16-bit
        ASSERT_EQ(graph.ConnectBoth(inType, outType), S_OK);

        SFrameArgs args = {pFilter, {}, E_FAIL};
        ASSERT_EQ(pSpecify->GetPages(&args.pages), S_OK);
        DWORD nThreadId = 0;
        const HANDLE hThread = CreateThread(nullptr, 0, FrameThread, &args, 0, &nThreadId);
        ASSERT_NE(hThread, nullptr);
        const HWND hwndFrame = WaitForFrame(nThreadId);
        if (hwndFrame) {
            const HWND hwndPage = GetParent(Child(hwndFrame, IDC_KYN_MIX));
            EXPECT_TRUE(
                Contains(Text(hwndPage, IDC_KYN_INPUT), L"44100 Hz, 2 channels, 16-bit PCM"));
            EXPECT_TRUE(
                Contains(Text(hwndPage, IDC_KYN_OUTPUT), L"8000 Hz, 2 channels, 16-bit PCM"));
            EXPECT_TRUE(
                Contains(Text(hwndPage, IDC_KYN_PLAN), L"2 half-band stages (to 11025 Hz)"));
            EXPECT_TRUE(Contains(Text(hwndPage, IDC_KYN_LATENCY), L" ms"));

            // A list changed, shown as the user left it; Cancel then applies nothing.
            Choose(hwndPage, IDC_KYN_MIX, 1);
            EXPECT_EQ(SendDlgItemMessageW(hwndPage, IDC_KYN_MIX, CB_GETCURSEL, 0, 0), 1);
            HandOverForScreenshot(hwndFrame);
            const HWND hwndCancel = Button(hwndFrame, L"Cancel");
            ASSERT_NE(hwndCancel, nullptr);
            PostMessageW(hwndCancel, BM_CLICK, 0, 0);
        } else {
            ADD_FAILURE() << "the property frame did not show the page";
        }
        EXPECT_EQ(WaitForSingleObject(hThread, kFrameWaitMs), WAIT_OBJECT_0);
        CloseHandle(hThread);
        EXPECT_EQ(args.hr, S_OK);
        CoTaskMemFree(args.pages.pElems);
        EXPECT_EQ(Setting(pSettings, &IKynResamplerSettings::GetChannelMix),
                  static_cast<DWORD>(KYN_MIX_FIRST_TWO));
    }
    pSpecify->Release();
    pSettings->Release();
    EXPECT_EQ(pFilter->Release(), 0u);
}

} // namespace
} // namespace kyn::test
