// The filter's settings: the answers of IKynResamplerSettings, when a change reaches the
// stream, and the output buffers that every setting fits.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/ResamplerRig.h"
#include "tests/support/dshow/TestDoubles.h"

#include "filter/SavedState.h"
#include "pipeline/TransformPipeline.h"

#include <string>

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
    CSettingsRef&          operator=(const CSettingsRef&) = delete;
    IKynResamplerSettings* operator->() const { return m_p; }

  private:
    IKynResamplerSettings* m_p = nullptr;
};

using TGetter = HRESULT (STDMETHODCALLTYPE IKynResamplerSettings::*)(DWORD*);
using TSetter = HRESULT (STDMETHODCALLTYPE IKynResamplerSettings::*)(DWORD);

struct SSettingCase {
    const char* pName;
    TGetter     pGet;
    TSetter     pSet;
    DWORD       dwOther;   // a value beside the default, 0
    HRESULT     hrOther;   // what setting it answers in this build
    DWORD       dwUnknown; // the first value the header does not define
};

const SSettingCase kSettings[] = {
    {"quality", &IKynResamplerSettings::GetQuality, &IKynResamplerSettings::SetQuality,
     KYN_QUALITY_CLEAN, kCleanQualityBuilt ? S_OK : E_NOTIMPL, 2},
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
        CGraphRig        graph(static_cast<IBaseFilter*>(pFilter), in);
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
    CRig         rig;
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
        int         nOutPosition;
    };
    for (const SCase& c : {SCase{Plain(2, 8000, 16), 64}, SCase{Plain(6, 11025, 8), 0},
                           SCase{Plain(1, 44100, 32), 100}}) {
        for (const DWORD dwMix : {KYN_MIX_FIRST_TWO, KYN_MIX_DOWNMIX}) {
            CFakeAllocator inAllocator;
            CFakeAllocator outAllocator;
            CRig           rig;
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
            EXPECT_EQ(nSettings, kCleanQualityBuilt ? 8 : 4);
        }
    }
}

} // namespace
} // namespace kyn::test
