#!/usr/bin/env bash
# Shows the settings dialog (logged out, logging in, logged in, refused), the experimental-features
# dialog, the computer editor, the server list with its first-run tips and with the editor pane
# opened by Add, the list's "Network is not available" warning, the save-changes question of a
# main window closed during an edit and the session's password prompt, under a private
# Xvfb against the scripted internet layer, and saves a picture of each:
# scripts/client-dialog-screenshots.sh [OUTDIR] (default build/screenshots). Uses the
# screenshots' own Wine prefix (build/wineprefix-shots), so a client or test run beside it is
# left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
source "$root/scripts/private-run.sh"
private_run_needs=(wine/tests/wine/{clientui_account_test,clientui_list_windows_test}.exe.so)
enter_private_run client-dialog-screenshots "${CVR_BUILD_DIR:-$root/build}/wineprefix-shots" "$out"
begin_private_run client-dialog-screenshots
private_netns_folder || exit 1  # the list's test network names its namespace
private_display client-dialog-screenshots off
mkdir -p "$out"
# Test programs, run as the tests run them: this run's network, display and prefix are its own.
export CVR_TEST_RUN=1
# The test program takes the pictures itself at each state.
CVR_SCREENSHOT_DIR="Z:${out//\//\\}" bash "$root/scripts/wine-test.sh" \
    "$build/wine/tests/wine/clientui_account_test.exe.so" \
    --gtest_filter="Account.RightPasswordLogsIn*:Account.WrongPassword*:Account.Experimental*:Editor.FillingIsNoChange*"
# The list needs a connected network: its test script adds a link that leads nowhere.
CVR_SCREENSHOT_DIR="Z:${out//\//\\}" bash "$root/tests/wine/clientui_list_windows_test.sh" \
    "$build/wine/tests/wine/clientui_list_windows_test.exe.so" "" \
    --gtest_filter="ListWindows.TipsBanner*:ListWindows.AddOpens*:ListWindows.NetworkWarning*:ListWindows.PasswordPrompt*:ListWindows.ClosingTheMainWindow*"
echo "client-dialog-screenshots: $out/SettingsLoggedOut.png $out/SettingsLoggingIn.png" \
     "$out/SettingsLoggedIn.png $out/SettingsError.png $out/ExperimentalFeatures.png" \
     "$out/Editor.png $out/ListWithTips.png $out/ListEditorOpen.png $out/NetworkWarning.png" \
     "$out/SaveChangesQuestion.png $out/PasswordPrompt.png"
