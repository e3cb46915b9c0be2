/*
 * Takes audio samples from a DirectShow graph and appends their bytes to a WAVE file through
 * m_Writer. OpenOutput comes first, Active then writes the header, Receive adds data, and Commit
 * finishes the file once the graph has stopped. Completion needs both a running filter and an
 * ended stream, so Run and EndOfStream both go through CompleteIfEnded. The first failure stays in
 * m_Error and makes Commit refuse.
 */
#include "tools/graph/WavSink.h"

#include <mmreg.h>

namespace kyn {

const CLSID CWavSink::CLSID_WavSink = {
    0x5d0c33a1, 0x8e2b, 0x4f61, {0x9b, 0x47, 0x2a, 0x6e, 0x11, 0x3c, 0x70, 0x02}};

CWavSinkPin::CWavSinkPin(CWavSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(pFilter, pLock, phr, L"In"), m_pSink(pFilter) {}

HRESULT CWavSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt)
        return E_POINTER;
    // The size test comes before the cast below, which reads a whole WAVEFORMATEX.
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) || !pmt->pbFormat ||
        pmt->cbFormat < sizeof(WAVEFORMATEX))
        return S_FALSE;
    return reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat)->nBlockAlign != 0 ? S_OK : S_FALSE;
}

HRESULT CWavSinkPin::Active() {
    CAutoLock lock(&m_pSink->m_csReceive);
    // The count restarts with each header, so it covers one pass from stopped to paused.
    m_pSink->m_nDataBytes = 0;
    if (!m_pSink->m_Writer.Begin(m_mt.pbFormat, m_mt.cbFormat)) {
        m_pSink->m_Error = m_pSink->m_Writer.GetError();
        return E_FAIL;
    }
    return CBaseInputPin::Active();
}

HRESULT CWavSinkPin::Abort(HRESULT hr, const std::string& reason) {
    if (m_pSink->m_Error.empty())
        m_pSink->m_Error = reason;
    m_bRunTimeError = true;
    m_pSink->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

STDMETHODIMP CWavSinkPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pSink->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    // The file has one format: a sample that changes it cannot be written.
    AM_MEDIA_TYPE* pType = nullptr;
    if (pSample->GetMediaType(&pType) == S_OK && pType) {
        const bool bSame = m_mt.Equals(*pType);
        // The returned type belongs to the caller, so it is freed before either way out. An
        // attached type equal to the connection's is accepted.
        DeleteMediaType(pType);
        if (!bSame)
            return Abort(VFW_E_TYPE_NOT_ACCEPTED, "the stream changed its format");
    }
    BYTE* pData = nullptr;
    hr = pSample->GetPointer(&pData);
    const LONG nBytes = pSample->GetActualDataLength();
    if (FAILED(hr) || nBytes < 0)
        return Abort(FAILED(hr) ? hr : E_UNEXPECTED, "a sample without data");
    if (!m_pSink->m_Writer.Write(pData, static_cast<size_t>(nBytes)))
        return Abort(E_FAIL, m_pSink->m_Writer.GetError());
    m_pSink->m_nDataBytes += static_cast<uint64_t>(nBytes);
    return S_OK;
}

STDMETHODIMP CWavSinkPin::EndOfStream() {
    CAutoLock lock(&m_pSink->m_csReceive);
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    m_pSink->m_bEndOfStream = true;
    m_pSink->CompleteIfEnded();
    return S_OK;
}

STDMETHODIMP CWavSinkPin::BeginFlush() {
    // The base call runs before m_csReceive is taken, so a flush can begin while a Receive still
    // holds that lock.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    CAutoLock lock(&m_pSink->m_csReceive);
    m_pSink->m_bEndOfStream = false;
    m_pSink->m_bCompleteSent = false;
    return hr;
}

CWavSink::CWavSink(const std::string& path)
    : CBaseFilter(nullptr, &m_csFilter, CLSID_WavSink), m_csFilter(), m_csReceive(),
      m_pPin(nullptr), m_Path(path), m_nDataBytes(0), m_bEndOfStream(false), m_bCompleteSent(false),
      m_bRunning(false) {
    HRESULT hr = S_OK;
    m_pPin = new CWavSinkPin(this, &m_csFilter, &hr);
}

CWavSink::~CWavSink() {
    delete m_pPin;
}

STDMETHODIMP CWavSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv && IsEqualIID(riid, IID_IAMFilterMiscFlags))
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CWavSink::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

STDMETHODIMP CWavSink::Stop() {
    CAutoLock lock(&m_csFilter);
    // Cleared first, so an end of stream that arrives during the stop sends no EC_COMPLETE.
    m_bRunning = false;
    const HRESULT hr = CBaseFilter::Stop();
    CAutoLock lockReceive(&m_csReceive);
    m_bEndOfStream = false;
    m_bCompleteSent = false;
    return hr;
}

STDMETHODIMP CWavSink::Pause() {
    CAutoLock lock(&m_csFilter);
    // The end-of-stream flags are kept: a stream may end while paused, and Run then reports it.
    m_bRunning = false;
    return CBaseFilter::Pause();
}

STDMETHODIMP CWavSink::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr))
        return hr;
    // Set before m_csReceive is taken. If EndOfStream runs at the same time, whichever gets the
    // lock second sees both flags, and m_bCompleteSent prevents a second event.
    m_bRunning = true;
    CAutoLock lockReceive(&m_csReceive);
    CompleteIfEnded();
    return hr;
}

CBasePin* CWavSink::GetPin(int nIndex) {
    return nIndex == 0 ? m_pPin : nullptr;
}

void CWavSink::CompleteIfEnded() {
    if (!m_bEndOfStream || m_bCompleteSent || !m_bRunning)
        return;
    m_bCompleteSent = true;
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

bool CWavSink::OpenOutput() {
    CAutoLock lock(&m_csReceive);
    m_Error.clear();
    if (m_Writer.OpenOutput(m_Path))
        return true;
    m_Error = m_Writer.GetError();
    return false;
}

bool CWavSink::Commit() {
    CAutoLock lock(&m_csReceive);
    // After an earlier failure the file is incomplete, so it is not put in place.
    if (!m_Error.empty())
        return false;
    if (!m_Writer.Commit()) {
        m_Error = m_Writer.GetError();
        return false;
    }
    return true;
}

} // namespace kyn
