#!/usr/bin/env bash
# A screenshot of a running session: a test streamer on loopback and the session window showing
# its frames, under a private Xvfb in a private network namespace. No Wine virtual desktop: inside
# one the session window's modal run ended at once and no session started (seen on Wine 8 under
# Xvfb), so the picture has no window frame. Uses the screenshots' own Wine prefix
# (build/wineprefix-shots), so a client or test run beside it is left alone.
#   scripts/session-screenshot.sh [FILE]   (default build/screenshots/Session.png)
#   CVR_SHOW_TOOLBAR=1 scripts/session-screenshot.sh [FILE]   the tool bar slid in over the picture
#   CVR_SHOW_TOOLBAR=handle ...   the handle alone, as a session starts
#   CVR_SHOW_VIEW=1 ... full screen; CVR_SHOW_VIEW=2 ... original size in a smaller window, scrolled
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/Session.png}")
source "$root/scripts/private-run.sh"
private_run_needs=(tests/peers/cvr_test_streamer wine/tests/wine/remote_session_window_test.exe.so)
enter_private_run session-screenshot "${CVR_BUILD_DIR:-$root/build}/wineprefix-shots" "$out"
streamer=""
streamer_log=$(mktemp)
also_on_exit() {
    [[ -n "$streamer" ]] && kill "$streamer" 2>/dev/null
    rm -f "$streamer_log"
}
begin_private_run session-screenshot
private_display session-screenshot off
"$build/tests/peers/cvr_test_streamer" --bind 127.0.0.1 --port 24000 --password abc --caps 0x2 \
    --h264 800x600 --lifetime 120 --log "$streamer_log" &
streamer=$!
for _ in $(seq 300); do grep -q ready "$streamer_log" && break; sleep 0.1; done
grep -q ready "$streamer_log" || { echo "session-screenshot: the test streamer did not start within 30 s" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
delay=${CVR_SCREENSHOT_DELAY:-6}
cd "$build/wine/tests/wine"
CVR_STREAMER_PORT_BASE=24000 CVR_STREAMER_DIR=/tmp CVR_SHOW_MS=$(((delay + 20) * 1000)) \
    "$WINELOADER" ./remote_session_window_test.exe.so --gtest_also_run_disabled_tests \
    --gtest_filter="SessionWindowTest.DISABLED_Screenshot" >"${out%.png}.log" 2>&1 &
shown=$!
# Wine starts slowly on a loaded machine: the delay counts from the session window's appearance.
for _ in $(seq 600); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Test streamer"' && break
    kill -0 "$shown" 2>/dev/null || break
    sleep 0.1
done
sleep "$delay"
import -window root "$out"
# The X stacking beside the picture, for finding which window covers which.
xwininfo -root -tree >"${out%.png}.tree" 2>&1 || true
wait "$shown" || true
echo "session-screenshot: $out"
