#include "filter/SavedState.h"

#include <array>

namespace kyn {
namespace {

// The fields of version 1, in their order in the stream.
constexpr ULONG kVersion1Words = 4;

void PutWord(uint32_t nValue, BYTE* p) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(nValue >> (8 * i));
}

uint32_t GetWord(const BYTE* p) {
    uint32_t nValue = 0;
    for (int i = 3; i >= 0; --i)
        nValue = (nValue << 8) | p[i];
    return nValue;
}

// Exactly cb bytes from the stream, or the reason there are not.
HRESULT ReadExactly(IStream* pStream, BYTE* p, ULONG cb) {
    ULONG         cbRead = 0;
    const HRESULT hr = pStream->Read(p, cb, &cbRead);
    if (FAILED(hr))
        return hr;
    return cbRead == cb ? S_OK : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
}

} // namespace

HRESULT CheckSetting(EQuality eQuality) {
    switch (eQuality) {
    case EQuality::Standard:
        return S_OK;
    case EQuality::Clean:
        return kCleanQualityBuilt ? S_OK : E_NOTIMPL;
    }
    return E_INVALIDARG;
}

HRESULT CheckSetting(EChannelMix eMix) {
    return eMix == EChannelMix::FirstTwo || eMix == EChannelMix::Downmix ? S_OK : E_INVALIDARG;
}

HRESULT CheckSetting(EDither eDither) {
    return eDither == EDither::None || eDither == EDither::Tpdf ? S_OK : E_INVALIDARG;
}

HRESULT CheckSettings(const CSettings& settings) {
    for (const HRESULT hr : {CheckSetting(settings.m_eQuality), CheckSetting(settings.m_eMix),
                             CheckSetting(settings.m_eDither)})
        if (hr != S_OK)
            return hr;
    return S_OK;
}

ULONG SavedStateSize(const CSavedState& /*state*/) {
    return kVersion1Words * 4;
}

HRESULT SaveState(IStream* pStream, const CSavedState& state) {
    std::array<BYTE, kVersion1Words* 4> bytes = {};
    const uint32_t                      words[kVersion1Words] = {kSavedStateVersion,
                                                                 static_cast<uint32_t>(state.m_Settings.m_eQuality),
                                                                 static_cast<uint32_t>(state.m_Settings.m_eMix),
                                                                 static_cast<uint32_t>(state.m_Settings.m_eDither)};
    for (ULONG i = 0; i < kVersion1Words; ++i)
        PutWord(words[i], &bytes[4 * i]);
    ULONG         cbWritten = 0;
    const HRESULT hr = pStream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &cbWritten);
    if (FAILED(hr))
        return hr;
    return cbWritten == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT LoadState(IStream* pStream, CSavedState* pState) {
    std::array<BYTE, kVersion1Words* 4> bytes = {};
    HRESULT                             hr = ReadExactly(pStream, bytes.data(), 4);
    if (FAILED(hr))
        return hr;
    const uint32_t nVersion = GetWord(bytes.data());
    if (nVersion == 0)
        return STG_E_INVALIDHEADER;
    if (nVersion > kSavedStateVersion)
        return STG_E_OLDDLL;
    hr = ReadExactly(pStream, bytes.data() + 4, static_cast<ULONG>(bytes.size() - 4));
    if (FAILED(hr))
        return hr;
    CSavedState loaded;
    loaded.m_Settings.m_eQuality = static_cast<EQuality>(GetWord(&bytes[4]));
    loaded.m_Settings.m_eMix = static_cast<EChannelMix>(GetWord(&bytes[8]));
    loaded.m_Settings.m_eDither = static_cast<EDither>(GetWord(&bytes[12]));
    for (const HRESULT hrValue :
         {CheckSetting(loaded.m_Settings.m_eQuality), CheckSetting(loaded.m_Settings.m_eMix),
          CheckSetting(loaded.m_Settings.m_eDither)})
        if (FAILED(hrValue))
            return hrValue;
    *pState = loaded;
    return S_OK;
}

} // namespace kyn
