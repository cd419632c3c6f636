#!/usr/bin/env bash
# Shows the setup wizard's three pages and its licence scrolled halfway under a private Xvfb and
# saves a picture of each: scripts/setup-screenshots.sh [OUTDIR] (default build/screenshots).
# Uses the screenshots' own Wine prefix (build/wineprefix-shots), so a client or test run beside
# it is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
source "$root/scripts/private-run.sh"
private_run_needs=(wine/tests/wine/setup_wizard_test.exe.so)
enter_private_run setup-screenshots "${CVR_BUILD_DIR:-$root/build}/wineprefix-shots" "$out"
begin_private_run setup-screenshots
private_display setup-screenshots off
mkdir -p "$out"
# A test program, run as the tests run them: this run's network, display and prefix are its own.
export CVR_TEST_RUN=1
# The test program takes the pictures itself once each page has painted.
CVR_SCREENSHOT_DIR="Z:${out//\//\\}" bash "$root/scripts/wine-test.sh" \
    "$build/wine/tests/wine/setup_wizard_test.exe.so" --gtest_also_run_disabled_tests \
    --gtest_filter="Wizard.DISABLED_Screenshots"
echo "setup-screenshots: $out/SetupWelcome.png $out/SetupHowTo.png $out/SetupLicence.png $out/SetupLicenceHalfway.png"
