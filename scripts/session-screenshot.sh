#!/usr/bin/env bash
# A screenshot of a running session: a test streamer on loopback and the session window showing
# its frames, under a private Xvfb in a private network namespace.
#   scripts/session-screenshot.sh [FILE]   (default build/screenshots/Session.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/Session.png}")
bash "$root/scripts/build.sh"
if [[ -z "${CVR_IN_NAMESPACE:-}" ]]; then
    export CVR_IN_NAMESPACE=1 CVR_PRIVATE_MOUNTS=1
    if [[ $(id -u) -eq 0 ]]; then
        exec unshare --net --mount bash "$0" "$out"
    fi
    exec unshare --net --mount --map-root-user bash "$0" "$out"
fi
source "$root/scripts/wine-env.sh"
ip link set lo up
bash "$root/scripts/wine-prefix.sh"
source "$root/scripts/xvfb.sh"
start_xvfb
streamer_log=$(mktemp)
"$build/tests/peers/cvr_test_streamer" --bind 127.0.0.1 --port 24000 --password abc --caps 0x2 \
    --h264 800x600 --lifetime 120 --log "$streamer_log" &
streamer=$!
trap 'kill $streamer 2>/dev/null; wineserver -k 2>/dev/null || true; stop_xvfb; rm -f "$streamer_log"' EXIT
for _ in $(seq 50); do grep -q ready "$streamer_log" && break; sleep 0.1; done
mkdir -p "$(dirname "$out")"
cd "$build/wine/tests/wine"
CVR_STREAMER_PORT_BASE=24000 CVR_STREAMER_DIR=/tmp CVR_SHOW_MS=12000 \
    "$WINELOADER" ./remote_session_window_test.exe.so --gtest_also_run_disabled_tests \
    --gtest_filter="SessionWindowTest.DISABLED_Screenshot" >/dev/null 2>&1 &
shown=$!
sleep "${CVR_SCREENSHOT_DELAY:-9}"
import -window root "$out"
wait "$shown" || true
echo "session-screenshot: $out"
