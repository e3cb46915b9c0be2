#!/usr/bin/env bash
# Registration with the real regsvr32 in a throwaway Wine prefix of its own:
#   Registry.sh BIN_DIR
# Unregistering a module never registered, registering (twice), unregistering; after each
# step a separate process checks what the registry and the filter mapper hold.
set -euo pipefail
bin="$1"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/kynrsm-reg.XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The server and the prefix's services start here, with their output away from CTest's
# pipe (a service that inherits it keeps CTest waiting).
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT
wineserver -p >/dev/null 2>&1
wine wineboot -i >/dev/null 2>&1

dll="$(wine winepath -w "$bin/KynRsm.dll" 2>/dev/null | tr -d '\r')"
probe() { wine "$bin/module_registry_probe.exe" --gtest_filter="$1" --gtest_brief=1; }
step() { echo "--- $*"; }

step "unregister a module never registered"
wine regsvr32 /s /u "$dll"
probe 'Unregistered.*'

step "register"
wine regsvr32 /s "$dll"
probe 'Registered.*'

step "register again"
wine regsvr32 /s "$dll"
probe 'Registered.*'

step "unregister"
wine regsvr32 /s /u "$dll"
probe 'Unregistered.*'
echo "registry: all steps passed"
