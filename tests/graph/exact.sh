#!/usr/bin/env bash
# --source exact gives byte for byte what the native tool writes, for a table of inputs
# and output types:  exact.sh NATIVE_KYNRSM
# Exits 77 (skipped) when the native preset's tool is not built: scripts/test builds it
# first, a fresh "ctest --preset win32" alone has none.
. "$(dirname "$0")/common.sh"
native="$1"
if [ ! -x "$native" ]; then
    echo "$name: skipped, no native kynrsm at $native (build the native preset first:" \
        "cmake --preset native && cmake --build --preset native, or set KYN_NATIVE_KYNRSM)"
    exit 77
fi

# name: sox options for the input, 0.4 s of two tones (even data sizes throughout).
inputs=(
    "s16-stereo-44100:-r 44100 -b 16 -c 2 -e signed-integer"
    "u8-mono-22050:-r 22050 -b 8 -c 1 -e unsigned-integer"
    "f32-stereo-48000:-r 48000 -b 32 -c 2 -e floating-point"
    "s24-stereo-32000:-r 32000 -b 24 -c 2 -e signed-integer"
    "s16-6ch-16000:-r 16000 -b 16 -c 6 -e signed-integer"
)
# rate channels format: every format, mono and stereo; with the inputs above, rates up,
# down and unchanged.
outputs=(
    "44100 2 s16"
    "22050 1 u8"
    "8000 2 f32"
    "32000 1 s24"
    "16000 2 u8"
    "11025 1 f32"
    "24000 2 s24"
)

for input in "${inputs[@]}"; do
    in="$work/${input%%:*}.wav"
    # shellcheck disable=SC2086
    sox -D -n ${input#*:} "$in" synth 0.4 sine 440 sine 1500 gain -3
done
# sox describes 24-bit and 6-channel files as extensible: check that the table covers it.
tag=$(od -An -tu2 -j20 -N2 "$work/s24-stereo-32000.wav" | tr -d ' ')
[ "$tag" = 65534 ] || fail "the 24-bit input is not extensible (tag $tag)"

# Both qualities: the clean one's tail comes with the filter's end of stream, as the tool
# writes it at the end.
n=0
for quality in standard clean; do
    for input in "${inputs[@]}"; do
        in="$work/${input%%:*}.wav"
        for output in "${outputs[@]}"; do
            read -r rate channels format <<<"$output"
            case_name="${input%%:*} -> $rate $channels $format $quality"
            expect="$work/native.wav"
            got="$work/graph.wav"
            "$native" convert "$in" "$expect" --rate "$rate" --channels "$channels" \
                --format "$format" --quality "$quality" || fail "$case_name: the native tool failed"
            graph_ok "$in" "$got" --rate "$rate" --channels "$channels" --format "$format" \
                --quality "$quality" --source exact
            cmp -s "$expect" "$got" || fail "$case_name: output differs from the native tool's" \
                "($(stat -c %s "$expect") vs $(stat -c %s "$got") bytes)"
            n=$((n + 1))
        done
    done
done

# A block size of its own reaches the source as it reaches the native tool.
in="$work/s16-stereo-44100.wav"
"$native" convert "$in" "$work/native.wav" --rate 8000 --channels 1 --format s16 \
    --block-bytes 1000
graph_ok "$in" "$work/graph.wav" --rate 8000 --channels 1 --format s16 --source exact \
    --block-bytes 1000
cmp -s "$work/native.wav" "$work/graph.wav" || fail "--block-bytes 1000: output differs"
# A layout the filter silences: said as the native tool says it.
"$KYN_PYTHON3" - "$work/silenced.wav" <<'PY'
import struct, sys
sub = bytes([1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 8000, 32000, 4, 16, 22, 16, 0x30) + sub
data = bytes(range(256)) * 4
body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
graph_ok "$work/silenced.wav" "$work/graph.wav" -r 8000 -c 2 -f s16 --source exact
grep -q "warning: .*silenced.wav: the channel mask 0x30 has none of the front speakers read" \
    "$work/last.txt" || fail "silenced layout: $(cat "$work/last.txt")"
echo "$name: $((n + 1)) conversions identical to the native tool's"
