#!/usr/bin/env bash
# Shows the About box, the two-button warning, the acknowledgements viewer and a sheet of the
# skinned controls in their states under a private Xvfb, inside a Wine virtual desktop so that
# frames and captions are drawn, and saves a screenshot of each: scripts/ui-screenshots.sh [OUTDIR]
# (default build/screenshots). Uses a Wine prefix of its own (build/wineprefix-shots), so a client
# or test run beside it is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
source "$root/scripts/private-run.sh"
enter_private_run ui-screenshots "${CVR_BUILD_DIR:-$root/build}/wineprefix-shots" "$out"
begin_private_run ui-screenshots
private_display ui-screenshots on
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
