// A test program run with KYN_KERNEL set tests that kernel only: on a CPU that cannot run
// it, dispatch would pick another, so every test is skipped rather than passed.
#pragma once

#include "dsp/Kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kyn::test {

class CForcedKernelCheck : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* pForced = std::getenv("KYN_KERNEL");
        if (pForced && std::strcmp(pForced, ActiveKernel().m_pName) != 0)
            GTEST_SKIP() << "this CPU has no kernel " << pForced;
    }
};

inline ::testing::Environment* const g_pForcedKernelCheck =
    ::testing::AddGlobalTestEnvironment(new CForcedKernelCheck);

} // namespace kyn::test
