// Helpers shared by the DirectShow tests: COM set up per test with a check that no object
// of ours outlives it, reference counts, and PCM media types.
#pragma once

#include "filter/base/MediaType.h"
#include "filter/base/Unknown.h"

#include <gtest/gtest.h>

namespace kyn::test {

// The current reference count of p (AddRef then Release).
inline ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// A PCM (or other subtype) audio type with a plain WAVEFORMATEX block.
inline CMediaType MakeAudioType(DWORD nRate, WORD nChannels, WORD nBits,
                                const GUID& subtype = MEDIASUBTYPE_PCM) {
    CMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    auto* pwf = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    pwf->wFormatTag = WAVE_FORMAT_PCM;
    pwf->nChannels = nChannels;
    pwf->nSamplesPerSec = nRate;
    pwf->wBitsPerSample = nBits;
    pwf->nBlockAlign = static_cast<WORD>(nChannels * nBits / 8);
    pwf->nAvgBytesPerSec = nRate * pwf->nBlockAlign;
    mt.lSampleSize = pwf->nBlockAlign;
    return mt;
}

// COM for the test's thread, and every object of ours released by its end.
class CComTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_nObjectsAtStart = CUnknown::ObjectsActive();
    }
    void TearDown() override {
        EXPECT_EQ(m_nObjectsAtStart, CUnknown::ObjectsActive()) << "objects left alive";
        CoUninitialize();
    }

  private:
    LONG m_nObjectsAtStart = 0;
};

} // namespace kyn::test
