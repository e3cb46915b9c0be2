#include "filter/SavedState.h"

#include "compat/WaveFormat.h"
#include "filter/MediaTypes.h"

#include <cstring>
#include <initializer_list>

namespace kyn {
namespace {

// The words before the chosen block: the version, quality, channel mix, dither and the
// block's size.
constexpr ULONG kHeaderWords = 5;

// The block's bytes padded to whole words.
constexpr ULONG PaddedSize(ULONG cb) {
    return (cb + 3) / 4 * 4;
}

// cb bytes at the stream's position; STG_E_MEDIUMFULL when the stream takes fewer.
HRESULT WriteBytes(IStream* pStream, const BYTE* pBytes, ULONG cb) {
    ULONG cbWritten = 0;
    const HRESULT hr = pStream->Write(pBytes, cb, &cbWritten);
    if (FAILED(hr))
        return hr;
    return cbWritten == cb ? S_OK : STG_E_MEDIUMFULL;
}

// cb bytes, or the reason there are none: the stream's error, or
// HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when it ends first.
HRESULT ReadBytes(IStream* pStream, BYTE* pBytes, ULONG cb) {
    ULONG cbRead = 0;
    const HRESULT hr = pStream->Read(pBytes, cb, &cbRead);
    if (FAILED(hr))
        return hr;
    return cbRead == cb ? S_OK : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
}

// One little-endian word, as WriteBytes.
HRESULT WriteWord(IStream* pStream, uint32_t nValue) {
    BYTE bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<BYTE>(nValue >> (8 * i));
    return WriteBytes(pStream, bytes, sizeof bytes);
}

// One little-endian word, as ReadBytes.
HRESULT ReadWord(IStream* pStream, uint32_t* pnValue) {
    BYTE bytes[4] = {};
    const HRESULT hr = ReadBytes(pStream, bytes, sizeof bytes);
    if (FAILED(hr))
        return hr;
    *pnValue = 0;
    for (int i = 3; i >= 0; --i)
        *pnValue = (*pnValue << 8) | bytes[i];
    return S_OK;
}

// The chosen type of a version 2 stream, after the settings: its size word, then the
// padded block. *pmt stays empty for size 0.
HRESULT ReadChosenType(IStream* pStream, CMediaType* pmt) {
    uint32_t cbFormat = 0;
    HRESULT hr = ReadWord(pStream, &cbFormat);
    if (FAILED(hr) || cbFormat == 0)
        return hr;
    if (!IsChosenFormatSize(cbFormat))
        return E_INVALIDARG;
    BYTE block[PaddedSize(kWaveFormatExtensibleBytes)] = {};
    hr = ReadBytes(pStream, block, PaddedSize(cbFormat));
    if (FAILED(hr))
        return hr;
    return MakeChosenMediaType(block, cbFormat, pmt);
}

} // namespace

HRESULT CheckSetting(EQuality eQuality) {
    return eQuality == EQuality::Standard || eQuality == EQuality::Clean ? S_OK : E_INVALIDARG;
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

ULONG SavedStateMaxSize() {
    return kHeaderWords * 4 + PaddedSize(kWaveFormatExtensibleBytes);
}

HRESULT SaveState(IStream* pStream, const CSavedState& state) {
    const CMediaType& mt = state.m_mtChosen;
    const ULONG cbFormat = mt.IsValid() ? mt.cbFormat : 0;
    // The pin takes only blocks of a chosen format size; any other would not fit the layout.
    if (cbFormat != 0 && (!mt.pbFormat || !IsChosenFormatSize(cbFormat)))
        return E_UNEXPECTED;
    HRESULT hr = S_OK;
    for (const uint32_t nWord :
         {kSavedStateVersion, static_cast<uint32_t>(state.m_Settings.m_eQuality),
          static_cast<uint32_t>(state.m_Settings.m_eMix),
          static_cast<uint32_t>(state.m_Settings.m_eDither), static_cast<uint32_t>(cbFormat)})
        if (SUCCEEDED(hr))
            hr = WriteWord(pStream, nWord);
    if (FAILED(hr) || cbFormat == 0)
        return hr;
    BYTE block[PaddedSize(kWaveFormatExtensibleBytes)] = {};
    std::memcpy(block, mt.pbFormat, cbFormat);
    return WriteBytes(pStream, block, PaddedSize(cbFormat));
}

HRESULT LoadState(IStream* pStream, CSavedState* pState) {
    uint32_t nVersion = 0;
    HRESULT hr = ReadWord(pStream, &nVersion);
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
    if (nVersion >= 2) {
        hr = ReadChosenType(pStream, &loaded.m_mtChosen);
        if (FAILED(hr))
            return hr;
    }
    hr = CheckSettings(loaded.m_Settings);
    if (FAILED(hr))
        return hr;
    pState->m_Settings = loaded.m_Settings;
    pState->m_mtChosen.Swap(loaded.m_mtChosen);
    return S_OK;
}

} // namespace kyn
