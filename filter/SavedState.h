// What the filter keeps beyond its connections: the settings, which values of them this
// build takes, and the layout in which they are saved with a graph (IPersistStream).
#pragma once

#include "pipeline/Settings.h"

#include <KynRsm.h>
#include <windows.h>

#include <objidl.h>

#include <cstdint>

namespace kyn {

// Whether this build has the clean quality (without it, SetQuality(KYN_QUALITY_CLEAN) and a
// saved stream that asks for it answer E_NOTIMPL).
constexpr bool kCleanQualityBuilt = true;

// The answer for a value of a setting, whatever the filter's state: S_OK, E_INVALIDARG for
// a value the host's header does not define, E_NOTIMPL for one this build lacks.
HRESULT CheckSetting(EQuality eQuality);
HRESULT CheckSetting(EChannelMix eMix);
HRESULT CheckSetting(EDither eDither);
// The first answer of the three that is not S_OK, else S_OK.
HRESULT CheckSettings(const CSettings& settings);

// Calls visit(settings) with every combination of the settings that this build takes.
template <typename TVisit> void ForEachSetting(TVisit visit) {
    for (DWORD q = KYN_QUALITY_STANDARD; q <= KYN_QUALITY_CLEAN; ++q)
        for (DWORD m = KYN_MIX_FIRST_TWO; m <= KYN_MIX_DOWNMIX; ++m)
            for (DWORD d = KYN_DITHER_NONE; d <= KYN_DITHER_TPDF; ++d) {
                const CSettings settings = {static_cast<EQuality>(q), static_cast<EChannelMix>(m),
                                            static_cast<EDither>(d)};
                if (CheckSettings(settings) == S_OK)
                    visit(settings);
            }
}

// Everything Save writes. The stream is the layout version (a little-endian 32-bit word)
// followed by that version's fields, each a little-endian 32-bit word:
//   version 1: quality, channel mix, dither.
// A later version appends its fields to these, raises kSavedStateVersion and reads them
// only from streams of that version on, so that every older stream still loads.
struct CSavedState {
    CSettings m_Settings;
};

constexpr uint32_t kSavedStateVersion = 1;

// The bytes Save writes for state (GetSizeMax).
ULONG SavedStateSize(const CSavedState& state);

// Writes state at the stream's position; the stream's failure, or STG_E_MEDIUMFULL when it
// takes fewer bytes than given.
HRESULT SaveState(IStream* pStream, const CSavedState& state);

// Reads a saved state into *pState, which is left as it was on any failure: the stream's
// own error; HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when it ends early; STG_E_OLDDLL for a
// layout newer than this build's; STG_E_INVALIDHEADER for version 0; the answer of
// CheckSetting for a value out of range.
HRESULT LoadState(IStream* pStream, CSavedState* pState);

} // namespace kyn
