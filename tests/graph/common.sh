# Shared by the graph tests: a work folder of the test's own, the host under Wine.
set -euo pipefail
name="$(basename "$0" .sh)"
work="$PWD/work-$name"
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "$name: FAIL: $*" >&2
    exit 1
}
command -v sox >/dev/null || fail "sox is needed to make the test inputs"

graph() { "$KYN_WINE" "$KYN_GRAPH" "$@"; }

# Runs the host, expecting success; its output goes to $work/last.txt.
graph_ok() {
    local rc=0
    graph "$@" >"$work/last.txt" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || { cat "$work/last.txt"; fail "kynrsm-graph $* exited $rc"; }
}
