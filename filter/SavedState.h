// What the filter keeps beyond its connections: the settings, which values of them this
// build takes, and the layout in which they are saved with a graph (IPersistStream).
#pragma once

#include "filter/base/MediaType.h"
#include "pipeline/Settings.h"

#include <KynRsm.h>
#include <windows.h>

#include <objidl.h>

#include <cstdint>

namespace kyn {

// The answer for a value of a setting, whatever the filter's state: S_OK, or E_INVALIDARG
// for a value the host's header does not define.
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
//   version 1: quality, channel mix, dither;
//   version 2: version 1's fields, then the byte size of the output pin's chosen type's
//              format block (0 when none is chosen, else 18 or 40), then the block itself,
//              padded with zeros to whole words.
// A later version appends its fields to these, raises kSavedStateVersion and reads them
// only from streams of that version on, so that every older stream still loads.
struct CSavedState {
    CSettings m_Settings;
    CMediaType m_mtChosen; // empty (not IsValid) when no output type is chosen
};

constexpr uint32_t kSavedStateVersion = 2;

// The most bytes Save writes, with the largest chosen block (GetSizeMax).
ULONG SavedStateMaxSize();

// Writes state at the stream's position; the stream's failure, STG_E_MEDIUMFULL when it
// takes fewer bytes than given, or E_UNEXPECTED (nothing written) for a chosen block that
// is not 18 or 40 bytes, which the output pin never holds.
HRESULT SaveState(IStream* pStream, const CSavedState& state);

// Reads a whole saved state and checks it before *pState changes, so that it is left as it
// was on any failure: the stream's own error; HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when it
// ends early; STG_E_OLDDLL for a layout newer than this build's; STG_E_INVALIDHEADER for
// version 0; the answer of CheckSetting for a value out of range; E_INVALIDARG for a block
// size that is not a chosen format size; VFW_E_INVALIDMEDIATYPE for a block the output pin
// would not take as its choice. A version 1 stream has no chosen type.
HRESULT LoadState(IStream* pStream, CSavedState* pState);

} // namespace kyn
