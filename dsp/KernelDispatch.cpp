#include "dsp/Kernel.h"

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KYN_X86 1
#endif

namespace kyn {

#ifndef KYN_X86
const CKernel* const kSse2Kernel = nullptr;
const CKernel* const kAvx2Kernel = nullptr;
const CKernel* const kAvx512Kernel = nullptr;
#endif

namespace {

struct CCpu {
    bool m_bSse2 = false;
    bool m_bAvx2 = false;
    bool m_bAvx512 = false;
};

#ifdef KYN_X86
// The registers the OS saves on a context switch, as XGETBV reports them.
uint64_t SavedRegisters() {
    uint32_t nLow = 0;
    uint32_t nHigh = 0;
    // An illegal instruction unless the OS has enabled XSAVE, so bit_OSXSAVE must be checked
    // first.
    __asm__ volatile("xgetbv" : "=a"(nLow), "=d"(nHigh) : "c"(0));
    return (uint64_t{nHigh} << 32) | nLow;
}

CCpu ReadCpu() {
    CCpu cpu;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return cpu;
    cpu.m_bSse2 = (d & bit_SSE2) != 0;
    // AVX needs the OS to save the upper halves (XMM and YMM state), AVX-512 also the
    // opmask and upper ZMM state.
    const bool bOsSaves = (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0;
    const uint64_t nSaved = bOsSaves ? SavedRegisters() : 0;
    const bool bYmm = (nSaved & 0x6) == 0x6;
    const bool bZmm = (nSaved & 0xE6) == 0xE6;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return cpu;
    cpu.m_bAvx2 = bYmm && (b & bit_AVX2) != 0;
    cpu.m_bAvx512 = cpu.m_bAvx2 && bZmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512DQ) != 0 &&
                    (b & bit_AVX512BW) != 0 && (b & bit_AVX512VL) != 0;
    return cpu;
}
#endif

// The kernels of the build, narrowest first, each with whether this CPU runs it: the one
// list that dispatch and AvailableKernels read.
struct CCandidate {
    const CKernel* m_pKernel;
    bool m_bRuns;
};

std::array<CCandidate, 4> Candidates() {
#ifdef KYN_X86
    const CCpu cpu = ReadCpu();
#else
    const CCpu cpu;
#endif
    return {{{&kScalarKernel, true},
             {kSse2Kernel, cpu.m_bSse2},
             {kAvx2Kernel, cpu.m_bAvx2},
             {kAvx512Kernel, cpu.m_bAvx512}}};
}

struct CKernelList {
    // The kernels this CPU runs and a null after them.
    const CKernel* m_pKernels[std::tuple_size_v<decltype(Candidates())> + 1] = {};

    CKernelList() {
        size_t n = 0;
        for (const CCandidate& candidate : Candidates())
            if (candidate.m_pKernel && candidate.m_bRuns)
                m_pKernels[n++] = candidate.m_pKernel;
    }
};

const CKernelList& Kernels() {
    static const CKernelList list;
    return list;
}

const CKernel& ChooseKernel() {
    const CKernel* const* pKernels = Kernels().m_pKernels;
    const char* pForced = std::getenv("KYN_KERNEL");
    const CKernel* pBest = pKernels[0];
    for (size_t i = 0; pKernels[i]; ++i) {
        if (pForced && std::strcmp(pForced, pKernels[i]->m_pName) == 0)
            return *pKernels[i];
        pBest = pKernels[i];
    }
    return *pBest;
}

} // namespace

const CKernel* const* AvailableKernels() {
    return Kernels().m_pKernels;
}

const CKernel& ActiveKernel() {
    // The environment is read on the first call only.
    static const CKernel& kernel = ChooseKernel();
    return kernel;
}

} // namespace kyn
