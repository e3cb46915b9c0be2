// The filter on the inputs and hosts that once gave garbage, lost audio or a hang: one-frame
// blocks, 32-bit integer PCM, formats it cannot decode, channel mask 0, silenced layouts, a
// peer that reports its connection late and Wine's Smart Tee, which holds one of our buffers
// while it asks for another.
#include "pipeline/OutputTypes.h"
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/ResamplerRig.h"
#include "tests/support/dshow/SystemFilters.h"
#include "tests/support/dshow/TestDoubles.h"
#include "tests/tools/Fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kyn::test {
namespace {

using SoundnessTest = CComTest;

// The data through source -> resampler -> sink in Wine's graph, in blocks of nBlockBytes.
std::vector<uint8_t> Stream(const std::vector<uint8_t>& inBlock, int nOutPosition,
                            const std::vector<uint8_t>& data, size_t nBlockBytes) {
    const CMediaType inType = AudioType(inBlock);
    const CMediaType outType = OutputType(nOutPosition);
    CKynResamplerFilter* pFilter = NewResampler();
    std::vector<uint8_t> out;
    {
        CGraphRig rig(pFilter, inType);
        rig.m_pSource->m_nBufferSize = static_cast<LONG>(nBlockBytes);
        EXPECT_EQ(rig.ConnectBoth(inType, outType), S_OK);
        EXPECT_EQ(rig.m_pControl->Run(), S_OK);
        for (size_t nPos = 0; nPos < data.size(); nPos += nBlockBytes) {
            const size_t nEnd = std::min(data.size(), nPos + nBlockBytes);
            EXPECT_EQ(rig.Push(std::vector<BYTE>(data.begin() + static_cast<std::ptrdiff_t>(nPos),
                                                 data.begin() + static_cast<std::ptrdiff_t>(nEnd)),
                               0),
                      S_OK);
        }
        rig.StopAll();
        out = rig.m_pSink->Bytes();
        rig.DisconnectAll();
    }
    pFilter->Release();
    return out;
}

int Position(uint32_t nRate, uint16_t nChannels, int nBits) {
    return FindOutputPosition(static_cast<int32_t>(nRate), nChannels, nBits);
}

// As through the tool: few-frame blocks keep the converted length, and blocks in which every
// chunk pushes two intermediate samples give the large blocks' bytes.
TEST_F(SoundnessTest, FewFrameBlocksKeepTheConvertedLength) {
    const struct {
        uint32_t nInRate, nOutRate;
        uint16_t nChannels;
        uint32_t nStageGroup; // 2^S
    } kCases[] = {
        {44100, 32000, 2, 1}, {44100, 8000, 2, 4}, {8000, 44100, 1, 1}, {48000, 44100, 2, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.nInRate << " -> " << c.nOutRate);
        const std::vector<uint8_t> in = MakeBlock(Plain(c.nChannels, c.nInRate, 16));
        const size_t nFrameBytes = 2u * c.nChannels;
        const size_t nFrames = c.nInRate / 10;
        const CBytes data = PcmData(Tone24(nFrames, c.nChannels, c.nInRate), 2);
        const int nOut = Position(c.nOutRate, c.nChannels, 16);
        const std::vector<uint8_t> large = Stream(in, nOut, data, 4096 / nFrameBytes * nFrameBytes);
        const double dBacklog = 4.0 * c.nOutRate * c.nStageGroup / c.nInRate + 2.0;
        const double dExpected = double(nFrames) * c.nOutRate / c.nInRate;
        EXPECT_LE(std::abs(double(large.size() / nFrameBytes) - dExpected), dBacklog);
        for (uint32_t nBlockFrames : {1u, 2u, 3u, 2 * c.nStageGroup}) {
            const std::vector<uint8_t> small = Stream(in, nOut, data, nBlockFrames * nFrameBytes);
            const double nDiff =
                double(small.size() / nFrameBytes) - double(large.size() / nFrameBytes);
            EXPECT_LE(std::abs(nDiff), dBacklog) << nBlockFrames << "-frame blocks";
            if (nBlockFrames >= 2 * c.nStageGroup) {
                EXPECT_EQ(small, large) << nBlockFrames << "-frame blocks";
            }
        }
    }
}

// 32-bit PCM and 24 valid bits in 32 give the 24-bit stream's bytes; floats stay floats.
TEST_F(SoundnessTest, ThirtyTwoBitPcmIsReadAsIntegers) {
    const std::vector<int32_t> values = Tone24(4410, 2, 44100);
    std::vector<uint8_t> ext24in32 = MakeBlock({WAVE_FORMAT_EXTENSIBLE, 2, 44100, 32, 8, 3});
    ext24in32[18] = 24; // valid bits
    const std::vector<uint8_t> s24 = MakeBlock({WAVE_FORMAT_EXTENSIBLE, 2, 44100, 24, 6, 3});
    for (int nBits : {16, 24, 32}) {
        const int nOut = Position(22050, 2, nBits);
        SCOPED_TRACE(nBits);
        const std::vector<uint8_t> want = Stream(s24, nOut, PcmData(values, 3), 6 * 441);
        ASSERT_FALSE(want.empty());
        for (const std::vector<uint8_t>& block :
             {MakeBlock({WAVE_FORMAT_PCM, 2, 44100, 32, 8, 0}), ext24in32}) {
            EXPECT_EQ(Stream(block, nOut, PcmData(values, 4), 8 * 441), want);
        }
    }
    // The same words in a float container are floats: 2^31 times too loud, so clipped.
    const std::vector<uint8_t> asFloat =
        Stream(WithSubFormat(MakeBlock({WAVE_FORMAT_EXTENSIBLE, 2, 44100, 32, 8, 3}), 3),
               Position(44100, 2, 16), PcmData(values, 4), 8 * 441);
    EXPECT_NE(asFloat, Stream(s24, Position(44100, 2, 16), PcmData(values, 3), 6 * 441));
}

TEST_F(SoundnessTest, UndecodableFormatsAreRefused) {
    const std::vector<std::vector<uint8_t>> kBlocks = {
        MakeBlock({WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 16, 4, 0}),
        MakeBlock({WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 24, 3, 0}),
        WithSubFormat(MakeBlock({WAVE_FORMAT_EXTENSIBLE, 2, 44100, 24, 6, 3}), 3),
        WithSubFormat(MakeBlock({WAVE_FORMAT_EXTENSIBLE, 1, 8000, 8, 1, 4}), 6),
        WithSubFormat(MakeBlock({WAVE_FORMAT_EXTENSIBLE, 2, 8000, 8, 2, 3}), 7),
    };
    for (const std::vector<uint8_t>& block : kBlocks) {
        const CMediaType mt = AudioType(block);
        CKynResamplerFilter* pFilter = NewResampler();
        EXPECT_EQ(pFilter->CheckInputType(&mt), S_FALSE);
        {
            CGraphRig rig(pFilter, mt);
            EXPECT_TRUE(FAILED(rig.ConnectInput(mt)));
        }
        pFilter->Release();
    }
}

// Mask 0 streams as the plain format does; a silenced layout gives silence of the same
// length.
TEST_F(SoundnessTest, MaskZeroIsInOrderAndSilencedStreamsKeepTheirLength) {
    const struct {
        uint16_t nChannels;
        uint32_t nMask;
        bool bSilenced;
    } kCases[] = {{2, 0, false}, {6, 0, false}, {1, 0, false}, {2, 0x3C, true}, {6, 0x30, true}};
    for (const auto& c : kCases) {
        for (int nBits : {16, 8}) {
            SCOPED_TRACE(testing::Message() << c.nChannels << " channels, mask " << c.nMask << ", "
                                            << nBits << "-bit out");
            const uint16_t nAlign = static_cast<uint16_t>(2 * c.nChannels);
            const CBytes data = PcmData(Tone24(4410, c.nChannels, 44100), 2);
            const int nOut = Position(8000, c.nChannels == 1 ? 1 : 2, nBits);
            const std::vector<uint8_t> plain =
                Stream(MakeBlock(Plain(c.nChannels, 44100, 16)), nOut, data, nAlign * 500u);
            const std::vector<uint8_t> ext =
                Stream(MakeBlock({WAVE_FORMAT_EXTENSIBLE, c.nChannels, 44100, 16, nAlign, c.nMask}),
                       nOut, data, nAlign * 500u);
            ASSERT_FALSE(plain.empty());
            if (c.bSilenced) {
                EXPECT_EQ(ext, std::vector<uint8_t>(plain.size(), nBits == 8 ? 128 : 0));
            } else {
                EXPECT_EQ(ext, plain);
            }
        }
    }
}

// An upstream pin whose ConnectionMediaType gives an empty type and m_hrType: by default
// one that reports itself connected only once our ReceiveConnection returned.
class CLatePeer : public IPin {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IPin))
            return E_NOINTERFACE;
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_nRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_nRef); }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return S_OK; }
    STDMETHODIMP ConnectedTo(IPin** ppPin) override {
        *ppPin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
        const CMediaType empty;
        *pmt = empty;
        return m_hrType;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pDir) override {
        *pDir = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    long m_nRef = 1; // lives on the test's stack
    HRESULT m_hrType = VFW_E_NOT_CONNECTED;
};

// Runs the rig, passes one sample of 6000 bytes of a pattern that every converter changes
// to the input and stops: the sample's data, to compare what reached the sink with.
std::vector<BYTE> PassOneSample(CRig* pRig) {
    EXPECT_EQ(pRig->m_pSink->Run(0), S_OK);
    EXPECT_EQ(pRig->m_pFilter->Run(0), S_OK);
    CFakeSample sample(6000);
    for (size_t i = 0; i < sample.m_Buffer.size(); ++i)
        sample.m_Buffer[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
    EXPECT_EQ(pRig->Input()->Receive(&sample), S_OK);
    EXPECT_EQ(pRig->m_pFilter->Stop(), S_OK);
    EXPECT_EQ(pRig->m_pSink->Stop(), S_OK);
    return sample.m_Buffer;
}

// What the pipeline makes of one block of data, from the format of inBlock to output type
// nOut.
std::vector<uint8_t> Converted(const std::vector<uint8_t>& inBlock, int nOut,
                               const std::vector<BYTE>& data) {
    CStreamParams params;
    params.SetInputFormat(AsFormat(inBlock));
    const CMediaType outType = OutputType(nOut);
    params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(outType.pbFormat));
    CTransformPipeline pipeline;
    const auto nBytes = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> out(pipeline.MaxOutputBytes(params, nBytes));
    EXPECT_TRUE(pipeline.Configure(params));
    uint32_t nFrames = 0;
    EXPECT_EQ(pipeline.Process(params, data.data(), nBytes, out.data(),
                               static_cast<uint32_t>(out.size()), &nFrames),
              ETransformResult::Ok);
    out.resize(std::min<size_t>(out.size(), nFrames * size_t{params.m_wfOut.nBlockAlign}));
    return out;
}

// The input side takes the type our pin accepted: the output then connects, sized for it,
// and the samples come out as the pipeline makes them.
TEST_F(SoundnessTest, APeerThatReportsItsConnectionLateKeepsTheInputFormat) {
    const CFormatDesc in = Plain(2, 48000, 24);
    const std::vector<uint8_t> block = MakeBlock(in);
    const CMediaType inType = AudioType(block);
    const int nOut = Position(22050, 2, 16);
    CLatePeer peer;
    CFakeAllocator inAllocator; // as the peer would notify it
    inAllocator.m_bReport = true;
    inAllocator.m_Report.cbBuffer = 6000;
    {
        CRig rig;
        ASSERT_EQ(rig.m_pFilter->GetPin(0)->ReceiveConnection(&peer, &inType), S_OK);
        ASSERT_EQ(rig.Input()->NotifyAllocator(&inAllocator, FALSE), S_OK);
        ASSERT_EQ(rig.ConnectOutput(nOut), S_OK);
        const std::vector<BYTE> data = PassOneSample(&rig);
        EXPECT_EQ(rig.m_pSink->Bytes(), Converted(block, nOut, data));
    }
    EXPECT_EQ(peer.m_nRef, 1);
}

// The output side takes the type our pin connected with when the downstream peer cannot
// report it: the samples come out in the new type, never in an earlier connection's.
TEST_F(SoundnessTest, ADownstreamPeerThatReportsItsConnectionLateGetsTheNewFormat) {
    const CFormatDesc in = Plain(2, 48000, 16);
    const std::vector<uint8_t> block = MakeBlock(in);
    const int nFirst = Position(22050, 2, 16);
    const int nSecond = Position(44100, 1, 32);
    ASSERT_GE(nFirst, 0);
    ASSERT_GE(nSecond, 0);
    CRig rig;
    ASSERT_EQ(rig.ConnectInput(in, 6000), S_OK);
    ASSERT_EQ(rig.ConnectOutput(nFirst), S_OK);
    ASSERT_EQ(rig.m_pSink->Pin()->Disconnect(), S_OK);
    ASSERT_EQ(rig.m_pFilter->GetPin(1)->Disconnect(), S_OK);
    rig.m_pSink->m_bBlankType = true;
    ASSERT_EQ(rig.ConnectOutput(nSecond), S_OK);
    const std::vector<BYTE> data = PassOneSample(&rig);
    EXPECT_EQ(rig.m_pSink->Bytes(), Converted(block, nSecond, data));
}

// A side whose peer reports a type the pin's check refuses, or runs out of memory reporting
// it, does not connect: it would otherwise keep an earlier connection's format.
TEST_F(SoundnessTest, AConnectionWithNoUsableFormatFails) {
    const struct {
        bool bInput;
        HRESULT hrReport, hrExpected;
    } kCases[] = {{true, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
                  {true, E_OUTOFMEMORY, E_OUTOFMEMORY},
                  {false, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
                  {false, E_OUTOFMEMORY, E_OUTOFMEMORY}};
    const CFormatDesc in = Plain(2, 44100, 16);
    const CMediaType inType = AudioType(MakeBlock(in));
    for (const auto& c : kCases) {
        CLatePeer peer;
        peer.m_hrType = c.hrReport;
        {
            CRig rig;
            rig.m_pSink->m_bBlankType = true;
            rig.m_pSink->m_hrBlankType = c.hrReport;
            CBasePin* pPin = rig.m_pFilter->GetPin(c.bInput ? 0 : 1);
            HRESULT hr = E_FAIL;
            if (c.bInput) {
                hr = pPin->ReceiveConnection(&peer, &inType);
            } else {
                ASSERT_EQ(rig.ConnectInput(in), S_OK);
                hr = rig.ConnectOutput(Position(22050, 2, 16));
            }
            EXPECT_EQ(hr, c.hrExpected) << c.bInput << " " << c.hrReport;
            EXPECT_EQ(pPin->GetConnected(), nullptr);
            EXPECT_EQ(rig.m_pSink->Pin()->GetConnected(), nullptr);
        }
        EXPECT_EQ(peer.m_nRef, 1);
    }
}

// At least two output buffers, as many as the input side has up to 16.
TEST_F(SoundnessTest, OutputBuffersFollowTheInputSide) {
    const struct {
        long nInBuffers, nExpected;
    } kCases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {16, 16}, {17, 16}, {1000, 16}};
    for (const auto& c : kCases) {
        CFakeAllocator inAllocator;
        CFakeAllocator outAllocator;
        {
            CRig rig;
            ASSERT_EQ(rig.ConnectInput(Plain(2, 44100, 16)), S_OK);
            ASSERT_EQ(rig.ConnectOutput(Position(22050, 2, 16)), S_OK);
            inAllocator.m_bReport = true;
            inAllocator.m_Report.cBuffers = c.nInBuffers;
            inAllocator.m_Report.cbBuffer = 4096;
            ASSERT_EQ(rig.Input()->NotifyAllocator(&inAllocator, FALSE), S_OK);
            ALLOCATOR_PROPERTIES request = {};
            ASSERT_EQ(rig.m_pFilter->DecideBufferSize(&outAllocator, &request), S_OK);
            EXPECT_EQ(outAllocator.m_Requested.cBuffers, c.nExpected) << c.nInBuffers;
        }
    }
}

// File Source -> WAVE Parser -> resampler -> Smart Tee (capture) -> Null Renderer, to the
// end of the stream and stopped. Returns what went wrong, or an empty string.
std::string PlayThroughSmartTee(const std::wstring& path) {
    IGraphBuilder* pGraph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&pGraph))))
        return "no filter graph";
    IMediaFilter* pMediaFilter = nullptr;
    pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&pMediaFilter));
    pMediaFilter->SetSyncSource(nullptr);
    pMediaFilter->Release();
    CKynResamplerFilter* pResampler = NewResampler();
    IBaseFilter* pFilters[] = {
        CreateSystemFilter(CLSID_AsyncReader), CreateSystemFilter(CLSID_WAVEParser), pResampler,
        CreateSystemFilter(CLSID_SmartTee), CreateSystemFilter(CLSID_NullRenderer)};
    std::string problem;
    for (IBaseFilter* p : pFilters)
        if (!p || FAILED(pGraph->AddFilter(p, nullptr)))
            problem = "a filter could not be made or added";
    IFileSourceFilter* pLoad = nullptr;
    if (problem.empty() && (FAILED(pFilters[0]->QueryInterface(IID_IFileSourceFilter,
                                                               reinterpret_cast<void**>(&pLoad))) ||
                            FAILED(pLoad->Load(path.c_str(), nullptr))))
        problem = "the file source did not load the file";
    if (pLoad)
        pLoad->Release();
    // Reader -> parser -> resampler -> tee's input, tee's capture pin -> renderer.
    for (int i = 0; problem.empty() && i < 4; ++i) {
        IPin* pOut = PinOf(pFilters[i], PINDIR_OUTPUT);
        IPin* pIn = PinOf(pFilters[i + 1], PINDIR_INPUT);
        AM_MEDIA_TYPE* pmt = nullptr;
        if (i == 2) {
            IEnumMediaTypes* pEnum = nullptr;
            pOut->EnumMediaTypes(&pEnum);
            pEnum->Skip(static_cast<ULONG>(Position(22050, 2, 16)));
            pEnum->Next(1, &pmt, nullptr);
            pEnum->Release();
        }
        if (!pOut || !pIn || FAILED(pGraph->ConnectDirect(pOut, pIn, pmt)))
            problem = "connection " + std::to_string(i) + " failed";
        if (pmt)
            DeleteMediaType(pmt);
        for (IPin* p : {pOut, pIn})
            if (p)
                p->Release();
    }
    IMediaControl* pControl = nullptr;
    IMediaEvent* pEvent = nullptr;
    pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&pControl));
    pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&pEvent));
    if (problem.empty() && FAILED(pControl->Run()))
        problem = "Run failed";
    LONG nCode = 0;
    if (problem.empty() &&
        (pEvent->WaitForCompletion(10000, &nCode) != S_OK || nCode != EC_COMPLETE))
        problem = "no EC_COMPLETE";
    if (pControl->Stop() != S_OK && problem.empty())
        problem = "Stop failed";
    pEvent->Release();
    pControl->Release();
    for (IBaseFilter* p : pFilters)
        if (p) {
            pGraph->RemoveFilter(p);
            p->Release();
        }
    pGraph->Release();
    return problem;
}

struct CTeeRun {
    std::wstring m_Path;
    std::string m_Problem;
};

DWORD WINAPI TeeThread(void* pContext) {
    auto* pRun = static_cast<CTeeRun*>(pContext);
    CoInitialize(nullptr);
    pRun->m_Problem = PlayThroughSmartTee(pRun->m_Path);
    CoUninitialize();
    return 0;
}

// The graph runs on a thread of its own: should it hang again, the test fails within its
// time limit instead of stalling the suite (the hung process cannot be cleaned up).
TEST_F(SoundnessTest, SmartTeeDownstreamReachesTheEndAndStops) {
    CTempDir dir("smart-tee");
    WriteFile(dir / "in.wav",
              SimpleWav(FormatBlock(1, 2, 44100, 16), PcmData(Tone24(44100, 2, 44100), 2)));
    const std::string path = dir / "in.wav";
    CTeeRun run{std::wstring(path.begin(), path.end()), {}};
    HANDLE hThread = CreateThread(nullptr, 0, TeeThread, &run, 0, nullptr);
    ASSERT_NE(hThread, nullptr);
    if (WaitForSingleObject(hThread, 30000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "SmartTeeDownstreamReachesTheEndAndStops: the graph hung\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    CloseHandle(hThread);
    EXPECT_EQ(run.m_Problem, "");
}

} // namespace
} // namespace kyn::test
