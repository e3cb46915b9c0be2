/*
 * Copies each input sample into an output sample and counts the framework's calls, so that a test
 * can watch how a transform filter is driven. The settings are read at call time: buffer size and
 * alignment when the allocator is negotiated, m_hrTransform at each sample.
 */
#include "tests/support/dshow/TestTransform.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kyn::test {

const CLSID CTestTransform::CLSID_TestTransform = {
    0x6b1e0003, 0x2f4a, 0x4c3e, {0x9a, 0x51, 0x10, 0x00, 0x00, 0x00, 0x00, 0x03}};

CTestTransform::CTestTransform(HRESULT* phr) : CTransformFilter(nullptr, CLSID_TestTransform) {
    m_pOutput = new (std::nothrow) CTransformOutputPin(this, phr, L"Out");
    m_pInput = new (std::nothrow) CTransformInputPin(this, phr, L"In");
    // *phr is written here only on failure, so the caller must pass in a success value.
    if (!m_pOutput || !m_pInput)
        *phr = E_OUTOFMEMORY;
}

HRESULT CTestTransform::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    ++m_nTransform;
    BYTE* pSrc = nullptr;
    BYTE* pDst = nullptr;
    pIn->GetPointer(&pSrc);
    pOut->GetPointer(&pDst);
    // The smaller of the two sizes bounds the copy: 10000 bytes into an 8192-byte buffer leave
    // 8192.
    const LONG nLength = std::min(pIn->GetActualDataLength(), pOut->GetSize());
    std::memcpy(pDst, pSrc, static_cast<size_t>(nLength));
    pOut->SetActualDataLength(nLength);
    // The configured result comes after the copy, so the output is filled even when a test asks
    // for a failure.
    return m_hrTransform;
}

HRESULT CTestTransform::CheckInputType(const CMediaType* pmtIn) {
    const bool bPcm = IsEqualGUID(pmtIn->majortype, MEDIATYPE_Audio) &&
                      IsEqualGUID(pmtIn->subtype, MEDIASUBTYPE_PCM) &&
                      IsEqualGUID(pmtIn->formattype, FORMAT_WaveFormatEx) &&
                      pmtIn->cbFormat >= sizeof(WAVEFORMATEX);
    return bPcm ? S_OK : S_FALSE;
}

HRESULT CTestTransform::CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut) {
    return pmtIn->Equals(*pmtOut) ? S_OK : S_FALSE;
}

HRESULT CTestTransform::DecideBufferSize(IMemAllocator* pAllocator,
                                         ALLOCATOR_PROPERTIES* pRequest) {
    ++m_nDecideBufferSize;
    // Saved before the lines below raise it, so a test sees what the framework asked for.
    m_request = *pRequest;
    pRequest->cBuffers = std::max(pRequest->cBuffers, 1L);
    pRequest->cbBuffer = std::max(pRequest->cbBuffer, m_nOutBuffer);
    if (m_nAlign)
        pRequest->cbAlign = m_nAlign;
    HRESULT hr = pAllocator->SetProperties(pRequest, &m_granted);
    // An allocator may succeed with less than requested; too few or too small buffers count as
    // failure.
    if (SUCCEEDED(hr) &&
        (m_granted.cBuffers < pRequest->cBuffers || m_granted.cbBuffer < pRequest->cbBuffer))
        hr = E_FAIL;
    return hr;
}

HRESULT CTestTransform::GetMediaType(int nPosition, CMediaType* pmt) {
    if (nPosition < 0)
        return E_INVALIDARG;
    if (nPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    // The output type follows the input pin's current type, so the input has to be connected first
    // to offer a useful one.
    return pmt->Set(m_pInput->CurrentMediaType());
}

HRESULT CTestTransform::StartStreaming() {
    ++m_nStartStreaming;
    return S_OK;
}

HRESULT CTestTransform::StopStreaming() {
    ++m_nStopStreaming;
    return S_OK;
}

} // namespace kyn::test
