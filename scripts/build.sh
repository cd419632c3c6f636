#!/usr/bin/env bash
# Configures (once) and builds into build/ (the Wine flavour in build/wine).
#   build.sh                    everything: both flavours with every test
#   build.sh programs [T...]    only the three programs and what they load beside them (Wine
#                               flavour), plus the native targets T (e.g. cvr_test_streamer);
#                               a new build folder is made without the tests
# CMAKE_BUILD_PARALLEL_LEVEL caps the compile jobs (default: one per core); the two flavours
# build one after the other, so the cap holds for the whole build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CVR_BUILD_DIR:-$root/build}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
jobs=$CMAKE_BUILD_PARALLEL_LEVEL

# A build folder made for the programs alone holds no tests (CVR_TESTS off: it needs only the
# packages that running the programs needs); a whole build turns them on.
tests=ON
[[ "${1:-}" == programs ]] && tests=OFF
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVR_TESTS=$tests
elif [[ $tests == ON ]] && grep -q '^CVR_TESTS:BOOL=OFF$' "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$root" -B "$build" -DCVR_TESTS=ON
fi
with_wine=""
grep -q '^build wine_flavour-configure:' "$build/build.ninja" && with_wine=1

if [[ "${1:-}" == programs ]]; then
    shift
    if [[ -n "$with_wine" ]]; then
        cmake --build "$build" --target wine_flavour-configure -j "$jobs"
        cmake --build "$build/wine" --target cvrwinclt cvrsetup CvrSendLog -j "$jobs"
    fi
    if [[ $# -gt 0 ]]; then
        cmake --build "$build" --target "$@" -j "$jobs"
    fi
    exit 0
fi
[[ $# -eq 0 ]] || { echo "build: unknown arguments: $*" >&2; exit 2; }
# The Wine flavour is an external project: inside the native build it would run its own jobs
# beside the native ones. Built first, it is up to date when the native build reaches it.
if [[ -n "$with_wine" ]]; then
    cmake --build "$build" --target wine_flavour -j "$jobs"
fi
cmake --build "$build" -j "$jobs"
