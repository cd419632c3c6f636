#!/usr/bin/env bash
# Runs inside the private network namespace made by test.sh: loopback up, the Wine prefix,
# Xvfb and a persistent wineserver, then ctest.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
ip link set lo up

bash "$root/scripts/wine-prefix.sh"
source "$root/scripts/xvfb.sh"
start_xvfb
wineserver -p
trap 'wineserver -k 2>/dev/null || true; stop_xvfb' EXIT

cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
