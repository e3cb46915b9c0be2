// The transform framework in Wine's filter graph: test source -> test transform -> test
// sink, connected with IGraphBuilder::ConnectDirect and driven through IMediaControl.
#include "tests/dshow/support/ComTest.h"
#include "tests/dshow/support/TestSink.h"
#include "tests/dshow/support/TestSource.h"
#include "tests/dshow/support/TestTransform.h"

#include <cstdlib>
#include <thread>
#include <vector>

namespace kyn::test {
namespace {

constexpr DWORD kTimeoutMs = 5000;

class TransformGraphTest : public CComTest {
  protected:
    void SetUp() override {
        CComTest::SetUp();
        m_pcm = MakeAudioType(44100, 2, 16);
        m_pSource = new CTestSource(m_pcm);
        m_pSource->AddRef();
        HRESULT hr = S_OK;
        m_pTransform = new CTestTransform(&hr);
        m_pTransform->AddRef();
        ASSERT_EQ(S_OK, hr);
        m_pSink = new CTestSink();
        m_pSink->AddRef();

        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IGraphBuilder, reinterpret_cast<void**>(&m_pGraph)));
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaControl,
                                                 reinterpret_cast<void**>(&m_pControl)));
        ASSERT_EQ(S_OK,
                  m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pEvents)));
        // No presentation clock: nothing here waits for sample times.
        IMediaFilter* pGraphFilter = nullptr;
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaFilter,
                                                 reinterpret_cast<void**>(&pGraphFilter)));
        EXPECT_EQ(S_OK, pGraphFilter->SetSyncSource(nullptr));
        pGraphFilter->Release();
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pTransform, L"transform"));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pSink, L"sink"));
    }

    void TearDown() override {
        if (m_pControl) {
            m_pControl->Stop();
            m_pControl->Release();
        }
        // After a failed Run the graph may leave filters paused: stop each one itself.
        for (IBaseFilter* pFilter :
             {static_cast<IBaseFilter*>(m_pSource), static_cast<IBaseFilter*>(m_pTransform),
              static_cast<IBaseFilter*>(m_pSink)})
            if (pFilter)
                pFilter->Stop();
        if (m_pEvents)
            m_pEvents->Release();
        if (m_pGraph) {
            EXPECT_EQ(0u, m_pGraph->Release());
        }
        EXPECT_EQ(0u, m_pSource->Release());
        EXPECT_EQ(0u, m_pTransform->Release());
        EXPECT_EQ(0u, m_pSink->Release());
        CComTest::TearDown();
    }

    HRESULT ConnectInput() {
        return m_pGraph->ConnectDirect(m_pSource->Pin(), m_pTransform->Input(), &m_pcm);
    }
    HRESULT ConnectAll() {
        const HRESULT hr = ConnectInput();
        if (FAILED(hr))
            return hr;
        return m_pGraph->ConnectDirect(m_pTransform->Output(), m_pSink->Pin(), nullptr);
    }

    static STestSample Sample(REFERENCE_TIME nStart, size_t nBytes = 64) {
        STestSample s;
        s.data.resize(nBytes);
        for (size_t n = 0; n < nBytes; ++n)
            s.data[n] = static_cast<BYTE>(n * 7 + static_cast<size_t>(nStart));
        s.nStart = nStart;
        s.nStop = nStart + 1000;
        return s;
    }
    HRESULT Push(const STestSample& s) { return m_pSource->Pin()->Push(s); }

    // The events the graph passed on since the last call, as (code, first parameter).
    std::vector<std::pair<long, LONG_PTR>> TakeEvents() {
        std::vector<std::pair<long, LONG_PTR>> events;
        long                                   nCode = 0;
        LONG_PTR                               nParam1 = 0;
        LONG_PTR                               nParam2 = 0;
        while (m_pEvents->GetEvent(&nCode, &nParam1, &nParam2, 0) == S_OK) {
            events.emplace_back(nCode, nParam1);
            m_pEvents->FreeEventParams(nCode, nParam1, nParam2);
        }
        return events;
    }

    FILTER_STATE TransformState() {
        FILTER_STATE state = State_Running;
        m_pTransform->GetState(0, &state);
        return state;
    }

    CMediaType      m_pcm;
    CTestSource*    m_pSource = nullptr;
    CTestTransform* m_pTransform = nullptr;
    CTestSink*      m_pSink = nullptr;
    IGraphBuilder*  m_pGraph = nullptr;
    IMediaControl*  m_pControl = nullptr;
    IMediaEvent*    m_pEvents = nullptr;
};

struct SAllocatorCase {
    const char*          pName;
    bool                 bRequirements;   // the sink states requirements
    ALLOCATOR_PROPERTIES req;             // ... these
    ALLOCATOR_PROPERTIES expectedRequest; // what DecideBufferSize receives
};

TEST_F(TransformGraphTest, ConnectionNegotiatesTheOutputAllocator) {
    const SAllocatorCase cases[] = {
        {"no requirements", false, {}, {0, 0, 1, 0}},
        {"requirements", true, {3, 1000, 16, 0}, {3, 1000, 16, 0}},
    };
    for (const SAllocatorCase& c : cases) {
        SCOPED_TRACE(c.pName);
        m_pSink->m_bRequirements = c.bRequirements;
        m_pSink->m_req = c.req;
        m_pTransform->m_nDecideBufferSize = 0;
        ASSERT_EQ(S_OK, ConnectAll());
        EXPECT_EQ(1, m_pTransform->m_nDecideBufferSize);
        const ALLOCATOR_PROPERTIES& r = m_pTransform->m_request;
        EXPECT_EQ(c.expectedRequest.cBuffers, r.cBuffers);
        EXPECT_EQ(c.expectedRequest.cbBuffer, r.cbBuffer);
        EXPECT_EQ(c.expectedRequest.cbAlign, r.cbAlign);
        EXPECT_GE(m_pTransform->m_granted.cbBuffer, m_pTransform->m_nOutBuffer);
        // Downstream was told of the allocator the output pin uses.
        EXPECT_NE(nullptr, m_pTransform->Output()->Allocator());
        EXPECT_EQ(m_pTransform->Output()->Allocator(), m_pSink->Pin()->Allocator());

        // Upstream uses the input pin's allocator (created on request).
        IMemAllocator* pInputAllocator = nullptr;
        ASSERT_EQ(S_OK, m_pTransform->Input()->GetAllocator(&pInputAllocator));
        EXPECT_EQ(m_pSource->Pin()->Allocator(), pInputAllocator);
        pInputAllocator->Release();

        AM_MEDIA_TYPE mt;
        ASSERT_EQ(S_OK, m_pTransform->Output()->ConnectionMediaType(&mt));
        EXPECT_TRUE(m_pcm.Equals(mt));
        FreeMediaType(mt);
        IEnumMediaTypes* pEnum = nullptr;
        ASSERT_EQ(S_OK, m_pTransform->Output()->EnumMediaTypes(&pEnum));
        AM_MEDIA_TYPE* pmt = nullptr;
        ASSERT_EQ(S_OK, pEnum->Next(1, &pmt, nullptr));
        EXPECT_TRUE(m_pcm.Equals(*pmt));
        DeleteMediaType(pmt);
        pEnum->Release();

        EXPECT_EQ(S_OK, m_pGraph->Disconnect(m_pTransform->Output()));
        EXPECT_EQ(S_OK, m_pGraph->Disconnect(m_pSink->Pin()));
        EXPECT_EQ(nullptr, m_pTransform->Output()->Allocator());
        EXPECT_EQ(S_OK, m_pGraph->Disconnect(m_pTransform->Input()));
        EXPECT_EQ(S_OK, m_pGraph->Disconnect(m_pSource->Pin()));
    }
}

TEST_F(TransformGraphTest, ConnectionRefusals) {
    IPin* pOut = m_pTransform->Output();
    IPin* pIn = m_pTransform->Input();
    EXPECT_EQ(E_UNEXPECTED, pOut->Connect(m_pSink->Pin(), nullptr));
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, m_pSource->Pin()->Connect(pOut, &m_pcm));
    EXPECT_EQ(E_POINTER, pOut->Connect(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, pIn->ReceiveConnection(m_pSource->Pin(), nullptr));

    // A type the transform does not take, offered outright or found by enumeration.
    m_pSource->m_mt = MakeAudioType(44100, 2, 32, MEDIASUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, m_pSource->Pin()->Connect(pIn, &m_pSource->m_mt));
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, m_pSource->Pin()->Connect(pIn, nullptr));
    EXPECT_FALSE(m_pTransform->Input()->IsConnected());

    // A partial type narrows the enumerated types.
    m_pSource->m_mt = m_pcm;
    CMediaType partial;
    partial.majortype = MEDIATYPE_Video;
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, m_pSource->Pin()->Connect(pIn, &partial));
    partial.majortype = MEDIATYPE_Audio;
    ASSERT_EQ(S_OK, m_pSource->Pin()->Connect(pIn, &partial));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, m_pSource->Pin()->Connect(pIn, &m_pcm));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, pIn->ReceiveConnection(m_pSource->Pin(), &m_pcm));

    // The output takes only what CheckTransform accepts.
    m_pSink->m_accept.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, pOut->Connect(m_pSink->Pin(), nullptr));
    m_pSink->m_accept.subtype = GUID_NULL;
    ASSERT_EQ(S_OK, pOut->Connect(m_pSink->Pin(), nullptr));

    ASSERT_EQ(S_OK, m_pControl->Run());
    EXPECT_EQ(VFW_E_NOT_STOPPED, pOut->Disconnect());
    EXPECT_EQ(VFW_E_NOT_STOPPED, pIn->Disconnect());
    ASSERT_EQ(S_OK, m_pControl->Stop());
    ASSERT_EQ(S_OK, m_pGraph->Disconnect(pOut));
    ASSERT_EQ(S_OK, m_pGraph->Disconnect(m_pSink->Pin()));
    ASSERT_EQ(S_OK, m_pControl->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, pOut->Connect(m_pSink->Pin(), nullptr));
    ASSERT_EQ(S_OK, m_pControl->Stop());
}

TEST_F(TransformGraphTest, RunPauseStopRun) {
    ASSERT_EQ(S_OK, ConnectAll());
    ASSERT_EQ(S_OK, m_pControl->Run());
    EXPECT_EQ(State_Running, TransformState());
    EXPECT_EQ(1, m_pTransform->m_nStartStreaming);
    EXPECT_EQ(S_OK, Push(Sample(0)));
    ASSERT_EQ(S_OK, m_pControl->Pause());
    EXPECT_EQ(State_Paused, TransformState());
    EXPECT_EQ(S_OK, Push(Sample(1000)));
    ASSERT_EQ(S_OK, m_pControl->Run());
    EXPECT_EQ(1, m_pTransform->m_nStartStreaming);
    EXPECT_EQ(0, m_pTransform->m_nStopStreaming);

    ASSERT_EQ(S_OK, m_pControl->Stop());
    EXPECT_EQ(State_Stopped, TransformState());
    EXPECT_EQ(1, m_pTransform->m_nStopStreaming);
    EXPECT_TRUE(FAILED(Push(Sample(2000))));

    ASSERT_EQ(S_OK, m_pControl->Run());
    EXPECT_EQ(2, m_pTransform->m_nStartStreaming);
    EXPECT_EQ(S_OK, Push(Sample(3000)));
    EXPECT_EQ(3, m_pTransform->m_nTransform);
    const auto samples = m_pSink->Samples();
    ASSERT_EQ(3u, samples.size());
    EXPECT_EQ(3000, samples[2].nStart);
}

struct SStampCase {
    const char* pName;
    bool        bTime, bStopTime, bMediaTime, bSync, bPreroll, bDiscontinuity;
    HRESULT     hrTime; // what the output sample's GetTime gives
};

TEST_F(TransformGraphTest, OutputSampleCarriesTheInputsStamps) {
    const SStampCase cases[] = {
        {"all", true, true, true, true, true, true, S_OK},
        {"start only", true, false, false, false, false, true, VFW_S_NO_STOP_TIME},
        {"none", false, false, false, false, false, false, VFW_E_SAMPLE_TIME_NOT_SET},
        {"times after none", true, true, false, true, false, false, S_OK},
    };
    ASSERT_EQ(S_OK, ConnectAll());
    ASSERT_EQ(S_OK, m_pControl->Run());
    size_t nCase = 0;
    for (const SStampCase& c : cases) {
        SCOPED_TRACE(c.pName);
        STestSample s = Sample(static_cast<REFERENCE_TIME>(500 + nCase), 100 + nCase);
        s.bTime = c.bTime;
        s.bStopTime = c.bStopTime;
        s.bMediaTime = c.bMediaTime;
        s.nMediaStart = 77;
        s.nMediaStop = 88;
        s.bSyncPoint = c.bSync;
        s.bPreroll = c.bPreroll;
        s.bDiscontinuity = c.bDiscontinuity;
        ASSERT_EQ(S_OK, Push(s));
        const auto samples = m_pSink->Samples();
        ASSERT_EQ(nCase + 1, samples.size());
        const SReceived& r = samples.back();
        EXPECT_EQ(s.data, r.data);
        EXPECT_EQ(c.hrTime, r.hrTime);
        if (c.bTime) {
            EXPECT_EQ(s.nStart, r.nStart);
        }
        if (c.hrTime == S_OK) {
            EXPECT_EQ(s.nStop, r.nStop);
        }
        EXPECT_EQ(c.bMediaTime, r.hrMediaTime == S_OK);
        if (c.bMediaTime) {
            EXPECT_EQ(77, r.nMediaStart);
            EXPECT_EQ(88, r.nMediaStop);
        }
        EXPECT_EQ(c.bSync, r.bSyncPoint);
        EXPECT_EQ(c.bPreroll, r.bPreroll);
        EXPECT_EQ(c.bDiscontinuity, r.bDiscontinuity);
        ++nCase;
    }
}

TEST_F(TransformGraphTest, StreamEventsPassDownstream) {
    ASSERT_EQ(S_OK, ConnectAll());
    CTestSourcePin* pSource = m_pSource->Pin();
    EXPECT_EQ(VFW_E_WRONG_STATE, pSource->DeliverEndOfStream());
    ASSERT_EQ(S_OK, m_pControl->Run());

    EXPECT_EQ(S_OK, pSource->DeliverNewSegment(10, 20, 1.5));
    EXPECT_EQ(1, m_pSink->m_nNewSegment);
    EXPECT_EQ(10, m_pSink->Pin()->SegmentStart());
    EXPECT_EQ(20, m_pSink->Pin()->SegmentStop());
    EXPECT_EQ(1.5, m_pSink->Pin()->SegmentRate());
    EXPECT_EQ(10, m_pTransform->Input()->SegmentStart());

    EXPECT_EQ(S_OK, pSource->DeliverBeginFlush());
    EXPECT_EQ(1, m_pSink->m_nBeginFlush);
    EXPECT_EQ(S_FALSE, Push(Sample(0)));
    EXPECT_EQ(S_FALSE, pSource->DeliverEndOfStream());
    EXPECT_EQ(0, m_pTransform->m_nTransform);
    EXPECT_EQ(S_OK, pSource->DeliverEndFlush());
    EXPECT_EQ(1, m_pSink->m_nEndFlush);
    EXPECT_EQ(S_OK, Push(Sample(0)));

    EXPECT_EQ(S_OK, pSource->DeliverEndOfStream());
    EXPECT_EQ(1, m_pSink->m_nEndOfStream);
}

// A sample of our own, from an allocator of our own, for calls straight into the pin.
class CLooseSample {
  public:
    CLooseSample() {
        ALLOCATOR_PROPERTIES req = {1, 256, 1, 0};
        ALLOCATOR_PROPERTIES got = {};
        if (SUCCEEDED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IMemAllocator, reinterpret_cast<void**>(&m_pAlloc))) &&
            SUCCEEDED(m_pAlloc->SetProperties(&req, &got)) && SUCCEEDED(m_pAlloc->Commit()))
            m_pAlloc->GetBuffer(&m_pSample, nullptr, nullptr, 0);
    }
    ~CLooseSample() {
        if (m_pSample)
            m_pSample->Release();
        if (m_pAlloc) {
            m_pAlloc->Decommit();
            m_pAlloc->Release();
        }
    }
    IMediaSample* Get() const { return m_pSample; }

  private:
    IMemAllocator* m_pAlloc = nullptr;
    IMediaSample*  m_pSample = nullptr;
};

TEST_F(TransformGraphTest, ReceiveRefusals) {
    CLooseSample sample;
    ASSERT_NE(nullptr, sample.Get());
    IMemInputPin* pIn = m_pTransform->Input();
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pIn->Receive(sample.Get()));

    ASSERT_EQ(S_OK, ConnectInput());
    ASSERT_EQ(S_OK, m_pControl->Pause());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pIn->Receive(sample.Get()));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pTransform->Input()->EndOfStream());
    EXPECT_EQ(0, m_pTransform->m_nStartStreaming);
    ASSERT_EQ(S_OK, m_pControl->Stop());

    ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(m_pTransform->Output(), m_pSink->Pin(), nullptr));
    EXPECT_EQ(VFW_E_WRONG_STATE, pIn->Receive(sample.Get()));
    EXPECT_EQ(E_POINTER, pIn->Receive(nullptr));
    ASSERT_EQ(S_OK, m_pControl->Pause());
    EXPECT_EQ(S_OK, pIn->Receive(sample.Get()));
    EXPECT_EQ(S_OK, pIn->ReceiveCanBlock());
    IMediaSample* samples[] = {sample.Get(), sample.Get()};
    LONG          nProcessed = 0;
    EXPECT_EQ(S_OK, pIn->ReceiveMultiple(samples, 2, &nProcessed));
    EXPECT_EQ(2, nProcessed);
    EXPECT_EQ(3u, m_pSink->Samples().size());

    ALLOCATOR_PROPERTIES props;
    EXPECT_EQ(E_NOTIMPL, pIn->GetAllocatorRequirements(&props));
    EXPECT_EQ(E_POINTER, pIn->NotifyAllocator(nullptr, FALSE));
}

TEST_F(TransformGraphTest, NotifyAllocatorReplacesTheHeldOne) {
    IMemAllocator* pAllocators[2] = {};
    for (IMemAllocator*& p : pAllocators)
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IMemAllocator, reinterpret_cast<void**>(&p)));
    IMemInputPin* pIn = m_pTransform->Input();
    ASSERT_EQ(S_OK, pIn->NotifyAllocator(pAllocators[0], TRUE));
    EXPECT_TRUE(m_pTransform->Input()->IsReadOnly());
    EXPECT_EQ(2u, RefCount(pAllocators[0]));
    ASSERT_EQ(S_OK, pIn->NotifyAllocator(pAllocators[1], FALSE));
    EXPECT_EQ(1u, RefCount(pAllocators[0]));
    EXPECT_EQ(2u, RefCount(pAllocators[1]));
    EXPECT_EQ(E_POINTER, pIn->NotifyAllocator(nullptr, FALSE));
    IMemAllocator* pGot = nullptr;
    ASSERT_EQ(S_OK, pIn->GetAllocator(&pGot));
    EXPECT_EQ(pAllocators[1], pGot);
    pGot->Release();
    for (IMemAllocator* p : pAllocators)
        p->Release();
}

TEST_F(TransformGraphTest, TypeChangeInTheStream) {
    ASSERT_EQ(S_OK, ConnectAll());
    ASSERT_EQ(S_OK, m_pControl->Run());
    TakeEvents();

    // Accepted by the input check: ignored, the connection keeps its type.
    const CMediaType other = MakeAudioType(22050, 1, 16);
    STestSample      s = Sample(0);
    s.pType = &other;
    EXPECT_EQ(S_OK, Push(s));
    EXPECT_TRUE(m_pcm.Equals(m_pTransform->Input()->CurrentMediaType()));

    // Refused: the stream is aborted until a flush.
    const CMediaType refused = MakeAudioType(44100, 2, 32, MEDIASUBTYPE_IEEE_FLOAT);
    s.pType = &refused;
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, Push(s));
    const auto events = TakeEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(EC_ERRORABORT, events[0].first);
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, static_cast<HRESULT>(events[0].second));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, Push(Sample(1)));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, m_pSource->Pin()->DeliverEndOfStream());
    EXPECT_EQ(S_OK, m_pSource->Pin()->DeliverBeginFlush());
    EXPECT_EQ(S_OK, m_pSource->Pin()->DeliverEndFlush());
    EXPECT_EQ(S_OK, Push(Sample(2)));
    EXPECT_EQ(2u, m_pSink->Samples().size());
}

TEST_F(TransformGraphTest, TransformResults) {
    ASSERT_EQ(S_OK, ConnectAll());
    ASSERT_EQ(S_OK, m_pControl->Run());
    TakeEvents();
    m_pTransform->m_hrTransform = S_FALSE; // dropped, reported once
    EXPECT_EQ(S_OK, Push(Sample(0)));
    EXPECT_EQ(S_OK, Push(Sample(1)));
    EXPECT_EQ(0u, m_pSink->Samples().size());
    const auto events = TakeEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(EC_QUALITY_CHANGE, events[0].first);

    m_pTransform->m_hrTransform = E_FAIL;
    EXPECT_EQ(E_FAIL, Push(Sample(2)));
    EXPECT_EQ(0u, m_pSink->Samples().size());

    // Samples of another stream than the media stream go downstream untransformed.
    m_pTransform->m_hrTransform = S_OK;
    STestSample control = Sample(3);
    control.nStreamId = AM_STREAM_CONTROL;
    const LONG nTransforms = m_pTransform->m_nTransform;
    EXPECT_EQ(S_OK, Push(control));
    EXPECT_EQ(nTransforms, m_pTransform->m_nTransform);
    const auto samples = m_pSink->Samples();
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_CONTROL), samples[0].nStreamId);
    EXPECT_EQ(control.data, samples[0].data);
}

// Wine's allocator takes only power-of-two alignments, and checks at commit time: the
// transform must then stay stopped.
TEST_F(TransformGraphTest, AlignmentThatTheAllocatorRefuses) {
    const struct {
        LONG    nAlign;
        HRESULT hrRun;
    } cases[] = {{4, S_OK}, {3, VFW_E_BADALIGN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nAlign);
        m_pTransform->m_nAlign = c.nAlign;
        m_pTransform->m_nStartStreaming = 0;
        m_pTransform->m_nStopStreaming = 0;
        ASSERT_EQ(S_OK, ConnectAll());
        EXPECT_EQ(c.nAlign, m_pTransform->m_granted.cbAlign);
        EXPECT_EQ(c.hrRun, m_pControl->Run());
        EXPECT_EQ(1, m_pTransform->m_nStartStreaming);
        if (FAILED(c.hrRun)) {
            EXPECT_EQ(State_Stopped, TransformState());
            EXPECT_EQ(1, m_pTransform->m_nStopStreaming);
        }
        m_pControl->Stop();
        for (IBaseFilter* pFilter :
             {static_cast<IBaseFilter*>(m_pSource), static_cast<IBaseFilter*>(m_pTransform),
              static_cast<IBaseFilter*>(m_pSink)})
            pFilter->Stop();
        for (IPin* pPin :
             {static_cast<IPin*>(m_pSource->Pin()), static_cast<IPin*>(m_pTransform->Input()),
              static_cast<IPin*>(m_pTransform->Output()), static_cast<IPin*>(m_pSink->Pin())})
            EXPECT_EQ(S_OK, m_pGraph->Disconnect(pPin));
    }
}

TEST_F(TransformGraphTest, SeekingPassesThroughToUpstream) {
    IMediaSeeking* pSeeking = nullptr;
    ASSERT_EQ(S_OK, m_pTransform->Output()->QueryInterface(IID_IMediaSeeking,
                                                           reinterpret_cast<void**>(&pSeeking)));
    LONGLONG nDuration = 0;
    EXPECT_TRUE(FAILED(pSeeking->GetDuration(&nDuration))); // nothing upstream yet

    ASSERT_EQ(S_OK, ConnectAll());
    EXPECT_EQ(S_OK, pSeeking->GetDuration(&nDuration));
    EXPECT_EQ(CTestSource::kDuration, nDuration);
    DWORD nCaps = 0;
    EXPECT_EQ(S_OK, pSeeking->GetCapabilities(&nCaps));
    EXPECT_TRUE(nCaps & AM_SEEKING_CanGetDuration);

    // The same pass-through answers again; its interfaces lead back to the pin.
    IMediaPosition* pPosition = nullptr;
    ASSERT_EQ(S_OK, m_pTransform->Output()->QueryInterface(IID_IMediaPosition,
                                                           reinterpret_cast<void**>(&pPosition)));
    IPin* pPin = nullptr;
    ASSERT_EQ(S_OK, pPosition->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pPin)));
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pPin);
    pPin->Release();
    IMediaSeeking* pAgain = nullptr;
    ASSERT_EQ(S_OK, pPin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pAgain)));
    EXPECT_EQ(pSeeking, pAgain);
    pAgain->Release();
    pPosition->Release();
    pSeeking->Release();
}

// A renderer asks for the seeking interface on the streaming thread, inside EndOfStream,
// while Stop on the host's thread holds the filter lock and waits for that thread: the
// query must not need the filter lock.
TEST_F(TransformGraphTest, SeekingQueryDoesNotWaitForTheFilterLock) {
    CCritSec*      pStateLock = m_pTransform->StateLock();
    IMediaSeeking* pSeeking = nullptr;
    HANDLE         hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pStateLock->Lock();
    std::thread query([&] {
        m_pTransform->Output()->QueryInterface(IID_IMediaSeeking,
                                               reinterpret_cast<void**>(&pSeeking));
        SetEvent(hDone);
    });
    const DWORD dwWait = WaitForSingleObject(hDone, 5000);
    pStateLock->Unlock();
    query.join();
    CloseHandle(hDone);
    EXPECT_EQ(WAIT_OBJECT_0, dwWait);
    ASSERT_NE(nullptr, pSeeking);
    pSeeking->Release();
}

// Wine's renderers report end of stream to the graph, which may be inside Stop then,
// holding its lock while it stops us: Stop must not wait for a downstream EndOfStream.
TEST_F(TransformGraphTest, StopDoesNotWaitForEndOfStreamDownstream) {
    ASSERT_EQ(S_OK, ConnectAll());
    ASSERT_EQ(S_OK, m_pControl->Run());
    HANDLE hGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_pSink->m_hEndOfStreamGate = hGate;
    std::thread eos([&] { m_pTransform->Input()->EndOfStream(); });
    for (int i = 0; i < 500 && InterlockedCompareExchange(&m_pSink->m_nEndOfStream, 0, 0) == 0; ++i)
        Sleep(10);
    const DWORD dwStart = GetTickCount();
    EXPECT_EQ(S_OK, m_pTransform->Stop());
    const DWORD dwStop = GetTickCount() - dwStart;
    SetEvent(hGate);
    eos.join();
    m_pSink->m_hEndOfStreamGate = nullptr;
    CloseHandle(hGate);
    EXPECT_LT(dwStop, 2000u);
    EXPECT_EQ(S_OK, m_pControl->Stop());
}

struct SPushThread {
    CTestSourcePin* pPin;
    HRESULT         hrLast;
};

DWORD WINAPI PushUntilRefused(void* pv) {
    auto*       p = static_cast<SPushThread*>(pv);
    STestSample s;
    s.data.assign(64, 1);
    while ((p->hrLast = p->pPin->Push(s)) == S_OK)
        s.nStart += 1000;
    return 0;
}

struct SStopThread {
    IBaseFilter* pFilter;
    HRESULT      hr;
};

DWORD WINAPI StopFilter(void* pv) {
    auto* p = static_cast<SStopThread*>(pv);
    p->hr = p->pFilter->Stop();
    return 0;
}

// The streaming thread waits for an output buffer (the sink holds the only one) while it
// holds the receive lock; Stop must still return, because it decommits first.
TEST_F(TransformGraphTest, StopWhileTheStreamingThreadWaitsForABuffer) {
    m_pSink->m_bHoldSamples = true;
    ASSERT_EQ(S_OK, ConnectAll());
    ASSERT_EQ(1, m_pTransform->m_granted.cBuffers);
    ASSERT_EQ(S_OK, m_pControl->Run());
    SPushThread push = {m_pSource->Pin(), S_OK};
    HANDLE      hThread = CreateThread(nullptr, 0, PushUntilRefused, &push, 0, nullptr);
    ASSERT_NE(nullptr, hThread);
    EXPECT_TRUE(m_pSink->WaitForSamples(1, kTimeoutMs));
    Sleep(50); // let the thread reach the wait for a second output buffer

    SStopThread stop = {m_pTransform, E_FAIL};
    HANDLE      hStop = CreateThread(nullptr, 0, StopFilter, &stop, 0, nullptr);
    ASSERT_NE(nullptr, hStop);
    if (WaitForSingleObject(hStop, kTimeoutMs) != WAIT_OBJECT_0 ||
        WaitForSingleObject(hThread, kTimeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "Stop deadlocked with the streaming thread";
        std::_Exit(1); // the threads cannot be ended cleanly
    }
    CloseHandle(hStop);
    CloseHandle(hThread);
    EXPECT_EQ(S_OK, stop.hr);
    EXPECT_TRUE(FAILED(push.hrLast));
    EXPECT_EQ(1u, m_pSink->Samples().size());
    m_pSink->ReleaseHeld();
}

} // namespace
} // namespace kyn::test
