#!/usr/bin/env bash
# The 32-bit and the 64-bit KynRsm.dll registered side by side in one 64-bit prefix, each
# with the regsvr32 of its own bitness: each lands in its own registry view, and a host of
# each bitness finds and runs the filter of its own. Exits 77 (skipped) when the 32-bit
# build is not there.
#   SideBySide.sh WIN32_BIN WIN64_BIN      (loaders: KYN_WINE32 and KYN_WINE, 64-bit)
set -euo pipefail
declare -A bin=([32]="$1" [64]="$2")
for f in KynRsm.dll module_registry_probe.exe kynrsm-graph.exe; do
    if [ ! -f "${bin[32]}/$f" ]; then
        echo "side-by-side: skipped, no $f in ${bin[32]} (build the win32 preset first)"
        exit 77
    fi
done
command -v sox >/dev/null || { echo "side-by-side: sox is needed to make the input"; exit 1; }
. "$(dirname "$0")/Prefix.sh"
declare -A loader=([32]="$KYN_WINE32" [64]="$KYN_WINE")

fail() {
    echo "side-by-side: FAIL: $*" >&2
    exit 1
}
regsvr() { # BITS [/u]
    local dll
    dll="$("${loader[$1]}" winepath -w "${bin[$1]}/KynRsm.dll" 2>/dev/null | tr -d '\r')"
    "${loader[$1]}" regsvr32 /s "${@:2}" "$dll"
}
probe() { # BITS SUITE
    "${loader[$1]}" "${bin[$1]}/module_registry_probe.exe" --gtest_filter="$2" --gtest_brief=1 ||
        fail "$1-bit probe: $2"
}
in="$prefix/tone.wav"
sox -D -n -r 44100 -b 16 -c 2 -e signed-integer "$in" synth 0.5 sine 1000 gain -6.0206
convert() { # BITS, through the system's File Source and WAVE parser of that bitness
    "${loader[$1]}" "${bin[$1]}/kynrsm-graph.exe" "$in" "$prefix/out$1.wav" --rate 22050 \
        --channels 2 --format s16 >"$prefix/last.txt" 2>&1
}

step "64-bit registered: the 32-bit view stays empty"
regsvr 64
probe 64 'Registered.*'
probe 32 'Unregistered.*'
convert 64 || fail "64-bit host: $(cat "$prefix/last.txt")"
if convert 32; then fail "the 32-bit host found a filter in the 32-bit view"; fi

step "32-bit registered beside it: each view names its own module"
regsvr 32
probe 32 'Registered.*'
probe 64 'Registered.*'
convert 32 || fail "32-bit host: $(cat "$prefix/last.txt")"
convert 64 || fail "64-bit host: $(cat "$prefix/last.txt")"
cmp "$prefix/out32.wav" "$prefix/out64.wav" || fail "the two hosts' outputs differ"

step "32-bit unregistered: the 64-bit one is untouched"
regsvr 32 /u
probe 32 'Unregistered.*'
probe 64 'Registered.*'

step "64-bit unregistered"
regsvr 64 /u
probe 64 'Unregistered.*'
echo "side-by-side: all steps passed"
