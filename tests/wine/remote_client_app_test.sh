#!/usr/bin/env bash
# The client program itself: a first start opens the main window, a second start while it runs
# ends at once and leaves one instance, a start while the first one shuts down waits for its end
# and then runs, closing the main window shuts the program down and leaves its log as
# "win_client.txt". The steps between the starts are this test program's checks.
# Arguments: the test program (.exe.so) and the streamer (unused).
set -uo pipefail
exe=$1
source "$(dirname "$0")/client_program.sh"
step() { client_step ClientApp "$1"; }
step ForgetEarlierRuns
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
# A start during the first one's shutdown waits for the first to end, then runs: once the
# first's main window is gone, the first is frozen for 20 s (SIGSTOP: a shutdown that takes that
# long, as on a busy machine) and the new start it meets shows no window while the first lives
# (one that gave up waiting after 10 s and ran beside showed its window 11-15 s after its start,
# on a busy 2-core machine too). Once the first has ended, the new start shows its own main
# window, never ends without a word.
frozen_for=20
step MainWindowGone
frozen=""
trap '[[ -n $frozen ]] && kill -CONT "$first" 2>/dev/null' EXIT
kill -STOP "$first" 2>/dev/null && frozen=1
[[ -n $frozen ]] || echo "the first instance had ended before it could be frozen"
"$WINELOADER" "$client" >/dev/null 2>&1 </dev/null &
third=$!
if [[ -n $frozen ]]; then
    client_step ClientApp NoMainWindowShows CVR_WATCH_SECONDS=$frozen_for
    kill -CONT "$first" 2>/dev/null
    frozen=""
fi
wait_for_client_end "$first"
ended=$(date +%s)
step WaitForMainWindow
echo "the start during the first one's shutdown showed its window within" \
    "$(($(date +%s) - ended)) s of the first one's end"
step OneInstanceRuns
step CloseMainWindow
wait_for_client_end "$third"
step ExitCopyWritten
exit $failed
