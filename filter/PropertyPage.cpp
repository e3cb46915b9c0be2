/*
 * Shows the filter's settings in a dialog and carries the user's choices back to it. SetObjects
 * obtains the interfaces and Activate creates and fills the dialog; either may come first, because
 * SetObjects refreshes a live dialog and the filling methods accept null interfaces. A changed
 * list reaches TakeSelection through DialogProc, which stores the value in m_dwChosen and marks
 * the page dirty, and Apply later sends the stored values to the filter. The table kLists drives
 * all of this, and a row's index is also its index in m_dwChosen.
 */
#include "filter/PropertyPage.h"

#include "filter/PropertyPageIds.h"
#include "filter/base/MediaType.h"
#include "memory/Allocation.h"

#include <mmreg.h>

#include <cmath>
#include <cwchar>
#include <iterator>

namespace kyn {
namespace {

// One entry of a drop-down list: the text shown and the value its setter receives.
struct SChoice {
    LPCWSTR pText;
    DWORD dwValue;
};

// The position in such an array is also the position in the drop-down list: Activate adds the
// texts in this order and TakeSelection indexes the array with the selected position. A combo box
// that sorted its entries would pair texts with the wrong values.
const SChoice kQualities[] = {{L"Standard (16-bit work samples)", KYN_QUALITY_STANDARD},
                              {L"Clean (floating point)", KYN_QUALITY_CLEAN}};
const SChoice kMixes[] = {{L"First two channels", KYN_MIX_FIRST_TWO},
                          {L"Downmix every channel", KYN_MIX_DOWNMIX}};
const SChoice kDithers[] = {{L"None", KYN_DITHER_NONE},
                            {L"TPDF (narrow integer output)", KYN_DITHER_TPDF}};

using SettingGetter = HRESULT (STDMETHODCALLTYPE IKynResamplerSettings::*)(DWORD*);
using SettingSetter = HRESULT (STDMETHODCALLTYPE IKynResamplerSettings::*)(DWORD);

// One drop-down list and the setting it shows, in the order Apply sets them.
struct SSettingList {
    int nId;
    const SChoice* pChoices;
    size_t nChoices;
    SettingGetter pGet;
    SettingSetter pSet;
};

// The rows must keep the order of m_dwChosen, which has three elements; a further row needs that
// array widened too.
const SSettingList kLists[] = {
    {IDC_KYN_QUALITY, kQualities, std::size(kQualities), &IKynResamplerSettings::GetQuality,
     &IKynResamplerSettings::SetQuality},
    {IDC_KYN_MIX, kMixes, std::size(kMixes), &IKynResamplerSettings::GetChannelMix,
     &IKynResamplerSettings::SetChannelMix},
    {IDC_KYN_DITHER, kDithers, std::size(kDithers), &IKynResamplerSettings::GetDither,
     &IKynResamplerSettings::SetDither},
};

constexpr WCHAR kTitle[] = L"KYN Resampler";

// The module that holds this code, and so the dialog resource.
HINSTANCE ThisModule() {
    // The address of this very function identifies the module, where a null module name would give
    // the host's executable. The reference count stays unchanged, so no FreeLibrary is owed.
    HMODULE hModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &hModule);
    return hModule;
}

// E_FAIL stands in when no error code was left, because HRESULT_FROM_WIN32(0) is S_OK and would
// report success.
HRESULT LastError() {
    const DWORD dwError = GetLastError();
    return dwError ? HRESULT_FROM_WIN32(dwError) : E_FAIL;
}

// "44100 Hz, 2 channels, 16-bit PCM"; the kind of samples an extensible block names.
void DescribeFormat(const AM_MEDIA_TYPE& mt, LPWSTR pText, size_t nChars) {
    if (!IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || !mt.pbFormat ||
        mt.cbFormat < sizeof(WAVEFORMATEX)) {
        std::swprintf(pText, nChars, L"not a wave format");
        return;
    }
    const auto* pwf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    WORD wTag = pwf->wFormatTag;
    // A wave sub-format GUID carries the plain format tag in Data1, so KSDATAFORMAT_SUBTYPE_PCM
    // gives 1 and reads as PCM. A block too short for the sub-format keeps the extensible tag and
    // is described as "samples".
    if (wTag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE))
        wTag = static_cast<WORD>(
            reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat)->SubFormat.Data1);
    const LPCWSTR pKind = wTag == WAVE_FORMAT_PCM          ? L"PCM"
                          : wTag == WAVE_FORMAT_IEEE_FLOAT ? L"IEEE float"
                                                           : L"samples";
    // One channel of 24-bit PCM in an extensible block at 48000 Hz gives "48000 Hz, 1 channel,
    // 24-bit PCM (extensible)".
    std::swprintf(pText, nChars, L"%lu Hz, %u channel%ls, %u-bit %ls%ls",
                  static_cast<unsigned long>(pwf->nSamplesPerSec), pwf->nChannels,
                  pwf->nChannels == 1 ? L"" : L"s", pwf->wBitsPerSample, pKind,
                  pwf->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? L" (extensible)" : L"");
}

// The connected type of the filter's pin pId, described; "not connected" without one.
void DescribePin(IBaseFilter* pFilter, LPCWSTR pId, LPWSTR pText, size_t nChars) {
    // Written first, so that every early way out leaves a finished text in the buffer.
    std::swprintf(pText, nChars, L"not connected");
    IPin* pPin = nullptr;
    if (!pFilter || FAILED(pFilter->FindPin(pId, &pPin)))
        return;
    AM_MEDIA_TYPE mt = {};
    if (pPin->ConnectionMediaType(&mt) == S_OK)
        DescribeFormat(mt, pText, nChars);
    // The pin hands over its own copy of the format block, which is freed only after
    // DescribeFormat has read it.
    FreeMediaType(mt);
    pPin->Release();
}

LPCWSTR PathText(EPlanPath ePath) {
    switch (ePath) {
    case EPlanPath::PassThrough:
        return L"passed through unchanged";
    case EPlanPath::Upsample:
        return L"up-sampled by two through the half-band filter";
    case EPlanPath::Decimation:
        return L"the half-band stages alone";
    case EPlanPath::General:
        return L"then the fractional interpolator";
    }
    // Reached for a value that none of the cases names.
    return L"";
}

void DescribePlan(const CConversionPlan& plan, LPWSTR pText, size_t nChars) {
    std::swprintf(
        pText, nChars, L"%ld Hz to %ld Hz: %d half-band stage%ls (to %ld Hz), ratio %.4f; %ls",
        static_cast<long>(plan.m_nInRate), static_cast<long>(plan.m_nOutRate), plan.m_nStages,
        plan.m_nStages == 1 ? L"" : L"s", static_cast<long>(plan.m_nStageRate),
        static_cast<double>(plan.m_fRatio), PathText(plan.m_ePath));
}

// Why Apply could not set a value, in a user's words.
void DescribeRefusal(HRESULT hr, LPWSTR pText, size_t nChars) {
    // The two expected refusals get a sentence of their own; any other code is printed in
    // hexadecimal, E_INVALIDARG as 0x80070057.
    if (hr == VFW_E_NOT_STOPPED)
        std::swprintf(pText, nChars,
                      L"Not applied: the graph is running. Stop it to change the settings.");
    else if (hr == E_NOTIMPL)
        std::swprintf(pText, nChars, L"Not applied: this build does not have that choice.");
    else
        std::swprintf(pText, nChars, L"Not applied: the filter refused it (0x%08lX).",
                      static_cast<unsigned long>(hr));
}

} // namespace

// A failed allocation shows only as the null return; phr is left unwritten.
CUnknown* CKynResamplerPropertyPage::CreateInstance(IUnknown* pOuter, HRESULT* /*phr*/) {
    return NewObject<CKynResamplerPropertyPage>(pOuter);
}

CKynResamplerPropertyPage::CKynResamplerPropertyPage(IUnknown* pOuter)
    : CUnknown(pOuter), m_pSite(nullptr), m_pSettings(nullptr), m_pFilter(nullptr),
      m_pPlan(nullptr), m_hwnd(nullptr), m_dwChosen{}, m_bDirty(false) {}

// The window goes first because DialogProc finds the page through the pointer stored in it, and
// messages still arrive while it is being destroyed.
CKynResamplerPropertyPage::~CKynResamplerPropertyPage() {
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    ReleaseObjects();
    if (m_pSite)
        m_pSite->Release();
}

STDMETHODIMP CKynResamplerPropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv && IsEqualIID(riid, IID_IPropertyPage))
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Nulling the pointers makes a repeated call harmless, as when the destructor follows a SetObjects
// with no objects.
void CKynResamplerPropertyPage::ReleaseObjects() {
    if (m_pSettings)
        m_pSettings->Release();
    if (m_pFilter)
        m_pFilter->Release();
    if (m_pPlan)
        m_pPlan->Release();
    m_pSettings = nullptr;
    m_pFilter = nullptr;
    m_pPlan = nullptr;
}

STDMETHODIMP CKynResamplerPropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    // A new site is taken only after the old one was cleared with null.
    if (pPageSite && m_pSite)
        return E_UNEXPECTED;
    if (m_pSite)
        m_pSite->Release();
    m_pSite = pPageSite;
    if (m_pSite)
        m_pSite->AddRef();
    return S_OK;
}

INT_PTR CALLBACK CKynResamplerPropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam,
                                                       LPARAM lParam) {
    if (uMsg == WM_INITDIALOG) {
        // lParam is the page given to CreatePageDialog, kept in the window so that later messages
        // can find it. The hidden instance made by GetPageInfo stores null.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return TRUE;
    }
    // Null in the hidden instance and for messages that arrive before WM_INITDIALOG, hence the
    // test below. CB_SETCURSEL sends no CBN_SELCHANGE, so filling the lists from the filter does
    // not make the page dirty.
    auto* pPage = reinterpret_cast<CKynResamplerPropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (uMsg == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE && pPage) {
        pPage->TakeSelection(LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

HWND CKynResamplerPropertyPage::CreatePageDialog(HWND hWndParent,
                                                 CKynResamplerPropertyPage* pPage) {
    return CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(IDD_KYN_PAGE), hWndParent, DialogProc,
                              reinterpret_cast<LPARAM>(pPage));
}

STDMETHODIMP CKynResamplerPropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL /*bModal*/) {
    if (!pRect)
        return E_POINTER;
    if (m_hwnd)
        return E_UNEXPECTED;
    m_hwnd = CreatePageDialog(hWndParent, this);
    if (!m_hwnd)
        return LastError();
    // The entries must be in the lists before ShowSettings can select one of them.
    for (const SSettingList& list : kLists)
        for (size_t i = 0; i < list.nChoices; ++i)
            SendDlgItemMessageW(m_hwnd, list.nId, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(list.pChoices[i].pText));
    ShowSettings();
    ShowStream();
    return Move(pRect);
}

STDMETHODIMP CKynResamplerPropertyPage::Deactivate() {
    if (!m_hwnd)
        return E_UNEXPECTED;
    // Only the window goes; the values taken and the dirty mark stay.
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return S_OK;
}

STDMETHODIMP CKynResamplerPropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (!pPageInfo)
        return E_POINTER;
    // The size in pixels is the dialog's own, measured on a hidden instance of it.
    const HWND hwnd = CreatePageDialog(GetDesktopWindow(), nullptr);
    if (!hwnd)
        return LastError();
    RECT rc = {};
    GetWindowRect(hwnd, &rc);
    DestroyWindow(hwnd);
    // The caller frees the title with CoTaskMemFree.
    auto* pTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kTitle));
    if (!pTitle)
        return E_OUTOFMEMORY;
    // Both sizes count the terminating null: 14 characters, or 28 bytes, for this title.
    std::wmemcpy(pTitle, kTitle, std::size(kTitle));
    // The caller's structure is written only from here on, after the last step that can fail.
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = pTitle;
    pPageInfo->size.cx = rc.right - rc.left;
    pPageInfo->size.cy = rc.bottom - rc.top;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CKynResamplerPropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects == 0) {
        ReleaseObjects();
        return S_OK;
    }
    if (!ppUnk || !ppUnk[0])
        return E_POINTER;
    IKynResamplerSettings* pSettings = nullptr;
    const HRESULT hr =
        ppUnk[0]->QueryInterface(IID_IKynResamplerSettings, reinterpret_cast<void**>(&pSettings));
    if (FAILED(hr))
        return E_NOINTERFACE;
    // The old object is let go only once the new one has answered, so a refused object leaves the
    // page as it was. This also nulls the two optional pointers, which stay null if the queries
    // below fail.
    ReleaseObjects();
    m_pSettings = pSettings;
    // Both only for the read-only fields: another object may lack them.
    ppUnk[0]->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&m_pFilter));
    ppUnk[0]->QueryInterface(IID_IKynResamplerPlan, reinterpret_cast<void**>(&m_pPlan));
    m_bDirty = false;
    if (m_hwnd) {
        ShowSettings();
        ShowStream();
    }
    return S_OK;
}

void CKynResamplerPropertyPage::ShowSettings() {
    for (size_t n = 0; n < std::size(kLists); ++n) {
        const SSettingList& list = kLists[n];
        // An index of -1 leaves the list with nothing selected: without a filter, after a failed
        // getter, or for a value the table lacks. In the last case m_dwChosen still holds the
        // filter's own value, so Apply hands it back unchanged.
        WPARAM nIndex = static_cast<WPARAM>(-1);
        if (m_pSettings && SUCCEEDED((m_pSettings->*list.pGet)(&m_dwChosen[n])))
            for (size_t i = 0; i < list.nChoices; ++i)
                if (list.pChoices[i].dwValue == m_dwChosen[n])
                    nIndex = i;
        SendDlgItemMessageW(m_hwnd, list.nId, CB_SETCURSEL, nIndex, 0);
    }
}

void CKynResamplerPropertyPage::ShowStream() {
    // One buffer serves all the fields in turn, since SetDlgItemTextW copies the text.
    WCHAR text[256];
    DescribePin(m_pFilter, kKynResamplerInputPin, text, std::size(text));
    SetDlgItemTextW(m_hwnd, IDC_KYN_INPUT, text);
    DescribePin(m_pFilter, kKynResamplerOutputPin, text, std::size(text));
    SetDlgItemTextW(m_hwnd, IDC_KYN_OUTPUT, text);

    CConversionPlan plan;
    if (!m_pPlan || m_pPlan->GetPlan(&plan) != S_OK) {
        SetDlgItemTextW(m_hwnd, IDC_KYN_PLAN, L"none until the output is connected");
        SetDlgItemTextW(m_hwnd, IDC_KYN_LATENCY, L"");
        return;
    }
    DescribePlan(plan, text, std::size(text));
    SetDlgItemTextW(m_hwnd, IDC_KYN_PLAN, text);
    // NaN marks a latency that is not known. Otherwise the value is scaled from seconds, so
    // 0.00125 shows as "1.250 ms".
    if (std::isnan(plan.m_dLatency))
        std::swprintf(text, std::size(text), L"unknown");
    else
        std::swprintf(text, std::size(text), L"%.3f ms", plan.m_dLatency * 1e3);
    SetDlgItemTextW(m_hwnd, IDC_KYN_LATENCY, text);
}

// Does nothing without a dialog, which lets Apply report its outcome after Deactivate too.
void CKynResamplerPropertyPage::ShowStatus(LPCWSTR pText) {
    if (m_hwnd)
        SetDlgItemTextW(m_hwnd, IDC_KYN_STATUS, pText);
}

void CKynResamplerPropertyPage::TakeSelection(int nId) {
    for (size_t n = 0; n < std::size(kLists); ++n) {
        const SSettingList& list = kLists[n];
        const LRESULT nIndex = SendDlgItemMessageW(m_hwnd, list.nId, CB_GETCURSEL, 0, 0);
        // An empty selection gives CB_ERR, which is negative, and is passed over like the rows of
        // other lists. A control that belongs to no row therefore changes nothing.
        if (list.nId != nId || nIndex < 0 || static_cast<size_t>(nIndex) >= list.nChoices)
            continue;
        m_dwChosen[n] = list.pChoices[nIndex].dwValue;
        // Set before the site is told, because the site may ask IsPageDirty from within
        // OnStatusChange.
        m_bDirty = true;
        ShowStatus(L"");
        if (m_pSite)
            m_pSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
}

STDMETHODIMP CKynResamplerPropertyPage::Show(UINT nCmdShow) {
    if (!m_hwnd)
        return E_UNEXPECTED;
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    return S_OK;
}

STDMETHODIMP CKynResamplerPropertyPage::Move(LPCRECT pRect) {
    if (!pRect)
        return E_POINTER;
    if (!m_hwnd)
        return E_UNEXPECTED;
    // MoveWindow takes a width and a height, not corners: a rectangle from (10, 20) to (310, 220)
    // gives 300 by 200.
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left,
               pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CKynResamplerPropertyPage::IsPageDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CKynResamplerPropertyPage::Apply() {
    if (!m_pSettings)
        return E_UNEXPECTED;
    if (!m_bDirty)
        return S_OK;
    // From the values taken, not the lists: a frame may apply after it deactivated the page.
    for (size_t n = 0; n < std::size(kLists); ++n) {
        // All three values are sent, changed or not. The filter accepts a value it already has
        // even while running, so only a real change can meet VFW_E_NOT_STOPPED.
        const HRESULT hr = (m_pSettings->*kLists[n].pSet)(m_dwChosen[n]);
        // Settings made before the refusal stay in force, and the page stays dirty, so the next
        // Apply sends all three again.
        if (FAILED(hr)) {
            WCHAR text[128];
            DescribeRefusal(hr, text, std::size(text));
            ShowStatus(text);
            return hr;
        }
    }
    m_bDirty = false;
    ShowStatus(L"Applied: the settings take effect at the next connection or start.");
    if (m_hwnd)
        ShowStream();
    return S_OK;
}

STDMETHODIMP CKynResamplerPropertyPage::Help(LPCOLESTR /*pszHelpDir*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CKynResamplerPropertyPage::TranslateAccelerator(MSG* /*pMsg*/) {
    // S_FALSE says that the page did not use the key, which leaves it to the frame.
    return S_FALSE;
}

} // namespace kyn
