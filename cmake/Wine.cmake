# Tests of the Windows build run under Wine, in a prefix of their own inside the build
# tree. scripts/test starts its wineserver before CTest and stops it afterwards.
find_program(KYN_WINE wine REQUIRED)
set(KYN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${KYN_WINEPREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
    ${KYN_WINE})
