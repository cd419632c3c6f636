#!/usr/bin/env bash
# Shows the settings dialog (logged out, logging in, logged in, refused) and the computer editor
# under a private Xvfb against the scripted internet layer and saves a picture of each:
# scripts/client-dialog-screenshots.sh [OUTDIR] (default build/screenshots). Uses the
# screenshots' own Wine prefix (build/wineprefix-shots), so a client or test run beside it is
# left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
source "$root/scripts/private-run.sh"
enter_private_run client-dialog-screenshots "${CVR_BUILD_DIR:-$root/build}/wineprefix-shots" "$out"
begin_private_run client-dialog-screenshots
private_display client-dialog-screenshots off
mkdir -p "$out"
# The test program takes the pictures itself at each state.
CVR_SCREENSHOT_DIR="Z:${out//\//\\}" bash "$root/scripts/wine-test.sh" \
    "$build/wine/tests/wine/clientui_account_test.exe.so" \
    --gtest_filter="Account.RightPasswordLogsIn*:Account.WrongPassword*:Editor.FillingIsNoChange*"
echo "client-dialog-screenshots: $out/SettingsLoggedOut.png $out/SettingsLoggingIn.png" \
     "$out/SettingsLoggedIn.png $out/SettingsError.png $out/Editor.png"
