#!/usr/bin/env bash
# Shows the About box, the two-button warning, the acknowledgements viewer and a sheet of the
# skinned controls in their states under a private Xvfb, inside a Wine virtual desktop so that
# frames and captions are drawn, and saves a screenshot of each: scripts/ui-screenshots.sh [OUTDIR]
# (default build/screenshots). Uses a Wine prefix of its own (build/wineprefix-shots), so a client
# or test run beside it is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
if [[ -z "${CVR_IN_NAMESPACE:-}" ]]; then
    bash "$root/scripts/setup.sh" || { echo "ui-screenshots: installing packages failed" >&2; exit 1; }
    bash "$root/scripts/build.sh" || { echo "ui-screenshots: the build failed" >&2; exit 1; }
    export CVR_IN_NAMESPACE=1 CVR_PRIVATE_MOUNTS=1
    export WINEPREFIX=${CVR_BUILD_DIR:-$root/build}/wineprefix-shots
    if [[ $(id -u) -eq 0 ]]; then
        exec unshare --net --mount bash "$0" "$out"
    fi
    exec unshare --net --mount --map-root-user bash "$0" "$out"
fi
source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb.sh"
trap 'wineserver -k 2>/dev/null || true; stop_xvfb' EXIT
ip link set lo up || { echo "ui-screenshots: cannot bring up loopback in the private namespace" >&2; exit 1; }
bash "$root/scripts/wine-prefix.sh" || { echo "ui-screenshots: making the Wine prefix $WINEPREFIX failed" >&2; exit 1; }
start_xvfb || { echo "ui-screenshots: Xvfb did not start" >&2; exit 1; }
wine_virtual_desktop on
mkdir -p "$out"
cd "$build/wine/tests/wine"
CVR_SHOW_MS=8000 "$WINELOADER" ./ui_toolkit_test.exe.so --gtest_also_run_disabled_tests \
    --gtest_filter="DISABLED_Screenshot.*" >/dev/null 2>&1 &
shown=$!
sleep 6
import -window root "$out/AboutBox.png"
sleep 8
import -window root "$out/TwoButtonWarning.png"
wait "$shown" || true
# The viewer reads the acknowledgements shipped beside the client.
cd "$build/wine/bin"
CVR_SHOW_MS=8000 "$WINELOADER" "$build/wine/tests/wine/ui_acknowledgement_test.exe.so" \
    --gtest_also_run_disabled_tests --gtest_filter="DISABLED_Screenshot.*" >/dev/null 2>&1 &
shown=$!
sleep 6
import -window root "$out/AcknowledgementsBox.png"
wait "$shown" || true
# Every skinned control in its states, and the pop-up dialog with a title that must be cut.
cd "$build/wine/tests/wine"
CVR_SHOW_MS=9000 "$WINELOADER" ./ui_skinned_controls_test.exe.so --gtest_also_run_disabled_tests \
    --gtest_filter="DISABLED_Screenshot.*" >/dev/null 2>&1 &
shown=$!
sleep 7
import -window root "$out/SkinnedControls.png"
wait "$shown" || true
echo "ui-screenshots: $out/AboutBox.png $out/TwoButtonWarning.png $out/AcknowledgementsBox.png" \
    "$out/SkinnedControls.png"
