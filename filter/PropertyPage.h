// The filter's property page: the three settings as drop-down lists and, read-only, the
// connected formats, the conversion plan and its latency. Its dialog is a resource of the
// module the page's code lives in. Apply sets the chosen values through
// IKynResamplerSettings and shows why when the filter refuses them.
#pragma once

#include "filter/PlanInfo.h"
#include "filter/base/DShow.h"
#include "filter/base/Unknown.h"

#include <KynRsm.h>

#include <ocidl.h>

namespace kyn {

class CKynResamplerPropertyPage : public CUnknown, public IPropertyPage {
  public:
    // The class factory's creation function: null when the object cannot be allocated.
    static CUnknown* CreateInstance(IUnknown* pOuter, HRESULT* phr);

    explicit CKynResamplerPropertyPage(IUnknown* pOuter);
    // Destroys the dialog if the frame did not, and releases the site and the filter.
    ~CKynResamplerPropertyPage() override;

    KYN_DECLARE_IUNKNOWN
    // IPropertyPage, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    STDMETHODIMP Deactivate() override;
    // Title "KYN Resampler" (the caller frees it) and the dialog's size in pixels.
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    // The first object must answer IKynResamplerSettings (E_NOINTERFACE otherwise); 0
    // objects let go of it.
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    STDMETHODIMP IsPageDirty() override;
    // Sets the three lists' values in turn (also once the page is deactivated); the first refusal
    // stops there, is shown on the page and returned (VFW_E_NOT_STOPPED while the graph runs).
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The dialog, created from the module's resources with this page as its user data.
    static HWND CreatePageDialog(HWND hWndParent, CKynResamplerPropertyPage* pPage);

    // The lists from the filter's settings, then the stream fields.
    void ShowSettings();
    void ShowStream();
    void ShowStatus(LPCWSTR pText);
    // The selection of list nId as the value Apply will set; the page is dirty from then on.
    void TakeSelection(int nId);
    void ReleaseObjects();

    IPropertyPageSite* m_pSite;         // referenced while set
    IKynResamplerSettings* m_pSettings; // the filter, referenced while set
    IBaseFilter* m_pFilter;             // the same filter, for its pins; may be null
    IKynResamplerPlan* m_pPlan;         // the same filter, for its plan; may be null
    HWND m_hwnd;                        // the page's dialog while active
    DWORD m_dwChosen[3]; // quality, channel mix, dither as the lists show them (what Apply sets)
    bool m_bDirty;       // a list changed since the last Apply
};

} // namespace kyn
