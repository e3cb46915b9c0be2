#!/usr/bin/env bash
# What happens to an existing output, for both tools alike: a table of outputs (files,
# links, FIFOs, devices, standard output by its names, folders, names that cannot be
# written), each with its exit code, message and the state of the files afterwards; the
# permission cases as an ordinary user. Never aimed at the machine's own /dev/stdout:
# standard output is a pipe or a file of the test's.
#   outputs.sh kynrsm KYNRSM   the native tool (kynrsm convert IN OUT ...)
#   outputs.sh graph           kynrsm-graph under Wine, as the graph tests give it
#                              ($KYN_WINE $KYN_GRAPH IN OUT ...)
set -euo pipefail
kind=$1
case $kind in
kynrsm) tool=("$2" convert) ;;
graph) tool=("$KYN_WINE" "$KYN_GRAPH") ;;
*) echo "outputs.sh kynrsm KYNRSM | outputs.sh graph" >&2 && exit 2 ;;
esac
work="$(mktemp -d "${TMPDIR:-/tmp}/kynrsm-outputs.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"
fail() {
    echo "outputs ($kind): FAIL: $*" >&2
    exit 1
}
command -v sox >/dev/null || fail "sox is needed to make the test input"
opts=(-r 22050 -c 2 -f s16)
sox -D -n -r 44100 -b 16 -c 2 -e signed-integer in.wav synth 0.2 sine 440 gain -3
"${tool[@]}" in.wav ref.wav "${opts[@]}" >/dev/null
size=$(stat -c %s ref.wav)

# convert OUT [extra options]: runs the tool in the case's folder; $code, err.txt and out.txt.
user=()
convert() {
    local out=$1
    shift
    code=0
    "${user[@]}" "${tool[@]}" "$work/in.wav" "$out" "${opts[@]}" "$@" >out.txt 2>err.txt || code=$?
}
# expect CASE CODE [MESSAGE]: the exit code, and a message on stderr (a fixed string).
expect() {
    [ "$code" = "$2" ] || fail "$1: exit $code, not $2: $(cat err.txt)"
    [ -z "${3:-}" ] || grep -qF -- "$3" err.txt || fail "$1: no '$3' in: $(cat err.txt)"
}
# The output in full, and nothing left beside it.
holds_output() { # case file
    cmp -s "$2" "$work/ref.wav" || fail "$1: $2 does not hold the output"
}
no_leftovers() { # case folder...
    local left
    left=$(find "${@:2}" -name '.*.kynrsm-*' 2>/dev/null)
    [ -z "$left" ] || fail "$1: temporary files left: $left"
}
# A folder of its own for each case.
enter() {
    cd "$work"
    rm -rf case
    mkdir case
    [ ${#user[@]} -eq 0 ] || chown nobody: case
    cd case
}

enter
convert new.wav
expect "a new file" 0
holds_output "a new file" new.wav
no_leftovers "a new file" .

# A name that says another format gets WAVE all the same, with a word about it.
convert Out.FLAC
expect "a .flac name" 0 "warning: Out.FLAC: written as WAVE, not as its name's .FLAC says"
holds_output "a .flac name" Out.FLAC

enter
echo old >old.wav
chmod 640 old.wav
convert old.wav
expect "an existing file" 0
holds_output "an existing file" old.wav
[ "$(stat -c %a old.wav)" = 640 ] || fail "an existing file: mode $(stat -c %a old.wav), not 640"
no_leftovers "an existing file" .

enter
mkdir real
echo old >real/target.wav
chmod 640 real/target.wav
ln -s real/target.wav link.wav
convert link.wav
expect "a symbolic link" 0
[ -L link.wav ] || fail "a symbolic link: the link was replaced"
holds_output "a symbolic link" real/target.wav
[ "$(stat -c %a real/target.wav)" = 640 ] || fail "a symbolic link: the target lost its mode"
no_leftovers "a symbolic link" . real

enter
echo old >a.wav
ln a.wav b.wav
convert b.wav
expect "a hard link" 0
holds_output "a hard link" a.wav
[ "$(stat -c %h b.wav)" = 2 ] || fail "a hard link: the link was split"
no_leftovers "a hard link" .

enter
mkfifo fifo.wav
cat fifo.wav >from-fifo.wav &
convert fifo.wav
wait $!
expect "a FIFO" 0
[ -p fifo.wav ] || fail "a FIFO: replaced"
[ "$(head -c 4 from-fifo.wav)" = RIFF ] || fail "a FIFO: its reader got no WAVE stream"
no_leftovers "a FIFO" .

# A device of the test's own (the null device's numbers): a mistaken rename would replace
# this node, never the system's.
enter
if mknod null c 1 3 2>/dev/null; then
    convert null
    expect "a device" 0
    [ -c null ] || fail "a device: replaced"
    no_leftovers "a device" .
else
    echo "outputs ($kind): a device: skipped, mknod is not allowed here"
fi

# Standard output by its other names, a pipe: the audio alone goes there, the summary to
# standard error.
for name in /dev/stdout /dev/fd/1 /proc/self/fd/1; do
    enter
    code=0
    "${tool[@]}" "$work/in.wav" "$name" "${opts[@]}" 2>err.txt | cat >piped.wav || code=$?
    expect "$name into a pipe" 0 "-> $name: 22050 Hz"
    [ "$(head -c 4 piped.wav)" = RIFF ] || fail "$name into a pipe: no WAVE stream"
    [ "$(stat -c %s piped.wav)" -ge $((size - 2)) ] && [ "$(stat -c %s piped.wav)" -le "$size" ] ||
        fail "$name into a pipe: $(stat -c %s piped.wav) bytes, not those of the output alone"
    # A log opened for appending keeps its lines: the output follows them.
    echo "a line of the log" >app.log
    code=0
    "${tool[@]}" "$work/in.wav" "$name" "${opts[@]}" >>app.log 2>err.txt || code=$?
    expect "$name appended to a log" 0
    [ "$(head -n 1 app.log)" = "a line of the log" ] || fail "$name appended to a log: the log is gone"
    [ "$(tail -c +19 app.log | head -c 4)" = RIFF ] || fail "$name appended to a log: no WAVE after it"
done

# A link to standard output (a pipe: no name to follow) stays a link. Under Wine the
# server opens what a link names, so /proc/self there is the server, not the host.
if [ "$kind" = kynrsm ]; then
    enter
    ln -s /proc/self/fd/1 stdout-link.wav
    code=0
    "${tool[@]}" "$work/in.wav" stdout-link.wav "${opts[@]}" 2>err.txt | cat >piped.wav || code=$?
    expect "a link to standard output" 0 "-> stdout-link.wav: 22050 Hz"
    [ -L stdout-link.wav ] || fail "a link to standard output: replaced"
    [ "$(head -c 4 piped.wav)" = RIFF ] && [ "$(stat -c %s piped.wav)" -le "$size" ] ||
        fail "a link to standard output: not the output alone"
else
    echo "outputs ($kind): a link to /proc/self/fd/1: skipped, Wine's server opens it as its own"
fi

enter
mkdir folder
convert folder
expect "a folder" 1 "cannot create folder: Is a directory"
convert none/out.wav
expect "a missing folder" 1 "cannot create none/out.wav: No such file or directory"
convert ""
expect "an empty name" 1 "cannot create '': No such file or directory"
long=$(printf 'n%.0s' $(seq 251)).wav
convert "$long"
expect "a name of 255 bytes" 0
holds_output "a name of 255 bytes" "$long"
no_leftovers "a name of 255 bytes" .

# A conversion ended by a signal leaves neither the output nor its temporary behind, and
# ends as a shell tells an interrupted program: 128 + the signal (under Wine, whose
# server may end the host's threads with SIGKILL as it exits, above 128).
enter
truncate -s 300M big.wav
python3 - <<'PY'
import struct
n = 300 * 1024 * 1024 - 44
with open("big.wav", "r+b") as f:
    f.write(b"RIFF" + struct.pack("<I", n + 36) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" + struct.pack("<I", n))
PY
mkdir killed
for signal in INT TERM HUP; do
    "${tool[@]}" big.wav killed/out.wav -r 8000 -c 1 -f f32 >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 200); do
        [ -n "$(ls -A killed)" ] && break
        sleep 0.05
    done
    [ -n "$(ls -A killed)" ] || fail "SIG$signal: no temporary file appeared"
    kill -s "$signal" "$pid"
    code=0
    wait "$pid" || code=$?
    if [ "$kind" = kynrsm ]; then
        [ "$code" = $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: exit $code"
    else
        [ "$code" -gt 128 ] || fail "SIG$signal: exit $code"
    fi
    [ -z "$(ls -A killed)" ] || fail "SIG$signal left $(ls -A killed)"
done
rm big.wav

# The build tree may lie where nobody cannot reach it (a checkout in a private folder), so
# nobody runs copies of the programs in the test's own folder.
copy_programs() {
    mkdir "$work/bin"
    case $kind in
    kynrsm)
        cp "${tool[0]}" "$work/bin/"
        tool[0]="$work/bin/$(basename "${tool[0]}")"
        ;;
    graph)
        cp "$KYN_GRAPH" "$(dirname "$KYN_GRAPH")/KynRsm.dll" "$work/bin/"
        KYN_GRAPH="$work/bin/$(basename "$KYN_GRAPH")"
        tool[1]=$KYN_GRAPH
        ;;
    esac
}

# Wine runs a prefix for its owner only: nobody gets one of its own, with the DLL
# registered there as a user registers it. Its server starts apart from the test's output,
# which it would otherwise hold open, and stops with the test.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env)
nobody_wine() {
    mkdir -p "$work/nobody/prefix"
    chown -R nobody: "$work/nobody"
    as_nobody+=("HOME=$work/nobody" "WINEPREFIX=$work/nobody/prefix")
    trap '"${as_nobody[@]}" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
    local dll
    dll="$(dirname "$KYN_GRAPH")/KynRsm.dll"
    "${as_nobody[@]}" wineserver -p </dev/null >/dev/null 2>&1 &&
        "${as_nobody[@]}" "$KYN_WINE" wineboot </dev/null >/dev/null 2>&1 &&
        "${as_nobody[@]}" "$KYN_WINE" regsvr32 /s "$dll" </dev/null >/dev/null 2>&1
}

# Permissions mean nothing to root: these run as an ordinary user.
if [ "$(id -u)" != 0 ] || ! "${as_nobody[@]}" true 2>/dev/null; then
    echo "outputs ($kind): permission cases skipped: they need root to run them as nobody"
elif ! copy_programs || { [ "$kind" = graph ] && ! nobody_wine; }; then
    fail "the programs or a Wine prefix for nobody could not be set up"
else
    user=("${as_nobody[@]}")
    # The native tool's spool; Wine's server finds its socket by TMPDIR, so not for Wine.
    [ "$kind" = graph ] || user+=("TMPDIR=$work/case/tmp")
    enter
    echo old >master.wav
    chmod 444 master.wav
    chown nobody: master.wav
    convert master.wav
    expect "a write-protected file" 1 "cannot write master.wav: Permission denied"
    [ "$(cat master.wav)" = old ] || fail "a write-protected file: changed"

    # A file the user may write, in a folder that takes no new name: written through.
    enter
    mkdir tmp shut
    chown nobody: tmp
    echo old >shut/out.wav
    chown nobody: shut/out.wav
    convert shut/out.wav
    expect "a writable file in a shut folder" 0
    holds_output "a writable file in a shut folder" shut/out.wav
    no_leftovers "a writable file in a shut folder" shut tmp
    convert shut/new.wav
    expect "a new file in a shut folder" 1 "cannot create shut/new.wav: Permission denied"
    [ "$(cat err.txt | wc -l)" = 1 ] || fail "a new file in a shut folder: $(cat err.txt)"
fi
echo "outputs ($kind): passed"
