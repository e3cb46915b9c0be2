# 64-bit Windows: KynRsm.dll for 64-bit hosts, from the same sources.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KYN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
