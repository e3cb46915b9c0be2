#include "filter/PropertyPage.h"
#include "filter/ResamplerFilter.h"
#include "module/FactoryTemplate.h"

#include <KynRsm.h>

namespace kyn {

namespace {

// Hosts create and connect the filter explicitly: graph building must never insert it,
// so it is registered without pins and with the lowest merit.
const AMOVIESETUP_FILTER kSetupFilter = {&CLSID_KynResampler, kKynResamplerName, MERIT_DO_NOT_USE,
                                         0, nullptr};

} // namespace

const CFactoryTemplate g_Templates[] = {
    {kKynResamplerName, &CLSID_KynResampler, CKynResamplerFilter::CreateInstance, nullptr,
     &kSetupFilter},
    // A COM class only: the page is no filter, so the mapper never hears of it.
    {L"Brevant KYN Resampler Property Page", &CLSID_KynResamplerPropertyPage,
     CKynResamplerPropertyPage::CreateInstance, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

} // namespace kyn
