#include "filter/ResamplerFilter.h"

#include "filter/MediaTypes.h"
#include "filter/ResamplerPins.h"
#include "memory/Allocation.h"
#include "pipeline/FormatChecks.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace kyn {
namespace {

static_assert(static_cast<DWORD>(EQuality::Clean) == KYN_QUALITY_CLEAN &&
                  static_cast<DWORD>(EChannelMix::Downmix) == KYN_MIX_DOWNMIX &&
                  static_cast<DWORD>(EDither::Tpdf) == KYN_DITHER_TPDF,
              "the settings' values are those of the host's header");

// The margin, in input bytes, added to the estimated output so that the interpolator's
// backlog of a few samples fits too.
constexpr int64_t kEstimateMargin = 10;

// Output buffers: at least two, and as many as the input side has, up to a bound.
constexpr LONG kMinOutputBuffers = 2;
constexpr LONG kMaxOutputBuffers = 16;

// The largest power of two dividing nBlockAlign: the platform's allocator accepts only
// powers of two, and a 3- or 6-byte frame still starts on this boundary.
LONG FrameAlignment(WORD nBlockAlign) {
    const unsigned n = nBlockAlign;
    return n == 0 ? 1 : static_cast<LONG>(n & (~n + 1u));
}

HRESULT ToHresult(ETransformResult eResult) {
    switch (eResult) {
    case ETransformResult::Ok:
        return S_OK;
    case ETransformResult::OutOfMemory:
        return E_FAIL;
    case ETransformResult::OutputTooSmall:
        return VFW_E_BUFFER_OVERFLOW;
    case ETransformResult::BadFormat:
        return VFW_E_INVALIDMEDIATYPE;
    case ETransformResult::InputTooLarge:
        return E_INVALIDARG;
    }
    return E_FAIL;
}

// The most output bytes that one input of nInBytes can produce under any setting, each
// from fresh converters as every stream starts, into *pnMax; false when a pipeline cannot
// be made.
bool MaxOutputBytesOfAnySetting(const CStreamParams& params, uint32_t nInBytes, uint32_t* pnMax) {
    auto* pPipeline = NewObject<CTransformPipeline>();
    if (!pPipeline)
        return false;
    *pnMax = 0;
    bool bConfigured = true;
    ForEachSetting([&](const CSettings& settings) {
        bConfigured = bConfigured && pPipeline->Configure(params, settings);
        *pnMax = std::max(*pnMax, pPipeline->MaxOutputBytes(params, nInBytes));
    });
    delete pPipeline;
    return bConfigured;
}

// The time nFrames frames take at nRate, in 100 ns units.
REFERENCE_TIME DurationOf(uint32_t nFrames, DWORD nRate) {
    return static_cast<REFERENCE_TIME>(nFrames) * 10000000 /
           std::max<REFERENCE_TIME>(static_cast<REFERENCE_TIME>(nRate), 1);
}

// Failures that mean the stream is stopping: the allocator decommitted (Stop decommits it
// before it waits for the streaming lock) or downstream already stopped (a graph stops
// from the renderer upstream). The tail is then dropped without a word.
bool IsStopping(HRESULT hr) {
    return hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE;
}

using FormatCheck = EFormatVerdict (*)(const uint8_t* pFormat, uint32_t cbFormat);

// The wave format of the connection, in *ppwf (its block lives in *pmt). The peer's report
// of the type comes first; a peer that cannot report it yet (not connected on its side until
// our ReceiveConnection returns, say) leaves ownType, the type our pin accepted, which passed
// the same check. A report that the pin's check would refuse is not taken, whatever the peer
// says now, and E_OUTOFMEMORY stays a failure: either way the side would otherwise stay
// connected with the format of an earlier connection, or with none.
HRESULT ConnectionFormat(IPin* pPeer, const CMediaType& ownType, FormatCheck pCheck,
                         CMediaType* pmt, const WAVEFORMATEX** ppwf) {
    HRESULT hr = pPeer ? pPeer->ConnectionMediaType(pmt) : E_POINTER;
    if (hr == E_OUTOFMEMORY)
        return hr;
    if (FAILED(hr)) {
        hr = pmt->Set(ownType);
        if (FAILED(hr))
            return hr;
    }
    if (!IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) ||
        pCheck(pmt->pbFormat, pmt->cbFormat) != EFormatVerdict::Accepted)
        return VFW_E_TYPE_NOT_ACCEPTED;
    *ppwf = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    return S_OK;
}

// A new pin is kept in *ppPin only when it was made and its construction succeeded; one
// that cannot be used is deleted at once.
template <typename TPin, typename TBase>
void CreatePin(CKynResamplerFilter* pFilter, HRESULT* pResult, TBase** ppPin) {
    auto* pPin = NewObject<TPin>(pFilter, pResult);
    if (!pPin)
        *pResult = E_OUTOFMEMORY;
    else if (FAILED(*pResult))
        delete pPin;
    else
        *ppPin = pPin;
}

} // namespace

CUnknown* CKynResamplerFilter::CreateInstance(IUnknown* pOuter, HRESULT* phr) {
    return NewObject<CKynResamplerFilter>(pOuter, phr);
}

CKynResamplerFilter::CKynResamplerFilter(IUnknown* pOuter, HRESULT* phr)
    : CTransformFilter(pOuter, CLSID_KynResampler), m_Params(), m_Pipeline(), m_Settings(),
      m_bDirty(false), m_tLastStop(0), m_bLastStopKnown(false), m_pTail(nullptr), m_nTailLen(0) {
    HRESULT hrLocal = S_OK;
    HRESULT* pResult = phr ? phr : &hrLocal;
    if (FAILED(*pResult))
        return;
    // Output first, then input; the input pin is still attempted after the output pin
    // failed.
    CreatePin<CKynResamplerOutputPin>(this, pResult, &m_pOutput);
    CreatePin<CKynResamplerInputPin>(this, pResult, &m_pInput);
}

CKynResamplerFilter::~CKynResamplerFilter() {
    DeleteArray(m_pTail);
}

STDMETHODIMP CKynResamplerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv && IsEqualIID(riid, IID_IKynResamplerSettings))
        return GetInterface(static_cast<IKynResamplerSettings*>(this), ppv);
    if (ppv && IsEqualIID(riid, IID_IPersistStream))
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (ppv && IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (ppv && IsEqualIID(riid, IID_IKynResamplerPlan))
        return GetInterface(static_cast<IKynResamplerPlan*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKynResamplerFilter::GetPages(CAUUID* pPages) {
    if (!pPages)
        return E_POINTER;
    // The caller frees the array with CoTaskMemFree.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) {
        pPages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_KynResamplerPropertyPage;
    return S_OK;
}

STDMETHODIMP CKynResamplerFilter::GetPlan(CConversionPlan* pPlan) {
    if (!pPlan)
        return E_POINTER;
    CAutoLock lock(&m_csFilter);
    if (!m_pOutput || !m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    *pPlan = PlanOf(m_Pipeline.GetConverter(0));
    return S_OK;
}

STDMETHODIMP CKynResamplerFilter::GetClassID(CLSID* pClsid) {
    return CTransformFilter::GetClassID(pClsid);
}

template <typename E>
HRESULT CKynResamplerFilter::GetSetting(E CSettings::*pSetting, DWORD* pdwValue) {
    if (!pdwValue)
        return E_POINTER;
    CAutoLock lock(&m_csFilter);
    *pdwValue = static_cast<DWORD>(m_Settings.*pSetting);
    return S_OK;
}

template <typename E>
HRESULT CKynResamplerFilter::ChangeSetting(E CSettings::*pSetting, DWORD dwValue) {
    const E eValue = static_cast<E>(dwValue);
    const HRESULT hr = CheckSetting(eValue);
    if (FAILED(hr))
        return hr;
    CAutoLock lock(&m_csFilter);
    if (m_Settings.*pSetting == eValue)
        return S_OK;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    m_Settings.*pSetting = eValue;
    m_bDirty = true;
    return S_OK;
}

STDMETHODIMP CKynResamplerFilter::GetQuality(DWORD* pdwQuality) {
    return GetSetting(&CSettings::m_eQuality, pdwQuality);
}

STDMETHODIMP CKynResamplerFilter::SetQuality(DWORD dwQuality) {
    return ChangeSetting(&CSettings::m_eQuality, dwQuality);
}

STDMETHODIMP CKynResamplerFilter::GetChannelMix(DWORD* pdwMix) {
    return GetSetting(&CSettings::m_eMix, pdwMix);
}

STDMETHODIMP CKynResamplerFilter::SetChannelMix(DWORD dwMix) {
    return ChangeSetting(&CSettings::m_eMix, dwMix);
}

STDMETHODIMP CKynResamplerFilter::GetDither(DWORD* pdwDither) {
    return GetSetting(&CSettings::m_eDither, pdwDither);
}

STDMETHODIMP CKynResamplerFilter::SetDither(DWORD dwDither) {
    return ChangeSetting(&CSettings::m_eDither, dwDither);
}

STDMETHODIMP CKynResamplerFilter::IsDirty() {
    CAutoLock lock(&m_csFilter);
    return m_bDirty ? S_OK : S_FALSE;
}

void CKynResamplerFilter::MarkDirty() {
    CAutoLock lock(&m_csFilter);
    m_bDirty = true;
}

CKynResamplerOutputPin* CKynResamplerFilter::OutputPin() const {
    return static_cast<CKynResamplerOutputPin*>(m_pOutput);
}

STDMETHODIMP CKynResamplerFilter::Load(IStream* pStream) {
    if (!pStream)
        return E_POINTER;
    if (!OutputPin())
        return E_UNEXPECTED;
    CAutoLock lock(&m_csFilter);
    CSavedState loaded;
    const HRESULT hr = LoadState(pStream, &loaded);
    if (FAILED(hr))
        return hr;
    const bool bChange =
        loaded.m_Settings != m_Settings || !OutputPin()->IsChoice(loaded.m_mtChosen);
    if (bChange && !IsStopped())
        return VFW_E_NOT_STOPPED;
    // Neither can fail: the settings and the choice change together.
    m_Settings = loaded.m_Settings;
    OutputPin()->ExchangeChoice(&loaded.m_mtChosen);
    m_bDirty = false;
    return S_OK;
}

STDMETHODIMP CKynResamplerFilter::Save(IStream* pStream, BOOL fClearDirty) {
    if (!pStream)
        return E_POINTER;
    if (!OutputPin())
        return E_UNEXPECTED;
    CAutoLock lock(&m_csFilter);
    CSavedState state;
    state.m_Settings = m_Settings;
    const CMediaType* pChosen = OutputPin()->ChosenType();
    if (pChosen && FAILED(state.m_mtChosen.Set(*pChosen)))
        return E_OUTOFMEMORY;
    const HRESULT hr = SaveState(pStream, state);
    if (SUCCEEDED(hr) && fClearDirty)
        m_bDirty = false;
    return hr;
}

STDMETHODIMP CKynResamplerFilter::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    if (!pcbSize)
        return E_POINTER;
    pcbSize->QuadPart = SavedStateMaxSize();
    return S_OK;
}

HRESULT CKynResamplerFilter::ConfigureConverters() {
    return m_Pipeline.Configure(m_Params, m_Settings) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKynResamplerFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    if (!pIn || !pOut)
        return E_POINTER;
    const long nInBytes = pIn->GetActualDataLength();
    BYTE* pInData = nullptr;
    BYTE* pOutData = nullptr;
    if (FAILED(pIn->GetPointer(&pInData)) || FAILED(pOut->GetPointer(&pOutData)) || !pInData ||
        !pOutData)
        return E_POINTER;
    // A length beyond the sample's own buffer would make the decoders read past it.
    if (nInBytes < 0 || nInBytes > pIn->GetSize())
        return E_INVALIDARG;
    const long nOutCapacity = std::max(pOut->GetSize(), 0L);

    uint32_t nFrames = 0;
    const ETransformResult eResult =
        m_Pipeline.Process(m_Params, pInData, static_cast<uint32_t>(nInBytes), pOutData,
                           static_cast<uint32_t>(nOutCapacity), &nFrames);
    if (eResult != ETransformResult::Ok)
        return ToHresult(eResult);
    // The pipeline checked that nBlockAlign x R fits the capacity, a LONG.
    pOut->SetActualDataLength(static_cast<long>(nFrames * m_Params.m_wfOut.nBlockAlign));

    REFERENCE_TIME nStart = 0;
    REFERENCE_TIME nStop = 0;
    const HRESULT hrTime = pIn->GetTime(&nStart, &nStop);
    if (hrTime == S_OK || hrTime == VFW_S_NO_STOP_TIME)
        pOut->SetTime(&nStart, &nStop);
    // A sample with a start alone ends where its output does.
    m_bLastStopKnown = hrTime == S_OK || hrTime == VFW_S_NO_STOP_TIME;
    if (hrTime == S_OK)
        m_tLastStop = nStop;
    else if (hrTime == VFW_S_NO_STOP_TIME)
        m_tLastStop = nStart + DurationOf(nFrames, m_Params.m_wfOut.nSamplesPerSec);
    return S_OK;
}

HRESULT CKynResamplerFilter::EndOfStream() {
    const HRESULT hr = DeliverTail();
    if (FAILED(hr))
        NotifyEvent(EC_ERRORABORT, hr, 0);
    return CTransformFilter::EndOfStream();
}

HRESULT CKynResamplerFilter::EndFlush() {
    {
        // Waits for a sample that was still being converted when the flush began.
        CAutoLock lock(&m_csReceive);
        m_Pipeline.DiscardTail();
        m_bLastStopKnown = false;
    }
    return CTransformFilter::EndFlush();
}

bool CKynResamplerFilter::ReserveTail(uint32_t nBytes) {
    if (m_pTail != nullptr && nBytes <= m_nTailLen)
        return true;
    uint8_t* pNew = NewArray<uint8_t>(nBytes);
    if (pNew == nullptr)
        return false;
    DeleteArray(m_pTail);
    m_pTail = pNew;
    m_nTailLen = nBytes;
    return true;
}

HRESULT CKynResamplerFilter::DeliverTail() {
    CAutoLock lock(&m_csReceive);
    const uint32_t nBytes = m_Pipeline.TailBytes(m_Params);
    if (nBytes == 0)
        return S_OK;
    if (!m_pOutput->IsConnected() || m_pInput->IsFlushing()) {
        m_Pipeline.DiscardTail();
        return S_OK;
    }
    uint32_t nFrames = 0;
    const HRESULT hrDrain = ReserveTail(nBytes)
                                ? ToHresult(m_Pipeline.Drain(m_Params, m_pTail, nBytes, &nFrames))
                                : E_OUTOFMEMORY;
    if (FAILED(hrDrain)) {
        m_Pipeline.DiscardTail();
        return hrDrain;
    }
    const uint32_t nFrameBytes = m_Params.m_wfOut.nBlockAlign;
    HRESULT hr = S_OK;
    for (uint32_t nDone = 0; nDone < nFrames && hr == S_OK;) {
        IMediaSample* pOut = nullptr;
        hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
        if (FAILED(hr))
            break;
        // A buffer that holds no whole frame cannot carry any of it.
        const uint32_t nRoom = static_cast<uint32_t>(std::max(pOut->GetSize(), 0L)) / nFrameBytes;
        const uint32_t nPiece = std::min(nFrames - nDone, nRoom);
        hr = nPiece == 0 ? VFW_E_BUFFER_OVERFLOW : FillTailSample(pOut, nDone, nPiece);
        if (SUCCEEDED(hr))
            hr = m_pOutput->Deliver(pOut);
        pOut->Release();
        nDone += nPiece;
    }
    // S_FALSE: downstream wants no more of this stream.
    return SUCCEEDED(hr) || IsStopping(hr) || m_pInput->IsFlushing() ? S_OK : hr;
}

HRESULT CKynResamplerFilter::FillTailSample(IMediaSample* pOut, uint32_t nFirst, uint32_t nFrames) {
    BYTE* pData = nullptr;
    if (FAILED(pOut->GetPointer(&pData)) || !pData)
        return E_POINTER;
    const uint32_t nFrameBytes = m_Params.m_wfOut.nBlockAlign;
    std::memcpy(pData, m_pTail + size_t{nFirst} * nFrameBytes, size_t{nFrames} * nFrameBytes);
    pOut->SetActualDataLength(static_cast<long>(nFrames * nFrameBytes));
    if (!m_bLastStopKnown)
        return pOut->SetTime(nullptr, nullptr);
    const DWORD nRate = m_Params.m_wfOut.nSamplesPerSec;
    REFERENCE_TIME tStart = m_tLastStop + DurationOf(nFirst, nRate);
    REFERENCE_TIME tStop = m_tLastStop + DurationOf(nFirst + nFrames, nRate);
    return pOut->SetTime(&tStart, &tStop);
}

HRESULT CKynResamplerFilter::CheckInputType(const CMediaType* pmtIn) {
    return CheckInputMediaType(pmtIn);
}

HRESULT CKynResamplerFilter::CheckTransform(const CMediaType* pmtIn, const CMediaType* /*pmtOut*/) {
    return CheckInputMediaType(pmtIn);
}

HRESULT CKynResamplerFilter::GetMediaType(int nPosition, CMediaType* pmt) {
    return GetOutputMediaType(nPosition, pmt);
}

HRESULT CKynResamplerFilter::DecideBufferSize(IMemAllocator* pAllocator,
                                              ALLOCATOR_PROPERTIES* pRequest) {
    if (!m_pInput || !m_pInput->IsConnected())
        return E_UNEXPECTED;
    if (!pAllocator || !pRequest)
        return E_POINTER;
    const int64_t nInFrame = m_Params.m_wfIn.nBlockAlign;
    if (nInFrame == 0)
        return VFW_E_INVALIDMEDIATYPE;

    IMemAllocator* pInAllocator = nullptr;
    HRESULT hr = m_pInput->GetAllocator(&pInAllocator);
    if (FAILED(hr))
        return hr;
    ALLOCATOR_PROPERTIES inProps = {};
    hr = pInAllocator->GetProperties(&inProps);
    pInAllocator->Release();
    if (FAILED(hr))
        return hr;

    // A downstream filter may hold one buffer while it waits for another from our allocator
    // (a tee copying into it, say): with one buffer it would wait for ever.
    pRequest->cBuffers = std::clamp<LONG>(inProps.cBuffers, kMinOutputBuffers, kMaxOutputBuffers);
    pRequest->cbAlign = FrameAlignment(m_Params.m_wfOut.nBlockAlign);

    // Input bytes: the buffer itself, or the estimate at the output rate with its margin
    // when that is larger; turned into input frames and then into output bytes.
    const int64_t nIn = std::max<int64_t>(inProps.cbBuffer, 0);
    const int64_t nEstimate =
        m_Pipeline.GetConverter(0).EstimateOutputLength(static_cast<int>(nIn)) + kEstimateMargin;
    const int64_t nSize = nIn > nEstimate ? nIn : nEstimate;
    const int64_t nFigure = nSize / nInFrame * m_Params.m_wfOut.nBlockAlign;
    // Never less than the most one input buffer can produce, so that Transform has room.
    uint32_t nMax = 0;
    if (!MaxOutputBytesOfAnySetting(m_Params, static_cast<uint32_t>(nIn), &nMax))
        return E_OUTOFMEMORY;
    pRequest->cbBuffer =
        static_cast<LONG>(std::min<int64_t>(std::max<int64_t>(nFigure, nMax), LONG_MAX));

    ALLOCATOR_PROPERTIES actual = {};
    hr = pAllocator->SetProperties(pRequest, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < pRequest->cBuffers || actual.cbBuffer < pRequest->cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT CKynResamplerFilter::StartStreaming() {
    m_bLastStopKnown = false;
    return ConfigureConverters();
}

HRESULT CKynResamplerFilter::FollowInputType(IMediaSample* /*pSample*/, const CMediaType* pmt) {
    if (!pmt)
        return E_POINTER;
    // The old part ends as a stream would: what its converter holds comes out first.
    const HRESULT hr = DeliverTail();
    if (FAILED(hr))
        return hr;
    // The input check took the block: a wave format the stream parameters read.
    CStreamParams params = m_Params;
    params.SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat));
    if (!m_Pipeline.Configure(params, m_Pipeline.GetSettings()))
        return E_OUTOFMEMORY;
    m_Params = params;
    return S_OK;
}

HRESULT CKynResamplerFilter::CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) {
    if (dir != PINDIR_INPUT && dir != PINDIR_OUTPUT)
        return S_OK;
    const bool bInput = dir == PINDIR_INPUT;
    const CBasePin* pOwnPin = bInput ? static_cast<const CBasePin*>(m_pInput) : m_pOutput;
    // The local type frees its format block and releases pUnk when it goes.
    CMediaType mt;
    const WAVEFORMATEX* pwf = nullptr;
    const HRESULT hr = ConnectionFormat(pReceivePin, pOwnPin->CurrentMediaType(),
                                        bInput ? CheckInputFormat : CheckOutputFormat, &mt, &pwf);
    if (FAILED(hr))
        return hr;
    if (bInput) {
        m_Params.SetInputFormat(pwf);
        return S_OK;
    }
    m_Params.SetOutputFormat(pwf);
    return ConfigureConverters();
}

} // namespace kyn
