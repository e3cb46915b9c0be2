// The two pins of the resampler: thin layers over the transform pins. Both use the
// filter's state lock m_csFilter.
#pragma once

#include "filter/base/TransformInputPin.h"
#include "filter/base/TransformOutputPin.h"

namespace kyn {

class CKynResamplerFilter;

// "In". The base pin already runs NotifyAllocator entirely under the pin lock, which is
// the filter's m_csFilter, so allocator notification is serialised with connection and
// state changes; a null allocator is refused with E_POINTER and the old one kept.
class CKynResamplerInputPin : public CTransformInputPin {
  public:
    CKynResamplerInputPin(CKynResamplerFilter* pFilter, HRESULT* phr);
};

// "Out". Its type check is the resampler's output check alone: the offered output types
// do not depend on the input, so neither the input connection nor CheckTransform is asked.
// Through IAMStreamConfig a host chooses one output type before it connects; from then on
// the pin offers and accepts only that type, until the choice is cleared.
class CKynResamplerOutputPin : public CTransformOutputPin, public IAMStreamConfig {
  public:
    CKynResamplerOutputPin(CKynResamplerFilter* pFilter, HRESULT* phr);

    KYN_DECLARE_IUNKNOWN
    // IAMStreamConfig, then the transform pin's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The output check, and with a chosen type the same format block as that type.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // The chosen type alone when there is one, else the filter's output types (either only
    // while the input is connected).
    HRESULT GetMediaType(int nPosition, CMediaType* pmt) override;

    // IAMStreamConfig. SetFormat takes a type the output check accepts (VFW_E_INVALIDMEDIATYPE
    // otherwise), or null to clear the choice, only while the filter is stopped. A connected
    // pin whose type differs is reconnected through the graph with the chosen type, provided
    // its peer accepts it (VFW_E_TYPE_NOT_ACCEPTED otherwise, the choice unchanged).
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    // The connected type, else the chosen one, else the first output type; the caller frees
    // it with DeleteMediaType.
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    // Every output type, each with AUDIO_STREAM_CONFIG_CAPS of exactly its format.
    STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
    // S_FALSE past the last type, E_INVALIDARG below 0; works with the input unconnected.
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

    // The type SetFormat chose, or null when none is chosen (so that it can be saved with
    // the filter's state). Read under the filter lock.
    const CMediaType* ChosenType() const;

  private:
    // Whether pmt has the chosen type's format block; true when nothing is chosen.
    bool MatchesChoice(const AM_MEDIA_TYPE& mt) const;
    // Reconnects the connected pin through the graph with the chosen type mt.
    HRESULT Reconnect(IFilterGraph* pGraph, const CMediaType& mt);

    CMediaType m_mtChosen; // the host's choice; empty (not IsValid) when there is none
};

} // namespace kyn
