#!/usr/bin/env bash
# Shows the setup wizard's three pages and its licence scrolled halfway under a private Xvfb and
# saves a picture of each: scripts/setup-screenshots.sh [OUTDIR] (default build/screenshots).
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
start_xvfb
trap 'wineserver -k 2>/dev/null || true; stop_xvfb' EXIT
mkdir -p "$out"
# The test program takes the pictures itself once each page has painted.
CVR_SCREENSHOT_DIR="Z:${out//\//\\}" bash "$root/scripts/wine-test.sh" \
    "$build/wine/tests/wine/setup_wizard_test.exe.so" --gtest_also_run_disabled_tests \
    --gtest_filter="Wizard.DISABLED_Screenshots"
echo "setup-screenshots: $out/SetupWelcome.png $out/SetupHowTo.png $out/SetupLicence.png $out/SetupLicenceHalfway.png"
