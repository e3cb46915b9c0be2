#include "filter/ResamplerFilter.h"
#include "module/FactoryTemplate.h"

namespace kyn {

namespace {

const WCHAR kFilterName[] = L"Brevant KYN Resampler";

// Hosts create and connect the filter explicitly: graph building must never insert it,
// so it is registered without pins and with the lowest merit.
const AMOVIESETUP_FILTER kSetupFilter = {&CLSID_KynResampler, kFilterName, MERIT_DO_NOT_USE, 0,
                                         nullptr};

} // namespace

const CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_KynResampler, CKynResamplerFilter::CreateInstance, nullptr, &kSetupFilter},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

} // namespace kyn
