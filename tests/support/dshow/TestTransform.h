// A pass-through transform for tests: PCM audio in, the same type out, every byte
// copied. It counts the framework's calls into it and can be told to drop samples, to
// fail, or to ask for an alignment of its own.
#pragma once

#include "filter/base/TransformFilter.h"
#include "filter/base/TransformInputPin.h"
#include "filter/base/TransformOutputPin.h"

namespace kyn::test {

class CTestTransform : public CTransformFilter {
  public:
    static const CLSID CLSID_TestTransform;

    explicit CTestTransform(HRESULT* phr);

    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    // PCM audio with a WAVEFORMATEX block.
    HRESULT CheckInputType(const CMediaType* pmtIn) override;
    // The output type must equal the input type.
    HRESULT CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pRequest) override;
    // The input type, at position 0 only.
    HRESULT GetMediaType(int nPosition, CMediaType* pmt) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    CTransformInputPin* Input() const { return m_pInput; }
    CTransformOutputPin* Output() const { return m_pOutput; }
    CCritSec* StateLock() { return &m_csFilter; }

    // Settings.
    HRESULT m_hrTransform = S_OK; // Transform's result after copying
    LONG m_nAlign = 0;            // cbAlign to ask for; 0 keeps the request's
    LONG m_nOutBuffer = 8192;     // cbBuffer to ask for

    // Observations.
    LONG m_nTransform = 0;
    LONG m_nStartStreaming = 0;
    LONG m_nStopStreaming = 0;
    LONG m_nDecideBufferSize = 0;
    ALLOCATOR_PROPERTIES m_request = {}; // as DecideBufferSize received it
    ALLOCATOR_PROPERTIES m_granted = {};
};

} // namespace kyn::test
