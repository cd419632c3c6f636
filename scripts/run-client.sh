#!/usr/bin/env bash
# Installs what is missing, builds, and starts cvrwinclt in a private network namespace (the
# client probes its whole local network, so it never runs on the real one here). Without a
# DISPLAY it gets its own Xvfb; CVR_SCREENSHOT=file.png saves a picture of the screen after a
# few seconds and ends the client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
if [[ -z "${CVR_IN_NAMESPACE:-}" ]]; then
    export CVR_IN_NAMESPACE=1 CVR_PRIVATE_MOUNTS=1
    if [[ $(id -u) -eq 0 ]]; then
        exec unshare --net --mount bash "$0" "$@"
    fi
    exec unshare --net --mount --map-root-user bash "$0" "$@"
fi

source "$root/scripts/wine-env.sh"
ip link set lo up
bash "$root/scripts/wine-prefix.sh"
source "$root/scripts/xvfb.sh"
if [[ -z "${DISPLAY:-}" || -n "${CVR_SCREENSHOT:-}" ]]; then
    start_xvfb
    echo "run-client: running on Xvfb $DISPLAY"
fi
trap 'wineserver -k 2>/dev/null || true; stop_xvfb' EXIT
[[ -n "${CVR_SCREENSHOT:-}" ]] && CVR_SCREENSHOT=$(realpath -m "$CVR_SCREENSHOT")
cd "$build/wine/bin"
if [[ -n "${CVR_SCREENSHOT:-}" ]]; then
    "$WINELOADER" ./cvrwinclt.exe.so "$@" &
    sleep "${CVR_SCREENSHOT_DELAY:-5}"
    import -window root "$CVR_SCREENSHOT"
    echo "run-client: screenshot in $CVR_SCREENSHOT"
    exit 0
fi
"$WINELOADER" ./cvrwinclt.exe.so "$@"
