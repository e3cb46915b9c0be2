// IAMStreamConfig on the output pin: the capabilities, the chosen type that the pin then
// offers and accepts alone, and a host's intelligent connection and reconnection through
// Wine's graph with that type.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/ResamplerRig.h"

#include "filter/ResamplerPins.h"
#include "pipeline/OutputTypes.h"

#include <vector>

namespace kyn::test {
namespace {

// Drives the output pin's IAMStreamConfig in a lone filter, in a rig with no graph, and in a
// filter graph. The tests set a type with SetFormat, then read it back through GetFormat, the
// pin's stored choice, its enumerator and QueryAccept, and the connection's own type. A refused
// SetFormat must leave the choice and connection as they were. The interface counts on the filter,
// so each test releases it before expecting the filter's last Release to return 0.
const CFormatDesc kStereo44 = Plain(2, 44100, 16);

// The pin's IAMStreamConfig with a reference for the caller.
IAMStreamConfig* StreamConfig(IPin* pPin) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used here. A failed query therefore reaches the caller as null.
    IAMStreamConfig* p = nullptr;
    EXPECT_EQ(pPin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

// What the output pin keeps for the filter's saved state.
const CMediaType* Chosen(CKynResamplerFilter* pFilter) {
    // The cast relies on pin 1 being the output pin. The result belongs to the pin, must not be
    // freed, and is null while no type is chosen.
    return static_cast<CKynResamplerOutputPin*>(pFilter->GetPin(1))->ChosenType();
}

// GetFormat's answer, freed here.
CMediaType Format(IAMStreamConfig* pConfig) {
    AM_MEDIA_TYPE* pmt = nullptr;
    EXPECT_EQ(pConfig->GetFormat(&pmt), S_OK);
    CMediaType mt;
    // A failed call leaves pmt null, and the caller then gets a default-constructed type.
    if (pmt) {
        mt.Set(*pmt);
        DeleteMediaType(pmt);
    }
    return mt;
}

// Every type the pin's enumerator yields.
std::vector<CMediaType> Offered(IPin* pPin) {
    std::vector<CMediaType> types;
    IEnumMediaTypes* pEnum = nullptr;
    EXPECT_EQ(pPin->EnumMediaTypes(&pEnum), S_OK);
    AM_MEDIA_TYPE* pmt = nullptr;
    // Next may take a null fetched count only because one type is asked for at a time. Each type
    // arrives in its own allocation and is deleted once the vector has its entry.
    while (pEnum && pEnum->Next(1, &pmt, nullptr) == S_OK) {
        types.emplace_back(*pmt);
        DeleteMediaType(pmt);
    }
    if (pEnum)
        pEnum->Release();
    return types;
}

// The pin's connection type, or a default-constructed one when the pin is not connected. The
// structure is on the stack and only its format block is allocated, hence FreeMediaType and not
// DeleteMediaType.
CMediaType Connected(IPin* pPin) {
    CMediaType mt;
    AM_MEDIA_TYPE am = {};
    if (pPin->ConnectionMediaType(&am) == S_OK) {
        mt.Set(am);
        FreeMediaType(am);
    }
    return mt;
}

using StreamConfigTest = CComTest;

TEST_F(StreamConfigTest, OnlyTheOutputPinAnswersAndItCountsOnTheFilter) {
    CKynResamplerFilter* pFilter = NewResampler();
    void* pv = nullptr;
    EXPECT_EQ(static_cast<IBaseFilter*>(pFilter)->QueryInterface(IID_IAMStreamConfig, &pv),
              E_NOINTERFACE);
    EXPECT_EQ(static_cast<IPin*>(pFilter->GetPin(0))->QueryInterface(IID_IAMStreamConfig, &pv),
              E_NOINTERFACE);
    // Neither refused query may leave a pointer behind.
    EXPECT_EQ(pv, nullptr);

    IAMStreamConfig* pConfig = StreamConfig(static_cast<IPin*>(pFilter->GetPin(1)));
    ASSERT_NE(pConfig, nullptr);
    // One reference from NewResampler and one from the pin's interface. GetPin adds none, or the
    // count here would be higher.
    EXPECT_EQ(RefCount(static_cast<IBaseFilter*>(pFilter)), 2u);
    IPin* pPin = nullptr;
    ASSERT_EQ(pConfig->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pPin)), S_OK);
    EXPECT_EQ(pPin, static_cast<IPin*>(pFilter->GetPin(1)));
    pPin->Release();
    EXPECT_EQ(pConfig->Release(), 1u);
    EXPECT_EQ(pFilter->Release(), 0u);
}

TEST_F(StreamConfigTest, CapsDescribeEveryOutputTypeBeforeTheInputConnects) {
    CKynResamplerFilter* pFilter = NewResampler();
    IAMStreamConfig* pConfig = StreamConfig(static_cast<IPin*>(pFilter->GetPin(1)));
    int nCount = 0;
    int nSize = 0;
    ASSERT_EQ(pConfig->GetNumberOfCapabilities(&nCount, &nSize), S_OK);
    EXPECT_EQ(nCount, kOutputTypeCount);
    EXPECT_EQ(nSize, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
    EXPECT_EQ(pConfig->GetNumberOfCapabilities(nullptr, &nSize), E_POINTER);
    EXPECT_EQ(pConfig->GetNumberOfCapabilities(&nCount, nullptr), E_POINTER);

    for (int i = 0; i < nCount; ++i) {
        AM_MEDIA_TYPE* pmt = nullptr;
        // Zeroed afresh for each index, so a field that GetStreamCaps fails to fill cannot pass on
        // the previous entry's value.
        AUDIO_STREAM_CONFIG_CAPS caps = {};
        ASSERT_EQ(pConfig->GetStreamCaps(i, &pmt, reinterpret_cast<BYTE*>(&caps)), S_OK) << i;
        EXPECT_TRUE(OutputType(i).Equals(*pmt)) << i;
        const auto* pwf = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
        EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio));
        // Each capability stands for one fixed format, so minimum and maximum both equal the value
        // in the type returned with it.
        EXPECT_EQ(caps.MinimumChannels, pwf->nChannels);
        EXPECT_EQ(caps.MaximumChannels, pwf->nChannels);
        EXPECT_EQ(caps.MinimumBitsPerSample, pwf->wBitsPerSample);
        EXPECT_EQ(caps.MaximumBitsPerSample, pwf->wBitsPerSample);
        EXPECT_EQ(caps.MinimumSampleFrequency, pwf->nSamplesPerSec);
        EXPECT_EQ(caps.MaximumSampleFrequency, pwf->nSamplesPerSec);
        DeleteMediaType(pmt);
    }
    AM_MEDIA_TYPE* pmt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps = {};
    BYTE* pCaps = reinterpret_cast<BYTE*>(&caps);
    // The index just past the end is the normal end of a listing and gives S_FALSE, while a
    // negative one is an error. None of these four calls may hand out a type, which the null pmt
    // below confirms.
    EXPECT_EQ(pConfig->GetStreamCaps(nCount, &pmt, pCaps), S_FALSE);
    EXPECT_EQ(pConfig->GetStreamCaps(-1, &pmt, pCaps), E_INVALIDARG);
    EXPECT_EQ(pConfig->GetStreamCaps(0, nullptr, pCaps), E_POINTER);
    EXPECT_EQ(pConfig->GetStreamCaps(0, &pmt, nullptr), E_POINTER);
    EXPECT_EQ(pmt, nullptr);
    EXPECT_EQ(pConfig->GetFormat(nullptr), E_POINTER);
    // With nothing chosen and nothing connected, GetFormat falls back to the first output type.
    EXPECT_TRUE(Format(pConfig).Equals(OutputType(0)));
    pConfig->Release();
    EXPECT_EQ(pFilter->Release(), 0u);
}

TEST_F(StreamConfigTest, SetFormatRefusesWhatTheOutputCheckRefusesAndKeepsTheChoice) {
    CKynResamplerFilter* pFilter = NewResampler();
    IAMStreamConfig* pConfig = StreamConfig(static_cast<IPin*>(pFilter->GetPin(1)));
    CMediaType chosen = OutputType(73);
    // A valid choice comes first, so that the refusals below have something to preserve.
    ASSERT_EQ(pConfig->SetFormat(&chosen), S_OK);

    CMediaType video = OutputType(64);
    video.majortype = MEDIATYPE_Video;
    CMediaType noBlock = OutputType(64);
    noBlock.formattype = GUID_NULL;
    // A block the filter's saved state could not hold: neither WAVEFORMATEX nor extensible.
    CMediaType padded = OutputType(64);
    ASSERT_NE(padded.ReallocFormatBuffer(20), nullptr);
    // SetFormat is stricter than the output check: 20 bytes lies between the 18 of WAVEFORMATEX
    // and the 40 of the extensible form, so the check passes it and SetFormat does not.
    EXPECT_EQ(CheckOutputMediaType(&padded), S_OK);
    EXPECT_EQ(pConfig->SetFormat(&padded), VFW_E_INVALIDMEDIATYPE);
    // Each differs from 2 channels, 44100 Hz, 16 bits in one value: the rate, the channel count,
    // then the sample size.
    for (const CFormatDesc& bad : {Plain(2, 48000, 16), Plain(3, 44100, 16), Plain(2, 44100, 20)}) {
        CMediaType mt = WaveType(bad);
        EXPECT_EQ(pConfig->SetFormat(&mt), VFW_E_INVALIDMEDIATYPE);
    }
    EXPECT_EQ(pConfig->SetFormat(&video), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(pConfig->SetFormat(&noBlock), VFW_E_INVALIDMEDIATYPE);
    EXPECT_TRUE(Format(pConfig).Equals(chosen));
    EXPECT_TRUE(Chosen(pFilter)->Equals(chosen));

    ASSERT_EQ(pFilter->Pause(), S_OK);
    // Unless the filter is stopped, even clearing the choice or setting the same type again is
    // refused.
    EXPECT_EQ(pConfig->SetFormat(nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(pConfig->SetFormat(&chosen), VFW_E_NOT_STOPPED);
    ASSERT_EQ(pFilter->Stop(), S_OK);

    // Null clears the choice: nothing is left to save, and GetFormat returns to the first output
    // type.
    EXPECT_EQ(pConfig->SetFormat(nullptr), S_OK);
    EXPECT_EQ(Chosen(pFilter), nullptr);
    EXPECT_TRUE(Format(pConfig).Equals(OutputType(0)));
    pConfig->Release();
    EXPECT_EQ(pFilter->Release(), 0u);
}

TEST_F(StreamConfigTest, TheChosenTypeIsTheOnlyOneOfferedAndAccepted) {
    CRig rig;
    ASSERT_EQ(rig.ConnectInput(kStereo44), S_OK);
    CBasePin* pOut = rig.m_pFilter->GetPin(1);
    IAMStreamConfig* pConfig = StreamConfig(static_cast<IPin*>(pOut));
    // 22050 Hz stereo 24-bit, and the same format with the wildcard subtype.
    const CMediaType chosen = OutputType(75);
    // SetFormat takes a non-const pointer, hence the cast.
    ASSERT_EQ(pConfig->SetFormat(const_cast<CMediaType*>(&chosen)), S_OK);

    const std::vector<CMediaType> offered = Offered(pOut);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_TRUE(offered[0].Equals(chosen));
    EXPECT_EQ(pOut->QueryAccept(&chosen), S_OK);
    const CMediaType wildcard = OutputType(75 + 32);
    // Acceptance is slightly wider than the offer: the wildcard twin passes although the
    // enumerator does not list it.
    EXPECT_EQ(pOut->QueryAccept(&wildcard), S_OK);
    for (int i : {64, 74, 11, 76}) {
        const CMediaType other = OutputType(i);
        EXPECT_EQ(pOut->QueryAccept(&other), S_FALSE) << i;
    }

    // A connection without a type gets the chosen one; GetFormat reports it.
    ASSERT_EQ(pOut->Connect(rig.m_pSink->Pin(), nullptr), S_OK);
    EXPECT_TRUE(Connected(pOut).Equals(chosen));
    EXPECT_TRUE(Format(pConfig).Equals(chosen));
    // Another type while connected needs a graph to reconnect through.
    CMediaType other = OutputType(64);
    EXPECT_EQ(pConfig->SetFormat(&other), VFW_E_NOT_IN_GRAPH);
    EXPECT_TRUE(Connected(pOut).Equals(chosen));

    // Clearing needs no reconnection, so it succeeds without a graph. The connection keeps its
    // type while the enumerator goes back to the full list.
    EXPECT_EQ(pConfig->SetFormat(nullptr), S_OK);
    EXPECT_TRUE(Connected(pOut).Equals(chosen));
    EXPECT_EQ(Offered(pOut).size(), static_cast<size_t>(kOutputTypeCount));
    pConfig->Release();
}

TEST_F(StreamConfigTest, GraphConnectUsesTheChosenTypeAndSetFormatReconnects) {
    CKynResamplerFilter* pFilter = NewResampler();
    {
        const CMediaType inType = WaveType(kStereo44);
        // The inner scope destroys the rig before the filter's final Release, which could not
        // return 0 while the graph still held a reference.
        CGraphRig graph(pFilter, inType);
        ASSERT_EQ(graph.ConnectInput(inType), S_OK);
        IAMStreamConfig* pConfig = StreamConfig(graph.m_pOut);
        CMediaType chosen = OutputType(67); // 22050 Hz stereo 16-bit
        ASSERT_EQ(pConfig->SetFormat(&chosen), S_OK);
        ASSERT_EQ(graph.m_pGraph->Connect(graph.m_pOut, graph.m_pSink->Pin()), S_OK);
        EXPECT_TRUE(Connected(graph.m_pOut).Equals(chosen));
        // The same type at both ends shows that the graph put no format conversion between them.
        EXPECT_TRUE(Connected(graph.m_pSink->Pin()).Equals(chosen));

        // Connected and stopped: the graph reconnects both pins with the new choice.
        CMediaType next = OutputType(81); // 32000 Hz stereo float
        ASSERT_EQ(pConfig->SetFormat(&next), S_OK);
        EXPECT_TRUE(Connected(graph.m_pOut).Equals(next));
        EXPECT_TRUE(Connected(graph.m_pSink->Pin()).Equals(next));
        EXPECT_TRUE(Format(pConfig).Equals(next));

        // A type the peer refuses leaves the connection and the choice as they were.
        graph.m_pSink->m_accept.majortype = MEDIATYPE_Audio;
        // The sink now takes float only. The current 32000 Hz float type still fits, so just the
        // 16-bit one is refused.
        graph.m_pSink->m_accept.subtype = MEDIASUBTYPE_IEEE_FLOAT;
        EXPECT_EQ(pConfig->SetFormat(&chosen), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_TRUE(Connected(graph.m_pOut).Equals(next));
        EXPECT_TRUE(Chosen(pFilter)->Equals(next));

        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        // The sink would refuse this type too, so VFW_E_NOT_STOPPED shows that the state is
        // checked before the peer is asked.
        EXPECT_EQ(pConfig->SetFormat(&chosen), VFW_E_NOT_STOPPED);
        graph.StopAll();

        // Render finds a renderer of its own for the chosen type.
        graph.m_pGraph->Disconnect(graph.m_pOut);
        // The graph's Disconnect breaks only the pin it is given, so both ends need a call, and
        // the filters must be stopped first.
        graph.m_pGraph->Disconnect(graph.m_pSink->Pin());
        ASSERT_EQ(graph.m_pGraph->Render(graph.m_pOut), S_OK);
        // The choice outlives the disconnection and decides the type of the new connection.
        EXPECT_TRUE(Connected(graph.m_pOut).Equals(next));
        graph.StopAll();
        pConfig->Release();
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

} // namespace
} // namespace kyn::test
