// The transform framework in Wine's filter graph: test source -> test transform -> test
// sink, connected with IGraphBuilder::ConnectDirect and driven through IMediaControl.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/TestDoubles.h"
#include "tests/support/dshow/TestTransform.h"
#include "tests/support/dshow/WaveTypes.h"

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace kyn::test {
namespace {

// Connects a transform filter between a recording sink and a source that pushes samples on demand,
// then checks what the transform returns, counts and forwards. Every test gets a fresh rig, makes
// the connections it needs, usually starts the graph and pushes through the source pin; a sample
// goes through the transform's input pin, the transform and its output pin to the sink. Results
// are read from counters on the transform and sink, from the samples the sink recorded and from
// graph events. Connections come before streaming, and the rig goes before the transform's last
// reference. The threading tests at the end hold one thread inside a call and check that another
// can still finish.
class TransformGraphTest : public CComTest {
  protected:
    void SetUp() override {
        CComTest::SetUp();
        m_pcm = WaveType(Plain(2, 44100, 16));
        HRESULT hr = S_OK;
        m_pTransform = new CTestTransform(&hr);
        // Taken before the ASSERT below: TearDown runs even when SetUp fails, and its Release
        // needs this reference to match.
        m_pTransform->AddRef();
        ASSERT_EQ(hr, S_OK);
        m_pRig = std::make_unique<CGraphRig>(m_pTransform, m_pcm);
        m_pSource = m_pRig->m_pSource;
        m_pSink = m_pRig->m_pSink;
        m_pGraph = m_pRig->m_pGraph;
        m_pControl = m_pRig->m_pControl;
        // A fatal failure here keeps the test body from running, so the tests use the rig's
        // pointers without checking them.
        ASSERT_NE(m_pGraph, nullptr);
    }

    void TearDown() override {
        m_pRig.reset(); // stops every filter and checks that the graph and both ends go
        // Zero means that the graph, the rig and the pins' peers gave back all their references.
        // It must come after the rig's reset and before the base TearDown, which counts the
        // objects still alive.
        EXPECT_EQ(m_pTransform->Release(), 0u);
        CComTest::TearDown();
    }

    HRESULT ConnectInput() { return m_pRig->ConnectInput(m_pcm); }
    // The input goes first, since the output pin has no type to offer until the input is
    // connected. If the input fails, its error is returned and the output is not tried.
    HRESULT ConnectAll() {
        const HRESULT hr = ConnectInput();
        if (FAILED(hr))
            return hr;
        return m_pRig->ConnectOutput(nullptr);
    }

    static STestSample Sample(REFERENCE_TIME nStart, size_t nBytes = 64) {
        STestSample s;
        s.data.resize(nBytes);
        // The start time shifts the byte pattern, so samples of different times also differ in
        // content: Sample(3) begins 3, 10, 17, while Sample(0) begins 0, 7, 14. The cast keeps the
        // low eight bits.
        for (size_t n = 0; n < nBytes; ++n)
            s.data[n] = static_cast<BYTE>(n * 7 + static_cast<size_t>(nStart));
        s.nStart = nStart;
        s.nStop = nStart + 1000;
        return s;
    }
    HRESULT Push(const STestSample& s) { return m_pSource->Pin()->Push(s); }

    std::vector<std::pair<long, LONG_PTR>> TakeEvents() { return m_pRig->TakeEvents(); }

    FILTER_STATE TransformState() { return m_pRig->FilterState(); }

    CMediaType m_pcm;
    CTestTransform* m_pTransform = nullptr; // the test's reference
    std::unique_ptr<CGraphRig> m_pRig;
    // The rig's, for short: it holds the references.
    CTestSource* m_pSource = nullptr;
    CTestSink* m_pSink = nullptr;
    IGraphBuilder* m_pGraph = nullptr;
    IMediaControl* m_pControl = nullptr;
};

struct SAllocatorCase {
    const char* pName;
    bool bRequirements;                   // the sink states requirements
    ALLOCATOR_PROPERTIES req;             // ... these
    ALLOCATOR_PROPERTIES expectedRequest; // what DecideBufferSize receives
};

TEST_F(TransformGraphTest, ConnectionNegotiatesTheOutputAllocator) {
    // The property fields are buffer count, buffer size, alignment and prefix. A sink without
    // requirements gives a request of zeros with alignment 1; the other case must arrive as
    // stated, 3 buffers of 1000 bytes aligned to 16. The prefix is not compared.
    const SAllocatorCase cases[] = {
        {"no requirements", false, {}, {0, 0, 1, 0}},
        {"requirements", true, {3, 1000, 16, 0}, {3, 1000, 16, 0}},
    };
    // Both cases use the same graph, so each ends by disconnecting all four pins, and the counter
    // is reset for the next negotiation.
    for (const SAllocatorCase& c : cases) {
        SCOPED_TRACE(c.pName);
        m_pSink->m_bRequirements = c.bRequirements;
        m_pSink->m_req = c.req;
        m_pTransform->m_nDecideBufferSize = 0;
        ASSERT_EQ(ConnectAll(), S_OK);
        EXPECT_EQ(m_pTransform->m_nDecideBufferSize, 1);
        const ALLOCATOR_PROPERTIES& r = m_pTransform->m_request;
        EXPECT_EQ(r.cBuffers, c.expectedRequest.cBuffers);
        EXPECT_EQ(r.cbBuffer, c.expectedRequest.cbBuffer);
        EXPECT_EQ(r.cbAlign, c.expectedRequest.cbAlign);
        // A lower bound only: the allocator may grant more than the transform needs for one output
        // buffer.
        EXPECT_GE(m_pTransform->m_granted.cbBuffer, m_pTransform->m_nOutBuffer);
        // Downstream was told of the allocator the output pin uses.
        EXPECT_NE(m_pTransform->Output()->Allocator(), nullptr);
        EXPECT_EQ(m_pTransform->Output()->Allocator(), m_pSink->Pin()->Allocator());

        // Upstream uses the input pin's allocator (created on request).
        IMemAllocator* pInputAllocator = nullptr;
        ASSERT_EQ(m_pTransform->Input()->GetAllocator(&pInputAllocator), S_OK);
        EXPECT_EQ(m_pSource->Pin()->Allocator(), pInputAllocator);
        pInputAllocator->Release();

        AM_MEDIA_TYPE mt;
        // ConnectionMediaType fills the caller's structure, so only its format block is freed
        // afterwards. The enumerator below allocates the structure as well, which is why that one
        // goes to DeleteMediaType.
        ASSERT_EQ(m_pTransform->Output()->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(m_pcm.Equals(mt));
        FreeMediaType(mt);
        IEnumMediaTypes* pEnum = nullptr;
        ASSERT_EQ(m_pTransform->Output()->EnumMediaTypes(&pEnum), S_OK);
        AM_MEDIA_TYPE* pmt = nullptr;
        ASSERT_EQ(pEnum->Next(1, &pmt, nullptr), S_OK);
        EXPECT_TRUE(m_pcm.Equals(*pmt));
        DeleteMediaType(pmt);
        pEnum->Release();

        // The graph's Disconnect breaks only the pin it is given, so each connection takes two
        // calls. The output pin must have dropped its allocator while the input is still
        // connected.
        EXPECT_EQ(m_pGraph->Disconnect(m_pTransform->Output()), S_OK);
        EXPECT_EQ(m_pGraph->Disconnect(m_pSink->Pin()), S_OK);
        EXPECT_EQ(m_pTransform->Output()->Allocator(), nullptr);
        EXPECT_EQ(m_pGraph->Disconnect(m_pTransform->Input()), S_OK);
        EXPECT_EQ(m_pGraph->Disconnect(m_pSource->Pin()), S_OK);
    }
}

TEST_F(TransformGraphTest, ConnectionRefusals) {
    IPin* pOut = m_pTransform->Output();
    IPin* pIn = m_pTransform->Input();
    // The input is not connected yet, so the output has no type to propose.
    EXPECT_EQ(pOut->Connect(m_pSink->Pin(), nullptr), E_UNEXPECTED);
    EXPECT_EQ(m_pSource->Pin()->Connect(pOut, &m_pcm), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(pOut->Connect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(pIn->ReceiveConnection(m_pSource->Pin(), nullptr), E_POINTER);

    // A type the transform does not take, offered outright or found by enumeration.
    m_pSource->m_mt = WaveType(Plain(2, 44100, 32));
    // A complete type is the only one tried, and its refusal is reported as such. With a null type
    // the source's own types are tried in turn, and the error says that none of them fitted.
    EXPECT_EQ(m_pSource->Pin()->Connect(pIn, &m_pSource->m_mt), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(m_pSource->Pin()->Connect(pIn, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(m_pTransform->Input()->IsConnected());

    // A partial type narrows the enumerated types.
    m_pSource->m_mt = m_pcm;
    CMediaType partial;
    partial.majortype = MEDIATYPE_Video;
    // Only the major type is set, and the fields left empty match anything. Video excludes the
    // source's PCM type; audio lets it through, and the connection is then made with the full
    // type.
    EXPECT_EQ(m_pSource->Pin()->Connect(pIn, &partial), VFW_E_NO_ACCEPTABLE_TYPES);
    partial.majortype = MEDIATYPE_Audio;
    ASSERT_EQ(m_pSource->Pin()->Connect(pIn, &partial), S_OK);
    // Both directions are tried: the source's pin and the transform's input must each notice that
    // they are already connected.
    EXPECT_EQ(m_pSource->Pin()->Connect(pIn, &m_pcm), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(pIn->ReceiveConnection(m_pSource->Pin(), &m_pcm), VFW_E_ALREADY_CONNECTED);

    // The output takes only what CheckTransform accepts.
    m_pSink->m_accept.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    // The sink now takes float only, while the transform passes on its PCM input type, so no type
    // suits both. GUID_NULL then lifts the sink's limit.
    EXPECT_EQ(pOut->Connect(m_pSink->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    m_pSink->m_accept.subtype = GUID_NULL;
    ASSERT_EQ(pOut->Connect(m_pSink->Pin(), nullptr), S_OK);

    ASSERT_EQ(m_pControl->Run(), S_OK);
    EXPECT_EQ(pOut->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(pIn->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(m_pControl->Stop(), S_OK);
    ASSERT_EQ(m_pGraph->Disconnect(pOut), S_OK);
    ASSERT_EQ(m_pGraph->Disconnect(m_pSink->Pin()), S_OK);
    // The output is unconnected here and the graph still pauses, so the refusal that follows comes
    // from the filter's state and not from an existing connection.
    ASSERT_EQ(m_pControl->Pause(), S_OK);
    EXPECT_EQ(pOut->Connect(m_pSink->Pin(), nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(m_pControl->Stop(), S_OK);
}

TEST_F(TransformGraphTest, RunPauseStopRun) {
    ASSERT_EQ(ConnectAll(), S_OK);
    ASSERT_EQ(m_pControl->Run(), S_OK);
    EXPECT_EQ(TransformState(), State_Running);
    EXPECT_EQ(m_pTransform->m_nStartStreaming, 1);
    EXPECT_EQ(Push(Sample(0)), S_OK);
    ASSERT_EQ(m_pControl->Pause(), S_OK);
    EXPECT_EQ(TransformState(), State_Paused);
    EXPECT_EQ(Push(Sample(1000)), S_OK);
    ASSERT_EQ(m_pControl->Run(), S_OK);
    // Streaming starts on leaving the stopped state, so going from running to paused and back
    // neither starts nor stops it again.
    EXPECT_EQ(m_pTransform->m_nStartStreaming, 1);
    EXPECT_EQ(m_pTransform->m_nStopStreaming, 0);

    ASSERT_EQ(m_pControl->Stop(), S_OK);
    EXPECT_EQ(TransformState(), State_Stopped);
    EXPECT_EQ(m_pTransform->m_nStopStreaming, 1);
    EXPECT_TRUE(FAILED(Push(Sample(2000))));

    ASSERT_EQ(m_pControl->Run(), S_OK);
    EXPECT_EQ(m_pTransform->m_nStartStreaming, 2);
    EXPECT_EQ(Push(Sample(3000)), S_OK);
    // The samples at 0, 1000 and 3000 were transformed. The one at 2000 was pushed while stopped
    // and must not count, so the sink's third sample is the one at 3000.
    EXPECT_EQ(m_pTransform->m_nTransform, 3);
    const auto samples = m_pSink->Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[2].nStart, 3000);
}

struct SStampCase {
    const char* pName;
    bool bTime, bStopTime, bMediaTime, bSync, bPreroll, bDiscontinuity;
    HRESULT hrTime; // what the output sample's GetTime gives
};

TEST_F(TransformGraphTest, OutputSampleCarriesTheInputsStamps) {
    // The order matters: all cases run in one stream, where an output buffer may be used again.
    // "none" after samples with stamps shows that old stamps are cleared, and the last case that
    // times can be set again after that.
    const SStampCase cases[] = {
        {"all", true, true, true, true, true, true, S_OK},
        {"start only", true, false, false, false, false, true, VFW_S_NO_STOP_TIME},
        {"none", false, false, false, false, false, false, VFW_E_SAMPLE_TIME_NOT_SET},
        {"times after none", true, true, false, true, false, false, S_OK},
    };
    ASSERT_EQ(ConnectAll(), S_OK);
    ASSERT_EQ(m_pControl->Run(), S_OK);
    size_t nCase = 0;
    for (const SStampCase& c : cases) {
        SCOPED_TRACE(c.pName);
        // Start and size grow with the case, so a sample left from an earlier one cannot pass: the
        // last case starts at 503, stops at 1503 and has 103 bytes.
        STestSample s = Sample(static_cast<REFERENCE_TIME>(500 + nCase), 100 + nCase);
        s.bTime = c.bTime;
        s.bStopTime = c.bStopTime;
        s.bMediaTime = c.bMediaTime;
        s.nMediaStart = 77;
        s.nMediaStop = 88;
        s.bSyncPoint = c.bSync;
        s.bPreroll = c.bPreroll;
        s.bDiscontinuity = c.bDiscontinuity;
        ASSERT_EQ(Push(s), S_OK);
        const auto samples = m_pSink->Samples();
        ASSERT_EQ(samples.size(), nCase + 1);
        const SReceived& r = samples.back();
        EXPECT_EQ(r.data, s.data);
        EXPECT_EQ(r.hrTime, c.hrTime);
        // The start is valid whenever a time was set, but the stop only when GetTime gives S_OK.
        // VFW_S_NO_STOP_TIME is a success code too, so testing for success would compare a stop
        // that was never set.
        if (c.bTime) {
            EXPECT_EQ(r.nStart, s.nStart);
        }
        if (c.hrTime == S_OK) {
            EXPECT_EQ(r.nStop, s.nStop);
        }
        // Only success or failure is compared, so the test does not depend on which error a
        // missing media time gives.
        EXPECT_EQ(r.hrMediaTime == S_OK, c.bMediaTime);
        if (c.bMediaTime) {
            EXPECT_EQ(r.nMediaStart, 77);
            EXPECT_EQ(r.nMediaStop, 88);
        }
        EXPECT_EQ(r.bSyncPoint, c.bSync);
        EXPECT_EQ(r.bPreroll, c.bPreroll);
        EXPECT_EQ(r.bDiscontinuity, c.bDiscontinuity);
        ++nCase;
    }
}

TEST_F(TransformGraphTest, StreamEventsPassDownstream) {
    ASSERT_EQ(ConnectAll(), S_OK);
    CTestSourcePin* pSource = m_pSource->Pin();
    // Refused while stopped, and not forwarded: the sink's count at the end of the test is 1.
    EXPECT_EQ(pSource->DeliverEndOfStream(), VFW_E_WRONG_STATE);
    ASSERT_EQ(m_pControl->Run(), S_OK);

    EXPECT_EQ(pSource->DeliverNewSegment(10, 20, 1.5), S_OK);
    EXPECT_EQ(m_pSink->m_nNewSegment, 1);
    EXPECT_EQ(m_pSink->Pin()->SegmentStart(), 10);
    EXPECT_EQ(m_pSink->Pin()->SegmentStop(), 20);
    EXPECT_EQ(m_pSink->Pin()->SegmentRate(), 1.5);
    // The input pin keeps the segment for itself as well as passing it on to the sink.
    EXPECT_EQ(m_pTransform->Input()->SegmentStart(), 10);

    EXPECT_EQ(pSource->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(m_pSink->m_nBeginFlush, 1);
    // Between BeginFlush and EndFlush data is turned away with S_FALSE, which is not an error, and
    // the transform is not called. The same push succeeds once the flush has ended.
    EXPECT_EQ(Push(Sample(0)), S_FALSE);
    EXPECT_EQ(pSource->DeliverEndOfStream(), S_FALSE);
    EXPECT_EQ(m_pTransform->m_nTransform, 0);
    EXPECT_EQ(pSource->DeliverEndFlush(), S_OK);
    EXPECT_EQ(m_pSink->m_nEndFlush, 1);
    EXPECT_EQ(Push(Sample(0)), S_OK);

    EXPECT_EQ(pSource->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(m_pSink->m_nEndOfStream, 1);
}

TEST_F(TransformGraphTest, ReceiveRefusals) {
    // This sample lives on the stack and has a reference count of its own, so a reference kept by
    // a pin would outlast it. The last check of the test looks for that.
    CFakeSample sample(256);
    IMemInputPin* pIn = m_pTransform->Input();
    EXPECT_EQ(pIn->Receive(&sample), VFW_E_NOT_CONNECTED);

    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(m_pControl->Pause(), S_OK);
    // The input is connected now, but a missing output is reported the same way. Pause succeeds
    // without starting the streaming, as the counter below shows.
    EXPECT_EQ(pIn->Receive(&sample), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_pTransform->Input()->EndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_pTransform->m_nStartStreaming, 0);
    ASSERT_EQ(m_pControl->Stop(), S_OK);

    ASSERT_EQ(m_pGraph->ConnectDirect(m_pTransform->Output(), m_pSink->Pin(), nullptr), S_OK);
    // Both pins are connected at this point, so what is refused is the stopped state.
    EXPECT_EQ(pIn->Receive(&sample), VFW_E_WRONG_STATE);
    EXPECT_EQ(pIn->Receive(nullptr), E_POINTER);
    ASSERT_EQ(m_pControl->Pause(), S_OK);
    EXPECT_EQ(pIn->Receive(&sample), S_OK);
    EXPECT_EQ(pIn->ReceiveCanBlock(), S_OK);
    IMediaSample* samples[] = {&sample, &sample};
    LONG nProcessed = 0;
    EXPECT_EQ(pIn->ReceiveMultiple(samples, 2, &nProcessed), S_OK);
    EXPECT_EQ(nProcessed, 2);
    // One sample from the single Receive and two from ReceiveMultiple, which was given the same
    // sample twice.
    EXPECT_EQ(m_pSink->Samples().size(), 3u);
    EXPECT_EQ(RefCount(&sample), 1u) << "a sample was kept";
}

TEST_F(TransformGraphTest, TypeChangeInTheStream) {
    ASSERT_EQ(ConnectAll(), S_OK);
    ASSERT_EQ(m_pControl->Run(), S_OK);
    // Empties the queue of whatever connecting and starting reported, so that the count of one
    // below belongs to the refused type.
    TakeEvents();

    // Accepted by the input check: ignored, the connection keeps its type.
    const CMediaType other = WaveType(Plain(1, 22050, 16));
    STestSample s = Sample(0);
    s.pType = &other;
    EXPECT_EQ(Push(s), S_OK);
    EXPECT_TRUE(m_pcm.Equals(m_pTransform->Input()->CurrentMediaType()));

    // Refused: the stream is aborted until a flush.
    const CMediaType refused = WaveType(Plain(2, 44100, 32));
    s.pType = &refused;
    EXPECT_EQ(Push(s), VFW_E_INVALIDMEDIATYPE);
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, EC_ERRORABORT);
    // The event's first parameter carries the error code. The cast keeps its low 32 bits, so the
    // comparison holds whatever the width of LONG_PTR.
    EXPECT_EQ(static_cast<HRESULT>(events[0].second), VFW_E_INVALIDMEDIATYPE);
    // After the abort even a sample without a type change is refused, and so is the end of stream.
    // BeginFlush and EndFlush clear the error.
    EXPECT_EQ(Push(Sample(1)), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(m_pSource->Pin()->DeliverEndOfStream(), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(m_pSource->Pin()->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(m_pSource->Pin()->DeliverEndFlush(), S_OK);
    EXPECT_EQ(Push(Sample(2)), S_OK);
    // The sample whose new type was ignored and the one after the flush; the refused ones never
    // arrived.
    EXPECT_EQ(m_pSink->Samples().size(), 2u);
}

TEST_F(TransformGraphTest, TransformResults) {
    ASSERT_EQ(ConnectAll(), S_OK);
    ASSERT_EQ(m_pControl->Run(), S_OK);
    TakeEvents();
    m_pTransform->m_hrTransform = S_FALSE; // dropped, reported once
    // A dropped sample is still S_OK to the source, which therefore keeps pushing. Two drops give
    // a single quality event.
    EXPECT_EQ(Push(Sample(0)), S_OK);
    EXPECT_EQ(Push(Sample(1)), S_OK);
    EXPECT_EQ(m_pSink->Samples().size(), 0u);
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, EC_QUALITY_CHANGE);

    m_pTransform->m_hrTransform = E_FAIL;
    // An error from the transform goes back to the source unchanged, and nothing is delivered.
    EXPECT_EQ(Push(Sample(2)), E_FAIL);
    EXPECT_EQ(m_pSink->Samples().size(), 0u);

    // Samples of another stream than the media stream go downstream untransformed.
    m_pTransform->m_hrTransform = S_OK;
    STestSample control = Sample(3);
    control.nStreamId = AM_STREAM_CONTROL;
    // Read just before the push, because the samples above were counted too.
    const LONG nTransforms = m_pTransform->m_nTransform;
    EXPECT_EQ(Push(control), S_OK);
    EXPECT_EQ(nTransforms, m_pTransform->m_nTransform);
    const auto samples = m_pSink->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_CONTROL), samples[0].nStreamId);
    EXPECT_EQ(control.data, samples[0].data);
}

// Wine's allocator takes only power-of-two alignments, and checks at commit time: the
// transform must then stay stopped.
TEST_F(TransformGraphTest, AlignmentThatTheAllocatorRefuses) {
    const struct {
        LONG nAlign;
        HRESULT hrRun;
    } cases[] = {{4, S_OK}, {3, VFW_E_BADALIGN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nAlign);
        m_pTransform->m_nAlign = c.nAlign;
        m_pTransform->m_nStartStreaming = 0;
        m_pTransform->m_nStopStreaming = 0;
        ASSERT_EQ(ConnectAll(), S_OK);
        EXPECT_EQ(m_pTransform->m_granted.cbAlign, c.nAlign);
        EXPECT_EQ(m_pControl->Run(), c.hrRun);
        // The transform is told to start before the allocator refuses, so the count is 1 in both
        // cases. When Run fails, StopStreaming must balance that start.
        EXPECT_EQ(m_pTransform->m_nStartStreaming, 1);
        if (FAILED(c.hrRun)) {
            EXPECT_EQ(TransformState(), State_Stopped);
            EXPECT_EQ(m_pTransform->m_nStopStreaming, 1);
        }
        // A failed Run can leave the filters in different states, so each is also stopped
        // directly. Pins refuse to disconnect while their filter is not stopped, and the next case
        // needs all four free.
        m_pControl->Stop();
        for (IBaseFilter* pFilter :
             {static_cast<IBaseFilter*>(m_pSource), static_cast<IBaseFilter*>(m_pTransform),
              static_cast<IBaseFilter*>(m_pSink)})
            pFilter->Stop();
        for (IPin* pPin :
             {static_cast<IPin*>(m_pSource->Pin()), static_cast<IPin*>(m_pTransform->Input()),
              static_cast<IPin*>(m_pTransform->Output()), static_cast<IPin*>(m_pSink->Pin())})
            EXPECT_EQ(m_pGraph->Disconnect(pPin), S_OK);
    }
}

TEST_F(TransformGraphTest, SeekingPassesThroughToUpstream) {
    IMediaSeeking* pSeeking = nullptr;
    ASSERT_EQ(m_pTransform->Output()->QueryInterface(IID_IMediaSeeking,
                                                     reinterpret_cast<void**>(&pSeeking)),
              S_OK);
    LONGLONG nDuration = 0;
    // The interface can be had before anything is connected, and its calls fail until there is an
    // upstream pin to ask. The same pointer works after ConnectAll.
    EXPECT_TRUE(FAILED(pSeeking->GetDuration(&nDuration))); // nothing upstream yet

    ASSERT_EQ(ConnectAll(), S_OK);
    EXPECT_EQ(pSeeking->GetDuration(&nDuration), S_OK);
    EXPECT_EQ(CTestSource::kDuration, nDuration);
    DWORD nCaps = 0;
    EXPECT_EQ(pSeeking->GetCapabilities(&nCaps), S_OK);
    EXPECT_TRUE(nCaps & AM_SEEKING_CanGetDuration);

    // The same pass-through answers again; its interfaces lead back to the pin.
    IMediaPosition* pPosition = nullptr;
    ASSERT_EQ(m_pTransform->Output()->QueryInterface(IID_IMediaPosition,
                                                     reinterpret_cast<void**>(&pPosition)),
              S_OK);
    IPin* pPin = nullptr;
    ASSERT_EQ(pPosition->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pPin)), S_OK);
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pPin);
    pPin->Release();
    IMediaSeeking* pAgain = nullptr;
    ASSERT_EQ(pPin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pAgain)), S_OK);
    // The same pointer shows that the second query found the existing pass-through and did not
    // make another.
    EXPECT_EQ(pSeeking, pAgain);
    pAgain->Release();
    pPosition->Release();
    pSeeking->Release();
}

// A renderer asks for the seeking interface on the streaming thread, inside EndOfStream,
// while Stop on the host's thread holds the filter lock and waits for that thread: the
// query must not need the filter lock.
TEST_F(TransformGraphTest, SeekingQueryDoesNotWaitForTheFilterLock) {
    CCritSec* pStateLock = m_pTransform->StateLock();
    IMediaSeeking* pSeeking = nullptr;
    HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The query needs a thread of its own: the owner of a critical section can enter it again, so
    // a query from this thread would not wait even if it took the lock.
    pStateLock->Lock();
    std::thread query([&] {
        m_pTransform->Output()->QueryInterface(IID_IMediaSeeking,
                                               reinterpret_cast<void**>(&pSeeking));
        SetEvent(hDone);
    });
    const DWORD dwWait = WaitForSingleObject(hDone, 5000);
    // Unlocked before the join, so a query that did wait for the lock can finish. The test then
    // fails on the recorded wait result and does not hang.
    pStateLock->Unlock();
    query.join();
    CloseHandle(hDone);
    EXPECT_EQ(WAIT_OBJECT_0, dwWait);
    ASSERT_NE(pSeeking, nullptr);
    pSeeking->Release();
}

// Wine's renderers report end of stream to the graph, which may be inside Stop then,
// holding its lock while it stops us: Stop must not wait for a downstream EndOfStream.
TEST_F(TransformGraphTest, StopDoesNotWaitForEndOfStreamDownstream) {
    ASSERT_EQ(ConnectAll(), S_OK);
    ASSERT_EQ(m_pControl->Run(), S_OK);
    HANDLE hGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_pSink->m_hEndOfStreamGate = hGate;
    std::thread eos([&] { m_pTransform->Input()->EndOfStream(); });
    // Stop only once the end of stream is held downstream, or the test shows nothing.
    for (int i = 0; i < 500 && InterlockedCompareExchange(&m_pSink->m_nEndOfStream, 0, 0) == 0; ++i)
        Sleep(10);
    // Comparing and exchanging 0 with 0 reads the counter atomically without changing it. The loop
    // allows 500 waits of 10 ms, about 5 seconds. This is not an ASSERT, because returning with
    // the thread still joinable would end the process.
    EXPECT_EQ(InterlockedCompareExchange(&m_pSink->m_nEndOfStream, 0, 0), 1)
        << "the end of stream never reached the sink";
    const DWORD dwStart = GetTickCount();
    EXPECT_EQ(m_pTransform->Stop(), S_OK);
    // Measured while the gate is still closed, so a Stop that waited for the sink would show here.
    // The unsigned difference stays right when the tick count wraps.
    const DWORD dwStop = GetTickCount() - dwStart;
    SetEvent(hGate);
    eos.join();
    // Cleared before the handle is closed, so that no later end of stream waits on a closed
    // handle.
    m_pSink->m_hEndOfStreamGate = nullptr;
    CloseHandle(hGate);
    EXPECT_LT(dwStop, 2000u);
    EXPECT_EQ(m_pControl->Stop(), S_OK);
}

struct SPushThread {
    CTestSourcePin* pPin;
    HRESULT hrLast;
};

DWORD WINAPI PushUntilRefused(void* pv) {
    auto* p = static_cast<SPushThread*>(pv);
    STestSample s;
    s.data.assign(64, 1);
    // Anything but S_OK ends the loop, S_FALSE included, and stays in hrLast. The test reads it
    // only after the thread has ended.
    while ((p->hrLast = p->pPin->Push(s)) == S_OK)
        s.nStart += 1000;
    return 0;
}

struct SStopThread {
    IBaseFilter* pFilter;
    HRESULT hr;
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
    ASSERT_EQ(ConnectAll(), S_OK);
    // The test depends on this count: with a second buffer the streaming thread would not have to
    // wait while the sink holds the first.
    ASSERT_EQ(m_pTransform->m_granted.cBuffers, 1);
    ASSERT_EQ(m_pControl->Run(), S_OK);
    SPushThread push = {m_pSource->Pin(), S_OK};
    HANDLE hThread = CreateThread(nullptr, 0, PushUntilRefused, &push, 0, nullptr);
    ASSERT_NE(hThread, nullptr);
    EXPECT_TRUE(m_pSink->WaitForSamples(1, kTimeoutMs));
    Sleep(50); // let the thread reach the wait for a second output buffer

    // Starts as a failure, so S_OK can only come from Stop itself. Stop gets its own thread so
    // that a deadlock ends in a timeout and not in a hanging test.
    SStopThread stop = {m_pTransform, E_FAIL};
    HANDLE hStop = CreateThread(nullptr, 0, StopFilter, &stop, 0, nullptr);
    ASSERT_NE(hStop, nullptr);
    if (WaitForSingleObject(hStop, kTimeoutMs) != WAIT_OBJECT_0 ||
        WaitForSingleObject(hThread, kTimeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "Stop deadlocked with the streaming thread";
        // Leaving the function normally would destroy push and stop while the threads still use
        // them.
        std::_Exit(1); // the threads cannot be ended cleanly
    }
    CloseHandle(hStop);
    CloseHandle(hThread);
    EXPECT_EQ(stop.hr, S_OK);
    // The waiting push must end with an error once the allocator is decommitted, and its sample
    // must not reach the sink, which still has only the first.
    EXPECT_TRUE(FAILED(push.hrLast));
    EXPECT_EQ(m_pSink->Samples().size(), 1u);
    // The held sample has to go back before TearDown checks that no object is left alive.
    m_pSink->ReleaseHeld();
}

} // namespace
} // namespace kyn::test
