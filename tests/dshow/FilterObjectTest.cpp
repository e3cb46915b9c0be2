// The filter and pin objects of the test transform on their own: filter information, the
// clock and graph references, enumerators and media types. The interfaces, pin lookup and
// pin identity that every transform shares are in tests/filter/BaseContractTest.cpp.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/TestSource.h"
#include "tests/support/dshow/TestTransform.h"
#include "tests/support/dshow/WaveTypes.h"

#include <cwchar>

namespace kyn::test {
namespace {

// Exercises one transform through its COM interfaces, with reference counts as the main evidence.
// SetUp takes the only counted reference, so each test starts at a filter count of 1, and every
// pin, enumerator, graph or media type that holds the filter shows as one more. TearDown drops
// that reference and expects 0, so a test that leaves anything unreleased fails there even when
// its own checks pass.
class FilterObjectTest : public CComTest {
  protected:
    void SetUp() override {
        CComTest::SetUp();
        HRESULT hr = S_OK;
        m_pTransform = new CTestTransform(&hr);
        ASSERT_EQ(hr, S_OK);
        m_pFilter = m_pTransform;
        m_pFilter->AddRef();
    }
    // The last Release comes before the base's TearDown, so the filter is destroyed while the base
    // fixture is still set up.
    void TearDown() override {
        EXPECT_EQ(m_pFilter->Release(), 0u);
        CComTest::TearDown();
    }

    // The same object as m_pFilter but not counted: it is valid only while the test's reference
    // lives.
    CTestTransform* m_pTransform = nullptr;
    IBaseFilter* m_pFilter = nullptr; // the test's reference
};

TEST_F(FilterObjectTest, FilterInformation) {
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(m_pFilter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(CTestTransform::CLSID_TestTransform, clsid));
    EXPECT_EQ(m_pFilter->GetClassID(nullptr), E_POINTER);

    IAMovieSetup* pSetup = nullptr;
    ASSERT_EQ(m_pFilter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&pSetup)), S_OK);
    // With no setup data, as the null below shows, there is nothing to register; S_FALSE reports
    // that without being a failure code.
    EXPECT_EQ(pSetup->Register(), S_FALSE);
    EXPECT_EQ(pSetup->Unregister(), S_FALSE);
    pSetup->Release();
    EXPECT_EQ(m_pTransform->GetSetupData(), nullptr);

    LPWSTR pVendor = nullptr;
    EXPECT_EQ(m_pFilter->QueryVendorInfo(&pVendor), E_NOTIMPL);

    FILTER_STATE state = State_Running;
    EXPECT_EQ(m_pFilter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(m_pFilter->GetState(0, nullptr), E_POINTER);

    FILTER_INFO info;
    // Outside a graph pGraph comes back null, so there is no reference to release here.
    EXPECT_EQ(m_pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"");
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(m_pFilter->QueryFilterInfo(nullptr), E_POINTER);
}

// The filter keeps a reference to its clock, not to its graph; QueryFilterInfo hands out
// one to the graph.
TEST_F(FilterObjectTest, ClockAndGraphReferences) {
    IReferenceClock* pClock = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, reinterpret_cast<void**>(&pClock)),
              S_OK);
    EXPECT_EQ(m_pFilter->SetSyncSource(pClock), S_OK);
    // One reference from CoCreateInstance and one held by the filter; GetSyncSource then adds a
    // third, which the caller must release.
    EXPECT_EQ(RefCount(pClock), 2u);
    IReferenceClock* pGot = nullptr;
    EXPECT_EQ(m_pFilter->GetSyncSource(&pGot), S_OK);
    EXPECT_EQ(pGot, pClock);
    EXPECT_EQ(RefCount(pClock), 3u);
    pGot->Release();
    REFERENCE_TIME nTime = 0;
    EXPECT_EQ(m_pTransform->StreamTime(nTime), S_OK);
    EXPECT_EQ(m_pFilter->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(RefCount(pClock), 1u);
    // Stream time is measured against the clock, so the call that succeeded above fails once the
    // clock is taken away.
    EXPECT_EQ(m_pTransform->StreamTime(nTime), VFW_E_NO_CLOCK);
    pClock->Release();

    IFilterGraph* pGraph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               reinterpret_cast<void**>(&pGraph)),
              S_OK);
    // The graph's starting count is measured rather than assumed, and the checks below compare
    // against it.
    const ULONG nGraphRefs = RefCount(pGraph);
    ASSERT_EQ(pGraph->AddFilter(m_pFilter, L"transform"), S_OK);
    // The graph holds the filter, so a counted pointer back would form a cycle that keeps both
    // alive.
    EXPECT_EQ(RefCount(pGraph), nGraphRefs);
    EXPECT_EQ(RefCount(m_pFilter), 2u);
    FILTER_INFO info;
    ASSERT_EQ(m_pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"transform");
    EXPECT_EQ(info.pGraph, pGraph);
    EXPECT_EQ(RefCount(pGraph), nGraphRefs + 1);
    // Without this Release the final check that the graph's count reaches 0 would fail.
    info.pGraph->Release();
    EXPECT_EQ(m_pTransform->NotifyEvent(EC_QUALITY_CHANGE, 0, 0), S_OK);
    EXPECT_EQ(pGraph->RemoveFilter(m_pFilter), S_OK);
    EXPECT_EQ(RefCount(m_pFilter), 1u);
    // Events go through the graph; once the filter is removed there is nobody to pass them to.
    EXPECT_EQ(m_pTransform->NotifyEvent(EC_QUALITY_CHANGE, 0, 0), E_NOTIMPL);
    EXPECT_EQ(pGraph->Release(), 0u);
}

TEST_F(FilterObjectTest, EnumPins) {
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(m_pFilter->EnumPins(&pEnum), S_OK);
    // The enumerator keeps its filter alive: the test's reference plus one.
    EXPECT_EQ(RefCount(m_pFilter), 2u);
    IPin* pins[3] = {};
    ULONG nFetched = 99;
    EXPECT_EQ(pEnum->Next(1, pins, &nFetched), S_OK);
    EXPECT_EQ(nFetched, 1u);
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Input()), pins[0]);
    // A pin's references are counted on its filter: the test, the enumerator and pins[0] make 3.
    EXPECT_EQ(RefCount(m_pFilter), 3u);
    pins[0]->Release();

    EXPECT_EQ(pEnum->Next(1, pins, nullptr), S_OK);
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pins[0]);
    pins[0]->Release();
    EXPECT_EQ(pEnum->Next(1, pins, &nFetched), S_FALSE);
    EXPECT_EQ(nFetched, 0u);

    EXPECT_EQ(pEnum->Reset(), S_OK);
    // The fetched count may be left out only when a single pin is asked for, since otherwise the
    // caller could not tell how many it got.
    EXPECT_EQ(pEnum->Next(2, pins, nullptr), E_INVALIDARG);
    EXPECT_EQ(pEnum->Next(1, nullptr, &nFetched), E_POINTER);
    // Three are asked for and two exist: S_FALSE still delivers both, and each needs its Release.
    EXPECT_EQ(pEnum->Next(3, pins, &nFetched), S_FALSE);
    EXPECT_EQ(nFetched, 2u);
    pins[0]->Release();
    pins[1]->Release();

    EXPECT_EQ(pEnum->Reset(), S_OK);
    EXPECT_EQ(pEnum->Skip(1), S_OK);
    IEnumPins* pClone = nullptr;
    // The clone takes over the position, so after Skip(1) its first pin is the output.
    ASSERT_EQ(pEnum->Clone(&pClone), S_OK);
    EXPECT_EQ(RefCount(m_pFilter), 3u);
    EXPECT_EQ(pClone->Next(1, pins, nullptr), S_OK);
    EXPECT_EQ(static_cast<IPin*>(m_pTransform->Output()), pins[0]);
    pins[0]->Release();
    // Only one pin is left, so skipping two reports S_FALSE and leaves the enumerator at its end,
    // as the empty Next shows.
    EXPECT_EQ(pEnum->Skip(2), S_FALSE);
    EXPECT_EQ(pEnum->Next(1, pins, &nFetched), S_FALSE);
    EXPECT_EQ(nFetched, 0u);
    EXPECT_EQ(pEnum->Clone(nullptr), E_POINTER);
    pClone->Release();
    pEnum->Release();
    EXPECT_EQ(m_pFilter->EnumPins(nullptr), E_POINTER);
}

TEST_F(FilterObjectTest, EnumMediaTypes) {
    // The transform's pins offer nothing while unconnected.
    for (IPin* pPin :
         {static_cast<IPin*>(m_pTransform->Input()), static_cast<IPin*>(m_pTransform->Output())}) {
        IEnumMediaTypes* pEnum = nullptr;
        ASSERT_EQ(pPin->EnumMediaTypes(&pEnum), S_OK);
        EXPECT_EQ(RefCount(m_pFilter), 2u);
        AM_MEDIA_TYPE* pmt = nullptr;
        ULONG nFetched = 99;
        EXPECT_EQ(pEnum->Next(1, &pmt, &nFetched), S_FALSE);
        EXPECT_EQ(nFetched, 0u);
        EXPECT_EQ(pEnum->Skip(1), S_FALSE);
        pEnum->Release();
    }

    const CMediaType pcm = WaveType(Plain(1, 48000, 16));
    auto* pSource = new CTestSource(pcm);
    pSource->AddRef();
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(pSource->Pin()->EnumMediaTypes(&pEnum), S_OK);
    AM_MEDIA_TYPE* types[2] = {};
    ULONG nFetched = 0;
    EXPECT_EQ(pEnum->Next(2, types, nullptr), E_INVALIDARG);
    EXPECT_EQ(pEnum->Next(1, nullptr, nullptr), E_POINTER);
    // The source offers one type, so a request for two ends short with one entry filled; the
    // caller frees it with DeleteMediaType.
    EXPECT_EQ(pEnum->Next(2, types, &nFetched), S_FALSE);
    ASSERT_EQ(nFetched, 1u);
    EXPECT_TRUE(pcm.Equals(*types[0]));
    DeleteMediaType(types[0]);
    EXPECT_EQ(pEnum->Reset(), S_OK);
    IEnumMediaTypes* pClone = nullptr;
    ASSERT_EQ(pEnum->Clone(&pClone), S_OK);
    // The clone was taken at the start, so moving the original to its end leaves the clone's first
    // type still to come.
    EXPECT_EQ(pEnum->Skip(1), S_OK);
    EXPECT_EQ(pEnum->Next(1, types, &nFetched), S_FALSE);
    EXPECT_EQ(nFetched, 0u);
    EXPECT_EQ(pClone->Next(1, types, nullptr), S_OK);
    DeleteMediaType(types[0]);
    EXPECT_EQ(pClone->Clone(nullptr), E_POINTER);
    pClone->Release();
    pEnum->Release();
    EXPECT_EQ(pSource->Release(), 0u);
}

TEST_F(FilterObjectTest, MediaTypeOwnsItsFormatAndUnknown) {
    CMediaType a = WaveType(Plain(2, 44100, 16));
    // A plain assignment to pUnk counts nothing, so the AddRef below supplies the reference that
    // the media type will release.
    a.pUnk = m_pFilter;
    m_pFilter->AddRef();
    {
        const CMediaType b(a); // deep copy: its own block, its own reference
        EXPECT_NE(a.pbFormat, b.pbFormat);
        EXPECT_TRUE(a.Equals(b));
        EXPECT_EQ(RefCount(m_pFilter), 3u);
        CMediaType c;
        c = b;
        EXPECT_TRUE(c.Equals(a));
        EXPECT_EQ(RefCount(m_pFilter), 4u);
        // The heap copy takes its own reference too: the test, a, b, c and pCopy make 5.
        AM_MEDIA_TYPE* pCopy = CreateMediaType(&c);
        ASSERT_NE(pCopy, nullptr);
        EXPECT_EQ(RefCount(m_pFilter), 5u);
        DeleteMediaType(pCopy);
    }
    // Leaving the scope destroyed b and c, so only the test and a remain.
    EXPECT_EQ(RefCount(m_pFilter), 2u);

    BYTE* pGrown = a.ReallocFormatBuffer(sizeof(WAVEFORMATEX) + 4);
    ASSERT_NE(pGrown, nullptr);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(pGrown)->nSamplesPerSec, 44100u);
    // Growing keeps the old bytes and zeroes the added ones; this is the last of the four.
    EXPECT_EQ(pGrown[sizeof(WAVEFORMATEX) + 3], 0);
    const BYTE bytes[3] = {1, 2, 3};
    EXPECT_EQ(a.SetFormat(bytes, 3), S_OK);
    EXPECT_EQ(a.cbFormat, 3u);
    EXPECT_EQ(a.pbFormat[2], 3);
    EXPECT_EQ(a.SetFormat(nullptr, 3), E_POINTER);

    // Fields left at GUID_NULL match anything, so the major type alone is enough until a differing
    // subtype is set.
    CMediaType partial;
    partial.majortype = MEDIATYPE_Audio;
    EXPECT_TRUE(a.MatchesPartial(partial));
    partial.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    EXPECT_FALSE(a.MatchesPartial(partial));
    // A major type and subtype are not enough: the format type is still unset.
    EXPECT_FALSE(IsCompleteMediaType(partial));
    EXPECT_TRUE(IsCompleteMediaType(a));

    // Reset gives back the reference in pUnk as well, which returns the filter to the count of 1
    // that TearDown relies on.
    a.Reset();
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(a.pUnk, nullptr);
    EXPECT_EQ(RefCount(m_pFilter), 1u);
}

} // namespace
} // namespace kyn::test
