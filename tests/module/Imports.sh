#!/usr/bin/env bash
# KynRsm.dll is a PE DLL of the build's machine that needs nothing beyond the system's
# own DLLs (the C++ runtime is linked in), and it exports exactly the five entry points,
# undecorated.
#   Imports.sh OBJDUMP IMAGE_FORMAT DLL      (IMAGE_FORMAT: pei-i386 or pei-x86-64)
set -euo pipefail
objdump="$1"
format="$2"
dll="$3"
headers="$("$objdump" -f "$dll")"
grep -q "file format $format\$" <<<"$headers" || { echo "not a $format image: $headers"; exit 1; }
"$objdump" -p "$dll" >"${TMPDIR:-/tmp}/kynrsm-imports.$$"
trap 'rm -f "${TMPDIR:-/tmp}/kynrsm-imports.$$"' EXIT
grep -Eq '^\s+DLL$' "${TMPDIR:-/tmp}/kynrsm-imports.$$" || { echo "not a DLL"; exit 1; }

allowed='^(ADVAPI32|KERNEL32|msvcrt|ole32|OLEAUT32|USER32)\.dll$'
bad=0
while read -r name; do
    if ! grep -Eiq "$allowed" <<<"$name"; then
        echo "imports a non-system DLL: $name"
        bad=1
    fi
done < <(sed -n 's/^\s*DLL Name: //p' "${TMPDIR:-/tmp}/kynrsm-imports.$$")

exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "${TMPDIR:-/tmp}/kynrsm-imports.$$" |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
expected="DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer "
if [ "$exports" != "$expected" ]; then
    echo "exports: '$exports', expected '$expected'"
    bad=1
fi
[ "$bad" -eq 0 ] && echo "imports and exports: as expected"
exit "$bad"
