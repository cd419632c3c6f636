#!/usr/bin/env bash
# Configures (once) and builds both flavours into build/ (the Wine flavour in build/wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CVR_BUILD_DIR:-$root/build}

if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)"
