#!/usr/bin/env bash
# Registration with the real regsvr32 in a throwaway Wine prefix of its own, with the
# loader (and so the regsvr32 and registry view) of the build's bitness in KYN_WINE:
#   Registry.sh BIN_DIR
# Unregistering a module never registered, registering (twice), unregistering; after each
# step a separate process checks what the registry and the filter mapper hold.
set -euo pipefail
bin="$1"
. "$(dirname "$0")/Prefix.sh"

dll="$("$KYN_WINE" winepath -w "$bin/KynRsm.dll" 2>/dev/null | tr -d '\r')"
probe() { "$KYN_WINE" "$bin/module_registry_probe.exe" --gtest_filter="$1" --gtest_brief=1; }

step "unregister a module never registered"
"$KYN_WINE" regsvr32 /s /u "$dll"
probe 'Unregistered.*'

step "register"
"$KYN_WINE" regsvr32 /s "$dll"
probe 'Registered.*'

step "register again"
"$KYN_WINE" regsvr32 /s "$dll"
probe 'Registered.*'

step "unregister"
"$KYN_WINE" regsvr32 /s /u "$dll"
probe 'Unregistered.*'
echo "registry: all steps passed"
