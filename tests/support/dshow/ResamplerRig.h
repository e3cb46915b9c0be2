// The resampler for the tests that make it themselves: a new one, its output types, and
// the resampler between a test source and a test sink connected pin to pin (no graph).
#pragma once

#include "filter/MediaTypes.h"
#include "filter/ResamplerFilter.h"
#include "tests/support/Formats.h"
#include "tests/support/dshow/TestSink.h"
#include "tests/support/dshow/TestSource.h"
#include "tests/support/dshow/WaveTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kyn::test {

// A source offering the type of block, with two buffers of nBufferBytes; one reference is
// held by the caller.
inline CTestSource* NewSource(const std::vector<uint8_t>& block, LONG nBufferBytes) {
    auto* pSource = new CTestSource(AudioType(block));
    pSource->m_nBufferSize = nBufferBytes;
    pSource->m_nBuffers = 2;
    pSource->AddRef();
    return pSource;
}

// A new resampler with one reference held by the caller.
inline CKynResamplerFilter* NewResampler() {
    HRESULT hr = S_OK;
    CUnknown* p = CKynResamplerFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    auto* pFilter = static_cast<CKynResamplerFilter*>(p);
    if (pFilter)
        pFilter->AddRef();
    return pFilter;
}

inline CMediaType OutputType(int nPosition) {
    CMediaType mt;
    EXPECT_EQ(GetOutputMediaType(nPosition, &mt), S_OK);
    return mt;
}

// Source -> resampler -> sink; each side connected when asked.
class CRig {
  public:
    CRig() : m_pFilter(NewResampler()), m_pSource(nullptr), m_pSink(new CTestSink) {
        m_pSink->AddRef();
    }
    ~CRig() {
        Disconnect(m_pFilter->GetPin(1));
        Disconnect(m_pFilter->GetPin(0));
        if (m_pSource)
            m_pSource->Release();
        m_pSink->Release();
        m_pFilter->Release();
    }
    CRig(const CRig&) = delete;
    CRig& operator=(const CRig&) = delete;

    HRESULT ConnectInput(const CFormatDesc& in, LONG nBufferBytes = 4096) {
        if (m_pSource) {
            Disconnect(m_pFilter->GetPin(0));
            m_pSource->Release();
        }
        m_pSource = NewSource(MakeBlock(in), nBufferBytes);
        return m_pSource->Pin()->Connect(m_pFilter->GetPin(0), &m_pSource->m_mt);
    }
    HRESULT ConnectOutput(int nPosition) {
        const CMediaType mt = OutputType(nPosition);
        return m_pFilter->GetPin(1)->Connect(m_pSink->Pin(), &mt);
    }
    IMemInputPin* Input() { return static_cast<CBaseInputPin*>(m_pFilter->GetPin(0)); }

    CKynResamplerFilter* m_pFilter;
    CTestSource* m_pSource;
    CTestSink* m_pSink;

  private:
    static void Disconnect(CBasePin* pPin) {
        IPin* pPeer = pPin->GetConnected();
        if (!pPeer)
            return;
        pPeer->AddRef();
        pPeer->Disconnect();
        pPin->Disconnect();
        pPeer->Release();
    }
};

} // namespace kyn::test
