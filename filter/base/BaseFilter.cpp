/*
 * Runs the parts of a DirectShow filter that do not depend on its data: state changes, clock, pin
 * lookup and membership of a graph, over pins that a derived class supplies through GetPinCount
 * and GetPin. Pause activates the connected pins, Run starts them, and Stop deactivates them from
 * either state. State, clock and graph changes hold m_pLock, which the pins share. The clock is
 * referenced, while the graph and its event sink are only borrowed between two calls of
 * JoinFilterGraph.
 */
#include "filter/base/BaseFilter.h"

#include "filter/base/BasePin.h"
#include "filter/base/EnumPins.h"

#include <cwchar>

namespace kyn {

CBaseFilter::CBaseFilter(IUnknown* pOuter, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pOuter), m_pLock(pLock), m_State(State_Stopped), m_nStart(0), m_pClock(nullptr),
      m_clsid(clsid), m_pGraph(nullptr), m_pSink(nullptr), m_nPinVersion(1), m_szName() {}

CBaseFilter::~CBaseFilter() {
    if (m_pClock)
        m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) ||
        IsEqualIID(riid, IID_IPersist))
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IAMovieSetup))
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsid) {
    if (!pClsid)
        return E_POINTER;
    *pClsid = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    // m_State keeps its old value while the pins are deactivated, so a pin that asks IsStopped in
    // Inactive gets false. It becomes State_Stopped even when a pin fails.
    if (m_State != State_Stopped) {
        // Every pin is deactivated even after a failure, so that all allocators are
        // decommitted; the first failure is reported.
        for (int n = 0; n < GetPinCount(); ++n) {
            CBasePin* pPin = GetPin(n);
            if (pPin && pPin->IsConnected()) {
                const HRESULT hrPin = pPin->Inactive();
                if (FAILED(hrPin) && SUCCEEDED(hr))
                    hr = hrPin;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Only the step up from stopped activates pins; from running, Pause just changes m_State.
    if (m_State == State_Stopped) {
        for (int n = 0; n < GetPinCount(); ++n) {
            CBasePin* pPin = GetPin(n);
            if (!pPin || !pPin->IsConnected())
                continue;
            // A pin whose Active fails gets no Inactive call and must clean up after itself: if
            // pin 2 fails, only pins 0 and 1 are undone.
            const HRESULT hr = pPin->Active();
            if (FAILED(hr)) {
                // Undo the pins already activated: the filter stays stopped.
                for (int k = 0; k < n; ++k) {
                    CBasePin* pDone = GetPin(k);
                    if (pDone && pDone->IsConnected())
                        pDone->Inactive();
                }
                return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    // A stopped filter passes through Pause first, so pins see Active before Run. Pause takes
    // m_pLock again, so the lock must let its owner re-enter.
    if (m_State == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    // Set before the pins run, so that a pin calling StreamTime from its Run measures from the new
    // start. A filter already running takes the new start time without calling its pins.
    m_nStart = tStart;
    if (m_State != State_Running) {
        for (int n = 0; n < GetPinCount(); ++n) {
            CBasePin* pPin = GetPin(n);
            if (pPin && pPin->IsConnected()) {
                const HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout goes unused: Stop, Pause and Run finish their work before they return, so there is
// no intermediate state to wait for.
STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* pState) {
    if (!pState)
        return E_POINTER;
    *pState = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot drop its last reference in between.
    if (pClock)
        pClock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** ppClock) {
    if (!ppClock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *ppClock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    return NewInterface<CEnumPins>(ppEnum, this, 0UL, GetPinVersion());
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR pId, IPin** ppPin) {
    if (!ppPin)
        return E_POINTER;
    *ppPin = nullptr;
    if (!pId)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int n = 0; n < GetPinCount(); ++n) {
        CBasePin* pPin = GetPin(n);
        // Exact comparison, letter case included: the id is the pin's name.
        if (pPin && std::wcscmp(pPin->Name(), pId) == 0) {
            *ppPin = pPin;
            pPin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // JoinFilterGraph ends m_szName within MAX_FILTER_NAME characters, the size of achName, so the
    // copy fits without a length.
    std::wcscpy(pInfo->achName, m_szName);
    // The caller receives a reference to the graph, though we hold none.
    pInfo->pGraph = m_pGraph;
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // The graph references us, so we cannot also reference the graph or its event sink:
    // the sink is looked up once and released at once, and both pointers stay valid until
    // the graph removes us (JoinFilterGraph with null).
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph &&
        SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
        m_pSink->Release();
    m_szName[0] = L'\0';
    if (pGraph && pName) {
        std::wcsncpy(m_szName, pName, MAX_FILTER_NAME - 1);
        m_szName[MAX_FILTER_NAME - 1] = L'\0';
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* /*ppVendorInfo*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    return S_FALSE;
}

STDMETHODIMP CBaseFilter::Unregister() {
    return S_FALSE;
}

LONG CBaseFilter::GetPinVersion() {
    // An atomic read: the exchange at most replaces 0 by 0, so the value is never changed.
    return InterlockedCompareExchange(&m_nPinVersion, 0, 0);
}

const AMOVIESETUP_FILTER* CBaseFilter::GetSetupData() {
    return nullptr;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    CAutoLock lock(m_pLock);
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    const HRESULT hr = m_pClock->GetTime(&rtStream);
    // A clock at 15,000,000 and a start of 10,000,000 give 5,000,000, half a second in 100 ns
    // units. Before the start time the result is negative.
    if (SUCCEEDED(hr))
        rtStream -= m_nStart;
    return hr;
}

HRESULT CBaseFilter::NotifyEvent(long nCode, LONG_PTR nParam1, LONG_PTR nParam2) {
    IMediaEventSink* pSink = m_pSink;
    if (!pSink)
        return E_NOTIMPL;
    return pSink->Notify(nCode, nParam1, nParam2);
}

void CBaseFilter::IncrementPinVersion() {
    InterlockedIncrement(&m_nPinVersion);
}

} // namespace kyn
