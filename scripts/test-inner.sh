#!/usr/bin/env bash
# Runs inside the private namespaces made by test.sh: loopback up, the Wine prefix, Xvfb and a
# persistent wineserver, then ctest. Clean-up is in place before the first step that can fail.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
trap 'wineserver -k 2>/dev/null || true; stop_xvfb' EXIT
source "$root/scripts/xvfb.sh"
ip link set lo up || { echo "test: cannot bring up loopback in the private namespace" >&2; exit 1; }
private_netns_folder || exit 1
bash "$root/scripts/wine-prefix.sh" || { echo "test: making the Wine prefix $WINEPREFIX failed" >&2; exit 1; }
start_xvfb || { echo "test: Xvfb did not start" >&2; exit 1; }
wineserver -p || { echo "test: wineserver for $WINEPREFIX did not start" >&2; exit 1; }

cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
