// The test source and sink around a filter in a filter graph of Wine's.
#pragma once

#include "tests/support/dshow/TestSink.h"
#include "tests/support/dshow/TestSource.h"

#include <utility>
#include <vector>

namespace kyn::test {

// How long a test waits for samples or events that a working filter delivers at once.
constexpr DWORD kTimeoutMs = 5000;

// Whether pPin has a peer.
inline bool IsConnected(IPin* pPin) {
    IPin* pPeer = nullptr;
    if (pPin->ConnectedTo(&pPeer) != S_OK)
        return false;
    pPeer->Release();
    return true;
}

// A filter graph of Wine's without a clock, so that nothing waits for presentation times.
class CClocklessGraph {
  public:
    CClocklessGraph();
    virtual ~CClocklessGraph() { Close(); }
    CClocklessGraph(const CClocklessGraph&) = delete;
    CClocklessGraph& operator=(const CClocklessGraph&) = delete;

    // A failed Run can leave filters paused while the graph believes it is stopped: then
    // every filter is stopped by itself.
    HRESULT Run();
    HRESULT Pause() { return m_pControl->Pause(); }
    HRESULT Stop() { return m_pControl->Stop(); }
    // The graph stopped, then every filter in it stopped by itself, in the graph's order.
    virtual void StopAll();
    // Stops everything and releases the graph: its count after the release, 0 when
    // nothing else held it.
    ULONG Close();
    // The events the graph passed on since the last call, as (code, first parameter).
    std::vector<std::pair<long, LONG_PTR>> TakeEvents();

    IGraphBuilder* m_pGraph = nullptr;
    IMediaControl* m_pControl = nullptr;
};

// source -> filter -> sink in a clockless graph. The filter is whatever IBaseFilter the
// test made; its pins are found by id.
class CGraphRig : public CClocklessGraph {
  public:
    CGraphRig(IBaseFilter* pFilter, const AM_MEDIA_TYPE& inType);
    ~CGraphRig();
    CGraphRig(const CGraphRig&) = delete;
    CGraphRig& operator=(const CGraphRig&) = delete;

    // The source offers exactly *pmt, which ConnectDirect then names.
    HRESULT ConnectInput(const AM_MEDIA_TYPE& mt);
    HRESULT ConnectOutput(const AM_MEDIA_TYPE* pmt);
    HRESULT ConnectBoth(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out);
    void DisconnectAll();
    // The graph stopped, then source, filter and sink each stopped by itself, in that
    // order: upstream stops pushing before the filter and the sink go.
    void StopAll() override;
    FILTER_STATE FilterState();

    // Pushes bytes through the source's allocator (at most its buffer size).
    HRESULT Push(const std::vector<BYTE>& data, REFERENCE_TIME nStart);
    HRESULT Receive(IMediaSample* pSample) { return m_pInputMem->Receive(pSample); }

    IBaseFilter* m_pFilter = nullptr;
    IPin* m_pIn = nullptr;
    IPin* m_pOut = nullptr;
    IMemInputPin* m_pInputMem = nullptr;
    CTestSource* m_pSource = nullptr;
    CTestSink* m_pSink = nullptr;
};

} // namespace kyn::test
