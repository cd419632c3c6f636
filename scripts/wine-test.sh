#!/usr/bin/env bash
# Runs one Winelib test program (NAME.exe.so) in the project's prefix; ctest calls it.
# CVR_WINE_TEST_DESKTOP=WxH runs it inside a Wine virtual desktop of that size of its own (as the
# headless runs of the programs start them), instead of on the display's own desktop.
# Wine's helper processes (services, explorer) outlive the program and inherit its output, so the
# output goes through a file: ctest would otherwise wait for them to close its pipe.
# A program still running after CVR_WINE_TEST_LIMIT seconds (default 270, under ctest's 300) is
# ended here, so that its output so far and the test it hung in are shown: ctest's own time-out
# kills this script before it can print anything.
# Only inside a test run (CVR_TEST_RUN: scripts/test.sh, and the screenshot scripts' private
# runs): there the tests have a private network, a display and the run's own Wine prefix. Started otherwise (ctest in the build folder), a test would run
# in whatever prefix WINEPREFIX names, a user's own among them (tests write and delete the
# client's saved computers there), and on the machine's network: it is refused, with status 77,
# which ctest reports as a skipped test (SKIP_RETURN_CODE), the line saying why. Tests that start
# peers first come through here too: wine-test.sh --through SCRIPT ARGS... checks, then runs
# SCRIPT.
set -uo pipefail
if [[ -z "${CVR_TEST_RUN:-}" ]]; then
    echo "wine-test: not inside a test run: the Wine tests run only through scripts/test.sh," \
         "which gives them a private network, a display and a Wine prefix of their own" \
         "(one test: CVR_NO_BUILD=1 bash $(cd "$(dirname "$0")/.." && pwd)/scripts/test.sh" \
         "-R NAME); WINEPREFIX=${WINEPREFIX:-} is not used" >&2
    exit 77
fi
if [[ "${1:-}" == --through ]]; then
    shift
    exec bash "$@"
fi
source "$(dirname "$0")/wine-env.sh"
exe=$1
shift
limit=${CVR_WINE_TEST_LIMIT:-270}
cd "$(dirname "$exe")"
log=$(mktemp)
trap 'cat "$log"; rm -f "$log"' EXIT
run=("$WINELOADER" "$exe" "$@")
if [[ -n "${CVR_WINE_TEST_DESKTOP:-}" ]]; then
    run=("$WINELOADER" explorer "/desktop=cvrtest,$CVR_WINE_TEST_DESKTOP" "$exe" "$@")
fi
started=$SECONDS
timeout --kill-after=10 "$limit" "${run[@]}" >"$log" 2>&1 </dev/null
status=$?
# A program that ends at once with a failure and without a word (no test started, not even
# Wine's own messages) did not run: seen once under a full test run, never alone. It is said,
# with its status, and started again once; a second such end fails.
if [[ $status -ne 0 && ! -s "$log" && $((SECONDS - started)) -lt 5 ]]; then
    note="wine-test: $(basename "$exe") ended at once with status $status and no output; started again"
    started=$SECONDS
    timeout --kill-after=10 "$limit" "${run[@]}" >"$log" 2>&1 </dev/null
    status=$?
    { echo "$note"; cat "$log"; } >"$log.again" && mv "$log.again" "$log"
fi
if [[ $status -eq 137 && $((SECONDS - started)) -lt $limit ]]; then
    echo "wine-test: $(basename "$exe") was killed (SIGKILL) before its time limit" >>"$log"
elif [[ $status -eq 124 || $status -eq 137 ]]; then
    {
        echo "wine-test: $(basename "$exe") did not end within $limit s and was ended."
        last=$(grep -E '^\[ RUN      \]' "$log" | tail -1)
        done_last=$(grep -E '^\[ *(OK|FAILED) *\]' "$log" | tail -1)
        echo "wine-test: last test started: ${last:-none}; last test ended: ${done_last:-none}"
    } >>"$log"
    status=1
fi
# Wine does not always hand the program's exit code back to us: a GoogleTest failure in the log
# fails the run as well.
if grep -q '^\[  FAILED  \]' "$log"; then
    [[ $status -ne 0 ]] || status=1
fi
[[ $status -eq 0 ]] || echo "wine-test: $(basename "$exe") ended with status $status" >>"$log"
exit $status
