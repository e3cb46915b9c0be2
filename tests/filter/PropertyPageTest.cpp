// The property page's COM side without a window: the filter names it, hands it its plan,
// and the page takes only an object with the settings, counting its references. The
// dialog itself is a module resource: tests/page drives it through the DLL on a display.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/ResamplerRig.h"

#include "filter/PropertyPage.h"

namespace kyn::test {
namespace {

using PropertyPageTest = CComTest;

IBaseFilter* AsFilter(CKynResamplerFilter* p) {
    return static_cast<IBaseFilter*>(p);
}

TEST_F(PropertyPageTest, TheFilterNamesItsPage) {
    CKynResamplerFilter* pFilter = NewResampler();
    ISpecifyPropertyPages* pSpecify = nullptr;
    ASSERT_EQ(AsFilter(pFilter)->QueryInterface(IID_ISpecifyPropertyPages,
                                                reinterpret_cast<void**>(&pSpecify)),
              S_OK);
    EXPECT_EQ(RefCount(AsFilter(pFilter)), 2u);
    CAUUID pages = {};
    ASSERT_EQ(pSpecify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(pages.pElems[0], CLSID_KynResamplerPropertyPage));
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(pSpecify->GetPages(nullptr), E_POINTER);
    EXPECT_EQ(pSpecify->Release(), 1u);
    EXPECT_EQ(pFilter->Release(), 0u);
}

TEST_F(PropertyPageTest, ThePlanIsThatOfTheOutputConnection) {
    CRig rig;
    IKynResamplerPlan* pPlan = nullptr;
    ASSERT_EQ(AsFilter(rig.m_pFilter)
                  ->QueryInterface(IID_IKynResamplerPlan, reinterpret_cast<void**>(&pPlan)),
              S_OK);
    CConversionPlan plan;
    EXPECT_EQ(pPlan->GetPlan(nullptr), E_POINTER);
    EXPECT_EQ(pPlan->GetPlan(&plan), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(rig.ConnectInput(Plain(2, 44100, 16)), S_OK);
    EXPECT_EQ(pPlan->GetPlan(&plan), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(rig.ConnectOutput(71), S_OK); // 8000 Hz stereo 16-bit
    ASSERT_EQ(pPlan->GetPlan(&plan), S_OK);
    EXPECT_EQ(plan.m_nInRate, 44100);
    EXPECT_EQ(plan.m_nOutRate, 8000);
    EXPECT_EQ(plan.m_nStages, 2);
    EXPECT_EQ(plan.m_ePath, EPlanPath::General);
    EXPECT_GT(plan.m_dLatency, 0.0);
    pPlan->Release();
}

TEST_F(PropertyPageTest, ThePageTakesOnlyAFilterWithTheSettingsAndCountsItsReferences) {
    HRESULT hr = S_OK;
    CUnknown* pObjectPage = CKynResamplerPropertyPage::CreateInstance(nullptr, &hr);
    ASSERT_NE(pObjectPage, nullptr);
    IPropertyPage* pPage = nullptr;
    ASSERT_EQ(pObjectPage->NonDelegatingQueryInterface(IID_IPropertyPage,
                                                       reinterpret_cast<void**>(&pPage)),
              S_OK);
    EXPECT_EQ(RefCount(pPage), 1u);
    void* pv = nullptr;
    EXPECT_EQ(pPage->QueryInterface(IID_IBaseFilter, &pv), E_NOINTERFACE);

    // Nothing to show or apply yet.
    RECT rc = {0, 0, 100, 100};
    EXPECT_EQ(pPage->IsPageDirty(), S_FALSE);
    EXPECT_EQ(pPage->Apply(), E_UNEXPECTED);
    EXPECT_EQ(pPage->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(pPage->Move(&rc), E_UNEXPECTED);
    EXPECT_EQ(pPage->Move(nullptr), E_POINTER);
    EXPECT_EQ(pPage->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(pPage->Activate(nullptr, nullptr, FALSE), E_POINTER);
    EXPECT_EQ(pPage->GetPageInfo(nullptr), E_POINTER);
    EXPECT_EQ(pPage->SetObjects(1, nullptr), E_POINTER);

    // Another object is refused; the filter is held while set, and let go with 0 objects.
    CKynResamplerFilter* pFilter = NewResampler();
    IUnknown* pPin = static_cast<IPin*>(pFilter->GetPin(0));
    EXPECT_EQ(pPage->SetObjects(1, &pPin), E_NOINTERFACE);
    EXPECT_EQ(RefCount(AsFilter(pFilter)), 1u);
    IUnknown* pObject = AsFilter(pFilter);
    ASSERT_EQ(pPage->SetObjects(1, &pObject), S_OK);
    EXPECT_GT(RefCount(AsFilter(pFilter)), 1u);
    EXPECT_EQ(pPage->IsPageDirty(), S_FALSE);
    EXPECT_EQ(pPage->Apply(), S_OK); // nothing changed
    ASSERT_EQ(pPage->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(RefCount(AsFilter(pFilter)), 1u);
    // Released with the filter still set: the page lets go of it.
    ASSERT_EQ(pPage->SetObjects(1, &pObject), S_OK);
    EXPECT_EQ(pPage->Release(), 0u);
    EXPECT_EQ(pFilter->Release(), 0u);
}

} // namespace
} // namespace kyn::test
