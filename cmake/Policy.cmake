# Build policy shared by every target of ours: warnings as errors and a pinned
# floating-point model, so the native and the Windows builds give the same bytes.
add_library(kyn_policy INTERFACE)
target_compile_options(kyn_policy INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror
    # A fused multiply-add rounds once where the design rounds twice.
    -ffp-contract=off)

if(KYN_SANITIZE)
    # Stop at the first report: a recovered error is easy to miss in a long log.
    set(_kyn_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(kyn_policy INTERFACE ${_kyn_san})
    target_link_options(kyn_policy INTERFACE ${_kyn_san})
endif()

if(KYN_FUZZ)
    # Coverage for the fuzzers in every library of ours, not only in the harnesses.
    target_compile_options(kyn_policy INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Test and tool code links GoogleTest and friends; the same policy, one switch lighter
# where third-party macros trip -Wsign-conversion.
add_library(kyn_test_policy INTERFACE)
target_link_libraries(kyn_test_policy INTERFACE kyn_policy)
target_compile_options(kyn_test_policy INTERFACE -Wno-sign-conversion)
