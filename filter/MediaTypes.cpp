/*
 * Judges DirectShow media types and builds them for the output pin. Both pin checks look at the
 * GUIDs and the presence of a format block, then leave the block to the pipeline's format checks
 * and turn the verdict into an HRESULT. A chosen type passes the output check plus a size test,
 * and rebuilding one from a bare block ends with that same test. Enumeration runs the other way
 * and wraps a block from BuildOutputType in a media type.
 */
#include "filter/MediaTypes.h"

#include "compat/WaveFormat.h"
#include "pipeline/FormatChecks.h"
#include "pipeline/OutputTypes.h"

#include <cstring>

namespace kyn {
namespace {

// The part of both checks that concerns the format block; the block's own judgement is
// the one the native tool applies too.
bool HasWaveFormat(const CMediaType& mt) {
    // The block's length is not looked at here; cbFormat goes to the format check together with
    // the pointer.
    return IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.pbFormat != nullptr;
}

// A refusal is S_FALSE, itself a success code, so callers compare with S_OK; SUCCEEDED would let a
// refused type through.
HRESULT Verdict(EFormatVerdict eVerdict) {
    return eVerdict == EFormatVerdict::Accepted ? S_OK : S_FALSE;
}

} // namespace

HRESULT CheckInputMediaType(const CMediaType* pmt) {
    if (!pmt)
        return E_POINTER;
    if (!HasWaveFormat(*pmt))
        return S_FALSE;
    return Verdict(CheckInputFormat(pmt->pbFormat, pmt->cbFormat));
}

HRESULT CheckOutputMediaType(const CMediaType* pmt) {
    if (!pmt)
        return E_POINTER;
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) || !HasWaveFormat(*pmt))
        return S_FALSE;
    return Verdict(CheckOutputFormat(pmt->pbFormat, pmt->cbFormat));
}

bool IsChosenFormatSize(ULONG cb) {
    return cb == kWaveFormatExBytes || cb == kWaveFormatExtensibleBytes;
}

HRESULT CheckChosenMediaType(const CMediaType* pmt) {
    const HRESULT hr = CheckOutputMediaType(pmt);
    if (hr != S_OK)
        return hr;
    return IsChosenFormatSize(pmt->cbFormat) ? S_OK : S_FALSE;
}

HRESULT MakeChosenMediaType(const BYTE* pFormat, ULONG cbFormat, CMediaType* pmt) {
    if (!pFormat || !IsChosenFormatSize(cbFormat))
        return VFW_E_INVALIDMEDIATYPE;
    // The block may be unaligned; a WAVEFORMATEX-sized one leaves the sub-format zero.
    WAVEFORMATEXTENSIBLE wfx = {};
    // The size test above bounds this copy: the larger size it admits is a whole
    // WAVEFORMATEXTENSIBLE.
    std::memcpy(&wfx, pFormat, cbFormat);
    CMediaType mt;
    if (FAILED(mt.SetFormat(pFormat, cbFormat)))
        return E_OUTOFMEMORY;
    mt.majortype = MEDIATYPE_Audio;
    mt.formattype = FORMAT_WaveFormatEx;
    switch (wfx.Format.wFormatTag) {
    case WAVE_FORMAT_PCM:
        mt.subtype = MEDIASUBTYPE_PCM;
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        mt.subtype = MEDIASUBTYPE_IEEE_FLOAT;
        break;
    default:
        mt.subtype = wfx.SubFormat;
        break;
    }
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = wfx.Format.nBlockAlign;
    if (CheckChosenMediaType(&mt) != S_OK)
        return VFW_E_INVALIDMEDIATYPE;
    // The swap comes last, so each failure above leaves the caller's type as it was.
    pmt->Swap(mt);
    return S_OK;
}

HRESULT GetOutputMediaType(int nPosition, CMediaType* pmt) {
    COutputType type;
    if (!BuildOutputType(nPosition, &type))
        return VFW_S_NO_MORE_ITEMS;
    if (!pmt)
        return E_POINTER;
    BYTE* pFormat = pmt->pbFormat;
    if (!pFormat || pmt->cbFormat != type.m_cbFormat) {
        // On failure the old block stays, so the type is unchanged.
        pFormat = pmt->AllocFormatBuffer(type.m_cbFormat);
        if (!pFormat)
            return E_OUTOFMEMORY;
    }
    // Nothing below can fail, so the block and the fields describing it change together.
    std::memcpy(pFormat, type.m_Format, type.m_cbFormat);

    const WAVEFORMATEX* pwf = reinterpret_cast<const WAVEFORMATEX*>(pFormat);
    pmt->majortype = MEDIATYPE_Audio;
    switch (type.m_eSubtype) {
    case EOutputSubtype::Pcm:
        pmt->subtype = MEDIASUBTYPE_PCM;
        break;
    case EOutputSubtype::IeeeFloat:
        pmt->subtype = MEDIASUBTYPE_IEEE_FLOAT;
        break;
    // CheckOutputMediaType does not compare the subtype, so a type with GUID_NULL can still pass
    // it.
    case EOutputSubtype::Wildcard:
        pmt->subtype = GUID_NULL;
        break;
    }
    pmt->bFixedSizeSamples = TRUE;
    pmt->lSampleSize = pwf->nBlockAlign;
    pmt->bTemporalCompression = FALSE;
    pmt->formattype = FORMAT_WaveFormatEx;
    return S_OK;
}

} // namespace kyn
