// A source filter that reads a WAVE file the way the native tool does: the file's fmt
// chunk becomes the format block as it stands (the system's WAVE parser re-describes it),
// and whole-frame blocks go downstream from a streaming thread of the filter's own.
#pragma once

#include "filter/base/BaseFilter.h"
#include "filter/base/BaseOutputPin.h"
#include "tools/kynrsm/WavFile.h"

#include <atomic>
#include <string>
#include <thread>

namespace kyn {

// Opens and parses a WAVE file whose format block can be read as a WAVEFORMATEX with a
// frame size and a byte rate. False with a one-line reason otherwise.
bool OpenWavInput(const std::string& path, CFileSource* pSource, CWavLayout* pLayout,
                  std::string* pError);

class CWavSource;

class CWavSourcePin : public CBaseOutputPin {
  public:
    CWavSourcePin(CWavSource* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CWavSourcePin() override;

    // The file's own type, and only that.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int nPosition, CMediaType* pmt) override;
    // One block per buffer.
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) override;

    // The streaming thread runs from pause to stop.
    HRESULT Active() override;
    HRESULT Inactive() override;

  private:
    // The streaming thread: a new segment, the blocks, end of stream.
    void Stream();
    // One block at nOffset of nBytes, stamped with its byte times.
    HRESULT DeliverBlock(uint64_t nOffset, uint32_t nBytes);

    CWavSource* m_pSource; // owner; not referenced
    std::thread m_Thread;
    std::atomic<bool> m_bStop; // set before the allocator is decommitted at stop
};

class CWavSource : public CBaseFilter {
  public:
    static const CLSID CLSID_WavSource;

    CWavSource();
    ~CWavSource() override;

    // Reads the file's layout and builds the media type; blocks are nBlockBytes rounded
    // down to whole frames, at least one frame. E_FAIL with a reason for a file that
    // cannot be used.
    HRESULT Load(const std::string& path, uint32_t nBlockBytes, std::string* pError);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int nIndex) override;

    // What went wrong on the streaming thread, once the filter has stopped.
    const std::string& GetError() const { return m_Error; }

  private:
    friend class CWavSourcePin;

    CCritSec m_csFilter;
    CWavSourcePin* m_pPin;
    CFileSource m_File; // read by the streaming thread only, once loaded
    CWavLayout m_Layout;
    CMediaType m_mt;        // the fmt chunk as the format block
    uint32_t m_nBlockBytes; // whole frames per delivered sample
    uint64_t m_nTotalBytes; // the data rounded down to whole frames
    std::string m_Error;    // written by the streaming thread before it reports
};

} // namespace kyn
