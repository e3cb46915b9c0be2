#!/usr/bin/env bash
# Registers KynRsm.dll in the CTest prefix with the real regsvr32 of the DLL's bitness
# (the loader in KYN_WINE picks it):  register.sh DLL
set -euo pipefail
dll="$("$KYN_WINE" winepath -w "$1" 2>/dev/null | tr -d '\r')"
"$KYN_WINE" regsvr32 /s "$dll"
