// Media-type negotiation of the resampler: the judgements on the types offered to each
// pin and the kOutputTypeCount output types. Stateless: each result depends only on the
// type passed in (and the position).
#pragma once

#include "filter/base/MediaType.h"

namespace kyn {

// Input pin: a wave format block whose tag and depth the resampler reads. S_OK, S_FALSE
// (refused), E_POINTER for null.
HRESULT CheckInputMediaType(const CMediaType* pmt);

// Output pin: audio in one of the offered rates, depths and channel counts, whatever the
// subtype. S_OK, S_FALSE (refused), E_POINTER for null.
HRESULT CheckOutputMediaType(const CMediaType* pmt);

// Whether cb is the size of a WAVEFORMATEX or of a WAVEFORMATEXTENSIBLE: the blocks a
// chosen output type may have, so that the filter's saved state can hold every choice.
bool IsChosenFormatSize(ULONG cb);

// A type a host may choose for the output pin: one the output check accepts, with a block
// of a chosen format size. S_OK, S_FALSE (refused), E_POINTER for null.
HRESULT CheckChosenMediaType(const CMediaType* pmt);

// The audio type of a format block alone, as a loaded choice is rebuilt: the subtype follows
// the format tag (an extensible block's sub-format), samples of the block alignment.
// VFW_E_INVALIDMEDIATYPE for a block CheckChosenMediaType refuses, E_OUTOFMEMORY; *pmt
// is left as it was on failure.
HRESULT MakeChosenMediaType(const BYTE* pFormat, ULONG cbFormat, CMediaType* pmt);

// Fills *pmt with the output type at nPosition; VFW_S_NO_MORE_ITEMS outside
// 0..kOutputTypeCount - 1 (judged before the pointer), E_POINTER for null, E_OUTOFMEMORY
// with *pmt unchanged. pUnk is left as it is.
HRESULT GetOutputMediaType(int nPosition, CMediaType* pmt);

} // namespace kyn
