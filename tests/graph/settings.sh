#!/usr/bin/env bash
# Every combination of the settings that the tools accept gives the same bytes through the
# graph (set through IKynResamplerSettings) as the native tool writes:
#   settings.sh NATIVE_KYNRSM
# The names come from the tools' own help, so that the table grows with the settings.
# Exits 77 (skipped) without the native preset's tool, as exact.sh does.
. "$(dirname "$0")/common.sh"
native="$1"
if [ ! -x "$native" ]; then
    echo "$name: skipped, no native kynrsm at $native (build the native preset first)"
    exit 77
fi

# The names an option takes, from a help text: "--mix TEXT:first-two|downmix ...".
names() { # help-text option
    sed -nE "s/^ *$2 TEXT:([^ ]+).*/\1/p" <<<"$1" | tr '|' ' '
}
native_help=$("$native" convert --help)
graph_help=$(graph --help | tr -d '\r')
for option in --quality --mix --dither; do
    [ -n "$(names "$native_help" "$option")" ] || fail "no names for $option in kynrsm's help"
    [ "$(names "$native_help" "$option")" = "$(names "$graph_help" "$option")" ] ||
        fail "$option: kynrsm takes '$(names "$native_help" "$option")'," \
            "kynrsm-graph '$(names "$graph_help" "$option")'"
done

# Inputs where the settings differ: six channels for the mix, full-scale tones for the
# dither of an 8-bit output.
sox -D -n -r 48000 -b 16 -c 6 -e signed-integer "$work/6ch.wav" synth 0.3 sine 300 sine 500 \
    sine 700 sine 900 sine 1100 sine 1300
sox -D -n -r 22050 -b 16 -c 2 -e signed-integer "$work/stereo.wav" synth 0.3 sine 440 sine 1500
# input rate channels format
cases=(
    "6ch.wav 44100 2 s16"
    "6ch.wav 16000 1 u8"
    "stereo.wav 44100 1 u8"
    "stereo.wav 8000 2 f32"
    "stereo.wav 32000 2 s24"
)

n=0
for quality in $(names "$native_help" --quality); do
    for mix in $(names "$native_help" --mix); do
        for dither in $(names "$native_help" --dither); do
            settings=(--quality "$quality" --mix "$mix" --dither "$dither")
            for c in "${cases[@]}"; do
                read -r input rate channels format <<<"$c"
                conversion=(--rate "$rate" --channels "$channels" --format "$format")
                case_name="$input -> $rate $channels $format, ${settings[*]}"
                "$native" convert "$work/$input" "$work/native.wav" "${conversion[@]}" \
                    "${settings[@]}" >/dev/null || fail "$case_name: the native tool failed"
                graph_ok "$work/$input" "$work/graph.wav" "${conversion[@]}" "${settings[@]}" \
                    --source exact
                cmp -s "$work/native.wav" "$work/graph.wav" ||
                    fail "$case_name: output differs from the native tool's"
                n=$((n + 1))
            done
        done
    done
done
echo "$name: $n conversions identical to the native tool's"
