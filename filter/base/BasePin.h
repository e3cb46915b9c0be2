// A pin of one of our filters: IPin and IQualityControl, with the connection protocol
// and the hooks a derived pin fills in. The pin's references count on its filter, and
// its lock is the filter's state lock.
#pragma once

#include "filter/base/BaseFilter.h"
#include "filter/base/MediaType.h"

namespace kyn {

class CBasePin : public CUnknown, public IPin, public IQualityControl {
  public:
    // pName is copied; it is also the pin's id. *phr is left alone on success and set to
    // E_OUTOFMEMORY when the name cannot be stored.
    CBasePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    KYN_DECLARE_IUNKNOWN
    // IPin, IQualityControl, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Both count on the owning filter: a pin reference keeps the filter alive.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** ppPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pDir) override;
    STDMETHODIMP QueryId(LPWSTR* ppId) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** ppPins, ULONG* pnPins) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    // Records the segment (see SegmentStart and friends).
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: quality messages are not handled by a plain pin.
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    // The sink is not referenced: whoever sets it keeps it alive while it is set.
    STDMETHODIMP SetSink(IQualityControl* pSink) override;

    // Hooks of the connection protocol, all called with the pin lock held.
    // S_OK accepts the type; anything else (S_FALSE included) refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // The type at nPosition (from 0) that this pin prefers: S_OK, VFW_S_NO_MORE_ITEMS past
    // the end. A plain pin prefers none.
    virtual HRESULT GetMediaType(int nPosition, CMediaType* pmt);
    // Records the connection's type.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Whether a connection with pPin may be tried at all (before any type is tried); the
    // base refuses a peer of the same direction with VFW_E_INVALID_DIRECTION.
    virtual HRESULT CheckConnect(IPin* pPin);
    // The peer has accepted the type; a failure fails (and undoes) the connection.
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // Undoes whatever CheckConnect and CompleteConnect set up.
    virtual HRESULT BreakConnect();

    // State changes of the filter, for connected pins, under the filter lock.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    bool IsConnected() const { return m_pConnected != nullptr; }
    IPin* GetConnected() const { return m_pConnected; }
    LPCWSTR Name() const { return m_pName; }
    PIN_DIRECTION Direction() const { return m_dir; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    CBaseFilter* Filter() const { return m_pFilter; }
    bool IsStopped() const { return m_pFilter->IsStopped(); }
    REFERENCE_TIME SegmentStart() const { return m_nSegmentStart; }
    REFERENCE_TIME SegmentStop() const { return m_nSegmentStop; }
    double SegmentRate() const { return m_dSegmentRate; }

  protected:
    CBaseFilter* m_pFilter;    // owner; not referenced (it owns us)
    CCritSec* m_pLock;         // the filter's state lock
    IPin* m_pConnected;        // peer, referenced while connected
    CMediaType m_mt;           // the connection's type
    IQualityControl* m_pQSink; // quality sink; not referenced (see SetSink)

  private:
    // Whether this pin may take a connection now (unconnected, filter stopped); under the lock.
    HRESULT CanConnect() const;
    // Tries one type with the peer; S_OK leaves the pins connected.
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType& mt);
    // Tries the types of one enumerator (the peer's, then ours) that match pPartial.
    HRESULT TryMediaTypes(IPin* pReceivePin, const AM_MEDIA_TYPE* pPartial, IEnumMediaTypes* pEnum);
    // Forgets the peer and the type after a failed attempt.
    void ClearConnection();

    LPWSTR m_pName;                 // name and id, CoTaskMemAlloc'd and owned
    const PIN_DIRECTION m_dir;      // input or output
    REFERENCE_TIME m_nSegmentStart; // current segment, from NewSegment
    REFERENCE_TIME m_nSegmentStop;
    double m_dSegmentRate;
};

} // namespace kyn
