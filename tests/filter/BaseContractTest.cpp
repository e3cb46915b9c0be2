// What the base layer promises of every transform built on it, checked on both: the test
// transform and the resampler. Interfaces and reference counts, pin lookup and identity,
// and the input pin's hold on the allocator it is told of.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/ResamplerRig.h"
#include "tests/support/dshow/TestTransform.h"
#include "tests/support/dshow/WaveTypes.h"

#include <string>

namespace kyn::test {
namespace {

// Two kind structs give a typed fixture what differs between the filters: how to create one, its
// class id, the extra interfaces it answers to and what its unconnected output says to a media
// type. The fixture owns one reference to a new filter per test, and the test bodies count up from
// that one. Pins keep no count of their own but add to the filter's, so a reference leaked on
// either object shows as a wrong filter count. A test that gives up the fixture's reference early
// must not touch the filter or its pins once the last other reference has gone.
struct CTestTransformKind {
    static CTransformFilter* New() {
        HRESULT hr = S_OK;
        auto* pFilter = new CTestTransform(&hr);
        EXPECT_EQ(hr, S_OK);
        pFilter->AddRef();
        return pFilter;
    }
    static const CLSID& Clsid() { return CTestTransform::CLSID_TestTransform; }
    static bool HasOwn(REFIID /*riid*/) { return false; }
    // The framework's output pin takes no type before the input is connected.
    static constexpr HRESULT kOutputAcceptsUnconnected = S_FALSE;
};

// NewResampler has to hand over a filter holding exactly one reference, as the other kind does
// with its explicit AddRef; the tests expect a count of 1 at the start for both.
struct CResamplerKind {
    static CTransformFilter* New() { return NewResampler(); }
    static const CLSID& Clsid() { return CLSID_KynResampler; }
    // The filter object's interfaces beyond the base's.
    static bool HasOwn(REFIID riid) {
        // IPersistStream is refused in the shared table, so this answer is what turns the expected
        // result into S_OK for the resampler's filter object. Its pins are still held to the
        // table.
        return IsEqualIID(riid, IID_IKynResamplerSettings) || IsEqualIID(riid, IID_IPersistStream);
    }
    // Its output check judges the type alone.
    static constexpr HRESULT kOutputAcceptsUnconnected = S_OK;
};

// Members are reached through this-> in the tests, because the base class depends on the template
// parameter and unqualified names would not be looked up in it.
template <typename TKind> class BaseContractTest : public CComTest {
  protected:
    void SetUp() override {
        CComTest::SetUp();
        m_pFilter = TKind::New();
        ASSERT_NE(m_pFilter, nullptr);
    }
    void TearDown() override {
        // Null after ReleaseFilter, when the test has already given its reference back. Otherwise
        // this must be the last one, so a test that leaks a reference on the filter or a pin fails
        // here.
        if (m_pFilter) {
            EXPECT_EQ(m_pFilter->Release(), 0u);
        }
        CComTest::TearDown();
    }
    // Gives up the test's reference early; false when other references remain.
    bool ReleaseFilter() {
        // The count is read before the pointer is cleared; clearing it keeps TearDown from
        // releasing a second time.
        const ULONG nLeft = m_pFilter->Release();
        m_pFilter = nullptr;
        return nLeft == 0;
    }
    IBaseFilter* Base() { return m_pFilter; }
    // Borrowed pointer: GetPin adds no reference, so callers don't release it, and it is valid
    // only as long as the filter lives.
    IPin* Pin(int n) { return m_pFilter->GetPin(n); }

    CTransformFilter* m_pFilter = nullptr; // the test's reference
};

using TTransformKinds = ::testing::Types<CTestTransformKind, CResamplerKind>;
TYPED_TEST_SUITE(BaseContractTest, TTransformKinds);

// One interface and the answer expected from each of the three objects. hrFilter is the base
// layer's answer, which a kind's HasOwn overrides.
struct SInterfaceCase {
    const char* pName;
    const IID* pIid;
    HRESULT hrFilter;
    HRESULT hrInput;
    HRESULT hrOutput;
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
    {"IDispatch", &IID_IDispatch, E_NOINTERFACE, E_NOINTERFACE, E_NOINTERFACE},
    {"IPersistStream", &IID_IPersistStream, E_NOINTERFACE, E_NOINTERFACE, E_NOINTERFACE},
    {"IKynResamplerSettings", &IID_IKynResamplerSettings, E_NOINTERFACE, E_NOINTERFACE,
     E_NOINTERFACE},
};

// Every answer adds exactly one reference on the filter (pins count on it), an interface
// of a pin leads back to the same pin, and the filter goes with the last reference,
// whichever object it was taken on.
TYPED_TEST(BaseContractTest, InterfacesAndReferenceCounts) {
    IBaseFilter* pFilter = this->Base();
    IUnknown* const pObjects[] = {pFilter, this->Pin(0), this->Pin(1)};
    // Slot 0 is null because the filter has no pin identity to check; the other slots line up with
    // pObjects.
    IPin* const pPins[] = {nullptr, this->Pin(0), this->Pin(1)};
    EXPECT_EQ(RefCount(pFilter), 1u);
    for (const SInterfaceCase& c : kInterfaces) {
        const HRESULT hrExpected[] = {TypeParam::HasOwn(*c.pIid) ? S_OK : c.hrFilter, c.hrInput,
                                      c.hrOutput};
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(std::string(c.pName) + " on object " + std::to_string(n));
            // A non-null start value, so that the null check after a refusal passes only if
            // QueryInterface cleared the pointer itself.
            void* pv = reinterpret_cast<void*>(1);
            const HRESULT hr = pObjects[n]->QueryInterface(*c.pIid, &pv);
            EXPECT_EQ(hr, hrExpected[n]);
            if (FAILED(hr)) {
                EXPECT_EQ(pv, nullptr);
                continue;
            }
            EXPECT_EQ(RefCount(pFilter), 2u);
            IUnknown* pItf = static_cast<IUnknown*>(pv);
            if (pPins[n]) {
                IPin* pPin = nullptr;
                // The way back to IPin must give the very same address, whichever interface of the
                // pin it started from.
                ASSERT_EQ(pItf->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pPin)), S_OK);
                EXPECT_EQ(pPin, pPins[n]);
                pPin->Release();
            }
            pItf->Release();
            EXPECT_EQ(RefCount(pFilter), 1u);
        }
    }
    EXPECT_EQ(pFilter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);

    CLSID clsid = GUID_NULL;
    EXPECT_EQ(pFilter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, TypeParam::Clsid()));
    EXPECT_EQ(pFilter->GetClassID(nullptr), E_POINTER);

    IPin* pIn = nullptr;
    IPin* pOut = nullptr;
    ASSERT_EQ(pFilter->FindPin(L"In", &pIn), S_OK);
    ASSERT_EQ(pFilter->FindPin(L"Out", &pOut), S_OK);
    // The fixture's reference plus one for each pin found makes 3. Giving up the fixture's leaves
    // 2, so ReleaseFilter returns false; the pin releases then report the filter's remaining
    // count, 1 and then 0.
    EXPECT_EQ(RefCount(pFilter), 3u) << "each pin reference counts on the filter";
    EXPECT_FALSE(this->ReleaseFilter());
    EXPECT_EQ(pIn->Release(), 1u);
    EXPECT_EQ(pOut->Release(), 0u);
}

// For an id that must not be found, nPin is -1 and dir is not looked at.
struct SFindPinCase {
    const wchar_t* pId;
    int nPin; // index of the pin found, -1 for none
    PIN_DIRECTION dir;
};

// FindPin compares ids exactly; each pin reports its id, name, direction and filter, and
// while unconnected refuses the calls that need a peer.
TYPED_TEST(BaseContractTest, FindPinAndPinIdentity) {
    IBaseFilter* pFilter = this->Base();
    EXPECT_EQ(this->m_pFilter->GetPinCount(), 2);
    // Pins are numbered 0 and 1; an index just past either end gives null.
    EXPECT_EQ(this->m_pFilter->GetPin(2), nullptr);
    EXPECT_EQ(this->m_pFilter->GetPin(-1), nullptr);
    // The refused ids differ from real ones by case alone, by a trailing space, or by being empty.
    const SFindPinCase cases[] = {
        {L"In", 0, PINDIR_INPUT},   {L"Out", 1, PINDIR_OUTPUT},  {L"in", -1, PINDIR_INPUT},
        {L"OUT", -1, PINDIR_INPUT}, {L"Out ", -1, PINDIR_INPUT}, {L"", -1, PINDIR_INPUT},
    };
    const CMediaType pcm = WaveType(Plain(2, 44100, 16));
    for (const SFindPinCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pId)));
        IPin* pPin = reinterpret_cast<IPin*>(1);
        if (c.nPin < 0) {
            EXPECT_EQ(pFilter->FindPin(c.pId, &pPin), VFW_E_NOT_FOUND);
            EXPECT_EQ(pPin, nullptr);
            continue;
        }
        ASSERT_EQ(pFilter->FindPin(c.pId, &pPin), S_OK);
        EXPECT_EQ(pPin, this->Pin(c.nPin));
        EXPECT_EQ(RefCount(pFilter), 2u);

        LPWSTR pId = nullptr;
        ASSERT_EQ(pPin->QueryId(&pId), S_OK);
        EXPECT_STREQ(pId, c.pId);
        CoTaskMemFree(pId);
        PIN_INFO info;
        ASSERT_EQ(pPin->QueryPinInfo(&info), S_OK);
        EXPECT_STREQ(info.achName, c.pId);
        EXPECT_EQ(info.dir, c.dir);
        EXPECT_EQ(info.pFilter, pFilter);
        // The filter pointer in PIN_INFO carries its own reference: fixture, found pin and info
        // make 3. The caller must release it, or the count at the end of the test stays too high.
        EXPECT_EQ(RefCount(pFilter), 3u);
        info.pFilter->Release();
        // Starts as the opposite direction, so the comparison passes only if the call wrote the
        // value.
        PIN_DIRECTION dir = c.dir == PINDIR_INPUT ? PINDIR_OUTPUT : PINDIR_INPUT;
        EXPECT_EQ(pPin->QueryDirection(&dir), S_OK);
        EXPECT_EQ(dir, c.dir);

        EXPECT_EQ(pPin->QueryId(nullptr), E_POINTER);
        EXPECT_EQ(pPin->QueryPinInfo(nullptr), E_POINTER);
        EXPECT_EQ(pPin->QueryDirection(nullptr), E_POINTER);
        EXPECT_EQ(pPin->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
        IPin* pPeer = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(pPin->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(pPeer, nullptr);
        // Left uninitialised on purpose of the check below: the refused call must still clear the
        // format pointer, so a caller may free the type without harm.
        AM_MEDIA_TYPE mt;
        EXPECT_EQ(pPin->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(mt.pbFormat, nullptr);
        EXPECT_EQ(pPin->Disconnect(), S_FALSE);
        EXPECT_EQ(pPin->QueryAccept(&pcm),
                  c.dir == PINDIR_INPUT ? S_OK : TypeParam::kOutputAcceptsUnconnected);
        pPin->Release();
    }
    EXPECT_EQ(pFilter->FindPin(L"In", nullptr), E_POINTER);
    EXPECT_EQ(RefCount(pFilter), 1u);
}

// The input pin holds the allocator it was told of last, and lets it go with the filter.
TYPED_TEST(BaseContractTest, NotifyAllocatorReplacesTheHeldOne) {
    IMemAllocator* pAllocators[2] = {};
    for (IMemAllocator*& p : pAllocators)
        ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMemAllocator, reinterpret_cast<void**>(&p)),
                  S_OK);
    // Pin 0 is the input, which makes the downcast valid. No reference is taken, so both pInput
    // and pIn dangle once the filter is released.
    auto* pInput = static_cast<CBaseInputPin*>(this->m_pFilter->GetPin(0));
    IMemInputPin* pIn = pInput;
    ASSERT_EQ(pIn->NotifyAllocator(pAllocators[0], TRUE), S_OK);
    EXPECT_TRUE(pInput->IsReadOnly());
    // One reference from CoCreateInstance and one held by the pin. After the second call the first
    // allocator is back to 1 and the second is at 2, and the read-only flag follows the latest
    // call.
    EXPECT_EQ(RefCount(pAllocators[0]), 2u);
    ASSERT_EQ(pIn->NotifyAllocator(pAllocators[1], FALSE), S_OK);
    EXPECT_FALSE(pInput->IsReadOnly());
    EXPECT_EQ(RefCount(pAllocators[0]), 1u);
    EXPECT_EQ(RefCount(pAllocators[1]), 2u);
    // A null allocator is refused and the held one stays, as the GetAllocator call that follows
    // confirms.
    EXPECT_EQ(pIn->NotifyAllocator(nullptr, FALSE), E_POINTER);
    IMemAllocator* pGot = nullptr;
    ASSERT_EQ(pIn->GetAllocator(&pGot), S_OK);
    EXPECT_EQ(pGot, pAllocators[1]);
    // GetAllocator returned a counted reference; keeping it would spoil the count checked after
    // the filter has gone.
    pGot->Release();
    ALLOCATOR_PROPERTIES props = {};
    EXPECT_EQ(pIn->GetAllocatorRequirements(&props), E_NOTIMPL);

    EXPECT_TRUE(this->ReleaseFilter());
    EXPECT_EQ(RefCount(pAllocators[1]), 1u) << "the input pin released the allocator";
    for (IMemAllocator* p : pAllocators)
        p->Release();
}

} // namespace
} // namespace kyn::test
