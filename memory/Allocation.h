// Every allocation of the portable core goes through NewArray, so that an allocation
// failure is a result, never an exception across an interface, and so that tests can
// inject one at a chosen allocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace kyn {

// Counts down once per allocation while positive; the allocation that brings it from 1
// to 0 fails. 0 means no failure is armed. Test builds set it; products never do.
inline std::atomic<long> g_nFailAllocationCountdown{0};

// Allocations made through NewArray, for tests that show the steady state allocates
// nothing.
inline std::atomic<long> g_nAllocationCount{0};

inline bool ShouldFailAllocation() {
    long n = g_nFailAllocationCountdown.load(std::memory_order_relaxed);
    while (n > 0) {
        if (g_nFailAllocationCountdown.compare_exchange_weak(n, n - 1))
            return n == 1;
    }
    return false;
}

// A default-initialised array of n elements, or null when memory is short.
template <typename T> T* NewArray(size_t n) noexcept {
    g_nAllocationCount.fetch_add(1, std::memory_order_relaxed);
    if (ShouldFailAllocation())
        return nullptr;
    return new (std::nothrow) T[n];
}

template <typename T> void DeleteArray(T* p) noexcept {
    delete[] p;
}

// One object constructed from args, or null when memory is short (or a failure is armed).
template <typename T, typename... TArgs> T* NewObject(TArgs&&... args) noexcept {
    if (ShouldFailAllocation())
        return nullptr;
    return new (std::nothrow) T(std::forward<TArgs>(args)...);
}

} // namespace kyn
