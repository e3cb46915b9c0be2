/*
 * Converts one WAV file by running it through a DirectShow graph of source, resampler and
 * renderer, and reports the result in one line. The parser checks the command line and fills the
 * options, which a single-use run object then takes through a fixed order of steps. The input is
 * checked and the output opened before any filter exists; the resampler gets its settings before
 * it is connected, and its output type between its input and output connections. The samples then
 * flow on the graph's own threads while the calling thread waits for the completion event. Only
 * after a complete stream is the graph let go and the written file committed. Steps that fail
 * print their own message and return false, so callers just pass the failure on.
 */
#include "tools/graph/GraphHost.h"

#include "tools/graph/WavSink.h"
#include "tools/graph/WavSource.h"

#include <KynRsm.h>
#include <mmreg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace kyn {

namespace {

// The system's WAVE parser, which the mingw-w64 headers do not declare.
const CLSID kClsidWaveParser = {
    0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};

// The wait for completion: generous against the stream's duration (real time when
// playing), so that only a graph that hangs runs into it.
constexpr DWORD kWaitBaseMs = 30000;
constexpr DWORD kWaitPerSecondMs = 4000;
// The longest that one GetEvent call blocks, and so about how late a passed deadline is noticed
// while no events arrive.
constexpr long kEventPollMs = 100;

// An interface pointer that releases its reference.
template <class T> class CComRef {
  public:
    CComRef() = default;
    ~CComRef() { Reset(); }
    CComRef(const CComRef&) = delete;
    CComRef& operator=(const CComRef&) = delete;

    // Takes over an object of ours fresh from new, whose count starts at 0.
    void Adopt(T* p) {
        // The old reference goes before the new one is taken, so p must not be an object that only
        // this holder keeps alive. It must not be null either. An object already held elsewhere
        // may be passed too: it gains a second reference.
        Reset();
        m_p = p;
        m_p->AddRef();
    }
    void Reset() {
        if (m_p)
            m_p->Release();
        // Cleared so that a second Reset, or the destructor after one, does not release the same
        // reference again.
        m_p = nullptr;
    }
    // For calls that store an interface pointer with a reference already counted for the caller.
    // They overwrite the pointer without looking at it, so whatever is held must be released first
    // or its reference would leak.
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    // Borrowed: no reference is added, so the result is good only while something still holds the
    // object.
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }

  private:
    T* m_p = nullptr;
};

std::wstring Widen(const std::string& text) {
    // The length -1 makes the count include the terminating null: "in.wav" gives 7. The resize
    // below cuts the string back to 6, so that no null stays inside it. A failed conversion gives
    // an empty string.
    const int nChars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (nChars <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(nChars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], nChars);
    wide.resize(static_cast<size_t>(nChars - 1));
    return wide;
}

// Copies the structure out, since a byte buffer promises no alignment for it. At least sizeof wf
// bytes must be readable at pFormat; extension bytes behind them are not copied.
WAVEFORMATEX ReadWaveFormat(const BYTE* pFormat) {
    WAVEFORMATEX wf;
    std::memcpy(&wf, pFormat, sizeof wf);
    return wf;
}

// The whole format block, including any extension behind WAVEFORMATEX, in the form that
// DescribeFormat and SummaryLine take.
std::vector<uint8_t> FormatBytes(const AM_MEDIA_TYPE& mt) {
    return std::vector<uint8_t>(mt.pbFormat, mt.pbFormat + mt.cbFormat);
}

// A failed HRESULT in words: DirectShow's own codes by name, the rest as the system
// words them.
std::string DescribeHresult(HRESULT hr) {
    static const struct {
        HRESULT m_hr;
        const char* m_pText;
    } kKnown[] = {
        {E_FAIL, "unspecified failure"},
        {E_OUTOFMEMORY, "out of memory"},
        {E_INVALIDARG, "an argument is invalid"},
        {E_POINTER, "a pointer is missing"},
        {E_NOTIMPL, "not implemented"},
        {E_UNEXPECTED, "unexpected failure"},
        {REGDB_E_CLASSNOTREG, "the class is not registered"},
        {VFW_E_TYPE_NOT_ACCEPTED, "the media type is not accepted"},
        {VFW_E_NO_ACCEPTABLE_TYPES, "the pins have no media type in common"},
        {VFW_E_CANNOT_CONNECT, "the pins cannot be connected"},
        {VFW_E_NOT_CONNECTED, "a pin is not connected"},
        {VFW_E_ALREADY_CONNECTED, "a pin is already connected"},
        {VFW_E_NOT_FOUND, "not found"},
        {VFW_E_TIMEOUT, "timed out"},
        {VFW_E_WRONG_STATE, "the filter is in the wrong state"},
        {VFW_E_INVALID_FILE_FORMAT, "the file format is invalid"},
        {VFW_E_UNKNOWN_FILE_TYPE, "the file type is not known"},
        {VFW_E_NO_AUDIO_HARDWARE, "no audio hardware"},
    };
    for (const auto& known : kKnown)
        if (known.m_hr == hr)
            return known.m_pText;
    char* pText = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in pText, hence
    // the cast of a pointer to a pointer and the LocalFree once the text is copied.
    const DWORD nChars = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<char*>(&pText), 0, nullptr);
    std::string text = nChars && pText ? std::string(pText, nChars) : "unknown error";
    if (pText)
        LocalFree(pText);
    // The words end up inside a longer line, where Fail may add ": " and a detail, so the system's
    // closing period and line end must go: "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The first pin of a filter in one direction.
HRESULT FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir, IPin** ppPin) {
    *ppPin = nullptr;
    // Each pin comes from Next with a reference. The matching pin's reference passes to the
    // caller, the others are released here. A pin that cannot tell its direction is skipped like
    // one of the wrong direction.
    CComRef<IEnumPins> pEnum;
    HRESULT hr = pFilter->EnumPins(pEnum.Out());
    if (FAILED(hr))
        return hr;
    IPin* pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
        PIN_DIRECTION pinDir;
        if (SUCCEEDED(pPin->QueryDirection(&pinDir)) && pinDir == dir) {
            *ppPin = pPin;
            return S_OK;
        }
        pPin->Release();
    }
    return VFW_E_NOT_FOUND;
}

// The state of one conversion, used for one call of Run. It keeps references to the options and
// the error stream, so both must outlive it.
class CGraphRun {
  public:
    CGraphRun(const CGraphOptions& options, std::ostream& err) : m_Options(options), m_Err(err) {}
    ~CGraphRun() {
        // Nothing runs once we let go: the graph first, then whatever it did not stop.
        if (m_pControl.Get())
            m_pControl->Stop();
        // The members release their references after this, in reverse order of declaration, so the
        // graph's own reference is the last of them to go.
        StopAllFilters();
    }
    CGraphRun(const CGraphRun&) = delete;
    CGraphRun& operator=(const CGraphRun&) = delete;

    int Run(std::ostream& out);

  private:
    bool Fail(const std::string& step, HRESULT hr, const std::string& detail = std::string());
    // Success codes other than S_OK, such as S_FALSE, pass as well. Fail runs only on a failed
    // code, and since it returns false the checks can be chained with && and ||.
    bool Check(HRESULT hr, const std::string& step) { return SUCCEEDED(hr) || Fail(step, hr); }
    bool ReadInput();
    bool ConnectToResampler();
    bool ApplySettings();
    bool AddFilter(IBaseFilter* pFilter, LPCWSTR pName, const std::string& what);
    bool CreateFilter(REFCLSID clsid, LPCWSTR pName, const std::string& what,
                      CComRef<IBaseFilter>* pFilter);
    bool Connect(IBaseFilter* pFrom, IBaseFilter* pTo, const AM_MEDIA_TYPE* pmt,
                 const std::string& what);
    bool BuildSource();
    // Chooses the output type through the output pin's IAMStreamConfig, before it connects.
    bool ChooseOutputType(IPin* pOut);
    bool BuildRenderer();
    // Intelligent connection, as a host does once the type is chosen; m_mtOut is then the
    // connected type.
    bool ConnectRenderer(IPin* pOut);
    bool RunToCompletion();
    void StopAllFilters();
    // Lets the graph and its filters go, the sink aside: the source holds the input open,
    // and Windows refuses to rename an output over an open file (an input converted onto
    // itself).
    void ReleaseGraph();

    const CGraphOptions& m_Options;
    std::ostream& m_Err;
    // Bound through m_Options, which must therefore stay declared before it: members are
    // initialised in the order of their declaration.
    const std::string& m_In = m_Options.m_Convert.m_InPath;
    CWavLayout m_Layout; // the input as the file holds it
    CComRef<IGraphBuilder> m_pGraph;
    CComRef<IMediaControl> m_pControl;
    // The WAVE Parser with the system source; with the exact source, a second reference to the
    // object in m_pExact, so that connecting works alike for both.
    CComRef<IBaseFilter> m_pSourceOut; // the filter that feeds the resampler
    CComRef<IBaseFilter> m_pResampler;
    CComRef<IBaseFilter> m_pRenderer;
    // The same object as m_pRenderer, kept under its own type for its error text, its byte count
    // and the Commit that follows the release of the graph. Null when playing.
    CComRef<CWavSink> m_pSink;    // with file output
    CComRef<CWavSource> m_pExact; // with --source exact
    // A copy of its own, so the summary can still read it after ReleaseGraph.
    CMediaType m_mtOut;
    // Seconds from just before the graph's Run to the arrival of EC_COMPLETE.
    double m_dElapsed = 0;
    bool m_bRendering = false; // building or running the renderer
};

// Writes the whole message as one line, for example "kynrsm-graph: creating the KYN Resampler
// failed: 0x80040154, the class is not registered: KynRsm.dll is not registered". The constant
// false lets a caller return the call itself.
bool CGraphRun::Fail(const std::string& step, HRESULT hr, const std::string& detail) {
    // "0x", eight digits and the null take 11 bytes. The cast to an unsigned type keeps a negative
    // HRESULT at its 32-bit pattern.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    m_Err << "kynrsm-graph: " << step << " failed: " << code << ", " << DescribeHresult(hr);
    if (m_Options.m_bPlay && m_bRendering)
        m_Err << " (no sound device? --play needs one that Wine can open; write a file instead: "
                 "kynrsm-graph IN OUT ...)";
    if (!detail.empty())
        m_Err << ": " << detail;
    m_Err << '\n';
    return false;
}

bool CGraphRun::ReadInput() {
    // The graph's sources open the input by its name and read it by position.
    std::FILE* pFile = m_In == kStdioPath ? nullptr : std::fopen(m_In.c_str(), "rb");
    // A file that cannot be opened does not count as a stream: pFile is null, the test is false,
    // and OpenWavInput below words the error.
    const bool bStream = m_In == kStdioPath || (pFile && !IsRegularFile(pFile));
    if (pFile)
        std::fclose(pFile);
    if (bStream) {
        m_Err << "kynrsm-graph: " << m_In
              << " is a pipe or a device, and the graph reads a file (kynrsm convert reads "
                 "pipes)\n";
        return false;
    }
    // Local to this call: only the layout is kept, and the graph's source filter later opens the
    // path again for itself.
    CFileSource source;
    std::string error;
    if (!OpenWavInput(m_In, &source, &m_Layout, &error)) {
        m_Err << "kynrsm-graph: " << error << '\n';
        return false;
    }
    return true;
}

bool CGraphRun::ConnectToResampler() {
    CComRef<IPin> pOut;
    CComRef<IPin> pIn;
    const std::string step = "connecting the source to the resampler";
    if (!Check(FindPin(m_pSourceOut.Get(), PINDIR_OUTPUT, pOut.Out()), step + " (output pin)") ||
        !Check(FindPin(m_pResampler.Get(), PINDIR_INPUT, pIn.Out()), step + " (input pin)"))
        return false;
    // ConnectDirect puts no other filter between the two pins, so a failure here means that these
    // two could not agree, and the input's format is the first thing to look at.
    const HRESULT hr = m_pGraph->ConnectDirect(pOut.Get(), pIn.Get(), nullptr);
    if (SUCCEEDED(hr))
        return true;
    // Say why in the filter's own terms when the input is one it refuses.
    const EFormatVerdict eVerdict =
        CheckInputFormat(m_Layout.m_Format.data(), static_cast<uint32_t>(m_Layout.m_Format.size()));
    // The format alone does not explain the failure, so the message stays with the code and names
    // no reason that might mislead.
    if (eVerdict == EFormatVerdict::Accepted)
        return Fail(step, hr);
    const WAVEFORMATEX wf = ReadWaveFormat(m_Layout.m_Format.data());
    return Fail(step, hr,
                "the resampler does not accept this input: " + std::to_string(wf.wBitsPerSample) +
                    "-bit " + TagName(wf.wFormatTag) + " (" + DescribeVerdict(eVerdict) + ")");
}

// Before any connection: the output's connection takes the settings to the stream.
bool CGraphRun::ApplySettings() {
    const CSettings& settings = m_Options.m_Convert.m_Settings;
    CComRef<IKynResamplerSettings> pSettings;
    const HRESULT hr = m_pResampler->QueryInterface(IID_IKynResamplerSettings, pSettings.OutVoid());
    // Without the interface the run goes on only if the settings asked for equal the defaults;
    // otherwise it would silently convert in another way than the user chose.
    if (FAILED(hr))
        // A resampler of an earlier build converts as the defaults do.
        return settings == CSettings{} ||
               Fail("asking the KYN Resampler for its settings", hr,
                    "the registered KynRsm.dll has none (register this build's)");
    // The enum values cross the interface as plain numbers, so their numbering must stay the same
    // on both sides. The chain stops at the first setting that is refused.
    return Check(pSettings->SetQuality(static_cast<DWORD>(settings.m_eQuality)),
                 "setting the quality") &&
           Check(pSettings->SetChannelMix(static_cast<DWORD>(settings.m_eMix)),
                 "setting the channel mix") &&
           Check(pSettings->SetDither(static_cast<DWORD>(settings.m_eDither)),
                 "setting the dither");
}

bool CGraphRun::AddFilter(IBaseFilter* pFilter, LPCWSTR pName, const std::string& what) {
    // Has to come before the filter's pins are connected: the graph connects only pins of filters
    // that were added to it. The graph holds a reference of its own from here on.
    return Check(m_pGraph->AddFilter(pFilter, pName), "adding the " + what + " to the graph");
}

bool CGraphRun::CreateFilter(REFCLSID clsid, LPCWSTR pName, const std::string& what,
                             CComRef<IBaseFilter>* pFilter) {
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, pFilter->OutVoid());
    return Check(hr, "creating the " + what) && AddFilter(pFilter->Get(), pName, what);
}

// Joins the first output pin of one filter to the first input pin of the other with nothing in
// between. A null pmt leaves the media type for the pins to agree on.
bool CGraphRun::Connect(IBaseFilter* pFrom, IBaseFilter* pTo, const AM_MEDIA_TYPE* pmt,
                        const std::string& what) {
    CComRef<IPin> pOut;
    CComRef<IPin> pIn;
    const std::string step = "connecting " + what;
    return Check(FindPin(pFrom, PINDIR_OUTPUT, pOut.Out()), step + " (output pin)") &&
           Check(FindPin(pTo, PINDIR_INPUT, pIn.Out()), step + " (input pin)") &&
           Check(m_pGraph->ConnectDirect(pOut.Get(), pIn.Get(), pmt), step);
}

bool CGraphRun::BuildSource() {
    if (m_Options.m_eSource == EGraphSource::Exact) {
        m_pExact.Adopt(new CWavSource());
        std::string error;
        const HRESULT hr = m_pExact->Load(m_In, m_Options.m_Convert.m_nBlockBytes, &error);
        if (FAILED(hr))
            return Fail("loading the input into the WAV source", hr, error);
        // The object now has two holders: m_pExact for its error text, m_pSourceOut for the steps
        // shared with the system source.
        m_pSourceOut.Adopt(m_pExact.Get());
        return AddFilter(m_pSourceOut.Get(), L"WAV Source", "WAV source");
    }
    // A local reference is enough, because the graph keeps the reader alive once CreateFilter has
    // added it.
    CComRef<IBaseFilter> pReader;
    if (!CreateFilter(CLSID_AsyncReader, L"File Source (Async.)", "File Source (Async.)", &pReader))
        return false;
    CComRef<IFileSourceFilter> pLoad;
    if (!Check(pReader->QueryInterface(IID_IFileSourceFilter, pLoad.OutVoid()),
               "asking File Source (Async.) for IFileSourceFilter"))
        return false;
    // Load takes a wide path, and the filter gets the full one so that it does not depend on how
    // it would resolve a relative name.
    const std::wstring path = Widen(m_In);
    wchar_t full[MAX_PATH];
    const DWORD nFull = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    // Zero means failure. A path that fits returns its length without the null, one that does not
    // returns the size needed with it. With MAX_PATH at 260, a path of 259 characters returns 259
    // and passes, and one of 260 returns 261 and is refused.
    if (nFull == 0 || nFull >= MAX_PATH)
        return Fail("finding the input's full path", HRESULT_FROM_WIN32(GetLastError()), m_In);
    if (!Check(pLoad->Load(full, nullptr), "loading " + m_In + " into File Source (Async.)"))
        return false;
    // Follows Load, since the reader has an output pin only once it has a file. The parser in turn
    // gets its output pin from this connection, so ConnectToResampler can find one only
    // afterwards.
    return CreateFilter(kClsidWaveParser, L"Wave Parser", "WAVE Parser", &m_pSourceOut) &&
           Connect(pReader.Get(), m_pSourceOut.Get(), nullptr,
                   "File Source (Async.) to the WAVE Parser");
}

// Walks through the types the pin offers and sets the first that matches rate, channels and bits
// exactly. Nothing is rounded to a near type: if none matches, the run fails with the values asked
// for in the message.
bool CGraphRun::ChooseOutputType(IPin* pOut) {
    const CConvertOptions& convert = m_Options.m_Convert;
    CComRef<IAMStreamConfig> pConfig;
    int nCount = 0;
    int nSize = 0;
    if (!Check(pOut->QueryInterface(IID_IAMStreamConfig, pConfig.OutVoid()),
               "asking the resampler's output pin for IAMStreamConfig") ||
        !Check(pConfig->GetNumberOfCapabilities(&nCount, &nSize),
               "counting the resampler's output types"))
        return false;
    // GetStreamCaps writes its capabilities as raw bytes into the structure passed below, so
    // another size could overrun it or be misread.
    if (nSize != static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)))
        return Fail("counting the resampler's output types", E_UNEXPECTED,
                    "its capabilities are not audio ones");
    for (int i = 0; i < nCount; ++i) {
        AM_MEDIA_TYPE* pmt = nullptr;
        AUDIO_STREAM_CONFIG_CAPS caps = {};
        const HRESULT hrCaps = pConfig->GetStreamCaps(i, &pmt, reinterpret_cast<BYTE*>(&caps));
        // Anything but S_OK leaves no type to examine, even a success code such as S_FALSE. E_FAIL
        // then stands in, so that the message carries a code that means failure.
        if (hrCaps != S_OK)
            return Fail("reading the resampler's output types", FAILED(hrCaps) ? hrCaps : E_FAIL);
        // The typed form of the type: a renderer need not take a wildcard subtype.
        const bool bMatch = !IsEqualGUID(pmt->subtype, GUID_NULL) &&
                            static_cast<int32_t>(caps.MinimumSampleFrequency) == convert.m_nRate &&
                            static_cast<int>(caps.MinimumChannels) == convert.m_nChannels &&
                            static_cast<int>(caps.MinimumBitsPerSample) == convert.m_nBits;
        // S_FALSE marks an entry that was not tried, and the loop goes on to the next. Only the
        // minimum values are compared above, which relies on each entry describing one fixed
        // format and not a range.
        const HRESULT hr = bMatch ? pConfig->SetFormat(pmt) : S_FALSE;
        // The type was allocated for this turn and belongs to the caller. Freeing it before hr is
        // examined covers both returns and the next turn.
        DeleteMediaType(pmt);
        if (hr == S_OK)
            return true;
        if (FAILED(hr))
            return Fail("choosing the resampler's output type", hr);
    }
    return Fail("finding the output type", VFW_E_NO_ACCEPTABLE_TYPES,
                "the resampler offers none for " + std::to_string(convert.m_nRate) + " Hz, " +
                    std::to_string(convert.m_nChannels) + " ch, " +
                    std::to_string(convert.m_nBits) + " bits");
}

bool CGraphRun::ConnectRenderer(IPin* pOut) {
    CComRef<IPin> pIn;
    const std::string step = "connecting the resampler to the renderer";
    if (!Check(FindPin(m_pRenderer.Get(), PINDIR_INPUT, pIn.Out()), step + " (input pin)") ||
        !Check(m_pGraph->Connect(pOut, pIn.Get()), step))
        return false;
    // The type the choice led to, as the connection holds it.
    AM_MEDIA_TYPE mt = {};
    // The type is read from the resampler's pin, because Connect may put converters in between and
    // the renderer's own type could then differ. The call allocates a format block, which is freed
    // once m_mtOut has its copy.
    HRESULT hr = pOut->ConnectionMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = m_mtOut.Set(mt);
        FreeMediaType(mt);
    }
    return Check(hr, "reading the resampler's output type");
}

bool CGraphRun::BuildRenderer() {
    if (m_Options.m_bPlay)
        return CreateFilter(CLSID_DSoundRender, L"DirectSound Renderer", "DirectSound Renderer",
                            &m_pRenderer);
    // Adds a second reference to the sink that Run created and opened, so releasing the renderer
    // later leaves m_pSink usable.
    m_pRenderer.Adopt(m_pSink.Get());
    return AddFilter(m_pRenderer.Get(), L"WAV Writer", "WAV writer");
}

void CGraphRun::StopAllFilters() {
    // After a failed Run the graph may believe it is stopped while some filters are
    // paused; releasing it then can hang, so every filter is stopped directly.
    if (!m_pGraph.Get())
        return;
    CComRef<IEnumFilters> pEnum;
    if (FAILED(m_pGraph->EnumFilters(pEnum.Out())))
        return;
    IBaseFilter* pFilter = nullptr;
    while (pEnum->Next(1, &pFilter, nullptr) == S_OK) {
        // The result is ignored: a filter that fails to stop must not keep the others from being
        // stopped.
        pFilter->Stop();
        pFilter->Release();
    }
}

bool CGraphRun::RunToCompletion() {
    CComRef<IMediaEvent> pEvent;
    if (!Check(m_pGraph->QueryInterface(IID_IMediaEvent, pEvent.OutVoid()),
               "asking the graph for IMediaEvent"))
        return false;
    const WAVEFORMATEX wf = ReadWaveFormat(m_Layout.m_Format.data());
    const double dSeconds = static_cast<double>(m_Layout.m_nDataBytes) / wf.nAvgBytesPerSec;
    // For example, 1764000 data bytes at 176400 bytes per second are 10 s, which gives 30000 + 10
    // * 4000 = 70000 ms.
    const auto nWaitMs = kWaitBaseMs + static_cast<DWORD>(dSeconds * kWaitPerSecondMs);

    const auto start = std::chrono::steady_clock::now();
    // Run may return S_FALSE while filters are still getting ready. That counts as success, and a
    // later failure arrives as an event.
    const HRESULT hrRun = m_pControl->Run();
    if (FAILED(hrRun)) {
        StopAllFilters();
        // The sink's own words, such as a failed write, say more than the graph's HRESULT. When
        // playing there is no sink and the detail stays empty.
        std::string detail = m_pSink.Get() ? m_pSink->GetError() : std::string();
        return Fail("running the graph", hrRun, detail);
    }
    const auto deadline = start + std::chrono::milliseconds(nWaitMs);
    for (;;) {
        long nCode = 0;
        LONG_PTR nParam1 = 0;
        LONG_PTR nParam2 = 0;
        const HRESULT hr = pEvent->GetEvent(&nCode, &nParam1, &nParam2, kEventPollMs);
        // E_ABORT means that no event came within kEventPollMs. The deadline is tested only here,
        // so events already waiting are handled first, and an EC_COMPLETE in the queue wins over a
        // timeout.
        if (hr == E_ABORT) {
            if (std::chrono::steady_clock::now() >= deadline)
                return Fail("waiting for the end of the stream", VFW_E_TIMEOUT,
                            "no EC_COMPLETE within " + std::to_string(nWaitMs / 1000) + " s");
            continue;
        }
        if (!Check(hr, "waiting for graph events"))
            return false;
        // Events may carry allocated parameters, so each one fetched must be freed, including
        // those ignored below. nParam1 itself is still readable afterwards, as it is used only as
        // a number.
        pEvent->FreeEventParams(nCode, nParam1, nParam2);
        const auto hrEvent = static_cast<HRESULT>(nParam1);
        switch (nCode) {
        case EC_COMPLETE:
            m_dElapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // EC_COMPLETE carries the stream's status in its first parameter, so its arrival alone
            // does not prove success.
            if (FAILED(hrEvent))
                return Fail("streaming", hrEvent);
            // The graph must be stopped before Run releases the filters and commits the output; a
            // failed stop therefore fails the conversion.
            return Check(m_pControl->Stop(), "stopping the graph");
        case EC_ERRORABORT:
        case EC_STREAM_ERROR_STOPPED:
        case EC_USERABORT: {
            std::string detail = m_pSink.Get() ? m_pSink->GetError() : std::string();
            // The sink is asked first; the exact source is asked only if the sink has nothing to
            // say.
            if (detail.empty() && m_pExact.Get())
                detail = m_pExact->GetError();
            m_pControl->Stop();
            return Fail("streaming", hrEvent, detail);
        }
        default:
            break;
        }
    }
}

void CGraphRun::ReleaseGraph() {
    // Called once the graph has stopped. The destructor then finds neither control nor graph and
    // has nothing left to stop. m_pSink and m_mtOut stay, for the Commit and the summary.
    m_pControl.Reset();
    m_pExact.Reset();
    m_pSourceOut.Reset();
    m_pResampler.Reset();
    m_pRenderer.Reset();
    m_pGraph.Reset();
}

// Carries out the conversion and returns the exit code. Each early return follows a message
// already written to m_Err, and the destructor stops whatever was started by then.
int CGraphRun::Run(std::ostream& out) {
    if (!ReadInput())
        return kExitRefused;
    // Our own source hands the file's format over as it is: the filter silences what the
    // tool does. The system's parser re-describes it first.
    const std::string silence = DescribeSilence(m_Layout.m_Format);
    if (m_Options.m_eSource == EGraphSource::Exact && !silence.empty())
        m_Err << "kynrsm-graph: warning: " << m_In << ": " << silence << '\n';
    if (!m_Options.m_bPlay) {
        const std::string& outPath = m_Options.m_Convert.m_OutPath;
        if (const std::string misnamed = DescribeMisnamedOutput(outPath); !misnamed.empty())
            m_Err << "kynrsm-graph: warning: " << misnamed << '\n';
        m_pSink.Adopt(new CWavSink(outPath));
        // Opened before any COM object is created, so an output that cannot be written is reported
        // before the work of building the graph.
        if (!m_pSink->OpenOutput()) {
            m_Err << "kynrsm-graph: " << m_pSink->GetError() << '\n';
            return kExitRefused;
        }
    }
    if (!Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                m_pGraph.OutVoid()),
               "creating the filter graph") ||
        !Check(m_pGraph->QueryInterface(IID_IMediaControl, m_pControl.OutVoid()),
               "asking the graph for IMediaControl"))
        return kExitRefused;
    // Not done through CreateFilter, because the settings go in between creation and adding, and
    // because an unregistered class deserves its own hint.
    const HRESULT hrCreate = CoCreateInstance(CLSID_KynResampler, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IBaseFilter, m_pResampler.OutVoid());
    if (FAILED(hrCreate)) {
        Fail("creating the KYN Resampler", hrCreate,
             hrCreate == REGDB_E_CLASSNOTREG ? "KynRsm.dll is not registered" : "");
        return kExitRefused;
    }
    // The order matters: settings before any connection, the resampler in the graph before it is
    // connected, and a source filter before there is something to connect. The || chain stops at
    // the first step that fails.
    if (!ApplySettings() || !AddFilter(m_pResampler.Get(), kKynResamplerName, "KYN Resampler") ||
        !BuildSource() || !ConnectToResampler())
        return kExitRefused;
    CComRef<IPin> pResamplerOut;
    if (!Check(FindPin(m_pResampler.Get(), PINDIR_OUTPUT, pResamplerOut.Out()),
               "finding the resampler's output pin") ||
        !ChooseOutputType(pResamplerOut.Get()))
        return kExitRefused;
    // From here on a failure with --play may be the sound device's, so Fail adds its hint. Earlier
    // failures do not get it.
    m_bRendering = true;
    if (!BuildRenderer() || !ConnectRenderer(pResamplerOut.Get()))
        return kExitRefused;
    if (!m_Options.m_bPlay) {
        // Without a clock nothing waits for presentation times: as fast as it converts.
        CComRef<IMediaFilter> pMediaFilter;
        // Done while the graph is still stopped, since the clock is not to be changed during a
        // run. With --play the clock stays and paces the sound.
        if (!Check(m_pGraph->QueryInterface(IID_IMediaFilter, pMediaFilter.OutVoid()),
                   "asking the graph for IMediaFilter") ||
            !Check(pMediaFilter->SetSyncSource(nullptr), "removing the graph's clock"))
            return kExitRefused;
    }
    if (!RunToCompletion())
        return kExitRefused;
    ReleaseGraph();
    // Reached only after a complete stream, so the output of a failed run is not committed.
    if (m_pSink.Get() && !m_pSink->Commit()) {
        Fail("writing " + m_Options.m_Convert.m_OutPath, E_FAIL, m_pSink->GetError());
        return kExitRefused;
    }

    const WAVEFORMATEX wfIn = ReadWaveFormat(m_Layout.m_Format.data());
    const WAVEFORMATEX wfOut = ReadWaveFormat(m_mtOut.pbFormat);
    // Whole frames only, since the division drops a partial one at the end: 1764002 bytes at 4
    // bytes per frame give 441000.
    const uint64_t nInFrames = m_Layout.m_nDataBytes / wfIn.nBlockAlign;
    // The audio may have gone to standard output by one of its names.
    std::ostream& summary = m_pSink.Get() && m_pSink->IsStandardOutput() ? m_Err : out;
    // A null sink means that the sound was played, so there is no output path or byte count to
    // report.
    if (m_pSink.Get())
        summary << SummaryLine(m_In, m_Layout.m_Format, nInFrames, m_Options.m_Convert.m_OutPath,
                               FormatBytes(m_mtOut), m_pSink->GetDataBytes() / wfOut.nBlockAlign,
                               m_dElapsed);
    else
        summary << m_In << ": " << DescribeFormat(m_Layout.m_Format) << ", " << nInFrames
                << " frames -> DirectSound: " << DescribeFormat(FormatBytes(m_mtOut))
                << ", played, " << FormatSeconds(m_dElapsed);
    summary << std::endl;
    return kExitOk;
}

} // namespace

// Returns EParse::Run only when *pOptions is complete, both paths included. For any other result
// the caller has *pText or *pError to show and must not use the options, which may be half filled.
EParse ParseGraphCommandLine(const std::vector<std::string>& args, CGraphOptions* pOptions,
                             std::string* pText, std::string* pError) {
    *pOptions = CGraphOptions{};
    CLI::App app("Converts IN through a DirectShow graph with the KYN Resampler (KynRsm.dll, "
                 "registered) and writes OUT, or plays the result with --play.",
                 "kynrsm-graph");
    SetUpTool(&app, "Examples:\n"
                    "  kynrsm-graph in.wav out.wav -r 22050 -c 2 -f s16\n"
                    "  kynrsm-graph in.wav out.wav -r 8000 -c 1 -f u8 --source exact -b 1000\n"
                    "  kynrsm-graph in.wav --play -r 44100 -c 2 -f s16");
    // Collected without a limit, because how many are allowed depends on --play, which is known
    // only after parsing.
    std::vector<std::string> files;
    app.add_option("files", files, "IN OUT, or IN [-] with --play");
    // Kept so that its count can tell later whether the user gave the option at all, which the
    // stored value could not show if it equals the default.
    CLI::Option* pBlock = AddConversionOptions(&app, &pOptions->m_Convert);
    app.add_option_function<std::string>(
           "--source",
           [pOptions](const std::string& value) {
               // The check below admits only the two names, so whatever is not "exact" is
               // "system".
               pOptions->m_eSource = value == "exact" ? EGraphSource::Exact : EGraphSource::System;
           },
           "system: File Source (Async.) and the system's WAVE Parser (default); exact: our own "
           "source, the file's fmt chunk as the input type and blocks of N bytes as kynrsm "
           "convert")
        ->check(CLI::IsMember({"system", "exact"}));
    app.add_flag("--play", pOptions->m_bPlay, "play through DirectSound in real time, no file");

    const EParse eParse = ParseArguments(&app, args, pText, pError);
    if (eParse != EParse::Run)
        return eParse;
    const bool bFiles =
        pOptions->m_bPlay
            ? CheckFileCount(files.size(), 1, 2, "--play takes IN and at most -", pError)
            : CheckFileCount(files.size(), 2, 2, "kynrsm-graph takes IN and OUT", pError);
    if (!bFiles)
        return EParse::Error;
    // The size is tested first, because with --play files[1] need not exist.
    if (pOptions->m_bPlay && files.size() == 2 && files[1] != kStdioPath) {
        *pError = "--play writes no file: give - or no output file";
        return EParse::Error;
    }
    // Without --play the count check has already made sure of exactly two names, so files[1] can
    // be read.
    if (!pOptions->m_bPlay && files[1] == kStdioPath) {
        *pError = "kynrsm-graph writes a file: OUT cannot be - (kynrsm convert writes pipes)";
        return EParse::Error;
    }
    if (pBlock->count() != 0 && pOptions->m_eSource != EGraphSource::Exact) {
        *pError = "--block-bytes applies to --source exact only";
        return EParse::Error;
    }
    pOptions->m_Convert.m_InPath = files[0];
    // With --play the path is only a placeholder: Run creates no sink then and writes nothing to
    // standard output but its summary.
    pOptions->m_Convert.m_OutPath = pOptions->m_bPlay ? kStdioPath : files[1];
    return EParse::Run;
}

// COM must already be initialised on the calling thread, since Run creates its objects with
// CoCreateInstance. The run object is destroyed on return, which stops and releases whatever is
// left of the graph.
int RunGraph(const CGraphOptions& options, std::ostream& out, std::ostream& err) {
    CGraphRun run(options, err);
    return run.Run(out);
}

} // namespace kyn
