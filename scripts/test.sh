#!/usr/bin/env bash
# Installs what is missing, builds both flavours and runs every test inside a private network
# namespace (loopback only) and a private mount namespace (its own /tmp/.X11-unix), with a Wine
# prefix and wineserver of its own, so a client or screenshot run beside it is left alone.
# Arguments are passed to ctest (for example -L native, -R smoke). A selection is built like the
# whole (every test); CVR_NO_BUILD=1 runs it on what is built already, without installing or
# building anything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CVR_BUILD_DIR:-$root/build}
if [[ -z "${CVR_NO_BUILD:-}" ]]; then
    bash "$root/scripts/setup.sh" || { echo "test: installing packages failed" >&2; exit 1; }
    bash "$root/scripts/build.sh" || { echo "test: the build failed" >&2; exit 1; }
elif [[ ! -f "$build/CTestTestfile.cmake" ]]; then
    echo "test: CVR_NO_BUILD is set, but nothing is built in $build yet" >&2
    exit 1
fi
# A run script a test starts stays off the machine's network unless the test asks otherwise.
export CVR_PRIVATE_MOUNTS=1 CVR_NETWORK=isolated
export WINEPREFIX=$build/wineprefix-test
# The Wine test runner (scripts/wine-test.sh) runs a test only inside such a run.
export CVR_TEST_RUN=1
if [[ $(id -u) -eq 0 ]]; then
    exec unshare --net --mount bash "$root/scripts/test-inner.sh" "$@"
fi
exec unshare --net --mount --map-root-user bash "$root/scripts/test-inner.sh" "$@"
