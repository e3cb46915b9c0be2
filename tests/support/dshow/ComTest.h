// The fixture of every DirectShow test: COM for the test's thread (multithreaded, as the
// streaming threads of Wine's graph are), and a check that no object of ours outlives the
// test. Also reference counts, which the tests check after calls.
#pragma once

#include "filter/base/Unknown.h"

#include <gtest/gtest.h>

namespace kyn::test {

// The current reference count of p (AddRef then Release).
inline ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

class CComTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_nObjectsAtStart = CUnknown::ObjectsActive();
    }
    void TearDown() override {
        EXPECT_EQ(CUnknown::ObjectsActive(), m_nObjectsAtStart) << "objects left alive";
        CoUninitialize();
    }

  private:
    LONG m_nObjectsAtStart = 0;
};

} // namespace kyn::test
