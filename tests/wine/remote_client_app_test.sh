#!/usr/bin/env bash
# The client program itself: a first start opens the main window, a second start while it runs
# ends at once and leaves one instance, closing the main window shuts the program down and leaves
# its log as "win_client.txt". The steps between the starts are this test program's checks.
# Arguments: the test program (.exe.so) and the streamer (unused).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/wine-env.sh"
exe=$1
client=$(cd "$(dirname "$exe")/../../bin" && pwd)/cvrwinclt.exe.so
failed=0
step() {
    CVR_CLIENT_STEP=$1 bash "$root/scripts/wine-test.sh" "$exe" --gtest_filter="ClientApp.$1" ||
        failed=1
}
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
for _ in $(seq 600); do
    kill -0 "$first" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$first" 2>/dev/null; then
    echo "the client did not end within 60 s of closing its main window"
    kill "$first"
    failed=1
fi
step ExitCopyWritten
exit $failed
