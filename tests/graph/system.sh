#!/usr/bin/env bash
# --source system: File Source (Async.) and the system's WAVE parser in front of the
# filter. The output has the requested type, the right length and the input's tone;
# failures are refused with a line and an exit code:  system.sh CHECK_WAV_PY
. "$(dirname "$0")/common.sh"
check="$1"
in="$work/tone.wav"
sox -D -n -r 44100 -b 16 -c 2 -e signed-integer "$in" synth 1 sine 1000 gain -6.0206

# rate channels bits format
for output in "22050 2 16 s16" "8000 1 32 f32" "32000 2 24 s24" "11025 1 8 u8" "44100 1 16 s16"; do
    read -r rate channels bits format <<<"$output"
    out="$work/out-$rate-$channels-$format.wav"
    graph_ok "$in" "$out" --rate "$rate" --channels "$channels" --format "$format"
    grep -q "frames -> $out: $rate Hz $channels ch $bits-bit" "$work/last.txt" ||
        fail "summary line: $(cat "$work/last.txt")"
    "$KYN_PYTHON3" "$check" "$out" "$rate" "$channels" "$bits" 1 1000 0.5 ||
        fail "$rate Hz $channels ch $format: wrong output"
done

# The input as its own output, from either source: replaced by what it converts to, once
# the source has let it go (Windows does not replace an open file).
for source in system exact; do
    cp "$in" "$work/same.wav"
    graph_ok "$work/same.wav" "$work/same.wav" -r 8000 -c 1 -f s16 --source "$source"
    "$KYN_PYTHON3" "$check" "$work/same.wav" 8000 1 16 1 1000 0.5 ||
        fail "--source $source onto its input: wrong output"
done

# Refusals: usage errors exit 2; a failing step names itself and its HRESULT, exits 1,
# and leaves no output behind.
expect_exit() { # code what args...
    local code=$1 what=$2
    shift 2
    set +e
    graph "$@" >"$work/last.txt" 2>&1
    local got=$?
    set -e
    [ "$got" = "$code" ] || fail "$what: exit $got, expected $code: $(cat "$work/last.txt")"
}
expect_exit 2 "a rate not offered" "$in" "$work/x.wav" --rate 48000 --channels 2 --format s16
expect_exit 2 "an unknown source" "$in" "$work/x.wav" --rate 8000 --channels 2 --format s16 \
    --source other
expect_exit 2 "--block-bytes without --source exact" "$in" "$work/x.wav" -r 8000 -c 2 -f s16 -b 100
expect_exit 2 "no output file" "$in" --rate 8000 --channels 2 --format s16
expect_exit 2 "an unknown option" "$in" "$work/x.wav" -r 8000 -c 2 -f s16 --gain 2
grep -q "unknown option --gain" "$work/last.txt" || fail "unknown option: $(cat "$work/last.txt")"
expect_exit 0 "--version" --version
grep -qx "kynrsm-graph 1.0.4.0" <(tr -d '\r' <"$work/last.txt") || fail "version: $(cat "$work/last.txt")"
expect_exit 1 "a missing input" "$work/none.wav" "$work/x.wav" -r 8000 -c 2 -f s16
grep -q "cannot open .*none.wav: No such file or directory" "$work/last.txt" ||
    fail "missing input: $(cat "$work/last.txt")"
# An input that cannot seek is refused: the graph's sources read a file by name.
mkfifo "$work/in-fifo.wav"
cat "$in" >"$work/in-fifo.wav" 2>/dev/null &
expect_exit 1 "a FIFO as input" "$work/in-fifo.wav" "$work/x.wav" -r 8000 -c 2 -f s16
wait
grep -q "in-fifo.wav is a pipe or a device, and the graph reads a file" "$work/last.txt" ||
    fail "FIFO input: $(cat "$work/last.txt")"
expect_exit 1 "standard input" - "$work/x.wav" -r 8000 -c 2 -f s16 </dev/null
grep -q "^kynrsm-graph: - is a pipe or a device" "$work/last.txt" ||
    fail "standard input: $(cat "$work/last.txt")"
# The output is checked before the graph is built.
expect_exit 1 "an output folder that does not exist" "$in" "$work/none/x.wav" -r 8000 -c 2 -f s16
grep -q "cannot create .*x.wav: No such file or directory" "$work/last.txt" ||
    fail "missing output folder: $(cat "$work/last.txt")"
# An input the resampler refuses: the HRESULT in hex and in words, and the reason.
sox -D -n -r 8000 -c 1 -e mu-law "$work/mulaw.wav" synth 0.2 sine 440
expect_exit 1 "a mu-law input" "$work/mulaw.wav" "$work/x.wav" -r 8000 -c 1 -f s16 --source exact
grep -q "failed: 0x[0-9A-F]*, .*: the resampler does not accept this input: 8-bit µ-law (" \
    "$work/last.txt" || fail "refused input: $(cat "$work/last.txt")"
# A file without chunks is refused before any graph is built.
printf 'RIFF\004\000\000\000WAVE' >"$work/empty.wav"
expect_exit 1 "a WAVE file without chunks" "$work/empty.wav" "$work/x.wav" --rate 8000 \
    --channels 2 --format s16
echo "$name: passed"
