#!/usr/bin/env bash
# Runs the re-layout test at 96 dpi and then at 120 dpi. The screen resolution is a setting of
# the Wine prefix, so the second run uses a throwaway copy of the prefix with LogPixels = 120;
# parallel tests keep the project's prefix as it is. Argument: the test program (.exe.so).
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/wine-env.sh"
start_prefix_copy dpi
cp -a "$WINEPREFIX" "$copy" || exit 1

export CVR_DPI_RESULT=$work/relayout.txt
CVR_EXPECT_DPI=96 bash "$root/scripts/wine-test.sh" "$exe" || exit 1

export WINEPREFIX=$copy
for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
    timeout 60 "$WINELOADER" reg add "$key" /v LogPixels /t REG_DWORD /d 120 /f >/dev/null 2>&1 ||
        { echo "ui_dpi_test: could not set LogPixels under $key" >&2; exit 1; }
done
timeout 20 wineserver -w
CVR_EXPECT_DPI=120 bash "$root/scripts/wine-test.sh" "$exe"
