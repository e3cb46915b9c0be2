#!/usr/bin/env bash
# --play through the DirectSound renderer reaches the end of the stream with no sound
# card: ALSA's default device is a null device of the test's own.
. "$(dirname "$0")/common.sh"
mkdir -p "$work/home"
echo 'pcm.!default { type null }' >"$work/home/.asoundrc"
export HOME="$work/home"
# Only ALSA: Wine's PulseAudio driver would first wait seconds for a server that is absent.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winepulse.drv=d"
in="$work/tone.wav"
sox -D -n -r 44100 -b 16 -c 2 -e signed-integer "$in" synth 0.5 sine 1000 gain -6

graph_ok "$in" --play --rate 22050 --channels 2 --format s16
grep -q -- "-> DirectSound: 22050 Hz 2 ch 16-bit PCM, played" "$work/last.txt" ||
    fail "summary line: $(cat "$work/last.txt")"
graph_ok "$in" - --play --rate 8000 --channels 1 --format f32
set +e
graph "$in" "$work/x.wav" --play --rate 8000 --channels 1 --format f32 >"$work/last.txt" 2>&1
code=$?
set -e
[ "$code" = 2 ] || fail "--play with an output file: exit $code, expected 2"
# Without any sound driver the host says what is missing and what to do instead.
set +e
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winealsa.drv=d;wineoss.drv=d" \
    graph "$in" --play -r 8000 -c 1 -f s16 >"$work/last.txt" 2>&1
code=$?
set -e
[ "$code" = 1 ] || fail "--play without a device: exit $code, expected 1"
grep -q "no sound device? --play needs one" "$work/last.txt" ||
    fail "--play without a device: $(cat "$work/last.txt")"
echo "$name: passed"
