#!/usr/bin/env bash
# Runs one Winelib test program (NAME.exe.so) in the project's prefix; ctest calls it.
# Wine's helper processes (services, explorer) outlive the program and inherit its output, so the
# output goes through a file: ctest would otherwise wait for them to close its pipe.
set -uo pipefail
source "$(dirname "$0")/wine-env.sh"
if [[ -z "${DISPLAY:-}" ]]; then
    echo "wine-test: DISPLAY is not set; run the tests through scripts/test.sh" >&2
    exit 2
fi
exe=$1
shift
cd "$(dirname "$exe")"
log=$(mktemp)
trap 'cat "$log"; rm -f "$log"' EXIT
"$WINELOADER" "$exe" "$@" >"$log" 2>&1 </dev/null
status=$?
# Wine does not always hand the program's exit code back to us: a GoogleTest failure in the log
# fails the run as well.
if grep -q '^\[  FAILED  \]' "$log"; then
    [[ $status -ne 0 ]] || status=1
fi
exit $status
