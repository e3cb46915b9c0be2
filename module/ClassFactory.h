// The class object that DllGetClassObject hands out, bound to one factory template.
#pragma once

#include "filter/base/Unknown.h"
#include "module/FactoryTemplate.h"

namespace kyn {

class CClassFactory : public IClassFactory, public CUnknown {
  public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    KYN_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IClassFactory
    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL bLock) override;

    // Outstanding LockServer(TRUE) calls, for DllCanUnloadNow.
    static LONG ServerLocks();

  private:
    const CFactoryTemplate* m_pTemplate;
};

} // namespace kyn
