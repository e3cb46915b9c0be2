// COM identity for every object of the framework layer: a non-delegating unknown that
// supports aggregation, and the module-wide count of live objects that DllCanUnloadNow
// reads.
#pragma once

#include "memory/Allocation.h"

#include <windows.h>

#include <unknwn.h>

#include <utility>

namespace kyn {

// The inner unknown of an aggregatable object. Its first three slots line up with
// IUnknown's, so a pointer to it can stand in for the IUnknown an outer object holds.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown {
  public:
    // pOuter: the controlling unknown when aggregated, else null (the object is its own).
    explicit CUnknown(IUnknown* pOuter);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers IUnknown with the non-delegating unknown itself; derived classes add theirs.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    // Deletes the object when the count reaches 0.
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // Where the delegating IUnknown methods go: the outer unknown, or this object.
    IUnknown* GetOwner() const { return m_pOwner; }

    // Live objects of the framework layer in this module (filters, pins, enumerators,
    // class factories), maintained with interlocked operations.
    static LONG ObjectsActive();

  private:
    IUnknown* m_pOwner;   // controlling unknown; not referenced (it owns us)
    volatile LONG m_nRef; // non-delegating reference count
};

// Hands out an interface pointer of ours with a reference added.
HRESULT GetInterface(IUnknown* pInterface, void** ppv);

// Hands out a new T made from args with one reference, or null and E_OUTOFMEMORY.
template <typename T, typename TInterface, typename... TArgs>
HRESULT NewInterface(TInterface** ppOut, TArgs&&... args) {
    *ppOut = NewObject<T>(std::forward<TArgs>(args)...);
    if (!*ppOut)
        return E_OUTOFMEMORY;
    (*ppOut)->AddRef();
    return S_OK;
}

} // namespace kyn

// The delegating IUnknown of a class derived from CUnknown (and from COM interfaces).
#define KYN_DECLARE_IUNKNOWN                                                                       \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                \
        return GetOwner()->QueryInterface(riid, ppv);                                              \
    }                                                                                              \
    STDMETHODIMP_(ULONG) AddRef() override {                                                       \
        return GetOwner()->AddRef();                                                               \
    }                                                                                              \
    STDMETHODIMP_(ULONG) Release() override {                                                      \
        return GetOwner()->Release();                                                              \
    }
