// The filter and pin objects on their own: interfaces, reference counts, pin lookup,
// enumerators and media types.
#include "tests/dshow/support/ComTest.h"
#include "tests/dshow/support/TestSource.h"
#include "tests/dshow/support/TestTransform.h"

#include <cwchar>

namespace kyn::test {
namespace {

class FilterObjectTest : public CComTest {
  protected:
    void SetUp() override {
        CComTest::SetUp();
        HRESULT hr = S_OK;
        m_pTransform = new CTestTransform(&hr);
        ASSERT_EQ(S_OK, hr);
        m_pFilter = m_pTransform;
        m_pFilter->AddRef();
    }
    void TearDown() override {
        EXPECT_EQ(0u, m_pFilter->Release());
        CComTest::TearDown();
    }

    CTestTransform* m_pTransform = nullptr;
    IBaseFilter*    m_pFilter = nullptr; // the test's reference
};

struct SInterfaceCase {
    const char* pName;
    const IID*  pIid;
    HRESULT     hrFilter;
    HRESULT     hrInput;
    HRESULT     hrOutput;
};

const SInterfaceCase kInterfaces[] = {
    {"IUnknown", &IID_IUnknown, S_OK, S_OK, S_OK},
    {"IBaseFilter", &IID_IBaseFilter, S_OK, E_NOINTERFACE, E_NOINTERFACE},
    {"IMediaFilter", &IID_IMediaFilter, S_OK, E_NOINTERFACE, E_NOINTERFACE},
    {"IPersist", &IID_IPersist, S_OK, E_NOINTERFACE, E_NOINTERFACE},
    {"IAMovieSetup", &IID_IAMovieSetup, S_OK, E_NOINTERFACE, E_NOINTERFACE},
    {"IPin", &IID_IPin, E_NOINTERFACE, S_OK, S_OK},
    {"IQualityControl", &IID_IQualityControl, E_NOINTERFACE, S_OK, S_OK},
    {"IMemInputPin", &IID_IMemInputPin, E_NOINTERFACE, S_OK, E_NOINTERFACE},
    {"IMediaSeeking", &IID_IMediaSeeking, E_NOINTERFACE, E_NOINTERFACE, S_OK},
    {"IMediaPosition", &IID_IMediaPosition, E_NOINTERFACE, E_NOINTERFACE, S_OK},
    {"IReferenceClock", &IID_IReferenceClock, E_NOINTERFACE, E_NOINTERFACE, E_NOINTERFACE},
    {"IEnumPins", &IID_IEnumPins, E_NOINTERFACE, E_NOINTERFACE, E_NOINTERFACE},
};

// Every answer adds exactly one reference on the filter (pins count on it), and an
// interface of a pin leads back to the same pin.
TEST_F(FilterObjectTest, InterfacesAndReferenceCounts) {
    IUnknown* const pObjects[] = {m_pFilter, static_cast<IPin*>(m_pTransform->Input()),
                                  static_cast<IPin*>(m_pTransform->Output())};
    IPin* const     pPins[] = {nullptr, m_pTransform->Input(), m_pTransform->Output()};
    EXPECT_EQ(1u, RefCount(m_pFilter));
    for (const SInterfaceCase& c : kInterfaces) {
        const HRESULT hrExpected[] = {c.hrFilter, c.hrInput, c.hrOutput};
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(std::string(c.pName) + " on object " + std::to_string(n));
            void*         pv = reinterpret_cast<void*>(1);
            const HRESULT hr = pObjects[n]->QueryInterface(*c.pIid, &pv);
            EXPECT_EQ(hrExpected[n], hr);
            if (FAILED(hr)) {
                EXPECT_EQ(nullptr, pv);
                continue;
            }
            EXPECT_EQ(2u, RefCount(m_pFilter));
            IUnknown* pItf = static_cast<IUnknown*>(pv);
            if (pPins[n]) {
                IPin* pPin = nullptr;
                ASSERT_EQ(S_OK, pItf->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pPin)));
                EXPECT_EQ(pPins[n], pPin);
                pPin->Release();
            }
            pItf->Release();
            EXPECT_EQ(1u, RefCount(m_pFilter));
        }
    }
    EXPECT_EQ(E_POINTER, m_pFilter->QueryInterface(IID_IBaseFilter, nullptr));
}

TEST_F(FilterObjectTest, FilterInformation) {
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, m_pFilter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CTestTransform::CLSID_TestTransform, clsid));
    EXPECT_EQ(E_POINTER, m_pFilter->GetClassID(nullptr));

    IAMovieSetup* pSetup = nullptr;
    ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&pSetup)));
    EXPECT_EQ(S_FALSE, pSetup->Register());
    EXPECT_EQ(S_FALSE, pSetup->Unregister());
    pSetup->Release();
    EXPECT_EQ(nullptr, m_pTransform->GetSetupData());

    LPWSTR pVendor = nullptr;
    EXPECT_EQ(E_NOTIMPL, m_pFilter->QueryVendorInfo(&pVendor));

    FILTER_STATE state = State_Running;
    EXPECT_EQ(S_OK, m_pFilter->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    EXPECT_EQ(E_POINTER, m_pFilter->GetState(0, nullptr));

    FILTER_INFO info;
    EXPECT_EQ(S_OK, m_pFilter->QueryFilterInfo(&info));
    EXPECT_STREQ(L"", info.achName);
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_EQ(E_POINTER, m_pFilter->QueryFilterInfo(nullptr));
    EXPECT_EQ(2, m_pTransform->GetPinCount());
    EXPECT_EQ(nullptr, m_pTransform->GetPin(2));
    EXPECT_EQ(nullptr, m_pTransform->GetPin(-1));
}

// The filter keeps a reference to its clock, not to its graph; QueryFilterInfo hands out
// one to the graph.
TEST_F(FilterObjectTest, ClockAndGraphReferences) {
    IReferenceClock* pClock = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IReferenceClock, reinterpret_cast<void**>(&pClock)));
    EXPECT_EQ(S_OK, m_pFilter->SetSyncSource(pClock));
    EXPECT_EQ(2u, RefCount(pClock));
    IReferenceClock* pGot = nullptr;
    EXPECT_EQ(S_OK, m_pFilter->GetSyncSource(&pGot));
    EXPECT_EQ(pClock, pGot);
    EXPECT_EQ(3u, RefCount(pClock));
    pGot->Release();
    REFERENCE_TIME nTime = 0;
    EXPECT_EQ(S_OK, m_pTransform->StreamTime(nTime));
    EXPECT_EQ(S_OK, m_pFilter->SetSyncSource(nullptr));
    EXPECT_EQ(1u, RefCount(pClock));
    EXPECT_EQ(VFW_E_NO_CLOCK, m_pTransform->StreamTime(nTime));
    pClock->Release();

    IFilterGraph* pGraph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFilterGraph, reinterpret_cast<void**>(&pGraph)));
    const ULONG nGraphRefs = RefCount(pGraph);
    ASSERT_EQ(S_OK, pGraph->AddFilter(m_pFilter, L"transform"));
    EXPECT_EQ(nGraphRefs, RefCount(pGraph));
    EXPECT_EQ(2u, RefCount(m_pFilter));
    FILTER_INFO info;
    ASSERT_EQ(S_OK, m_pFilter->QueryFilterInfo(&info));
    EXPECT_STREQ(L"transform", info.achName);
    EXPECT_EQ(pGraph, info.pGraph);
    EXPECT_EQ(nGraphRefs + 1, RefCount(pGraph));
    info.pGraph->Release();
    EXPECT_EQ(S_OK, m_pTransform->NotifyEvent(EC_QUALITY_CHANGE, 0, 0));
    EXPECT_EQ(S_OK, pGraph->RemoveFilter(m_pFilter));
    EXPECT_EQ(1u, RefCount(m_pFilter));
    EXPECT_EQ(E_NOTIMPL, m_pTransform->NotifyEvent(EC_QUALITY_CHANGE, 0, 0));
    EXPECT_EQ(0u, pGraph->Release());
}

struct SFindPinCase {
    const wchar_t* pId;
    int            nPin; // index of the pin found, -1 for none
};

TEST_F(FilterObjectTest, FindPinComparesIdsExactly) {
    const SFindPinCase cases[] = {{L"In", 0},   {L"Out", 1},   {L"in", -1},
                                  {L"OUT", -1}, {L"Out ", -1}, {L"", -1}};
    for (const SFindPinCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pId)));
        IPin* pPin = reinterpret_cast<IPin*>(1);
        if (c.nPin < 0) {
            EXPECT_EQ(VFW_E_NOT_FOUND, m_pFilter->FindPin(c.pId, &pPin));
            EXPECT_EQ(nullptr, pPin);
            continue;
        }
        ASSERT_EQ(S_OK, m_pFilter->FindPin(c.pId, &pPin));
        EXPECT_EQ(static_cast<IPin*>(m_pTransform->GetPin(c.nPin)), pPin);
        EXPECT_EQ(2u, RefCount(m_pFilter));
        pPin->Release();
    }
    EXPECT_EQ(E_POINTER, m_pFilter->FindPin(L"In", nullptr));
    EXPECT_EQ(1u, RefCount(m_pFilter));
}

TEST_F(FilterObjectTest, PinIdentity) {
    const struct {
        IPin*          pPin;
        const wchar_t* pName;
        PIN_DIRECTION  dir;
    } pins[] = {{m_pTransform->Input(), L"In", PINDIR_INPUT},
                {m_pTransform->Output(), L"Out", PINDIR_OUTPUT}};
    for (const auto& p : pins) {
        LPWSTR pId = nullptr;
        ASSERT_EQ(S_OK, p.pPin->QueryId(&pId));
        EXPECT_STREQ(p.pName, pId);
        CoTaskMemFree(pId);
        PIN_INFO info;
        ASSERT_EQ(S_OK, p.pPin->QueryPinInfo(&info));
        EXPECT_STREQ(p.pName, info.achName);
        EXPECT_EQ(p.dir, info.dir);
        EXPECT_EQ(m_pFilter, info.pFilter);
        EXPECT_EQ(2u, RefCount(m_pFilter));
        info.pFilter->Release();
        PIN_DIRECTION dir = PINDIR_INPUT;
        EXPECT_EQ(S_OK, p.pPin->QueryDirection(&dir));
        EXPECT_EQ(p.dir, dir);

        EXPECT_EQ(E_POINTER, p.pPin->QueryId(nullptr));
        EXPECT_EQ(E_POINTER, p.pPin->QueryPinInfo(nullptr));
        EXPECT_EQ(E_POINTER, p.pPin->QueryDirection(nullptr));
        EXPECT_EQ(E_NOTIMPL, p.pPin->QueryInternalConnections(nullptr, nullptr));
        IPin* pPeer = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(VFW_E_NOT_CONNECTED, p.pPin->ConnectedTo(&pPeer));
        EXPECT_EQ(nullptr, pPeer);
        AM_MEDIA_TYPE mt;
        EXPECT_EQ(VFW_E_NOT_CONNECTED, p.pPin->ConnectionMediaType(&mt));
        EXPECT_EQ(nullptr, mt.pbFormat);
        EXPECT_EQ(S_FALSE, p.pPin->Disconnect());
        const CMediaType pcm = MakeAudioType(44100, 2, 16);
        // Neither side accepts a type while the input is unconnected, except the input.
        EXPECT_EQ(p.dir == PINDIR_INPUT ? S_OK : S_FALSE, p.pPin->QueryAccept(&pcm));
    }
}

TEST_F(FilterObjectTest, EnumPins) {
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(S_OK, m_pFilter->EnumPins(&pEnum));
    EXPECT_EQ(2u, RefCount(m_pFilter));
    IPin* pins[3] = {};
    ULONG nFetched = 99;
    EXPECT_EQ(S_OK, pEnum->Next(1, pins, &nFetched));
    EXPECT_EQ(1u, nFetched);
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Input()), pins[0]);
    EXPECT_EQ(3u, RefCount(m_pFilter));
    pins[0]->Release();

    EXPECT_EQ(S_OK, pEnum->Next(1, pins, nullptr));
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pins[0]);
    pins[0]->Release();
    EXPECT_EQ(S_FALSE, pEnum->Next(1, pins, &nFetched));
    EXPECT_EQ(0u, nFetched);

    EXPECT_EQ(S_OK, pEnum->Reset());
    EXPECT_EQ(E_INVALIDARG, pEnum->Next(2, pins, nullptr));
    EXPECT_EQ(E_POINTER, pEnum->Next(1, nullptr, &nFetched));
    EXPECT_EQ(S_FALSE, pEnum->Next(3, pins, &nFetched));
    EXPECT_EQ(2u, nFetched);
    pins[0]->Release();
    pins[1]->Release();

    EXPECT_EQ(S_OK, pEnum->Reset());
    EXPECT_EQ(S_OK, pEnum->Skip(1));
    IEnumPins* pClone = nullptr;
    ASSERT_EQ(S_OK, pEnum->Clone(&pClone));
    EXPECT_EQ(3u, RefCount(m_pFilter));
    EXPECT_EQ(S_OK, pClone->Next(1, pins, nullptr));
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pins[0]);
    pins[0]->Release();
    EXPECT_EQ(S_FALSE, pEnum->Skip(2));
    EXPECT_EQ(S_FALSE, pEnum->Next(1, pins, &nFetched));
    EXPECT_EQ(0u, nFetched);
    EXPECT_EQ(E_POINTER, pEnum->Clone(nullptr));
    pClone->Release();
    pEnum->Release();
    EXPECT_EQ(E_POINTER, m_pFilter->EnumPins(nullptr));
}

TEST_F(FilterObjectTest, EnumMediaTypes) {
    // The transform's pins offer nothing while unconnected.
    for (IPin* pPin :
         {static_cast<IPin*>(m_pTransform->Input()), static_cast<IPin*>(m_pTransform->Output())}) {
        IEnumMediaTypes* pEnum = nullptr;
        ASSERT_EQ(S_OK, pPin->EnumMediaTypes(&pEnum));
        EXPECT_EQ(2u, RefCount(m_pFilter));
        AM_MEDIA_TYPE* pmt = nullptr;
        ULONG          nFetched = 99;
        EXPECT_EQ(S_FALSE, pEnum->Next(1, &pmt, &nFetched));
        EXPECT_EQ(0u, nFetched);
        EXPECT_EQ(S_FALSE, pEnum->Skip(1));
        pEnum->Release();
    }

    const CMediaType pcm = MakeAudioType(48000, 1, 16);
    auto*            pSource = new CTestSource(pcm);
    pSource->AddRef();
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(S_OK, pSource->Pin()->EnumMediaTypes(&pEnum));
    AM_MEDIA_TYPE* types[2] = {};
    ULONG          nFetched = 0;
    EXPECT_EQ(E_INVALIDARG, pEnum->Next(2, types, nullptr));
    EXPECT_EQ(E_POINTER, pEnum->Next(1, nullptr, nullptr));
    EXPECT_EQ(S_FALSE, pEnum->Next(2, types, &nFetched));
    ASSERT_EQ(1u, nFetched);
    EXPECT_TRUE(pcm.Equals(*types[0]));
    DeleteMediaType(types[0]);
    EXPECT_EQ(S_OK, pEnum->Reset());
    IEnumMediaTypes* pClone = nullptr;
    ASSERT_EQ(S_OK, pEnum->Clone(&pClone));
    EXPECT_EQ(S_OK, pEnum->Skip(1));
    EXPECT_EQ(S_FALSE, pEnum->Next(1, types, &nFetched));
    EXPECT_EQ(0u, nFetched);
    EXPECT_EQ(S_OK, pClone->Next(1, types, nullptr));
    DeleteMediaType(types[0]);
    EXPECT_EQ(E_POINTER, pClone->Clone(nullptr));
    pClone->Release();
    pEnum->Release();
    EXPECT_EQ(0u, pSource->Release());
}

TEST_F(FilterObjectTest, MediaTypeOwnsItsFormatAndUnknown) {
    CMediaType a = MakeAudioType(44100, 2, 16);
    a.pUnk = m_pFilter;
    m_pFilter->AddRef();
    {
        const CMediaType b(a); // deep copy: its own block, its own reference
        EXPECT_NE(a.pbFormat, b.pbFormat);
        EXPECT_TRUE(a.Equals(b));
        EXPECT_EQ(3u, RefCount(m_pFilter));
        CMediaType c;
        c = b;
        EXPECT_TRUE(c.Equals(a));
        EXPECT_EQ(4u, RefCount(m_pFilter));
        AM_MEDIA_TYPE* pCopy = CreateMediaType(&c);
        ASSERT_NE(nullptr, pCopy);
        EXPECT_EQ(5u, RefCount(m_pFilter));
        DeleteMediaType(pCopy);
    }
    EXPECT_EQ(2u, RefCount(m_pFilter));

    BYTE* pGrown = a.ReallocFormatBuffer(sizeof(WAVEFORMATEX) + 4);
    ASSERT_NE(nullptr, pGrown);
    EXPECT_EQ(44100u, reinterpret_cast<WAVEFORMATEX*>(pGrown)->nSamplesPerSec);
    EXPECT_EQ(0, pGrown[sizeof(WAVEFORMATEX) + 3]);
    const BYTE bytes[3] = {1, 2, 3};
    EXPECT_EQ(S_OK, a.SetFormat(bytes, 3));
    EXPECT_EQ(3u, a.cbFormat);
    EXPECT_EQ(3, a.pbFormat[2]);
    EXPECT_EQ(E_POINTER, a.SetFormat(nullptr, 3));

    CMediaType partial;
    partial.majortype = MEDIATYPE_Audio;
    EXPECT_TRUE(a.MatchesPartial(partial));
    partial.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    EXPECT_FALSE(a.MatchesPartial(partial));
    EXPECT_FALSE(IsCompleteMediaType(partial));
    EXPECT_TRUE(IsCompleteMediaType(a));

    a.Reset();
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(nullptr, a.pUnk);
    EXPECT_EQ(1u, RefCount(m_pFilter));
}

} // namespace
} // namespace kyn::test
