#include "filter/ResamplerFilter.h"

#include "filter/MediaTypes.h"
#include "filter/ResamplerPins.h"
#include "memory/Allocation.h"
#include "pipeline/FormatChecks.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace kyn {
namespace {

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
    : CTransformFilter(pOuter, CLSID_KynResampler), m_Params(), m_Pipeline(), m_tLastStop(0) {
    HRESULT  hrLocal = S_OK;
    HRESULT* pResult = phr ? phr : &hrLocal;
    if (FAILED(*pResult))
        return;
    // Output first, then input; the input pin is still attempted after the output pin
    // failed.
    CreatePin<CKynResamplerOutputPin>(this, pResult, &m_pOutput);
    CreatePin<CKynResamplerInputPin>(this, pResult, &m_pInput);
}

HRESULT CKynResamplerFilter::ConfigureConverters() {
    return m_Pipeline.Configure(m_Params) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKynResamplerFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    if (!pIn || !pOut)
        return E_POINTER;
    const long nInBytes = pIn->GetActualDataLength();
    BYTE*      pInData = nullptr;
    BYTE*      pOutData = nullptr;
    if (FAILED(pIn->GetPointer(&pInData)) || FAILED(pOut->GetPointer(&pOutData)) || !pInData ||
        !pOutData)
        return E_POINTER;
    // A length beyond the sample's own buffer would make the decoders read past it.
    if (nInBytes < 0 || nInBytes > pIn->GetSize())
        return E_INVALIDARG;
    const long nOutCapacity = std::max(pOut->GetSize(), 0L);

    uint32_t               nFrames = 0;
    const ETransformResult eResult =
        m_Pipeline.Process(m_Params, pInData, static_cast<uint32_t>(nInBytes), pOutData,
                           static_cast<uint32_t>(nOutCapacity), &nFrames);
    if (eResult != ETransformResult::Ok)
        return ToHresult(eResult);
    // The pipeline checked that nBlockAlign x R fits the capacity, a LONG.
    pOut->SetActualDataLength(static_cast<long>(nFrames * m_Params.m_wfOut.nBlockAlign));

    REFERENCE_TIME nStart = 0;
    REFERENCE_TIME nStop = 0;
    const HRESULT  hrTime = pIn->GetTime(&nStart, &nStop);
    if (hrTime == S_OK || hrTime == VFW_S_NO_STOP_TIME)
        pOut->SetTime(&nStart, &nStop);
    if (hrTime == S_OK)
        m_tLastStop = nStop;
    return S_OK;
}

HRESULT CKynResamplerFilter::EndOfStream() {
    DeliverTail();
    return CTransformFilter::EndOfStream();
}

HRESULT CKynResamplerFilter::DeliverTail() {
    CAutoLock      lock(&m_csReceive);
    const uint32_t nBytes = m_Pipeline.TailBytes(m_Params);
    if (nBytes == 0 || !m_pOutput->IsConnected())
        return S_OK;
    IMediaSample* pOut = nullptr;
    HRESULT       hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE*    pData = nullptr;
    uint32_t nFrames = 0;
    hr = pOut->GetPointer(&pData);
    if (SUCCEEDED(hr))
        hr = ToHresult(m_Pipeline.Drain(
            m_Params, pData, static_cast<uint32_t>(std::max(pOut->GetSize(), 0L)), &nFrames));
    if (SUCCEEDED(hr)) {
        pOut->SetActualDataLength(static_cast<long>(nFrames * m_Params.m_wfOut.nBlockAlign));
        // It follows the last sample: its times run on from that one's stop.
        REFERENCE_TIME tStart = m_tLastStop;
        REFERENCE_TIME tStop =
            tStart + static_cast<REFERENCE_TIME>(nFrames) * 10000000 /
                         std::max<REFERENCE_TIME>(m_Params.m_wfOut.nSamplesPerSec, 1);
        pOut->SetTime(&tStart, &tStop);
        hr = m_pOutput->Deliver(pOut);
    }
    pOut->Release();
    return hr;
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

HRESULT CKynResamplerFilter::DecideBufferSize(IMemAllocator*        pAllocator,
                                              ALLOCATOR_PROPERTIES* pRequest) {
    if (!m_pInput || !m_pInput->IsConnected())
        return E_UNEXPECTED;
    if (!pAllocator || !pRequest)
        return E_POINTER;
    const int64_t nInFrame = m_Params.m_wfIn.nBlockAlign;
    if (nInFrame == 0)
        return VFW_E_INVALIDMEDIATYPE;

    IMemAllocator* pInAllocator = nullptr;
    HRESULT        hr = m_pInput->GetAllocator(&pInAllocator);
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
    const int64_t nMax = m_Pipeline.MaxOutputBytes(m_Params, static_cast<uint32_t>(nIn));
    pRequest->cbBuffer = static_cast<LONG>(std::min<int64_t>(std::max(nFigure, nMax), LONG_MAX));

    ALLOCATOR_PROPERTIES actual = {};
    hr = pAllocator->SetProperties(pRequest, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < pRequest->cBuffers || actual.cbBuffer < pRequest->cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT CKynResamplerFilter::StartStreaming() {
    m_tLastStop = 0;
    return ConfigureConverters();
}

HRESULT CKynResamplerFilter::CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) {
    if (dir != PINDIR_INPUT && dir != PINDIR_OUTPUT)
        return S_OK;
    const bool      bInput = dir == PINDIR_INPUT;
    const CBasePin* pOwnPin = bInput ? static_cast<const CBasePin*>(m_pInput) : m_pOutput;
    // The local type frees its format block and releases pUnk when it goes.
    CMediaType          mt;
    const WAVEFORMATEX* pwf = nullptr;
    const HRESULT       hr = ConnectionFormat(pReceivePin, pOwnPin->CurrentMediaType(),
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
