/*
 * Lets a host pin the resampler's output to one type through IAMStreamConfig. The choice made in
 * SetFormat narrows what the output pin offers in GetMediaType and accepts in CheckMediaType, so a
 * later connection can only settle on it; with no choice the whole type list is open. SetFormat
 * also moves a live connection to the new type by asking the peer, storing the choice and then
 * reconnecting through the graph, in that order. The choice is shared state, read and replaced
 * under m_pLock, and a change marks the filter's saved state dirty.
 */
#include "filter/ResamplerPins.h"

#include "filter/MediaTypes.h"
#include "filter/ResamplerFilter.h"
#include "pipeline/OutputTypes.h"

#include <cstring>

namespace kyn {
namespace {

// The caps of one output type: a range of exactly its channels, depth and rate.
void FillCaps(const WAVEFORMATEX& wf, AUDIO_STREAM_CONFIG_CAPS* pCaps) {
    // Each minimum equals its maximum, so the granularities never come into play: a 48000 Hz
    // stereo type gives 48000 to 48000 Hz and 2 to 2 channels.
    pCaps->guid = MEDIATYPE_Audio;
    pCaps->MinimumChannels = pCaps->MaximumChannels = wf.nChannels;
    pCaps->ChannelsGranularity = 1;
    pCaps->MinimumBitsPerSample = pCaps->MaximumBitsPerSample = wf.wBitsPerSample;
    pCaps->BitsPerSampleGranularity = 8;
    pCaps->MinimumSampleFrequency = pCaps->MaximumSampleFrequency = wf.nSamplesPerSec;
    pCaps->SampleFrequencyGranularity = 1;
}

// A CoTaskMemAlloc copy of mt in *ppmt for the caller to free.
HRESULT HandOut(const AM_MEDIA_TYPE& mt, AM_MEDIA_TYPE** ppmt) {
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

} // namespace

CKynResamplerInputPin::CKynResamplerInputPin(CKynResamplerFilter* pFilter, HRESULT* phr)
    : CTransformInputPin(pFilter, phr, kKynResamplerInputPin) {}

CKynResamplerOutputPin::CKynResamplerOutputPin(CKynResamplerFilter* pFilter, HRESULT* phr)
    : CTransformOutputPin(pFilter, phr, kKynResamplerOutputPin), m_mtChosen() {}

STDMETHODIMP CKynResamplerOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IAMStreamConfig))
        return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// An empty m_mtChosen stands for no choice and matches every type.
bool CKynResamplerOutputPin::MatchesChoice(const AM_MEDIA_TYPE& mt) const {
    return !m_mtChosen.IsValid() || SameFormat(mt, m_mtChosen);
}

// Takes no lock and returns a pointer to the member itself, whose contents the next SetFormat may
// swap out.
const CMediaType* CKynResamplerOutputPin::ChosenType() const {
    return m_mtChosen.IsValid() ? &m_mtChosen : nullptr;
}

HRESULT CKynResamplerOutputPin::CheckMediaType(const CMediaType* pmt) {
    const HRESULT hr = CheckOutputMediaType(pmt);
    if (hr != S_OK)
        return hr;
    // The general check above runs without the lock; only the comparison with the choice needs it.
    CAutoLock lock(m_pLock);
    return MatchesChoice(*pmt) ? S_OK : S_FALSE;
}

HRESULT CKynResamplerOutputPin::GetMediaType(int nPosition, CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (!m_mtChosen.IsValid())
        return CTransformOutputPin::GetMediaType(nPosition, pmt);
    // A choice shrinks the list to one entry at position 0, and to none while the input is
    // unconnected.
    if (nPosition != 0 || !IsInputConnected())
        return VFW_S_NO_MORE_ITEMS;
    if (!pmt)
        return E_POINTER;
    return pmt->Set(m_mtChosen);
}

// A null pmt leaves chosen empty, which clears the choice and keeps any existing connection as it
// is. Otherwise chosen becomes the only type the pin agrees to.
STDMETHODIMP CKynResamplerOutputPin::SetFormat(AM_MEDIA_TYPE* pmt) {
    CMediaType chosen;
    if (pmt) {
        const HRESULT hr = chosen.Set(*pmt);
        if (FAILED(hr))
            return hr;
        // CheckMediaType would not serve here: it answers S_FALSE to whatever differs from the
        // current choice, so one choice could never replace another.
        if (CheckChosenMediaType(&chosen) != S_OK)
            return VFW_E_INVALIDMEDIATYPE;
    }
    IFilterGraph* pGraph = nullptr;
    {
        CAutoLock lock(m_pLock);
        if (!IsStopped())
            return VFW_E_NOT_STOPPED;
        // Choosing the format already connected is recorded as the choice but needs no
        // reconnection.
        const bool bReconnect = pmt && IsConnected() && !SameFormat(chosen, m_mt);
        if (bReconnect) {
            // Asked before anything changes: a peer that refuses the type would otherwise be
            // left disconnected by the graph.
            pGraph = Filter()->Graph();
            if (!pGraph)
                return VFW_E_NOT_IN_GRAPH;
            if (m_pConnected->QueryAccept(&chosen) != S_OK)
                return VFW_E_TYPE_NOT_ACCEPTED;
            // The graph references us, not we it: held for the call outside our lock.
            pGraph->AddRef();
        }
        if (!IsChoice(chosen)) {
            // Copied aside first: out of memory keeps the old choice.
            CMediaType next;
            const HRESULT hr = next.Set(chosen);
            if (FAILED(hr)) {
                if (pGraph)
                    pGraph->Release();
                return hr;
            }
            // Must precede Reconnect, whose negotiation consults m_mtChosen through CheckMediaType
            // and GetMediaType. The choice stays even if the reconnection then fails.
            m_mtChosen.Swap(next);
            static_cast<CKynResamplerFilter*>(Filter())->MarkDirty();
        }
    }
    if (!pGraph)
        return S_OK;
    // Outside the filter lock: the graph takes its own lock and then ours through
    // Disconnect and Connect.
    const HRESULT hr = Reconnect(pGraph, chosen);
    pGraph->Release();
    return hr;
}

// IFilterGraph2 can be given the type directly. Plain Reconnect cannot, and relies on GetMediaType
// offering nothing but the stored choice.
HRESULT CKynResamplerOutputPin::Reconnect(IFilterGraph* pGraph, const CMediaType& mt) {
    IFilterGraph2* pGraph2 = nullptr;
    if (FAILED(pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&pGraph2))))
        return pGraph->Reconnect(static_cast<IPin*>(this));
    const HRESULT hr = pGraph2->ReconnectEx(static_cast<IPin*>(this), &mt);
    pGraph2->Release();
    return hr;
}

STDMETHODIMP CKynResamplerOutputPin::GetFormat(AM_MEDIA_TYPE** ppmt) {
    if (!ppmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The connected type wins over the choice, as the two can differ once the choice is cleared
    // during a connection.
    if (IsConnected())
        return HandOut(m_mt, ppmt);
    if (m_mtChosen.IsValid())
        return HandOut(m_mtChosen, ppmt);
    CMediaType first;
    const HRESULT hr = GetOutputMediaType(0, &first);
    return FAILED(hr) ? hr : HandOut(first, ppmt);
}

STDMETHODIMP CKynResamplerOutputPin::GetNumberOfCapabilities(int* piCount, int* piSize) {
    if (!piCount || !piSize)
        return E_POINTER;
    *piCount = kOutputTypeCount;
    *piSize = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CKynResamplerOutputPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
    // The index is judged before the pointers, so a caller counting upwards gets S_FALSE at the
    // end even with null pointers. The list is indexed directly, so a choice does not shorten it.
    if (iIndex < 0)
        return E_INVALIDARG;
    if (iIndex >= kOutputTypeCount)
        return S_FALSE;
    if (!ppmt || !pSCC)
        return E_POINTER;
    CMediaType mt;
    HRESULT hr = GetOutputMediaType(iIndex, &mt);
    if (FAILED(hr))
        return hr;
    // The last step that can fail, so a type handed to the caller is never left behind by an error
    // return.
    hr = HandOut(mt, ppmt);
    if (FAILED(hr))
        return hr;
    // The caller's buffer has no alignment promised.
    AUDIO_STREAM_CONFIG_CAPS caps = {};
    FillCaps(*reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat), &caps);
    std::memcpy(pSCC, &caps, sizeof caps);
    return S_OK;
}

} // namespace kyn
