# Cross build for Windows with mingw-w64, included by the toolchain file of each target
# after it sets KYN_MINGW_TRIPLE. The posix thread model gives std::mutex and std::thread.
# The runtime is linked statically so that the DLL and the test programs depend on
# system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KYN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KYN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KYN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KYN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# SSE2 arithmetic instead of x87: x87 results differ from the native build and from
# thread to thread (the main thread runs at 64-bit precision, others at 53-bit). The
# x86_64 compilers use SSE2 already; saying so keeps both targets on one line.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
