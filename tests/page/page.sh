#!/usr/bin/env bash
# The property page on a virtual display: Xvfb, a throwaway prefix with KynRsm.dll
# registered by the real regsvr32, then the page test, which hands over the frame for a
# screenshot (xwd, cropped to the frame by ImageMagick) into work-page/property-page.png.
#   page.sh DLL PAGE_TEST_EXE
# Exits 77 (skipped) without Xvfb, xwd or convert: scripts/install-deps installs them.
set -euo pipefail
dll="$1"
exe="$2"
work="$PWD/work-page"
rm -rf "$work"
mkdir -p "$work"
for tool in Xvfb xwd convert; do
    if ! command -v "$tool" >/dev/null; then
        echo "page: skipped, $tool is missing (scripts/install-deps installs it)"
        exit 77
    fi
done

# Xvfb picks a free display and writes its number to descriptor 9.
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
stop_xvfb() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
trap stop_xvfb EXIT
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "page: FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"

# The prefix's server and services start with the display set; both stop on exit.
. "$(dirname "$0")/../module/Prefix.sh"
trap 'cleanup; stop_xvfb' EXIT
"$KYN_WINE" regsvr32 /s "$("$KYN_WINE" winepath -w "$dll" 2>/dev/null | tr -d '\r')"

ready="$work/ready.txt"
done_file="$work/shot-done"
KYN_PAGE_READY="$("$KYN_WINE" winepath -w "$ready" 2>/dev/null | tr -d '\r')" \
KYN_PAGE_SHOT_DONE="$("$KYN_WINE" winepath -w "$done_file" 2>/dev/null | tr -d '\r')" \
    "$KYN_WINE" "$exe" >"$work/test.log" 2>&1 &
test_pid=$!
for _ in $(seq 300); do
    [ -s "$ready" ] || ! kill -0 "$test_pid" 2>/dev/null && break
    sleep 0.1
done
if [ -s "$ready" ]; then
    xwd -root -silent >"$work/screen.xwd"
    touch "$done_file"
fi
rc=0
wait "$test_pid" || rc=$?
cat "$work/test.log"
[ "$rc" -eq 0 ] || { echo "page: FAIL: the page test exited $rc"; exit 1; }
[ -s "$work/screen.xwd" ] || { echo "page: FAIL: no screenshot"; exit 1; }
convert "xwd:$work/screen.xwd" -crop "$(tr -d '\r\n' <"$ready")" +repage "$work/property-page.png"
echo "page: screenshot in $work/property-page.png"
