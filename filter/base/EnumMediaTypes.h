// Enumerates a pin's preferred media types (its GetMediaType positions), each handed out
// as a CoTaskMemAlloc'd copy that the caller frees with DeleteMediaType.
#pragma once

#include "filter/base/DShow.h"
#include "filter/base/Unknown.h"

namespace kyn {

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
  public:
    // References the pin (and so its filter) for the enumerator's lifetime.
    CEnumMediaTypes(CBasePin* pPin, ULONG nPosition);
    ~CEnumMediaTypes() override;

    KYN_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG nCount, AM_MEDIA_TYPE** ppTypes, ULONG* pnFetched) override;
    STDMETHODIMP Skip(ULONG nCount) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

  private:
    // Whether the pin has a type at m_nPosition.
    bool HasType() const;

    CBasePin* m_pPin;  // referenced
    ULONG m_nPosition; // position of the next type
};

} // namespace kyn
