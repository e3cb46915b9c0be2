# Sourced by the registration tests: a throwaway Wine prefix of the test's own, removed
# on exit. The server and the prefix's services start here, with their output away from
# CTest's pipe (a service that inherits it keeps CTest waiting).
prefix="$(mktemp -d "${TMPDIR:-/tmp}/kynrsm-reg.XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT
wineserver -p >/dev/null 2>&1
"$KYN_WINE" wineboot -i >/dev/null 2>&1

step() { echo "--- $*"; }
