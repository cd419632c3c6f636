#!/usr/bin/env bash
# Shows the About box, the two-button warning, the acknowledgements viewer and a sheet of the
# skinned controls in their states under a private Xvfb and saves a screenshot of each:
# scripts/ui-screenshots.sh [OUTDIR] (default build/screenshots).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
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
trap 'wineserver -k 2>/dev/null || true; stop_xvfb' EXIT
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
