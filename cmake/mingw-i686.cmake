# 32-bit Windows: KynRsm.dll for 32-bit hosts.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KYN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
