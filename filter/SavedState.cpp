#include "filter/SavedState.h"

#include <initializer_list>

namespace kyn {
namespace {

// The words of version 1: the version itself, then quality, channel mix and dither.
constexpr ULONG kVersion1Words = 4;

// One little-endian word at the stream's position; STG_E_MEDIUMFULL when the stream takes
// fewer bytes.
HRESULT WriteWord(IStream* pStream, uint32_t nValue) {
    BYTE bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<BYTE>(nValue >> (8 * i));
    ULONG         cbWritten = 0;
    const HRESULT hr = pStream->Write(bytes, sizeof bytes, &cbWritten);
    if (FAILED(hr))
        return hr;
    return cbWritten == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
}

// One little-endian word, or the reason there is none: the stream's error, or
// HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when it ends first.
HRESULT ReadWord(IStream* pStream, uint32_t* pnValue) {
    BYTE          bytes[4] = {};
    ULONG         cbRead = 0;
    const HRESULT hr = pStream->Read(bytes, sizeof bytes, &cbRead);
    if (FAILED(hr))
        return hr;
    if (cbRead != sizeof bytes)
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    *pnValue = 0;
    for (int i = 3; i >= 0; --i)
        *pnValue = (*pnValue << 8) | bytes[i];
    return S_OK;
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
    HRESULT hr = S_OK;
    for (const uint32_t nWord :
         {kSavedStateVersion, static_cast<uint32_t>(state.m_Settings.m_eQuality),
          static_cast<uint32_t>(state.m_Settings.m_eMix),
          static_cast<uint32_t>(state.m_Settings.m_eDither)})
        if (SUCCEEDED(hr))
            hr = WriteWord(pStream, nWord);
    return hr;
}

HRESULT LoadState(IStream* pStream, CSavedState* pState) {
    uint32_t nVersion = 0;
    HRESULT  hr = ReadWord(pStream, &nVersion);
    if (FAILED(hr))
        return hr;
    if (nVersion == 0)
        return STG_E_INVALIDHEADER;
    if (nVersion > kSavedStateVersion)
        return STG_E_OLDDLL;
    uint32_t settings[3] = {};
    for (uint32_t& nWord : settings) {
        hr = ReadWord(pStream, &nWord);
        if (FAILED(hr))
            return hr;
    }
    CSavedState loaded;
    loaded.m_Settings.m_eQuality = static_cast<EQuality>(settings[0]);
    loaded.m_Settings.m_eMix = static_cast<EChannelMix>(settings[1]);
    loaded.m_Settings.m_eDither = static_cast<EDither>(settings[2]);
    hr = CheckSettings(loaded.m_Settings);
    if (FAILED(hr))
        return hr;
    *pState = loaded;
    return S_OK;
}

} // namespace kyn
