#!/usr/bin/env bash
# Registers KynRsm.dll in the CTest prefix with the real regsvr32:  register.sh DLL
set -euo pipefail
dll="$(wine winepath -w "$1" 2>/dev/null | tr -d '\r')"
wine regsvr32 /s "$dll"
