#!/usr/bin/env bash
# A screenshot of a running session: a test streamer on loopback and the session window showing
# its frames, under a private Xvfb in a private network namespace. No Wine virtual desktop: inside
# one the session window's modal run ended at once and no session started (seen on Wine 8 under
# Xvfb), so the picture has no window frame. Uses the screenshots' own Wine prefix
# (build/wineprefix-shots), so a client or test run beside it is left alone.
#   scripts/session-screenshot.sh [FILE]   (default build/screenshots/Session.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/Session.png}")
if [[ -z "${CVR_IN_NAMESPACE:-}" ]]; then
    bash "$root/scripts/setup.sh" || { echo "session-screenshot: installing packages failed" >&2; exit 1; }
    bash "$root/scripts/build.sh" || { echo "session-screenshot: the build failed" >&2; exit 1; }
    export CVR_IN_NAMESPACE=1 CVR_PRIVATE_MOUNTS=1
    export WINEPREFIX=${CVR_BUILD_DIR:-$root/build}/wineprefix-shots
    if [[ $(id -u) -eq 0 ]]; then
        exec unshare --net --mount bash "$0" "$out"
    fi
    exec unshare --net --mount --map-root-user bash "$0" "$out"
fi
source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb.sh"
streamer=""
streamer_log=$(mktemp)
trap '[[ -n "$streamer" ]] && kill "$streamer" 2>/dev/null; wineserver -k 2>/dev/null || true
      stop_xvfb; rm -f "$streamer_log"' EXIT
ip link set lo up || { echo "session-screenshot: cannot bring up loopback in the private namespace" >&2; exit 1; }
bash "$root/scripts/wine-prefix.sh" || { echo "session-screenshot: making the Wine prefix $WINEPREFIX failed" >&2; exit 1; }
start_xvfb || { echo "session-screenshot: Xvfb did not start" >&2; exit 1; }
wine_virtual_desktop off
"$build/tests/peers/cvr_test_streamer" --bind 127.0.0.1 --port 24000 --password abc --caps 0x2 \
    --h264 800x600 --lifetime 120 --log "$streamer_log" &
streamer=$!
for _ in $(seq 300); do grep -q ready "$streamer_log" && break; sleep 0.1; done
grep -q ready "$streamer_log" || { echo "session-screenshot: the test streamer did not start within 30 s" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
delay=${CVR_SCREENSHOT_DELAY:-9}
cd "$build/wine/tests/wine"
CVR_STREAMER_PORT_BASE=24000 CVR_STREAMER_DIR=/tmp CVR_SHOW_MS=$(((delay + 10) * 1000)) \
    "$WINELOADER" ./remote_session_window_test.exe.so --gtest_also_run_disabled_tests \
    --gtest_filter="SessionWindowTest.DISABLED_Screenshot" >"${out%.png}.log" 2>&1 &
shown=$!
sleep "$delay"
import -window root "$out"
wait "$shown" || true
echo "session-screenshot: $out"
