#!/usr/bin/env bash
# Installs what is missing, builds the programs, and starts cvrwinclt in a private network
# namespace (the client probes its whole local network, so it never runs on the real one here)
# with a Wine prefix of its own (CVR_WINEPREFIX, default build/wineprefix; a WINEPREFIX of the
# caller's is not used). With a local DISPLAY the client opens there;
# without one (or with a display reached over TCP, which the private namespace cannot reach) it
# runs on a private Xvfb inside a Wine virtual desktop until Ctrl+C. CVR_SCREENSHOT=file.png
# saves a picture of the screen CVR_SCREENSHOT_DELAY seconds (default 8) after the program's
# first window appeared and then closes the client. CVR_PROGRAM=cvrsetup or CvrSendLog starts that program the same way, in the
# client's prefix (scripts/run-setup.sh and scripts/run-sendlog.sh do this).
#
# Ctrl+C (or TERM to this script) asks the program to close as Windows would (its windows get
# WM_CLOSE), waits up to CVR_CLOSE_WAIT seconds (default 20), then ends every process of the
# prefix; Xvfb and the namespaces go with the script. Exit status: the program's own, 130 after
# Ctrl+C, 143 after TERM; a screenshot run fails when the client does not close cleanly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${CVR_PROGRAM:-cvrwinclt}
# The name the run's messages start with: the script the user started (run-setup.sh and
# run-sendlog.sh name themselves).
me=${CVR_RUN_NAME:-run-client}
case "$program" in
    cvrwinclt | cvrsetup) kind=gui ;;
    CvrSendLog) kind=console ;;
    *) echo "$me: CVR_PROGRAM must be cvrwinclt, cvrsetup or CvrSendLog, not $program" >&2
       exit 2 ;;
esac
source "$root/scripts/private-run.sh"
private_run_build=(programs)
private_run_needs=("wine/bin/$program.exe.so")
[[ "$program" == cvrwinclt ]] && private_run_needs+=(wine/bin/keyhook.dll.so)
private_run_setting=CVR_WINEPREFIX
enter_private_run "$me" "${CVR_WINEPREFIX:-${CVR_BUILD_DIR:-$root/build}/wineprefix}" "$@"
begin_private_run "$me"

own_display=""
stop_hint="until Ctrl+C"
[[ "$kind" == console ]] && stop_hint="(a console program: it ends by itself)"
if [[ -n "${CVR_SCREENSHOT:-}" ]]; then
    own_display=1
elif [[ -z "${DISPLAY:-}" ]]; then
    own_display=1
    echo "$me: no DISPLAY; $program runs invisibly on a private Xvfb $stop_hint"
elif [[ "${DISPLAY%%:*}" != "" && "${DISPLAY%%:*}" != "unix" ]]; then
    own_display=1
    echo "$me: DISPLAY $DISPLAY is reached over TCP, which the private network namespace" \
         "cannot reach; $program runs invisibly on a private Xvfb $stop_hint"
fi
if [[ -n "$own_display" ]]; then
    private_display "$me" on
    echo "$me: running on Xvfb $DISPLAY"
else
    wine_virtual_desktop off
fi
[[ -n "${CVR_SCREENSHOT:-}" ]] && CVR_SCREENSHOT=$(realpath -m "$CVR_SCREENSHOT")
cd "$build/wine/bin"
start_program "$kind" "./$program.exe.so" "$@"
if [[ -n "${CVR_SCREENSHOT:-}" ]]; then
    # The delay counts from the program's first window.
    wait_program_window || [[ -n "$stop_signal" ]] || ! program_running ||
        { echo "$me: $program made no window within ${CVR_START_WAIT:-120} s" >&2; exit 1; }
    pause_run "${CVR_SCREENSHOT_DELAY:-8}" || exit 1
    if ! program_running; then
        reap_program
        echo "$me: $program ended before the screenshot (status $program_status)" >&2
        exit $((program_status == 0 ? 1 : program_status))
    fi
    import -window root "$CVR_SCREENSHOT"
    echo "$me: screenshot in $CVR_SCREENSHOT"
    close_program
    [[ -n "$stop_signal" ]] && exit 1
    exit "$program_status"
fi
wait_program || exit $?
