#!/usr/bin/env bash
# Shows the About box, the two-button and save-changes warnings, the acknowledgements viewer, the
# connecting overlay, a sheet of the skinned controls in their states and the session window's
# own prompts (the warning, the reconnect question, the Print Screen question) under a private
# Xvfb, inside a Wine virtual desktop so that frames and captions are drawn, and saves a
# screenshot of each: scripts/ui-screenshots.sh [OUTDIR] (default build/screenshots). Uses a Wine
# prefix of its own (build/wineprefix-shots), so a client or test run beside it is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
source "$root/scripts/private-run.sh"
private_run_needs=(wine/tests/wine/{ui_toolkit_test,ui_acknowledgement_test,ui_skinned_controls_test}.exe.so
                   wine/tests/wine/clientui_session_prompts_test.exe.so)
enter_private_run ui-screenshots "${CVR_BUILD_DIR:-$root/build}/wineprefix-shots" "$out"
begin_private_run ui-screenshots
private_display ui-screenshots on
mkdir -p "$out"
# Each program saves its own pictures once its windows have painted (CVR_SCREENSHOT_DIR).
export CVR_SCREENSHOT_DIR="Z:${out//\//\\}" CVR_SHOW_MS=1500
# shoot FOLDER PROGRAM [FILTER]: runs the program's screenshot tests (or the tests FILTER names,
# which take their pictures as they run) in FOLDER
shoot() {
    (cd "$1" && timeout 120 "$WINELOADER" "$2" --gtest_also_run_disabled_tests \
        --gtest_filter="${3:-DISABLED_Screenshot.*}" >"$out/${2##*/}.log" 2>&1) ||
        { echo "ui-screenshots: $2 failed, see $out/${2##*/}.log" >&2; exit 1; }
}
rm -f "$out"/{AboutBox,TwoButtonWarning,AcknowledgementsBox,SkinnedControls,SkinnedControlsFocus}.png
rm -f "$out"/{SaveChangesWarning,ConnectingOverlay,SessionWarning,ReconnectQuestion}.png
rm -f "$out"/PrintScreenQuestion.png
shoot "$build/wine/tests/wine" ./ui_toolkit_test.exe.so
# The viewer reads the acknowledgements shipped beside the client.
shoot "$build/wine/bin" "$build/wine/tests/wine/ui_acknowledgement_test.exe.so"
# Every skinned control in its states, the pop-up dialog with a title that must be cut, and the
# connecting overlay while its animation plays.
shoot "$build/wine/tests/wine" ./ui_skinned_controls_test.exe.so \
    "DISABLED_Screenshot.*:RefreshInfo.PlaysTheConnectingAnimation"
# The session window's prompts, each answered with its buttons.
shoot "$build/wine/tests/wine" ./clientui_session_prompts_test.exe.so "SessionPromptsTest.*"
echo "ui-screenshots: $out/AboutBox.png $out/TwoButtonWarning.png $out/SaveChangesWarning.png" \
    "$out/AcknowledgementsBox.png $out/SkinnedControls.png $out/SkinnedControlsFocus.png" \
    "$out/ConnectingOverlay.png" \
    "$out/SessionWarning.png $out/ReconnectQuestion.png $out/PrintScreenQuestion.png"
