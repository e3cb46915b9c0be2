// Enumerates a filter's pins in GetPin order, each handed out with a reference.
#pragma once

#include "filter/base/BaseFilter.h"

namespace kyn {

class CEnumPins : public CUnknown, public IEnumPins {
  public:
    // References the filter for the enumerator's lifetime. nVersion is the filter's pin
    // version the position refers to: once the pins change, the enumerator reports
    // VFW_E_ENUM_OUT_OF_SYNC until Reset.
    CEnumPins(CBaseFilter* pFilter, ULONG nPosition, LONG nVersion);
    ~CEnumPins() override;

    KYN_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG nCount, IPin** ppPins, ULONG* pnFetched) override;
    STDMETHODIMP Skip(ULONG nCount) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

  private:
    bool OutOfSync() const { return m_nVersion != m_pFilter->GetPinVersion(); }

    CBaseFilter* m_pFilter; // referenced
    ULONG m_nPosition;      // index of the next pin
    LONG m_nVersion;        // the filter's pin version at the last Reset
};

} // namespace kyn
