#!/usr/bin/env bash
# The client program itself: a first start opens the main window, a second start while it runs
# ends at once and leaves one instance, a start while the first one shuts down runs, closing the
# main window shuts the program down and leaves its log as "win_client.txt". The steps between
# the starts are this test program's checks.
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
# A start during the first one's shutdown runs: once the first's main window is gone, the first
# is frozen (SIGSTOP: a shutdown that takes long, as on a busy machine) and a new start must
# show its own main window all the same, never end without a word.
step MainWindowGone
frozen=""
trap '[[ -n $frozen ]] && kill -CONT "$first" 2>/dev/null' EXIT
kill -STOP "$first" 2>/dev/null && frozen=1
[[ -n $frozen ]] || echo "the first instance had ended before it could be frozen"
started=$(date +%s)
"$WINELOADER" "$client" >/dev/null 2>&1 </dev/null &
third=$!
step WaitForMainWindow
echo "the start during the first one's shutdown showed its window after $(( $(date +%s) - started )) s"
[[ -n $frozen ]] && kill -CONT "$first" 2>/dev/null
wait_for_client_end "$first"
step OneInstanceRuns
step CloseMainWindow
wait_for_client_end "$third"
step ExitCopyWritten
exit $failed
