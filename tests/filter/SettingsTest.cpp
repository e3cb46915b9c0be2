// The filter's settings: the answers of IKynResamplerSettings, when a change reaches the
// stream, the output buffers that every setting fits, and the settings and the output
// pin's chosen type saved and loaded through IPersistStream.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/ResamplerRig.h"
#include "tests/support/dshow/TestDoubles.h"

#include "filter/ResamplerPins.h"
#include "filter/SavedState.h"
#include "memory/Allocation.h"
#include "pipeline/OutputTypes.h"
#include "pipeline/TransformPipeline.h"

#include <string>
#include <vector>

namespace kyn::test {
namespace {

using SettingsTest = CComTest;

// The filter's settings interface, with one reference of the test's own.
class CSettingsRef {
  public:
    explicit CSettingsRef(IUnknown* pFilter) {
        EXPECT_EQ(
            pFilter->QueryInterface(IID_IKynResamplerSettings, reinterpret_cast<void**>(&m_p)),
            S_OK);
    }
    ~CSettingsRef() {
        if (m_p)
            m_p->Release();
    }
    CSettingsRef(const CSettingsRef&) = delete;
    CSettingsRef& operator=(const CSettingsRef&) = delete;
    IKynResamplerSettings* operator->() const { return m_p; }

  private:
    IKynResamplerSettings* m_p = nullptr;
};

using TGetter = HRESULT (STDMETHODCALLTYPE IKynResamplerSettings::*)(DWORD*);
using TSetter = HRESULT (STDMETHODCALLTYPE IKynResamplerSettings::*)(DWORD);

struct SSettingCase {
    const char* pName;
    TGetter pGet;
    TSetter pSet;
    DWORD dwOther;   // a value beside the default, 0
    HRESULT hrOther; // what setting it answers in this build
    DWORD dwUnknown; // the first value the header does not define
};

const SSettingCase kSettings[] = {
    {"quality", &IKynResamplerSettings::GetQuality, &IKynResamplerSettings::SetQuality,
     KYN_QUALITY_CLEAN, S_OK, 2},
    {"channel mix", &IKynResamplerSettings::GetChannelMix, &IKynResamplerSettings::SetChannelMix,
     KYN_MIX_DOWNMIX, S_OK, 2},
    {"dither", &IKynResamplerSettings::GetDither, &IKynResamplerSettings::SetDither,
     KYN_DITHER_TPDF, S_OK, 2},
};

DWORD Get(const CSettingsRef& settings, TGetter pGet) {
    DWORD dw = 0xDEAD;
    EXPECT_EQ(((*settings.operator->()).*pGet)(&dw), S_OK);
    return dw;
}

HRESULT Set(const CSettingsRef& settings, TSetter pSet, DWORD dw) {
    return ((*settings.operator->()).*pSet)(dw);
}

// Defaults, every value the header defines, and the refusals, which keep the setting.
TEST_F(SettingsTest, AnswersEveryValueAndRefusesTheRest) {
    CKynResamplerFilter* pFilter = NewResampler();
    {
        CSettingsRef settings(static_cast<IBaseFilter*>(pFilter));
        for (const SSettingCase& c : kSettings) {
            SCOPED_TRACE(c.pName);
            EXPECT_EQ(((*settings.operator->()).*c.pGet)(nullptr), E_POINTER);
            EXPECT_EQ(Get(settings, c.pGet), 0u) << "the default";
            EXPECT_EQ(Set(settings, c.pSet, c.dwOther), c.hrOther);
            const DWORD dwSet = c.hrOther == S_OK ? c.dwOther : 0;
            EXPECT_EQ(Get(settings, c.pGet), dwSet);
            for (const DWORD dwBad : {c.dwUnknown, c.dwUnknown + 1, DWORD{0xFFFFFFFF}}) {
                EXPECT_EQ(Set(settings, c.pSet, dwBad), E_INVALIDARG) << dwBad;
                EXPECT_EQ(Get(settings, c.pGet), dwSet) << dwBad;
            }
            EXPECT_EQ(Set(settings, c.pSet, 0), S_OK);
            EXPECT_EQ(Get(settings, c.pGet), 0u);
        }
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

// A change while paused or running is refused and keeps the setting; the value a setting
// already has is no change. Stopped again, the change is taken.
TEST_F(SettingsTest, ChangesOnlyWhileStopped) {
    CKynResamplerFilter* pFilter = NewResampler();
    {
        const CMediaType in = AudioType(MakeBlock(Plain(2, 44100, 16)));
        CGraphRig graph(static_cast<IBaseFilter*>(pFilter), in);
        const CMediaType out = OutputType(0);
        ASSERT_EQ(graph.ConnectBoth(in, out), S_OK);
        CSettingsRef settings(static_cast<IBaseFilter*>(pFilter));
        for (const bool bRun : {false, true}) {
            ASSERT_TRUE(SUCCEEDED(bRun ? graph.Run() : graph.Pause()));
            for (const SSettingCase& c : kSettings) {
                SCOPED_TRACE(std::string(c.pName) + (bRun ? " running" : " paused"));
                EXPECT_EQ(Set(settings, c.pSet, 0), S_OK);
                const HRESULT hrChange = Set(settings, c.pSet, c.dwOther);
                EXPECT_EQ(hrChange, c.hrOther == S_OK ? VFW_E_NOT_STOPPED : c.hrOther);
                EXPECT_EQ(Get(settings, c.pGet), 0u);
                EXPECT_EQ(Set(settings, c.pSet, c.dwUnknown), E_INVALIDARG);
            }
            graph.StopAll();
        }
        EXPECT_EQ(Set(settings, &IKynResamplerSettings::SetChannelMix, KYN_MIX_DOWNMIX), S_OK);
        EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetChannelMix), DWORD{KYN_MIX_DOWNMIX});
        graph.DisconnectAll();
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

// A change reaches the stream at the next connection of the output or the next start,
// whichever comes first.
TEST_F(SettingsTest, TakesEffectAtTheOutputConnectionOrTheStart) {
    CRig rig;
    CSettingsRef settings(static_cast<IBaseFilter*>(rig.m_pFilter));
    ASSERT_EQ(rig.ConnectInput(Plain(6, 48000, 16)), S_OK);
    ASSERT_EQ(settings->SetChannelMix(KYN_MIX_DOWNMIX), S_OK);
    EXPECT_EQ(rig.m_pFilter->StreamSettings().m_eMix, EChannelMix::FirstTwo);
    ASSERT_EQ(rig.ConnectOutput(0), S_OK);
    EXPECT_EQ(rig.m_pFilter->StreamSettings().m_eMix, EChannelMix::Downmix);

    ASSERT_EQ(settings->SetDither(KYN_DITHER_TPDF), S_OK);
    EXPECT_EQ(rig.m_pFilter->StreamSettings().m_eDither, EDither::None);
    ASSERT_EQ(rig.m_pFilter->StartStreaming(), S_OK);
    EXPECT_EQ(rig.m_pFilter->StreamSettings().m_eDither, EDither::Tpdf);
    EXPECT_EQ(rig.m_pFilter->StreamSettings().m_eMix, EChannelMix::Downmix);
}

// The output buffers asked for at the connection hold one input buffer's output under
// every setting, whichever was chosen then: a setting may change before the start.
TEST_F(SettingsTest, OutputBuffersFitEverySetting) {
    struct SCase {
        CFormatDesc in;
        int nOutPosition;
    };
    for (const SCase& c : {SCase{Plain(2, 8000, 16), 64}, SCase{Plain(6, 11025, 8), 0},
                           SCase{Plain(1, 44100, 32), 100}}) {
        for (const DWORD dwMix : {KYN_MIX_FIRST_TWO, KYN_MIX_DOWNMIX}) {
            CFakeAllocator inAllocator;
            CFakeAllocator outAllocator;
            CRig rig;
            {
                CSettingsRef settings(static_cast<IBaseFilter*>(rig.m_pFilter));
                ASSERT_EQ(settings->SetChannelMix(dwMix), S_OK);
            }
            ASSERT_EQ(rig.ConnectInput(c.in), S_OK);
            ASSERT_EQ(rig.ConnectOutput(c.nOutPosition), S_OK);
            inAllocator.m_bReport = true;
            inAllocator.m_Report.cbBuffer = 4096;
            ASSERT_EQ(rig.Input()->NotifyAllocator(&inAllocator, FALSE), S_OK);
            ALLOCATOR_PROPERTIES request = {};
            ASSERT_EQ(rig.m_pFilter->DecideBufferSize(&outAllocator, &request), S_OK);

            CStreamParams params;
            params.SetInputFormat(AsFormat(MakeBlock(c.in)));
            const CMediaType out = OutputType(c.nOutPosition);
            params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat));
            int nSettings = 0;
            ForEachSetting([&](const CSettings& s) {
                CTransformPipeline pipeline;
                ASSERT_TRUE(pipeline.Configure(params, s));
                EXPECT_GE(static_cast<uint32_t>(outAllocator.m_Requested.cbBuffer),
                          pipeline.MaxOutputBytes(params, 4096));
                ++nSettings;
            });
            EXPECT_EQ(nSettings, 8);
        }
    }
}

// A stream in memory holding bytes, positioned at its start; one reference of its own.
class CMemoryStream {
  public:
    explicit CMemoryStream(const std::vector<BYTE>& bytes = {}) {
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &m_p), S_OK);
        ULONG cb = 0;
        if (!bytes.empty()) {
            EXPECT_EQ(m_p->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &cb), S_OK);
        }
        Rewind();
    }
    ~CMemoryStream() { m_p->Release(); }
    CMemoryStream(const CMemoryStream&) = delete;
    CMemoryStream& operator=(const CMemoryStream&) = delete;

    void Rewind() {
        const LARGE_INTEGER zero = {};
        EXPECT_EQ(m_p->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    }
    // Everything the stream holds.
    std::vector<BYTE> Bytes() {
        STATSTG stat = {};
        EXPECT_EQ(m_p->Stat(&stat, STATFLAG_NONAME), S_OK);
        std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
        Rewind();
        ULONG cb = 0;
        EXPECT_EQ(m_p->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &cb), S_OK);
        return bytes;
    }
    IStream* m_p = nullptr;
};

// The filter's IPersistStream, with a reference of the test's own.
IPersistStream* PersistOf(CKynResamplerFilter* pFilter) {
    IPersistStream* p = nullptr;
    EXPECT_EQ(static_cast<IBaseFilter*>(pFilter)->QueryInterface(IID_IPersistStream,
                                                                 reinterpret_cast<void**>(&p)),
              S_OK);
    return p;
}

// A new resampler and its IPersistStream, released at the end of the scope, the filter's
// last reference with them.
class CPersistedFilter {
  public:
    CPersistedFilter() : m_pFilter(NewResampler()), m_pPersist(PersistOf(m_pFilter)) {}
    ~CPersistedFilter() {
        m_pPersist->Release();
        EXPECT_EQ(m_pFilter->Release(), 0u);
    }
    CPersistedFilter(const CPersistedFilter&) = delete;
    CPersistedFilter& operator=(const CPersistedFilter&) = delete;
    IPersistStream* operator->() const { return m_pPersist; }

    CKynResamplerFilter* m_pFilter;
    IPersistStream* m_pPersist;
};

// The little-endian words of a saved stream.
std::vector<BYTE> Words(std::initializer_list<uint32_t> words) {
    std::vector<BYTE> bytes;
    for (const uint32_t n : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<BYTE>(n >> (8 * i)));
    return bytes;
}

// The stream of a chosen type: the words before the block, then the block padded to words.
std::vector<BYTE> WithBlock(std::initializer_list<uint32_t> words, const CMediaType& mt) {
    std::vector<BYTE> bytes = Words(words);
    bytes.insert(bytes.end(), mt.pbFormat, mt.pbFormat + mt.cbFormat);
    bytes.resize((bytes.size() + 3) / 4 * 4);
    return bytes;
}

CKynResamplerOutputPin* OutPin(CKynResamplerFilter* pFilter) {
    return static_cast<CKynResamplerOutputPin*>(pFilter->GetPin(1));
}

// Whether the pin's choice is mt, empty for none.
bool HasChoice(CKynResamplerFilter* pFilter, const CMediaType& mt) {
    const CMediaType* pChosen = OutPin(pFilter)->ChosenType();
    return pChosen ? pChosen->Equals(mt) : !mt.IsValid();
}

// Saved with a graph and loaded into a new filter, the settings come back; the layout is
// the version, the three values and the size of a chosen block (none here), and the dirty
// flag follows changes, saves and loads.
TEST_F(SettingsTest, SavedSettingsLoadIntoANewFilter) {
    CKynResamplerFilter* pFilter = NewResampler();
    IPersistStream* pPersist = PersistOf(pFilter);
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(pPersist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KynResampler));
    EXPECT_EQ(pPersist->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(pPersist->IsDirty(), S_FALSE);
    {
        CSettingsRef settings(static_cast<IBaseFilter*>(pFilter));
        EXPECT_EQ(settings->SetDither(KYN_DITHER_NONE), S_OK);
        EXPECT_EQ(pPersist->IsDirty(), S_FALSE) << "no change";
        EXPECT_EQ(settings->SetDither(KYN_DITHER_TPDF), S_OK);
        EXPECT_EQ(settings->SetChannelMix(KYN_MIX_DOWNMIX), S_OK);
        EXPECT_EQ(settings->SetQuality(99), E_INVALIDARG);
    }
    EXPECT_EQ(pPersist->IsDirty(), S_OK);

    ULARGE_INTEGER cbMax = {};
    EXPECT_EQ(pPersist->GetSizeMax(nullptr), E_POINTER);
    EXPECT_EQ(pPersist->GetSizeMax(&cbMax), S_OK);
    CMemoryStream stream;
    EXPECT_EQ(pPersist->Save(nullptr, TRUE), E_POINTER);
    EXPECT_EQ(pPersist->Save(stream.m_p, FALSE), S_OK);
    EXPECT_EQ(pPersist->IsDirty(), S_OK) << "told not to clear it";
    EXPECT_EQ(stream.Bytes(),
              Words({2, KYN_QUALITY_STANDARD, KYN_MIX_DOWNMIX, KYN_DITHER_TPDF, 0}));
    EXPECT_EQ(cbMax.QuadPart, 5 * 4 + 40u) << "room for the extensible block";
    CMemoryStream second;
    EXPECT_EQ(pPersist->Save(second.m_p, TRUE), S_OK);
    EXPECT_EQ(pPersist->IsDirty(), S_FALSE);
    pPersist->Release();
    EXPECT_EQ(pFilter->Release(), 0u);

    CKynResamplerFilter* pLoaded = NewResampler();
    pPersist = PersistOf(pLoaded);
    EXPECT_EQ(pPersist->Load(nullptr), E_POINTER);
    {
        CSettingsRef settings(static_cast<IBaseFilter*>(pLoaded));
        EXPECT_EQ(settings->SetQuality(KYN_QUALITY_STANDARD), S_OK);
        stream.Rewind();
        EXPECT_EQ(pPersist->Load(stream.m_p), S_OK);
        EXPECT_EQ(pPersist->IsDirty(), S_FALSE);
        EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetChannelMix), DWORD{KYN_MIX_DOWNMIX});
        EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetDither), DWORD{KYN_DITHER_TPDF});
        EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetQuality), DWORD{KYN_QUALITY_STANDARD});
    }
    pPersist->Release();
    EXPECT_EQ(pLoaded->Release(), 0u);
}

// Saved and loaded into a new filter, the chosen type comes back, and the new pin offers
// it alone; a choice with the wildcard subtype comes back with the subtype of its block.
// The exact bytes of one choice; SetFormat makes the state dirty when the choice changes.
TEST_F(SettingsTest, TheChosenTypeLoadsIntoANewFilter) {
    struct SCase {
        int nChosen; // the position set
        int nLoaded; // the position the new pin then offers
    };
    for (const SCase& c : {SCase{67, 67}, SCase{75, 75}, SCase{81, 81}, SCase{75 + 32, 75}}) {
        SCOPED_TRACE(c.nChosen);
        CMemoryStream stream;
        {
            CPersistedFilter filter;
            CMediaType chosen = OutputType(c.nChosen);
            ASSERT_EQ(OutPin(filter.m_pFilter)->SetFormat(&chosen), S_OK);
            EXPECT_EQ(filter->IsDirty(), S_OK);
            ASSERT_EQ(filter->Save(stream.m_p, TRUE), S_OK);
            EXPECT_EQ(OutPin(filter.m_pFilter)->SetFormat(&chosen), S_OK);
            EXPECT_EQ(filter->IsDirty(), S_FALSE) << "the same choice";
            EXPECT_EQ(OutPin(filter.m_pFilter)->SetFormat(nullptr), S_OK);
            EXPECT_EQ(filter->IsDirty(), S_OK) << "cleared";
        }

        const CMediaType loaded = OutputType(c.nLoaded);
        CRig rig;
        IPersistStream* pPersist = PersistOf(rig.m_pFilter);
        stream.Rewind();
        ASSERT_EQ(pPersist->Load(stream.m_p), S_OK);
        EXPECT_EQ(pPersist->IsDirty(), S_FALSE);
        pPersist->Release();
        EXPECT_TRUE(HasChoice(rig.m_pFilter, loaded));
        ASSERT_EQ(rig.ConnectInput(Plain(2, 44100, 16)), S_OK);
        CMediaType offered;
        ASSERT_EQ(OutPin(rig.m_pFilter)->GetMediaType(0, &offered), S_OK);
        EXPECT_TRUE(offered.Equals(loaded));
        EXPECT_EQ(offered.lSampleSize, loaded.lSampleSize);
        EXPECT_EQ(OutPin(rig.m_pFilter)->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
        ASSERT_EQ(rig.m_pFilter->GetPin(1)->Connect(rig.m_pSink->Pin(), nullptr), S_OK);
        EXPECT_TRUE(rig.m_pFilter->GetPin(1)->CurrentMediaType().Equals(loaded));
    }

    // 22050 Hz stereo 16-bit PCM: its 18-byte block and two bytes of padding.
    CPersistedFilter filter;
    CMediaType chosen = OutputType(67);
    ASSERT_EQ(OutPin(filter.m_pFilter)->SetFormat(&chosen), S_OK);
    {
        CSettingsRef settings(static_cast<IBaseFilter*>(filter.m_pFilter));
        ASSERT_EQ(settings->SetDither(KYN_DITHER_TPDF), S_OK);
    }
    CMemoryStream stream;
    ASSERT_EQ(filter->Save(stream.m_p, TRUE), S_OK);
    EXPECT_EQ(stream.Bytes(),
              Words({2, 0, 0, KYN_DITHER_TPDF, 18, 0x00020001, 22050, 88200, 0x00100004, 0}));
}

// A version 1 stream, from before the choice was saved, loads its settings and clears the
// choice: the filter that saved it offered every output type.
TEST_F(SettingsTest, AVersion1StreamClearsTheChoice) {
    CPersistedFilter filter;
    CMediaType chosen = OutputType(81);
    ASSERT_EQ(OutPin(filter.m_pFilter)->SetFormat(&chosen), S_OK);
    CMemoryStream stream(Words({1, 0, KYN_MIX_DOWNMIX, 0}));
    EXPECT_EQ(filter->Load(stream.m_p), S_OK);
    EXPECT_EQ(OutPin(filter.m_pFilter)->ChosenType(), nullptr);
    EXPECT_EQ(filter->IsDirty(), S_FALSE);
    {
        CSettingsRef settings(static_cast<IBaseFilter*>(filter.m_pFilter));
        EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetChannelMix), DWORD{KYN_MIX_DOWNMIX});
    }
}

// A stream that is not a whole valid one of this build's layout is refused and leaves
// every setting, the chosen type and the dirty flag as they were.
TEST_F(SettingsTest, BadStreamsLeaveTheSettingsAsTheyWere) {
    const CMediaType extensible = OutputType(75);
    const CMediaType pcm = OutputType(67);
    // The PCM block at a rate the pin does not offer, and claiming to be extensible.
    CMediaType offRate = pcm;
    reinterpret_cast<WAVEFORMATEX*>(offRate.pbFormat)->nSamplesPerSec = 48000;
    CMediaType shortExtensible = pcm;
    reinterpret_cast<WAVEFORMATEX*>(shortExtensible.pbFormat)->wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    CMediaType pcm16 = pcm;
    pcm16.cbFormat = 16;
    CMediaType pcm19 = extensible;
    pcm19.cbFormat = 19;
    CMediaType extensible44 = extensible;
    ASSERT_NE(extensible44.ReallocFormatBuffer(44), nullptr);

    const std::vector<BYTE> valid = WithBlock({2, 0, 0, 0, 40}, extensible);
    struct SCase {
        const char* pName;
        std::vector<BYTE> bytes;
        HRESULT hr;
    };
    std::vector<SCase> cases = {
        {"a newer layout", Words({3, 0, 0, 0, 0}), STG_E_OLDDLL},
        {"version 0", Words({0, 0, 0, 0}), STG_E_INVALIDHEADER},
        {"an unknown quality", Words({1, 2, 0, 0}), E_INVALIDARG},
        {"an unknown mix", Words({1, 0, 2, 0}), E_INVALIDARG},
        {"an unknown dither", Words({1, 0, 0, 0x80000000u}), E_INVALIDARG},
        {"an unknown mix with a block", WithBlock({2, 0, 2, 0, 18}, pcm), E_INVALIDARG},
        {"an odd block size", WithBlock({2, 0, 0, 0, 19}, pcm19), E_INVALIDARG},
        {"a block too small", WithBlock({2, 0, 0, 0, 16}, pcm16), E_INVALIDARG},
        {"a block too large", WithBlock({2, 0, 0, 0, 44}, extensible44), E_INVALIDARG},
        {"a block size of 4 GB", Words({2, 0, 0, 0, 0xFFFFFFFFu}), E_INVALIDARG},
        {"a rate not offered", WithBlock({2, 0, 0, 0, 18}, offRate), VFW_E_INVALIDMEDIATYPE},
        {"an extensible tag in 18 bytes", WithBlock({2, 0, 0, 0, 18}, shortExtensible),
         VFW_E_INVALIDMEDIATYPE},
    };
    const std::vector<BYTE> padded = WithBlock({2, 0, 0, 0, 18}, pcm);
    cases.push_back({"a block without its padding",
                     std::vector<BYTE>(padded.begin(), padded.end() - 2),
                     HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)});
    for (ptrdiff_t n = 0; n < static_cast<ptrdiff_t>(valid.size()); ++n)
        cases.push_back({"a stream cut short", std::vector<BYTE>(valid.begin(), valid.begin() + n),
                         HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)});

    CPersistedFilter filter;
    CMediaType chosen = OutputType(81);
    {
        CSettingsRef settings(static_cast<IBaseFilter*>(filter.m_pFilter));
        for (const SCase& c : cases) {
            SCOPED_TRACE(std::string(c.pName) + ", " + std::to_string(c.bytes.size()) + " bytes");
            ASSERT_EQ(settings->SetQuality(KYN_QUALITY_STANDARD), S_OK);
            ASSERT_EQ(settings->SetChannelMix(KYN_MIX_DOWNMIX), S_OK);
            ASSERT_EQ(settings->SetDither(KYN_DITHER_TPDF), S_OK);
            ASSERT_EQ(OutPin(filter.m_pFilter)->SetFormat(&chosen), S_OK);
            CMemoryStream stream(c.bytes);
            EXPECT_EQ(filter->Load(stream.m_p), c.hr);
            if (c.hr != S_OK) {
                EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetChannelMix),
                          DWORD{KYN_MIX_DOWNMIX});
                EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetDither), DWORD{KYN_DITHER_TPDF});
                EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetQuality), 0u);
                EXPECT_TRUE(HasChoice(filter.m_pFilter, chosen));
                EXPECT_EQ(filter->IsDirty(), S_OK);
            }
        }
    }
}

// Out of memory for the loaded, the saved or a new copy of the choice: E_OUTOFMEMORY, and
// the filter as it was.
TEST_F(SettingsTest, OutOfMemoryForTheChoiceChangesNothing) {
    CPersistedFilter filter;
    CMediaType chosen = OutputType(81);
    ASSERT_EQ(OutPin(filter.m_pFilter)->SetFormat(&chosen), S_OK);
    CMemoryStream load(WithBlock({2, 0, KYN_MIX_DOWNMIX, 0, 40}, OutputType(75)));
    CMemoryStream save;
    g_nFailAllocationCountdown = 1;
    EXPECT_EQ(filter->Load(load.m_p), E_OUTOFMEMORY);
    g_nFailAllocationCountdown = 1;
    EXPECT_EQ(filter->Save(save.m_p, TRUE), E_OUTOFMEMORY);
    // The second allocation of SetFormat, the pin's copy of the new choice.
    CMediaType other = OutputType(67);
    g_nFailAllocationCountdown = 2;
    EXPECT_EQ(OutPin(filter.m_pFilter)->SetFormat(&other), E_OUTOFMEMORY);
    g_nFailAllocationCountdown = 0;
    EXPECT_TRUE(HasChoice(filter.m_pFilter, chosen));
    EXPECT_EQ(filter->IsDirty(), S_OK);
    EXPECT_TRUE(save.Bytes().empty());
    {
        CSettingsRef settings(static_cast<IBaseFilter*>(filter.m_pFilter));
        EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetChannelMix), DWORD{KYN_MIX_FIRST_TWO});
    }
}

// While the graph runs, a stream that would change a setting or the choice is refused like
// the setters; one that changes nothing loads.
TEST_F(SettingsTest, LoadChangesSettingsOnlyWhileStopped) {
    CKynResamplerFilter* pFilter = NewResampler();
    IPersistStream* pPersist = PersistOf(pFilter);
    {
        const CMediaType in = AudioType(MakeBlock(Plain(2, 44100, 16)));
        CGraphRig graph(static_cast<IBaseFilter*>(pFilter), in);
        const CMediaType out = OutputType(0);
        ASSERT_EQ(graph.ConnectBoth(in, out), S_OK);
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        CMemoryStream change(Words({1, 0, KYN_MIX_DOWNMIX, 0}));
        EXPECT_EQ(pPersist->Load(change.m_p), VFW_E_NOT_STOPPED);
        const CMediaType chosen = OutputType(67);
        CMemoryStream choose(WithBlock({2, 0, 0, 0, 18}, chosen));
        EXPECT_EQ(pPersist->Load(choose.m_p), VFW_E_NOT_STOPPED);
        EXPECT_EQ(OutPin(pFilter)->ChosenType(), nullptr);
        CMemoryStream same(Words({1, 0, 0, 0}));
        EXPECT_EQ(pPersist->Load(same.m_p), S_OK);
        graph.StopAll();
        change.Rewind();
        EXPECT_EQ(pPersist->Load(change.m_p), S_OK);
        CSettingsRef settings(static_cast<IBaseFilter*>(pFilter));
        EXPECT_EQ(Get(settings, &IKynResamplerSettings::GetChannelMix), DWORD{KYN_MIX_DOWNMIX});
        // Stopped, the choice loads; the connection stays as it was until the next.
        choose.Rewind();
        EXPECT_EQ(pPersist->Load(choose.m_p), S_OK);
        EXPECT_TRUE(HasChoice(pFilter, chosen));
        EXPECT_TRUE(pFilter->GetPin(1)->CurrentMediaType().Equals(out));
        graph.DisconnectAll();
    }
    pPersist->Release();
    EXPECT_EQ(pFilter->Release(), 0u);
}

// The clean quality's end of stream: the frames the converter holds arrive as one last
// sample, its times following the one before, before the end of stream, so that the
// stream has round(N x out / in) frames.
TEST_F(SettingsTest, CleanEndOfStreamDeliversTheTail) {
    CKynResamplerFilter* pFilter = NewResampler();
    {
        CSettingsRef settings(static_cast<IBaseFilter*>(pFilter));
        ASSERT_EQ(settings->SetQuality(KYN_QUALITY_CLEAN), S_OK);
        const CMediaType in = AudioType(MakeBlock(Plain(2, 8000, 16)));
        CGraphRig graph(static_cast<IBaseFilter*>(pFilter), in);
        ASSERT_EQ(graph.ConnectBoth(in, OutputType(FindOutputPosition(44100, 2, 16))), S_OK);
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        const size_t nFrames = 1001;
        ASSERT_EQ(graph.Push(std::vector<BYTE>(nFrames * 4, 0x11), 0), S_OK);
        EXPECT_EQ(graph.m_pSink->m_nEndOfStream, 0);
        ASSERT_EQ(graph.m_pSource->Pin()->DeliverEndOfStream(), S_OK);
        const std::vector<SReceived> samples = graph.m_pSink->Samples();
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0].data.size() + samples[1].data.size(),
                  (2 * nFrames * 44100 + 8000) / (2 * 8000) * 4);
        EXPECT_EQ(samples[1].hrTime, S_OK);
        EXPECT_EQ(samples[1].nStart, samples[0].nStop);
        EXPECT_EQ(samples[1].nStop - samples[1].nStart,
                  static_cast<REFERENCE_TIME>(samples[1].data.size() / 4) * 10000000 / 44100);
        EXPECT_EQ(graph.m_pSink->m_nEndOfStream, 1);
        graph.StopAll();
        graph.DisconnectAll();
    }
    EXPECT_EQ(pFilter->Release(), 0u);
}

} // namespace
} // namespace kyn::test
