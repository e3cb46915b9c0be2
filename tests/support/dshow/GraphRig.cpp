/*
 * Sets up a filter graph with no reference clock and places the filter under test between a test
 * source and a test sink. The base constructor makes the graph, then the rig adds its three
 * filters; a test connects the pins, runs, pushes data and reads what reached the sink. The rig
 * holds its own references beside the graph's, so its filters and pins outlive Close and the
 * destructor can check the final counts.
 */
#include "tests/support/dshow/GraphRig.h"

#include <gtest/gtest.h>

namespace kyn::test {

CClocklessGraph::CClocklessGraph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&m_pGraph)),
              S_OK);
    if (!m_pGraph)
        return;
    EXPECT_EQ(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl)),
              S_OK);
    IMediaFilter* pGraphFilter = nullptr;
    m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&pGraphFilter));
    if (pGraphFilter) {
        EXPECT_EQ(pGraphFilter->SetSyncSource(nullptr), S_OK);
        pGraphFilter->Release();
    }
}

HRESULT CClocklessGraph::Run() {
    const HRESULT hr = m_pControl->Run();
    // Run may return S_FALSE while filters are still changing state; that is a success and must
    // not stop the graph.
    if (FAILED(hr))
        StopAll();
    return hr;
}

void CClocklessGraph::StopAll() {
    if (m_pControl)
        m_pControl->Stop();
    IEnumFilters* pEnum = nullptr;
    if (!m_pGraph || FAILED(m_pGraph->EnumFilters(&pEnum)))
        return;
    IBaseFilter* pFilter = nullptr;
    while (pEnum->Next(1, &pFilter, nullptr) == S_OK) {
        pFilter->Stop();
        pFilter->Release();
    }
    pEnum->Release();
}

// The control interface belongs to the graph object, so it is released first or it would show in
// the returned count. Both pointers become null, so a second call, such as the one from the base
// destructor, returns 0.
ULONG CClocklessGraph::Close() {
    StopAll();
    if (m_pControl)
        m_pControl->Release();
    m_pControl = nullptr;
    const ULONG nLeft = m_pGraph ? m_pGraph->Release() : 0;
    m_pGraph = nullptr;
    return nLeft;
}

std::vector<std::pair<long, LONG_PTR>> CClocklessGraph::TakeEvents() {
    std::vector<std::pair<long, LONG_PTR>> events;
    IMediaEvent* pEvents = nullptr;
    if (!m_pGraph ||
        FAILED(m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&pEvents))))
        return events;
    long nCode = 0;
    LONG_PTR nParam1 = 0;
    LONG_PTR nParam2 = 0;
    // The zero timeout drains what is queued without waiting for more.
    while (pEvents->GetEvent(&nCode, &nParam1, &nParam2, 0) == S_OK) {
        events.emplace_back(nCode, nParam1);
        // For events whose parameters own a string or an interface, this frees them, so the stored
        // first parameter is then good only as a number.
        pEvents->FreeEventParams(nCode, nParam1, nParam2);
    }
    pEvents->Release();
    return events;
}

CGraphRig::CGraphRig(IBaseFilter* pFilter, const AM_MEDIA_TYPE& inType) : m_pFilter(pFilter) {
    m_pFilter->AddRef();
    EXPECT_EQ(m_pFilter->FindPin(L"In", &m_pIn), S_OK);
    EXPECT_EQ(m_pFilter->FindPin(L"Out", &m_pOut), S_OK);
    if (m_pIn)
        m_pIn->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputMem));
    // The source and sink are made even when there is no graph, because the destructor releases
    // them unconditionally.
    m_pSource = new CTestSource(inType);
    m_pSource->AddRef();
    m_pSink = new CTestSink();
    m_pSink->AddRef();
    if (!m_pGraph)
        return;
    EXPECT_EQ(m_pGraph->AddFilter(m_pSource, L"source"), S_OK);
    EXPECT_EQ(m_pGraph->AddFilter(m_pFilter, L"resampler"), S_OK);
    EXPECT_EQ(m_pGraph->AddFilter(m_pSink, L"sink"), S_OK);
}

CGraphRig::~CGraphRig() {
    // Close comes first, while source and sink still exist for StopAll; until the graph drops its
    // references, neither could reach the zero expected below.
    EXPECT_EQ(Close(), 0u);
    if (m_pInputMem)
        m_pInputMem->Release();
    if (m_pIn)
        m_pIn->Release();
    if (m_pOut)
        m_pOut->Release();
    m_pFilter->Release();
    EXPECT_EQ(m_pSource->Release(), 0u);
    EXPECT_EQ(m_pSink->Release(), 0u);
}

HRESULT CGraphRig::ConnectInput(const AM_MEDIA_TYPE& mt) {
    m_pSource->m_mt = mt;
    return m_pGraph->ConnectDirect(m_pSource->Pin(), m_pIn, &mt);
}

HRESULT CGraphRig::ConnectOutput(const AM_MEDIA_TYPE* pmt) {
    return m_pGraph->ConnectDirect(m_pOut, m_pSink->Pin(), pmt);
}

HRESULT CGraphRig::ConnectBoth(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
    const HRESULT hr = ConnectInput(in);
    return FAILED(hr) ? hr : ConnectOutput(&out);
}

void CGraphRig::DisconnectAll() {
    // Pins refuse to disconnect while their filter is not stopped. The graph's Disconnect breaks
    // one end only, so both ends of both connections are named; results are ignored, as a pin may
    // be unconnected.
    StopAll();
    for (IPin* pPin :
         {m_pIn, m_pOut, static_cast<IPin*>(m_pSource->Pin()), static_cast<IPin*>(m_pSink->Pin())})
        m_pGraph->Disconnect(pPin);
}

void CGraphRig::StopAll() {
    if (m_pControl)
        m_pControl->Stop();
    for (IBaseFilter* pFilter :
         {static_cast<IBaseFilter*>(m_pSource), m_pFilter, static_cast<IBaseFilter*>(m_pSink)})
        pFilter->Stop();
}

FILTER_STATE CGraphRig::FilterState() {
    // Starting from State_Running keeps a GetState that writes nothing from passing for a stopped
    // filter. The zero timeout asks without waiting for a transition.
    FILTER_STATE state = State_Running;
    m_pFilter->GetState(0, &state);
    return state;
}

HRESULT CGraphRig::Push(const std::vector<BYTE>& data, REFERENCE_TIME nStart) {
    STestSample s;
    s.data = data;
    s.nStart = nStart;
    // The stop time is a token 100 ns after the start, whatever the data's length: a start of
    // 10000000 (1 s) gives 10000001.
    s.nStop = nStart + 1;
    return m_pSource->Pin()->Push(s);
}

} // namespace kyn::test
