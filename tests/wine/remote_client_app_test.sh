#!/usr/bin/env bash
# The client program itself: a first start opens the main window, a second start while it runs
# ends at once and leaves one instance, closing the main window shuts the program down and leaves
# its log as "win_client.txt". The steps between the starts are this test program's checks.
# Arguments: the test program (.exe.so) and the streamer (unused).
set -uo pipefail
exe=$1
source "$(dirname "$0")/client_program.sh"
step() { client_step ClientApp "$1"; }
cd "$(dirname "$client")"
"$WINELOADER" "$client" >/dev/null 2>&1 </dev/null &
first=$!
step WaitForMainWindow
started=$(date +%s)
timeout 60 "$WINELOADER" "$client" >/dev/null 2>&1 </dev/null
second=$?
echo "second start ended with $second after $(( $(date +%s) - started )) s"
[[ $second -eq 124 ]] && { echo "the second start did not end"; failed=1; }
step OneInstanceRuns
step CloseMainWindow
wait_for_client_end "$first"
step ExitCopyWritten
exit $failed
