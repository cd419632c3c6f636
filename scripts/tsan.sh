#!/usr/bin/env bash
# The threaded transport and channel tests under ThreadSanitizer: builds them into build-tsan/
# (its own configuration, CVR_TSAN=ON; only these tests and the internet layer's libraries) and
# runs them with ctest inside a private network namespace (loopback only). Fails on a test that
# fails or on any report of the sanitizer (a data race, a lock-order inversion, a misused
# mutex): nothing is suppressed.
#   bash scripts/tsan.sh [build|run] [CTEST ARGS...]    (default: build, then run)
# CMAKE_BUILD_PARALLEL_LEVEL caps the compile jobs (default: one per core);
# CVR_TSAN_BUILD_DIR puts the build elsewhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CVR_TSAN_BUILD_DIR:-$root/build-tsan}
steps=(build run)
case "${1:-}" in
    build | run)
        steps=("$1")
        shift
        ;;
esac

if [[ " ${steps[*]} " == *" build "* ]]; then
    if [[ ! -f "$build/build.ninja" ]]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVR_TSAN=ON \
            -DCVR_WITH_WINE=OFF
    fi
    cmake --build "$build" --target cvr_tsan_tests -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
fi

if [[ " ${steps[*]} " == *" run "* ]]; then
    if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
        echo "tsan: nothing is built in $build yet (bash scripts/tsan.sh build)" >&2
        exit 1
    fi
    # Every report fails its test (exit code 66); the second stack of a lock-order report and a
    # longer history make the reports readable.
    export TSAN_OPTIONS="second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
    run=(bash -c 'ip link set lo up && cd "$0" && exec ctest --output-on-failure -j "$1" "${@:2}"'
         "$build" "$(nproc)" "$@")
    if [[ $(id -u) -eq 0 ]]; then
        exec unshare --net "${run[@]}"
    fi
    exec unshare --net --map-root-user "${run[@]}"
fi
