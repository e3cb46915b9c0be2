// The filter object every filter of ours derives from: IBaseFilter (with IMediaFilter and
// IPersist) and IAMovieSetup over a derived class's pins.
#pragma once

#include "filter/base/CritSec.h"
#include "filter/base/DShow.h"
#include "filter/base/Setup.h"
#include "filter/base/Unknown.h"

namespace kyn {

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  public:
    // pLock: the filter's state lock, also the lock of its pins; it must outlive the
    // filter (a derived class may pass a member of its own: it is only stored here).
    CBaseFilter(IUnknown* pOuter, CCritSec* pLock, REFCLSID clsid);
    ~CBaseFilter() override;

    KYN_DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsid) override;

    // IMediaFilter. The state changes call Active/Inactive/Run on every connected pin.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** ppClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR pId, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* ppVendorInfo) override;

    // IAMovieSetup: filters of ours register through their module, not the object.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Pins, numbered from 0; GetPin gives null outside 0..GetPinCount()-1 and creates
    // nothing. The pointer carries no reference.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int nIndex) = 0;
    // Changes whenever the set of pins changes, so that open enumerators notice.
    virtual LONG GetPinVersion();
    // The filter's registration record, or null when it supplies none.
    virtual const AMOVIESETUP_FILTER* GetSetupData();
    // Time of the sync source relative to the start time given to Run; VFW_E_NO_CLOCK
    // without a sync source.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);

    // Sends an event to the graph's IMediaEventSink; E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(long nCode, LONG_PTR nParam1, LONG_PTR nParam2);

    bool IsStopped() const { return m_State == State_Stopped; }
    bool IsActive() const { return m_State != State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    CCritSec* Lock() const { return m_pLock; }
    IFilterGraph* Graph() const { return m_pGraph; }

  protected:
    // Raises the pin version after adding or removing pins.
    void IncrementPinVersion();

    CCritSec* m_pLock;         // state lock shared with the pins; not owned
    FILTER_STATE m_State;      // stopped, paused or running
    REFERENCE_TIME m_nStart;   // stream start time given to Run, 100 ns units
    IReferenceClock* m_pClock; // sync source, referenced; null for none

  private:
    const CLSID m_clsid;             // reported by GetClassID
    IFilterGraph* m_pGraph;          // not referenced: the graph references us
    IMediaEventSink* m_pSink;        // the graph's event sink; not referenced either
    volatile LONG m_nPinVersion;     // see GetPinVersion
    WCHAR m_szName[MAX_FILTER_NAME]; // name given by JoinFilterGraph
};

} // namespace kyn
