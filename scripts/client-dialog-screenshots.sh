#!/usr/bin/env bash
# Shows the settings dialog (logged out, logging in, logged in, refused), the computer editor, and
# the server list with its first-run tips and with the editor pane opened by Add, under a private
# Xvfb against the scripted internet layer, and saves a picture of each:
# scripts/client-dialog-screenshots.sh [OUTDIR] (default build/screenshots).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
if [[ -z "${CVR_IN_NAMESPACE:-}" ]]; then
    bash "$root/scripts/build.sh"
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
private_netns_folder  # the list's test network names its namespace
start_xvfb
trap 'wineserver -k 2>/dev/null || true; stop_xvfb' EXIT
mkdir -p "$out"
# The test program takes the pictures itself at each state.
CVR_SCREENSHOT_DIR="Z:${out//\//\\}" bash "$root/scripts/wine-test.sh" \
    "$build/wine/tests/wine/clientui_account_test.exe.so" \
    --gtest_filter="Account.RightPasswordLogsIn*:Account.WrongPassword*:Editor.FillingIsNoChange*"
# The list needs a connected network: its test script gives this namespace a dummy link.
CVR_SCREENSHOT_DIR="Z:${out//\//\\}" bash "$root/tests/wine/clientui_list_windows_test.sh" \
    "$build/wine/tests/wine/clientui_list_windows_test.exe.so" "" \
    --gtest_filter="ListWindows.TipsBanner*:ListWindows.AddOpens*"
echo "client-dialog-screenshots: $out/SettingsLoggedOut.png $out/SettingsLoggingIn.png" \
     "$out/SettingsLoggedIn.png $out/SettingsError.png $out/Editor.png" \
     "$out/ListWithTips.png $out/ListEditorOpen.png"
