/*
 * Reads a WAVE file and pushes its data chunk downstream in blocks of whole frames, from a thread
 * owned by the output pin. Load must succeed before the pin connects, since it sets the media
 * type, block size and byte total that the pin works from. Active starts the thread, Stream walks
 * the data from offset zero and DeliverBlock reads, stamps and sends each block. Inactive stops
 * the thread through m_bStop and joins it.
 */
#include "tools/graph/WavSource.h"

#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kyn {

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000; // reference time counts 100 ns

// The media subtype of a wave format tag: the tag in the first field of the audio GUID
// pattern; an extensible format names its own.
GUID SubtypeOf(const std::vector<uint8_t>& format) {
    // Copied out because a byte vector promises no alignment for the struct. The format must hold
    // at least sizeof(WAVEFORMATEX) bytes, which OpenWavInput checks before Load calls this.
    WAVEFORMATEX wf;
    std::memcpy(&wf, format.data(), sizeof wf);
    if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE wfx;
        std::memcpy(&wfx, format.data(), sizeof wfx);
        return wfx.SubFormat;
    }
    GUID subtype = MEDIASUBTYPE_PCM;
    // Tag 1 leaves the PCM subtype as it is; tag 3 gives the IEEE float subtype, 00000003 with the
    // same remaining fields.
    subtype.Data1 = wf.wFormatTag;
    return subtype;
}

} // namespace

bool OpenWavInput(const std::string& path, CFileSource* pSource, CWavLayout* pLayout,
                  std::string* pError) {
    if (!pSource->Open(path)) {
        *pError = pSource->GetError();
        return false;
    }
    if (pSource->GetSize() == 0) {
        *pError = path + " is empty";
        return false;
    }
    const EWavError eError = ParseWav(*pSource, pLayout);
    if (eError != EWavError::None) {
        *pError = path + ": " + DescribeWavError(eError);
        return false;
    }
    if (pLayout->m_Format.size() < sizeof(WAVEFORMATEX)) {
        *pError = path + ": the format block is too short";
        return false;
    }
    WAVEFORMATEX wf;
    std::memcpy(&wf, pLayout->m_Format.data(), sizeof wf);
    // Both values are divisors later: Load divides by the frame size, Stream and DeliverBlock by
    // the byte rate.
    if (wf.nBlockAlign == 0 || wf.nAvgBytesPerSec == 0) {
        *pError = path + ": the format gives no frame size or byte rate";
        return false;
    }
    return true;
}

const CLSID CWavSource::CLSID_WavSource = {
    0x5d0c33a1, 0x8e2b, 0x4f61, {0x9b, 0x47, 0x2a, 0x6e, 0x11, 0x3c, 0x70, 0x01}};

CWavSourcePin::CWavSourcePin(CWavSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(pFilter, pLock, phr, L"Out"), m_pSource(pFilter), m_bStop(false) {}

CWavSourcePin::~CWavSourcePin() {
    // A filter released while paused never saw Inactive.
    m_bStop = true;
    if (m_Thread.joinable())
        m_Thread.join();
}

HRESULT CWavSourcePin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt)
        return E_POINTER;
    // Only the file's own type will do, because the bytes go out unconverted and the times are
    // worked out from m_mt.
    return pmt->Equals(m_pSource->m_mt) ? S_OK : S_FALSE;
}

HRESULT CWavSourcePin::GetMediaType(int nPosition, CMediaType* pmt) {
    if (nPosition != 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!pmt)
        return E_POINTER;
    return pmt->Set(m_pSource->m_mt);
}

HRESULT CWavSourcePin::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) {
    const auto nBlock = static_cast<LONG>(m_pSource->m_nBlockBytes);
    // Values already in pRequest are raised where needed and never lowered.
    pRequest->cbBuffer = std::max(pRequest->cbBuffer, nBlock);
    // Two buffers, so that the file is read while downstream converts the previous block.
    pRequest->cBuffers = std::max(pRequest->cBuffers, 2L);
    pRequest->cbAlign = std::max(pRequest->cbAlign, 1L);
    ALLOCATOR_PROPERTIES granted = {};
    const HRESULT hr = pAllocator->SetProperties(pRequest, &granted);
    if (FAILED(hr))
        return hr;
    // A smaller buffer would split the blocks the native tool converts.
    return granted.cbBuffer - granted.cbPrefix < nBlock ? VFW_E_SIZENOTSET : S_OK;
}

HRESULT CWavSourcePin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // Cleared before the thread starts; left set from the last stop, it would make Stream return
    // before its first block.
    m_bStop = false;
    try {
        m_Thread = std::thread([this] { Stream(); });
    } catch (const std::system_error&) {
        // Undoes the base activation, so a failed start does not leave the pin active without a
        // thread.
        CBaseOutputPin::Inactive();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CWavSourcePin::Inactive() {
    // Decommitting wakes a thread waiting for a buffer; it then sees the stop flag.
    m_bStop = true;
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_Thread.joinable())
        m_Thread.join();
    return hr;
}

HRESULT CWavSourcePin::DeliverBlock(uint64_t nOffset, uint32_t nBytes) {
    IMediaSample* pSample = nullptr;
    // From here hr carries the first failure past the remaining steps, so the single Release below
    // covers every path that got a sample.
    HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* pData = nullptr;
    hr = pSample->GetPointer(&pData);
    if (SUCCEEDED(hr) && pSample->GetSize() < static_cast<LONG>(nBytes))
        hr = VFW_E_BUFFER_OVERFLOW;
    const CWavLayout& layout = m_pSource->m_Layout;
    if (SUCCEEDED(hr) && !m_pSource->m_File.ReadAt(layout.m_nDataOffset + nOffset, pData, nBytes)) {
        m_pSource->m_Error = DescribeWavError(EWavError::ReadFailed);
        hr = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
    if (SUCCEEDED(hr)) {
        const auto* pwf = reinterpret_cast<const WAVEFORMATEX*>(m_pSource->m_mt.pbFormat);
        const auto nRate = static_cast<REFERENCE_TIME>(pwf->nAvgBytesPerSec);
        // Times come from the byte offset, not from a running sum, so rounding does not build up
        // and each block starts exactly where the previous one stopped. At 176400 bytes per
        // second, offset 17640 gives 1000000 units, or 0.1 s.
        REFERENCE_TIME nStart = static_cast<REFERENCE_TIME>(nOffset) * kUnitsPerSecond / nRate;
        REFERENCE_TIME nStop =
            static_cast<REFERENCE_TIME>(nOffset + nBytes) * kUnitsPerSecond / nRate;
        // The last block may be shorter than the buffer, so the real length has to be set.
        pSample->SetActualDataLength(static_cast<LONG>(nBytes));
        pSample->SetTime(&nStart, &nStop);
        pSample->SetSyncPoint(TRUE);
        // Only the first block of a pass is marked, since the later ones follow on without a gap.
        pSample->SetDiscontinuity(nOffset == 0);
        hr = Deliver(pSample);
    }
    pSample->Release();
    return hr;
}

void CWavSourcePin::Stream() {
    const uint64_t nTotal = m_pSource->m_nTotalBytes;
    const auto* pwf = reinterpret_cast<const WAVEFORMATEX*>(m_pSource->m_mt.pbFormat);
    DeliverNewSegment(0,
                      static_cast<REFERENCE_TIME>(nTotal) * kUnitsPerSecond /
                          static_cast<REFERENCE_TIME>(pwf->nAvgBytesPerSec),
                      1.0);
    // With no data the loop is skipped and the end of stream goes out at once.
    for (uint64_t nOffset = 0; nOffset < nTotal;) {
        if (m_bStop)
            return;
        const auto nBytes =
            static_cast<uint32_t>(std::min<uint64_t>(m_pSource->m_nBlockBytes, nTotal - nOffset));
        const HRESULT hr = DeliverBlock(nOffset, nBytes);
        if (hr != S_OK) {
            // S_FALSE: downstream wants no more. A failure while stopping is the stop.
            if (FAILED(hr) && !m_bStop)
                m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
            return;
        }
        nOffset += nBytes;
    }
    // A stop that arrives after the last block must not be passed on as a normal end of stream.
    if (!m_bStop)
        DeliverEndOfStream();
}

CWavSource::CWavSource()
    : CBaseFilter(nullptr, &m_csFilter, CLSID_WavSource), m_csFilter(), m_pPin(nullptr),
      m_nBlockBytes(0), m_nTotalBytes(0) {
    HRESULT hr = S_OK;
    m_pPin = new CWavSourcePin(this, &m_csFilter, &hr);
}

CWavSource::~CWavSource() {
    delete m_pPin;
}

CBasePin* CWavSource::GetPin(int nIndex) {
    return nIndex == 0 ? m_pPin : nullptr;
}

HRESULT CWavSource::Load(const std::string& path, uint32_t nBlockBytes, std::string* pError) {
    CAutoLock lock(&m_csFilter);
    // A connected pin has already agreed on m_mt, so loading another file then would change the
    // format under the connection.
    if (m_pPin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (!OpenWavInput(path, &m_File, &m_Layout, pError))
        return E_FAIL;
    const auto cbFormat = static_cast<ULONG>(m_Layout.m_Format.size());
    HRESULT hr = m_mt.SetFormat(m_Layout.m_Format.data(), cbFormat);
    if (FAILED(hr))
        return hr;
    m_mt.majortype = MEDIATYPE_Audio;
    m_mt.subtype = SubtypeOf(m_Layout.m_Format);
    m_mt.formattype = FORMAT_WaveFormatEx;
    const auto* pwf = reinterpret_cast<const WAVEFORMATEX*>(m_mt.pbFormat);
    const uint32_t nAlign = pwf->nBlockAlign;
    m_mt.bFixedSizeSamples = TRUE;
    m_mt.bTemporalCompression = FALSE;
    m_mt.lSampleSize = nAlign;
    // Rounds the requested size down to whole frames, but to no less than one. With 6-byte frames,
    // 1000 becomes 996 and 4 becomes 6.
    m_nBlockBytes = std::max(1u, nBlockBytes / nAlign) * nAlign;
    // A trailing partial frame is dropped, as the native tool drops it.
    m_nTotalBytes = m_Layout.m_nDataBytes / nAlign * nAlign;
    return S_OK;
}

} // namespace kyn
