#!/usr/bin/env bash
# Runs inside the private namespaces made by test.sh: loopback up, the Wine prefix, Xvfb and a
# persistent wineserver, then ctest. Clean-up is in place before the first step that can fail.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
wine_server_dirs_before=$(wine_server_dirs)
end_run() {  # never stops part-way; the run's status stays its own
    local status=$?
    set +e
    end_wine_server 15 "$([[ -z "$wine_server_dirs_before" ]] && echo made)"
    stop_xvfb
    exit "$status"
}
trap end_run EXIT
source "$root/scripts/xvfb.sh"
ip link set lo up || { echo "test: cannot bring up loopback in the private namespace" >&2; exit 1; }
private_netns_folder || exit 1
bash "$root/scripts/wine-prefix.sh" || { echo "test: making the Wine prefix $WINEPREFIX failed" >&2; exit 1; }
start_xvfb || { echo "test: Xvfb did not start" >&2; exit 1; }
wineserver -p || { echo "test: wineserver for $WINEPREFIX did not start" >&2; exit 1; }
# One desktop for the whole run: without a program holding it, Wine closes the desktop after each
# test program and starts its desktop process again for the next, and a program that starts
# while that happens makes no windows (tests/stand_ins/desktop_keeper.c). wineserver -k ends it.
keeper=$build/wine/tests/stand_ins/desktop_keeper.exe
if [[ -f $keeper ]]; then
    keeper_log=$build/Testing/desktop_keeper.log
    mkdir -p "$(dirname "$keeper_log")"
    "$WINELOADER" "$keeper" 120 >"$keeper_log" 2>&1 </dev/null &
    keeper_pid=$!
    keeper_deadline=$((SECONDS + 150))
    until grep -q '^ready' "$keeper_log" 2>/dev/null; do
        if ! kill -0 "$keeper_pid" 2>/dev/null || ((SECONDS > keeper_deadline)); then
            echo "test: the Wine desktop did not come up; the keeper's log:" >&2
            cat "$keeper_log" >&2
            exit 1
        fi
        sleep 0.1
    done
fi

cd "$build"
# The Wine tests share the display by the slots that tests/CMakeLists.txt gives them.
resources=()
[[ -f ctest_resources.json ]] && resources=(--resource-spec-file ctest_resources.json)
status=0
ctest --output-on-failure -j "$(nproc)" "${resources[@]}" "$@" || status=$?
# A long run's log is read from its end: the reasons of the failures come last.
((status == 0)) || bash "$root/scripts/failure-digest.sh"
exit "$status"
