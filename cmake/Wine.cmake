# Tests of the Windows build run under Wine, in a prefix of their own inside the build
# tree, with the loader of the build's bitness. scripts/test starts the prefix's
# wineserver before CTest and stops it afterwards.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # Debian keeps the 64-bit loader out of PATH; its `wine` is the 32-bit one.
    find_program(KYN_WINE wine64 PATHS /usr/lib/wine REQUIRED)
else()
    find_program(KYN_WINE wine REQUIRED)
endif()
set(KYN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# No debugger either: with winedbg a crashing program exits 0 and its test passes.
set(KYN_WINE_ENV WINEPREFIX=${KYN_WINEPREFIX} WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d" KYN_WINE=${KYN_WINE})
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${KYN_WINE_ENV} ${KYN_WINE})
