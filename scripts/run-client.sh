#!/usr/bin/env bash
# Installs what is missing, builds, and starts cvrwinclt in a private network namespace (the
# client probes its whole local network, so it never runs on the real one here) with a Wine
# prefix of its own (build/wineprefix). With a local DISPLAY the client opens there; without one
# (or with a display reached over TCP, which the private namespace cannot reach) it runs on a
# private Xvfb inside a Wine virtual desktop until Ctrl+C. CVR_SCREENSHOT=file.png saves a
# picture of the screen after CVR_SCREENSHOT_DELAY seconds (default 8) and ends the client.
# CVR_PROGRAM=cvrsetup or CvrSendLog starts that program the same way, in the client's prefix
# (scripts/run-setup.sh and scripts/run-sendlog.sh do this).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${CVR_PROGRAM:-cvrwinclt}
case "$program" in
    cvrwinclt | cvrsetup | CvrSendLog) ;;
    *) echo "run-client: CVR_PROGRAM must be cvrwinclt, cvrsetup or CvrSendLog, not $program" >&2
       exit 2 ;;
esac
source "$root/scripts/private-run.sh"
enter_private_run run-client "" "$@"
begin_private_run run-client

own_display=""
if [[ -n "${CVR_SCREENSHOT:-}" ]]; then
    own_display=1
elif [[ -z "${DISPLAY:-}" ]]; then
    own_display=1
    echo "run-client: no DISPLAY; the client runs invisibly on a private Xvfb until Ctrl+C"
elif [[ "${DISPLAY%%:*}" != "" && "${DISPLAY%%:*}" != "unix" ]]; then
    own_display=1
    echo "run-client: DISPLAY $DISPLAY is reached over TCP, which the private network namespace" \
         "cannot reach; the client runs invisibly on a private Xvfb until Ctrl+C"
fi
if [[ -n "$own_display" ]]; then
    private_display run-client on
    echo "run-client: running on Xvfb $DISPLAY"
else
    wine_virtual_desktop off
fi
[[ -n "${CVR_SCREENSHOT:-}" ]] && CVR_SCREENSHOT=$(realpath -m "$CVR_SCREENSHOT")
cd "$build/wine/bin"
if [[ -n "${CVR_SCREENSHOT:-}" ]]; then
    "$WINELOADER" "./$program.exe.so" "$@" &
    sleep "${CVR_SCREENSHOT_DELAY:-8}"
    import -window root "$CVR_SCREENSHOT"
    echo "run-client: screenshot in $CVR_SCREENSHOT"
    exit 0
fi
"$WINELOADER" "./$program.exe.so" "$@"
