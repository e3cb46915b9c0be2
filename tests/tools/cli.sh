#!/usr/bin/env bash
# kynrsm as a process among others: FIFOs and links as outputs, pipes, signals, and sox
# reading what it writes:  cli.sh KYNRSM
set -euo pipefail
kynrsm="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/kynrsm-cli.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
    echo "cli: FAIL: $*" >&2
    exit 1
}
command -v sox >/dev/null || fail "sox is needed to make and read the test files"
# sox says WARN on stderr for what it finds wrong in a file it reads.
sox_reads_clean() { # file [sox input options]
    local file=$1 log
    shift
    log=$(sox -V2 "$@" "$file" -n 2>&1) || fail "sox cannot read $file: $log"
    [ -z "$log" ] || fail "sox warns on $file: $log"
}
opts=(-r 22050 -c 2 -f s16 -q)
sox -D -n -r 44100 -b 16 -c 2 -e signed-integer in.wav synth 0.5 sine 440 gain -3

# Every output format is read by sox without a word.
for format in s16 s24 f32 u8; do
    "$kynrsm" convert in.wav "out-$format.wav" -r 16000 -c 1 -f "$format" -q
    sox_reads_clean "out-$format.wav"
done

# A FIFO stays a FIFO and its reader gets the whole stream, with the streaming sizes.
mkfifo fifo.wav
cat fifo.wav >from-fifo.wav &
reader=$!
"$kynrsm" convert in.wav fifo.wav "${opts[@]}"
wait "$reader"
[ -p fifo.wav ] || fail "the FIFO was replaced"
"$kynrsm" convert in.wav file.wav "${opts[@]}"
[ "$(od -An -tx4 -j4 -N4 from-fifo.wav | tr -d ' ')" = ffffffff ] || fail "FIFO: RIFF size not 0xFFFFFFFF"
cmp -s <(tail -c +47 from-fifo.wav) <(tail -c +47 file.wav) || fail "FIFO: other samples than in a file"
sox_reads_clean file.wav

# A link to a FIFO, and a link to our own standard output (a pipe: no name to follow),
# are written in place and stay links. The links live in the test's folder: a regression
# replaces them, not anything of the system's.
ln -s fifo.wav fifo-link.wav
cat fifo-link.wav >from-link.wav &
reader=$!
"$kynrsm" convert in.wav fifo-link.wav "${opts[@]}"
wait "$reader"
[ -L fifo-link.wav ] && [ -p fifo.wav ] || fail "the link to the FIFO was replaced"
cmp -s from-link.wav from-fifo.wav || fail "the link to the FIFO gave other bytes"
ln -s /proc/self/fd/1 stdout-link.wav
"$kynrsm" convert in.wav stdout-link.wav "${opts[@]}" | cat >from-stdout.wav
[ -L stdout-link.wav ] || fail "the link to standard output was replaced"
cmp -s from-stdout.wav from-fifo.wav || fail "the link to standard output gave other bytes"

# A link is written through: the link stays, its target gets the output and keeps its mode.
mkdir real
echo old >real/target.wav
chmod 640 real/target.wav
ln -s real/target.wav link.wav
"$kynrsm" convert in.wav link.wav "${opts[@]}"
[ -L link.wav ] || fail "the symbolic link was replaced"
cmp -s real/target.wav file.wav || fail "the link's target does not hold the output"
[ "$(stat -c %a real/target.wav)" = 640 ] || fail "the target lost its mode"
[ "$(ls -A real | wc -l)" = 1 ] || fail "a temporary file was left beside the target"

# Standard input to standard output, in a pipe on both sides.
# sox reads every sample of a stream of unknown length, and says that it ended.
cat in.wav | "$kynrsm" convert - - "${opts[@]}" | sox -t wav - piped.wav 2>sox.txt
[ -z "$(grep -v "Premature EOF" sox.txt)" ] || fail "sox on the pipe: $(cat sox.txt)"
sox_reads_clean piped.wav
cmp -s <(tail -c +45 piped.wav) <(tail -c +47 file.wav) || fail "the pipe gave other samples"
# A stream of ours, read by ourselves: the streaming sizes are no fault to warn about.
"$kynrsm" convert in.wav - -r 16000 -c 1 -f f32 -q | "$kynrsm" convert - chained.wav "${opts[@]}" 2>chained.txt
[ ! -s chained.txt ] || fail "a stream of ours: $(cat chained.txt)"
# Standard output redirected to a file is a file: the sizes are filled in.
"$kynrsm" convert in.wav - "${opts[@]}" >redirected.wav
cmp -s redirected.wav file.wav || fail "standard output into a file differs from a file"
# The summary line goes to stderr when the audio takes stdout.
"$kynrsm" convert in.wav - -r 8000 -c 1 -f u8 2>summary.txt >/dev/null
grep -q "^in.wav: 44100 Hz 2 ch 16-bit PCM, 22050 frames -> -: 8000 Hz 1 ch 8-bit PCM" summary.txt ||
    fail "summary: $(cat summary.txt)"

# Inputs that cannot seek are read as - is, by any name.
mkfifo in-fifo.wav
cat in.wav >in-fifo.wav &
"$kynrsm" convert in-fifo.wav from-fifo-in.wav "${opts[@]}"
"$kynrsm" convert <(cat in.wav) from-process.wav "${opts[@]}"
cat in.wav | "$kynrsm" convert /dev/stdin from-stdin.wav "${opts[@]}"
for got in from-fifo-in.wav from-process.wav from-stdin.wav; do
    cmp -s "$got" file.wav || fail "$got: other bytes than from the file"
done
# A stream is checked as it arrives: one that is no WAVE file is refused at its first
# bytes, nothing of it buffered; the scratch file lies in TMPDIR; what comes before the
# samples other than fmt (a LIST of 8 MiB here) is passed over, and a right RIFF size
# stays right.
mkdir scratch
refused() { # label expected-message command...
    local label=$1 message=$2 code=0
    shift 2
    timeout 10 "$@" 2>refused.txt || code=$?
    [ "$code" = 1 ] || fail "$label: exit $code"
    [ "$(cat refused.txt)" = "$message" ] || fail "$label: $(cat refused.txt)"
}
refused "zeros on stdin" "kynrsm: -: not a RIFF/WAVE file" \
    env TMPDIR="$PWD/scratch" "$kynrsm" convert - x.wav "${opts[@]}" </dev/zero
refused "/dev/zero by name" "kynrsm: /dev/zero: not a RIFF/WAVE file" \
    "$kynrsm" convert /dev/zero x.wav "${opts[@]}"
refused "a closed stdin" "kynrsm: cannot read standard input: Bad file descriptor" \
    "$kynrsm" convert - x.wav "${opts[@]}" <&-
refused "an empty stdin" "kynrsm: - is empty" "$kynrsm" convert - x.wav "${opts[@]}" </dev/null
[ ! -e x.wav ] && [ -z "$(ls -A scratch)" ] || fail "refused streams left files behind"
python3 - <<'PY'
import struct
with open("in.wav", "rb") as f:
    wav = f.read()
junk = b"LIST" + struct.pack("<I", 8 << 20) + bytes(8 << 20)
body = wav[12:]
with open("junk.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + len(junk) + len(body)) + b"WAVE" + junk + body)
PY
(cat junk.wav; sleep 1) | TMPDIR="$PWD/scratch" "$kynrsm" convert - from-junk.wav "${opts[@]}" 2>junk.txt &
reader=$!
sleep 0.5
scratch_fd=$(ls -l /proc/$reader/fd | grep "$PWD/scratch/.kynrsm-" | awk '{print $9}')
[ -n "$scratch_fd" ] || fail "stdin is not buffered in TMPDIR"
[ "$(stat -L -c %s /proc/$reader/fd/"$scratch_fd")" -lt $((1 << 20)) ] ||
    fail "the LIST chunk in front of fmt was buffered"
wait $reader
[ ! -s junk.txt ] || fail "a stream with a chunk before fmt: $(cat junk.txt)"
cmp -s from-junk.wav file.wav || fail "a stream with a chunk before fmt: other bytes"

stop() { # pid signal label: sends the signal; the process must end by it
    kill -s "$2" "$1"
    local code=0
    wait "$1" || code=$?
    [ "$code" -gt 128 ] || fail "$3: exit $code, not killed by the signal"
}

# A batch stopped by a signal leaves no temporary file behind, though the other jobs are
# creating theirs at that moment: a few stops at different moments of many short files.
mkdir batch-in
python3 - <<'PY'
import struct
data = bytes(400)
fmt = struct.pack("<HHIIHHH", 1, 2, 44100, 176400, 4, 16, 0)
body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
for i in range(4000):
    with open(f"batch-in/{i}.wav", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
for signal in TERM INT TERM INT; do
    rm -rf batch-out
    mkdir batch-out
    "$kynrsm" convert batch-in/*.wav -o batch-out -j 8 -r 8000 -c 1 -f s16 -q 2>/dev/null &
    pid=$!
    for _ in $(seq 500); do
        [ -n "$(ls -A batch-out)" ] && break
        sleep 0.002
    done
    stop "$pid" "$signal" "batch SIG$signal"
    left=$(find batch-out -name '.*.kynrsm-*')
    [ -z "$left" ] || fail "batch SIG$signal left $left"
done
echo "cli: passed"
