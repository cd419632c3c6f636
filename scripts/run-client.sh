#!/usr/bin/env bash
# Installs what is missing, builds the programs, and starts cvrwinclt with a Wine prefix of its
# own (CVR_WINEPREFIX, default build/wineprefix; a WINEPREFIX of the caller's is not used).
#
# The network: the client looks for streamers by broadcast and probes every address of each
# local network (/24). With a local DISPLAY (a person at the machine) it runs on the machine's
# own network, where it finds that network's streamers; without one, and for a screenshot, it
# runs in a private network namespace (loopback only), where it finds none. CVR_NETWORK=host or
# CVR_NETWORK=isolated chooses either way (CI set and no CVR_NETWORK: isolated). Each run says
# which network it is on.
#
# With a local DISPLAY the client opens there; without one (or with a display reached over TCP,
# which a private namespace cannot reach) it runs on a private Xvfb inside a Wine virtual desktop
# until Ctrl+C. CVR_SCREENSHOT=file.png saves a picture of the screen CVR_SCREENSHOT_DELAY
# seconds (default 8) after the program's first window appeared and then closes the client.
# CVR_PROGRAM=cvrsetup or CvrSendLog starts that program the same way, in the client's prefix
# (scripts/run-setup.sh and scripts/run-sendlog.sh do this).
#
# Runs of one prefix go side by side (scripts/prefix-runs.sh): the wizard or the log sender
# beside an open client, a second client start leaving the first in charge.
#
# Ctrl+C (or TERM to this script) asks the program to close as Windows would (its windows get
# WM_CLOSE), waits up to CVR_CLOSE_WAIT seconds (default 20), then ends what the run started in
# the prefix; Xvfb and the namespaces go with the script. Exit status: the program's own, 130 after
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
if [[ "$program" == CvrSendLog ]]; then
    # Its command line is read before Wine starts, by the log sender's own parser built natively:
    # one the log sender would refuse is refused at once, with the log sender's own line.
    private_run_build+=(cvr_sendlog_check)
    private_run_needs+=(programs/cvr_sendlog_check)
    private_run_check() {
        ASAN_OPTIONS=detect_leaks=0 "${CVR_BUILD_DIR:-$root/build}/programs/cvr_sendlog_check" \
            "$@" && return 0
        echo "$me: $program was not started: it would refuse this command line (above)" >&2
        return 1
    }
fi

# Where the program shows its windows, and on which network it runs.
display_kind=none
if [[ -n "${DISPLAY:-}" ]]; then
    display_kind=tcp
    [[ "${DISPLAY%%:*}" == "" || "${DISPLAY%%:*}" == unix ]] && display_kind=local
fi
network=${CVR_NETWORK:-}
# Inside, the network is the one the run entered.
[[ -n "${CVR_IN_NAMESPACE:-}" ]] && network=${CVR_RUN_NETWORK:-isolated}
if [[ -z "$network" ]]; then
    network=isolated
    [[ $display_kind == local && -z "${CVR_SCREENSHOT:-}" && -z "${CI:-}" ]] && network=host
fi
case "$network" in
    host | isolated) ;;
    *) echo "$me: CVR_NETWORK must be host or isolated, not $network" >&2
       exit 2 ;;
esac
private_run_network=$network
enter_private_run "$me" "${CVR_WINEPREFIX:-${CVR_BUILD_DIR:-$root/build}/wineprefix}" "$@"

if [[ $network == host ]]; then
    if [[ $program == cvrwinclt ]]; then
        echo "$me: on this machine's network (CVR_NETWORK=host): $program broadcasts on it and" \
             "probes every address of each local network (/24) for streamers"
    else
        echo "$me: on this machine's network (CVR_NETWORK=host)"
    fi
else
    echo "$me: on a private network of its own, loopback only (CVR_NETWORK=isolated):" \
         "$program reaches no other computer; CVR_NETWORK=host runs it on this machine's network"
fi
begin_private_run "$me"

own_display=""
stop_hint="until Ctrl+C"
[[ "$kind" == console ]] && stop_hint="(a console program: it ends by itself)"
if [[ -n "${CVR_SCREENSHOT:-}" ]]; then
    own_display=1
elif [[ $display_kind == none ]]; then
    own_display=1
    echo "$me: no DISPLAY; $program runs invisibly on a private Xvfb $stop_hint"
elif [[ $display_kind == tcp && $network == isolated ]]; then
    own_display=1
    echo "$me: DISPLAY $DISPLAY is reached over TCP, which the private network namespace" \
         "cannot reach; $program runs invisibly on a private Xvfb $stop_hint"
fi
if [[ -n "$own_display" ]]; then
    private_display "$me" on
    echo "$me: running on Xvfb $DISPLAY"
else
    run_desktop off
    # At the user's display a session's sound goes where their other programs' sound goes; on
    # our own display no one listens, and it goes to the null device.
    users_sound
fi
[[ -n "${CVR_SCREENSHOT:-}" ]] && CVR_SCREENSHOT=$(realpath -m "$CVR_SCREENSHOT")
running=""
[[ $program == cvrwinclt ]] && running=$(prefix_image_beside cvrwinclt.exe | head -n 1)
if [[ -n $running ]]; then
    # The client runs once a prefix: a second start brings the first one's window to the front
    # and ends, showing no window of its own.
    echo "$me: cvrwinclt runs already in $WINEPREFIX (pid $running, a run beside this one):" \
         "that one stays in charge; this start brings its window to the front and ends"
elif [[ $kind == gui ]]; then
    # The windows of a prefix's programs go to its Wine desktop: on another run's private
    # display this run cannot reach them.
    elsewhere=$(prefix_desktop_elsewhere | head -n 1)
    if [[ -n $elsewhere ]]; then
        echo "$me: $program cannot open its windows: the Wine desktop of $WINEPREFIX is on the" \
             "private display of the run beside this one (pid $elsewhere), which no other run" \
             "reaches. Start it once that run has ended, or with another prefix" \
             "(CVR_WINEPREFIX=/path/to/folder)." >&2
        exit 1
    fi
fi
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
