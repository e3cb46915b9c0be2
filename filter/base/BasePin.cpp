/*
 * Negotiates and keeps the connection between one pin of a filter and its peer. Connect checks
 * state and direction, then tries media types through AttemptConnection, which calls the peer's
 * ReceiveConnection; both ends store peer and type before CompleteConnect, the last step that can
 * refuse. Derived pins take part by overriding CheckMediaType, GetMediaType and the connection
 * hooks. Clean-up is divided: ClearConnection drops m_pConnected and m_mt, BreakConnect drops what
 * a derived pin's hooks acquired. Connections change under m_pLock with the filter stopped.
 */
#include "filter/base/BasePin.h"

#include "filter/base/EnumMediaTypes.h"

#include <cwchar>

namespace kyn {

CBasePin::CBasePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(nullptr), m_pFilter(pFilter), m_pLock(pLock), m_pConnected(nullptr), m_mt(),
      m_pQSink(nullptr), m_pName(nullptr), m_dir(dir), m_nSegmentStart(0), m_nSegmentStop(0),
      m_dSegmentRate(1.0) {
    // The terminator is counted in: "In" takes (2 + 1) * 2 = 6 bytes, copied as 3 characters. A
    // constructor returns nothing, so a failed allocation is reported through phr.
    const size_t nBytes = (std::wcslen(pName) + 1) * sizeof(WCHAR);
    m_pName = static_cast<LPWSTR>(CoTaskMemAlloc(nBytes));
    if (m_pName)
        std::wmemcpy(m_pName, pName, nBytes / sizeof(WCHAR));
    else if (phr)
        *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
    if (m_pConnected)
        m_pConnected->Release();
    CoTaskMemFree(m_pName);
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IPin))
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl))
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to a pin are counted on its filter, so holding a pin keeps the whole filter alive,
// and releasing one never deletes the pin by itself.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // A refusal here must return without BreakConnect, which would tear down the connection the
    // pin already has.
    HRESULT hr = CanConnect();
    if (FAILED(hr))
        return hr;
    hr = CheckConnect(pReceivePin);
    if (SUCCEEDED(hr)) {
        // A complete type is the only one tried. A partial one merely filters the types that the
        // pins enumerate, and null lets them all through.
        if (pmt && IsCompleteMediaType(*pmt)) {
            CMediaType mt;
            hr = mt.Set(*pmt);
            if (SUCCEEDED(hr))
                hr = AttemptConnection(pReceivePin, mt);
        } else {
            // The peer's preferences first, then ours.
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
            IEnumMediaTypes* pEnum = nullptr;
            if (SUCCEEDED(pReceivePin->EnumMediaTypes(&pEnum))) {
                hr = TryMediaTypes(pReceivePin, pmt, pEnum);
                pEnum->Release();
            }
            if (FAILED(hr) && SUCCEEDED(EnumMediaTypes(&pEnum))) {
                hr = TryMediaTypes(pReceivePin, pmt, pEnum);
                pEnum->Release();
            }
        }
    }
    if (FAILED(hr))
        BreakConnect();
    return hr;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const AM_MEDIA_TYPE* pPartial,
                                IEnumMediaTypes* pEnum) {
    AM_MEDIA_TYPE* pmt = nullptr;
    while (pEnum->Next(1, &pmt, nullptr) == S_OK) {
        CMediaType mt;
        // The copy lets the enumerator's block be freed at once, so no later exit has to do it.
        const HRESULT hrCopy = mt.Set(*pmt);
        DeleteMediaType(pmt);
        if (FAILED(hrCopy))
            return hrCopy;
        if (pPartial && !mt.MatchesPartial(*pPartial))
            continue;
        if (SUCCEEDED(AttemptConnection(pReceivePin, mt)))
            return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::CanConnect() const {
    if (m_pConnected)
        return VFW_E_ALREADY_CONNECTED;
    return IsStopped() ? S_OK : VFW_E_NOT_STOPPED;
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType& mt) {
    if (CheckMediaType(&mt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The peer is stored before SetMediaType and ReceiveConnection, so overrides and a peer that
    // calls back already find it.
    m_pConnected = pReceivePin;
    m_pConnected->AddRef();
    HRESULT hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(this, &mt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr))
                return S_OK;
            // The peer has already accepted; without this it would stay connected to a pin that
            // has dropped it.
            pReceivePin->Disconnect();
        }
    }
    // BreakConnect is left to Connect: what CheckConnect acquired, such as the output pin's
    // IMemInputPin, is still needed for the next type.
    ClearConnection();
    return hr;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    HRESULT hr = CanConnect();
    if (FAILED(hr))
        return hr;
    hr = CheckConnect(pConnector);
    if (SUCCEEDED(hr)) {
        CMediaType mt;
        hr = mt.Set(*pmt);
        if (SUCCEEDED(hr) && CheckMediaType(&mt) != S_OK)
            hr = VFW_E_TYPE_NOT_ACCEPTED;
        if (SUCCEEDED(hr)) {
            m_pConnected = pConnector;
            m_pConnected->AddRef();
            hr = SetMediaType(&mt);
            if (SUCCEEDED(hr))
                hr = CompleteConnect(pConnector);
            if (SUCCEEDED(hr))
                return S_OK;
            ClearConnection();
        }
    }
    // Runs after ClearConnection here but before it in Disconnect, so a BreakConnect override
    // cannot count on m_pConnected being set.
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (!m_pConnected)
        return S_FALSE;
    BreakConnect();
    ClearConnection();
    return S_OK;
}

void CBasePin::ClearConnection() {
    if (m_pConnected) {
        m_pConnected->Release();
        m_pConnected = nullptr;
    }
    m_mt.Reset();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** ppPin) {
    if (!ppPin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *ppPin = m_pConnected;
    if (!m_pConnected)
        return VFW_E_NOT_CONNECTED;
    m_pConnected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pConnected) {
        // The caller frees what it receives: hand it an empty type with nothing to free.
        const CMediaType empty;
        *pmt = empty;
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo)
        return E_POINTER;
    pInfo->pFilter = m_pFilter;
    m_pFilter->AddRef();
    std::wcsncpy(pInfo->achName, m_pName, MAX_PIN_NAME - 1);
    pInfo->achName[MAX_PIN_NAME - 1] = L'\0';
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pDir) {
    if (!pDir)
        return E_POINTER;
    *pDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* ppId) {
    if (!ppId)
        return E_POINTER;
    // The caller frees the copy with CoTaskMemFree.
    const size_t nChars = std::wcslen(m_pName) + 1;
    *ppId = static_cast<LPWSTR>(CoTaskMemAlloc(nChars * sizeof(WCHAR)));
    if (!*ppId)
        return E_OUTOFMEMORY;
    std::wmemcpy(*ppId, m_pName, nChars);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    CMediaType mt;
    const HRESULT hr = mt.Set(*pmt);
    if (FAILED(hr))
        return hr;
    CAutoLock lock(m_pLock);
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    return NewInterface<CEnumMediaTypes>(ppEnum, this, 0UL);
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*ppPins*/, ULONG* /*pnPins*/) {
    // By DirectShow convention E_NOTIMPL says that every input pin is linked to every output pin
    // inside the filter.
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_nSegmentStart = tStart;
    m_nSegmentStop = tStop;
    m_dSegmentRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* /*pSelf*/, Quality /*q*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* pSink) {
    CAutoLock lock(m_pLock);
    // Not referenced: whoever sets the sink must keep it alive, or set null before it goes.
    m_pQSink = pSink;
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int /*nPosition*/, CMediaType* /*pmt*/) {
    // This is a success code, so callers must compare with S_OK instead of using SUCCEEDED. A pin
    // without an override offers no types.
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    // An override has to call this, or m_mt stays empty and ConnectionMediaType has no format to
    // report.
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION dir = PINDIR_INPUT;
    const HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr))
        return hr;
    // Two output pins, for example, compare equal and are refused with VFW_E_INVALID_DIRECTION.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) {
    return S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

// The filter calls this from Pause for connected pins only, while its state is still stopped; a
// failure cancels the change.
HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
    return S_OK;
}

} // namespace kyn
