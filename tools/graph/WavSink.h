// A renderer that writes what it receives to a WAVE file: the connection's format block
// becomes the file's fmt chunk, every sample's bytes the data. It tells the graph when
// the stream has ended, so that the host's wait for completion returns.
#pragma once

#include "filter/base/BaseFilter.h"
#include "filter/base/BaseInputPin.h"
#include "tools/kynrsm/WavFile.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kyn {

class CWavSink;

class CWavSinkPin : public CBaseInputPin {
  public:
    CWavSinkPin(CWavSink* pFilter, CCritSec* pLock, HRESULT* phr);

    // Any audio type with a WAVEFORMATEX block that has a frame size.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Writes the header when the graph pauses: the connection's format is known then.
    HRESULT Active() override;

    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;

  private:
    // Under m_csReceive: records the first failure and aborts the stream.
    HRESULT Abort(HRESULT hr, const std::string& reason);

    CWavSink* m_pSink; // owner; not referenced
};

class CWavSink : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    static const CLSID CLSID_WavSink;

    explicit CWavSink(const std::string& path);
    ~CWavSink() override;

    KYN_DECLARE_IUNKNOWN
    // IAMFilterMiscFlags, then the base filter's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMFilterMiscFlags: a renderer, so the graph waits for its EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // EC_COMPLETE goes out once running and at the end of stream, whichever is last.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int nIndex) override;

    // Before the graph is built: the output checked and its temporary created, so that a
    // refusal comes before anything runs. False with GetError set.
    bool OpenOutput();
    // After the graph has stopped: final sizes into the header, the file renamed into
    // place. False with GetError set.
    bool Commit();
    const std::string& GetError() const { return m_Error; }
    uint64_t GetDataBytes() const { return m_nDataBytes; }
    bool IsStandardOutput() const { return m_Writer.IsStandardOutput(); }

  private:
    friend class CWavSinkPin;
    // Under m_csReceive: sends EC_COMPLETE if the stream has ended while running.
    void CompleteIfEnded();

    CCritSec m_csFilter;
    CCritSec m_csReceive; // taken after m_csFilter; guards the writer and flags
    CWavSinkPin* m_pPin;
    std::string m_Path;
    CWavWriter m_Writer;
    uint64_t m_nDataBytes; // written so far
    std::string m_Error;   // the first failure, for the host
    bool m_bEndOfStream;   // since the last stop or flush
    bool m_bCompleteSent;  // EC_COMPLETE given for this stream
    std::atomic<bool> m_bRunning;
};

} // namespace kyn
