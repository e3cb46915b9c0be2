/*
 * Builds COM doubles and a small DirectShow graph by hand, so a test decides what the filter is
 * told. The two doubles answer QueryInterface and count references, but do not delete themselves
 * at zero. Type builders write the format block that the rig sets on its source and passes to
 * ConnectDirect. The rig must be constructed and connected before Push or Receive can deliver
 * data, and its destructor stops the filters before it gives references back. CoCreateInstance is
 * used for the allocator and the graph, so COM must already be initialised on the calling thread.
 */
#include "tests/hardening/Rig.h"

#include "compat/WaveFormat.h"

#include <cmath>
#include <cstring>

namespace kyn::test {

// Buffer size and reported length start equal. A test then writes m_nActual directly: with nBytes
// 100 and m_nActual set to 500, GetSize still says 100 while GetActualDataLength says 500.
CCraftedSample::CCraftedSample(size_t nBytes)
    : m_data(nBytes), m_nActual(static_cast<LONG>(nBytes)) {}

STDMETHODIMP CCraftedSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CCraftedSample::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_nRef));
}

// Reaching 0 destroys nothing; the count is a record that a test can compare with its starting
// value by taking and giving back a reference.
STDMETHODIMP_(ULONG) CCraftedSample::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&m_nRef));
}

STDMETHODIMP CCraftedSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = m_bNullData ? nullptr : m_data.data();
    return S_OK;
}

STDMETHODIMP_(LONG) CCraftedSample::GetSize() {
    return static_cast<LONG>(m_data.size());
}

// With m_bTime off the out values stay untouched, so a caller has to look at the result before
// reading them.
STDMETHODIMP CCraftedSample::GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) {
    if (!m_bTime)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pStart = m_nStart;
    *pEnd = m_nStop;
    return S_OK;
}

STDMETHODIMP CCraftedSample::SetTime(REFERENCE_TIME* /*pStart*/, REFERENCE_TIME* /*pEnd*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CCraftedSample::IsSyncPoint() {
    return S_OK;
}

STDMETHODIMP CCraftedSample::SetSyncPoint(BOOL /*bIsSyncPoint*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CCraftedSample::IsPreroll() {
    return S_FALSE;
}

STDMETHODIMP CCraftedSample::SetPreroll(BOOL /*bIsPreroll*/) {
    return E_NOTIMPL;
}

STDMETHODIMP_(LONG) CCraftedSample::GetActualDataLength() {
    return m_nActual;
}

// Refused like the other setters, so a filter cannot alter the values a test has planted.
STDMETHODIMP CCraftedSample::SetActualDataLength(LONG /*nLength*/) {
    return E_NOTIMPL;
}

// S_FALSE with a null type is DirectShow's way of saying that the format has not changed since the
// previous sample.
STDMETHODIMP CCraftedSample::GetMediaType(AM_MEDIA_TYPE** ppType) {
    *ppType = nullptr;
    return S_FALSE;
}

STDMETHODIMP CCraftedSample::SetMediaType(AM_MEDIA_TYPE* /*pType*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CCraftedSample::IsDiscontinuity() {
    return S_FALSE;
}

STDMETHODIMP CCraftedSample::SetDiscontinuity(BOOL /*bDiscontinuity*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CCraftedSample::GetMediaTime(LONGLONG* /*pStart*/, LONGLONG* /*pEnd*/) {
    return VFW_E_MEDIA_TIME_NOT_SET;
}

STDMETHODIMP CCraftedSample::SetMediaTime(LONGLONG* /*pStart*/, LONGLONG* /*pEnd*/) {
    return E_NOTIMPL;
}

CStingyAllocator::CStingyAllocator() {
    CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                     reinterpret_cast<void**>(&m_pInner));
}

CStingyAllocator::~CStingyAllocator() {
    if (m_pInner)
        m_pInner->Release();
}

STDMETHODIMP CStingyAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CStingyAllocator::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_nRef));
}

STDMETHODIMP_(ULONG) CStingyAllocator::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&m_nRef));
}

// The request is halved in a copy, so the caller's structure keeps what it asked for. A cbBuffer
// of 8192 reaches the inner allocator as 4096, and an odd size rounds down; buffer count,
// alignment and prefix pass unchanged. The inner allocator fills pActual, which is where the
// caller can notice the shortfall.
STDMETHODIMP CStingyAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                             ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest)
        return E_POINTER;
    ALLOCATOR_PROPERTIES less = *pRequest;
    less.cbBuffer = pRequest->cbBuffer / 2;
    return m_pInner->SetProperties(&less, pActual);
}

STDMETHODIMP CStingyAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    return m_pInner->GetProperties(pProps);
}

STDMETHODIMP CStingyAllocator::Commit() {
    return m_pInner->Commit();
}

STDMETHODIMP CStingyAllocator::Decommit() {
    return m_pInner->Decommit();
}

// The sample comes straight from the inner allocator, so its size follows from the halved request.
STDMETHODIMP CStingyAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStart,
                                         REFERENCE_TIME* pEnd, DWORD dwFlags) {
    return m_pInner->GetBuffer(ppBuffer, pStart, pEnd, dwFlags);
}

STDMETHODIMP CStingyAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    return m_pInner->ReleaseBuffer(pBuffer);
}

// The arguments are stored without being checked against each other, which lets a test describe an
// impossible format. cbFormat must not exceed the 40 bytes of WAVEFORMATEXTENSIBLE, because
// SetFormat reads that many bytes from the local structure.
CMediaType WaveType(WORD nTag, WORD nChannels, DWORD nRate, WORD nBits, WORD nBlockAlign,
                    ULONG cbFormat, const GUID& formattype) {
    // WAVEFORMATEXTENSIBLE begins with a WAVEFORMATEX, so one zeroed structure serves both layouts
    // and cbFormat decides how much of it is used.
    WAVEFORMATEXTENSIBLE wfx = {};
    wfx.Format.wFormatTag = nTag;
    wfx.Format.nChannels = nChannels;
    wfx.Format.nSamplesPerSec = nRate;
    wfx.Format.wBitsPerSample = nBits;
    wfx.Format.nBlockAlign = nBlockAlign;
    // Follows the given block size even if that is wrong: 44100 Hz with 4-byte blocks gives
    // 176400. The product is 32-bit and wraps for extreme values.
    wfx.Format.nAvgBytesPerSec = nRate * nBlockAlign;
    if (nTag == WAVE_FORMAT_EXTENSIBLE) {
        // 40 - 18 = 22 extra bytes. With the default cbFormat of 18 the block still claims these
        // 22 bytes but ends before them.
        wfx.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        wfx.Samples.wValidBitsPerSample = nBits;
        // The mask names two speakers whatever nChannels says.
        wfx.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        wfx.SubFormat = MEDIASUBTYPE_PCM;
    }
    CMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = formattype;
    mt.lSampleSize = nBlockAlign;
    // A cbFormat of 0 leaves the media type without a format block while formattype still names
    // one.
    if (cbFormat > 0)
        mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), cbFormat);
    return mt;
}

CMediaType PcmType(DWORD nRate, WORD nChannels, WORD nBits, bool bFloat) {
    // Multiplied before dividing: 2 channels of 16 bits give 32 / 8 = 4 bytes per frame.
    const WORD nAlign = static_cast<WORD>(nChannels * nBits / 8);
    CMediaType mt = WaveType(bFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM, nChannels, nRate,
                             nBits, nAlign);
    // WaveType sets the PCM subtype for every tag, so float has to replace it here to agree with
    // the format tag.
    if (bFloat)
        mt.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    return mt;
}

// The rig takes its own reference to the filter and leaves the caller's alone, so a test can still
// expect its final Release to return 0 once the rig is gone.
CGraphRig::CGraphRig(IBaseFilter* pFilter, const AM_MEDIA_TYPE& inType) : m_pFilter(pFilter) {
    m_pFilter->AddRef();
    EXPECT_EQ(S_OK, m_pFilter->FindPin(L"In", &m_pIn));
    EXPECT_EQ(S_OK, m_pFilter->FindPin(L"Out", &m_pOut));
    if (m_pIn)
        m_pIn->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputMem));
    m_pSource = new CTestSource(inType);
    m_pSource->AddRef();
    m_pSink = new CTestSink();
    m_pSink->AddRef();
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, reinterpret_cast<void**>(&m_pGraph)));
    // Without a graph m_pControl stays null too, which StopAll and the destructor allow for.
    if (!m_pGraph)
        return;
    m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl));
    // No presentation clock: nothing here waits for sample times.
    IMediaFilter* pGraphFilter = nullptr;
    m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&pGraphFilter));
    if (pGraphFilter) {
        pGraphFilter->SetSyncSource(nullptr);
        pGraphFilter->Release();
    }
    EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
    EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pFilter, L"resampler"));
    EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pSink, L"sink"));
}

// Order matters: the filters stop first, then the control interface goes, since it counts on the
// graph object. Releasing the graph to 0 makes it drop its filters, and only after that can the
// source and sink counts reach 0.
CGraphRig::~CGraphRig() {
    StopAll();
    if (m_pControl)
        m_pControl->Release();
    if (m_pGraph) {
        EXPECT_EQ(0u, m_pGraph->Release());
    }
    if (m_pInputMem)
        m_pInputMem->Release();
    if (m_pIn)
        m_pIn->Release();
    if (m_pOut)
        m_pOut->Release();
    m_pFilter->Release();
    EXPECT_EQ(0u, m_pSource->Release());
    EXPECT_EQ(0u, m_pSink->Release());
}

// The source's type is set before connecting, so a reconnection with another format does not offer
// the old one.
HRESULT CGraphRig::ConnectInput(const AM_MEDIA_TYPE& mt) {
    m_pSource->m_mt = mt;
    return m_pGraph->ConnectDirect(m_pSource->Pin(), m_pIn, &mt);
}

// A null pmt leaves the choice of type to the two pins.
HRESULT CGraphRig::ConnectOutput(const AM_MEDIA_TYPE* pmt) {
    return m_pGraph->ConnectDirect(m_pOut, m_pSink->Pin(), pmt);
}

HRESULT CGraphRig::ConnectBoth(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
    const HRESULT hr = ConnectInput(in);
    return FAILED(hr) ? hr : ConnectOutput(&out);
}

// Filters refuse to disconnect while active, hence the stop. Disconnect breaks one pin's side, so
// both ends of both connections are named.
void CGraphRig::DisconnectAll() {
    StopAll();
    for (IPin* pPin :
         {m_pIn, m_pOut, static_cast<IPin*>(m_pSource->Pin()), static_cast<IPin*>(m_pSink->Pin())})
        m_pGraph->Disconnect(pPin);
}

void CGraphRig::StopAll() {
    if (m_pControl)
        m_pControl->Stop();
    for (IBaseFilter* pFilter :
         {static_cast<IBaseFilter*>(m_pSource), m_pFilter, static_cast<IBaseFilter*>(m_pSink)})
        pFilter->Stop();
}

FILTER_STATE CGraphRig::FilterState() {
    // Starts as running so that a GetState call that fills in nothing cannot pass for a stopped
    // filter. The zero time-out returns at once, even in the middle of a transition.
    FILTER_STATE state = State_Running;
    m_pFilter->GetState(0, &state);
    return state;
}

HRESULT CGraphRig::Push(const std::vector<BYTE>& data, REFERENCE_TIME nStart) {
    STestSample s;
    s.data = data;
    s.nStart = nStart;
    // One 100 ns unit later, the shortest interval that is not empty; it does not reflect the
    // length of the data.
    s.nStop = nStart + 1;
    return m_pSource->Pin()->Push(s);
}

std::vector<BYTE> Signal16(size_t nFrames, WORD nChannels, size_t nFirstFrame) {
    std::vector<BYTE> bytes(nFrames * nChannels * 2);
    for (size_t i = 0; i < nFrames; ++i) {
        for (WORD c = 0; c < nChannels; ++c) {
            // Channel 0 advances 0.01 radians per frame and channel 1 0.023, so swapped channels
            // show up. Adding nFirstFrame lets a block starting at 1024 carry on where one of 1024
            // frames from 0 ended.
            const double dPhase = static_cast<double>(i + nFirstFrame) * (0.01 + 0.013 * c);
            const auto   v = static_cast<int16_t>(12000.0 * std::sin(dPhase));
            // Frame 3, channel 1 of a stereo signal lands at byte (3 * 2 + 1) * 2 = 14. The peak
            // of 12000 stays inside the 16-bit range.
            std::memcpy(&bytes[(i * nChannels + c) * 2], &v, 2);
        }
    }
    return bytes;
}

} // namespace kyn::test
