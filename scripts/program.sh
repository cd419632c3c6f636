# Sourced by scripts/private-run.sh: the one program a private run starts, and its end. The
# run's name (private_run_name) and its stop (stop_signal, set by INT or TERM) are the run's.
#
#   start_program gui|console PROGRAM.exe.so [ARGS...]
#       Starts the Winelib program in a session of its own: Ctrl+C in the terminal reaches this
#       script, which then closes the program as Windows asks a program to close (close_program).
#   wait_program
#       Waits until the program ends (or INT/TERM arrives) and returns its exit status.
#   close_program
#       Asks the program to close (WM_CLOSE to its windows, as `taskkill` without /f sends; Ctrl+C
#       to a console program), waits up to CVR_CLOSE_WAIT seconds (default 20), then ends what
#       the run started in the prefix (end_run_programs, scripts/prefix-runs.sh). With another
#       run's program of the same name in the prefix, which `taskkill` would close too, it ends
#       this run's own at once.
#   wait_program_window
#       Waits (bounded) until the program has made its first window on our display.
#   pause_run SECONDS
#       Sleeps; INT or TERM cuts it short.
program_pid=""
program_kind=""
program_image=""
program_status=""

start_program() {
    program_kind=$1
    local exe=$2
    shift 2
    program_image=$(basename "$exe" .so)
    program_status=""
    setsid "$WINELOADER" "$exe" "$@" &
    program_pid=$!
}

# Waits (bounded, CVR_START_WAIT seconds, default 120) until the program has made its first
# window on our display: Wine may take a while to start on a busy machine.
wait_program_window() {
    local deadline=$((SECONDS + ${CVR_START_WAIT:-120}))
    until xwininfo -root -tree 2>/dev/null | grep -qF "(\"$program_image\" "; do
        program_running && ((SECONDS < deadline)) && [[ -z "$stop_signal" ]] || return 1
        sleep 0.5
    done
}

pause_run() {
    sleep "$1" &
    local sleeper=$!
    wait "$sleeper" 2>/dev/null || kill "$sleeper" 2>/dev/null
    [[ -z "$stop_signal" ]]
}

# Whether the program still runs (an ended one that was not waited for yet does not).
program_running() {
    process_alive "$program_pid"
}

# The program's status once it has ended (kept: a pid is waited for once).
reap_program() {
    if [[ -z "$program_status" ]]; then
        wait "$program_pid" 2>/dev/null && program_status=0 || program_status=$?
    fi
}

wait_program() {
    local status
    while [[ -z "$stop_signal" ]] && program_running; do
        wait "$program_pid" 2>/dev/null && status=0 || status=$?
        # A status above 128 may be the trap's that cut the wait short, not the program's.
        if ! program_running; then
            [[ -z "$program_status" ]] && program_status=$status
            break
        fi
    done
    if [[ -n "$stop_signal" ]]; then
        close_program
        return 0
    fi
    reap_program
    return "$program_status"
}

close_program() {
    [[ -n "$program_pid" ]] || return 0
    local limit=${CVR_CLOSE_WAIT:-20} deadline own_only=""
    if program_running; then
        echo "$private_run_name: asking $program_image to close"
        deadline=$((SECONDS + limit))
        local next_ask=0
        while program_running && ((SECONDS < deadline)); do
            # Asked again every few seconds: a program still starting has no window to close yet.
            if ((SECONDS >= next_ask)); then
                if [[ "$program_kind" == console ]]; then
                    kill -INT "$program_pid" 2>/dev/null || true
                elif [[ -z "$(prefix_image_beside "$program_image")" ]]; then
                    timeout -k 2 10 wine64 taskkill /im "$program_image" >/dev/null 2>&1 || true
                else
                    # taskkill names programs by image: it would close the other run's too.
                    echo "$private_run_name: another run's $program_image runs in $WINEPREFIX" \
                         "too; ending this run's own"
                    own_only=1
                    break
                fi
                next_ask=$((SECONDS + 5))
            fi
            sleep 0.2
        done
        if program_running && [[ -n $own_only ]]; then
            end_own_programs
            kill -KILL "$program_pid" 2>/dev/null || true
        elif program_running; then
            echo "$private_run_name: $program_image did not close within $limit s; ending it" >&2
            echo "$private_run_name: its threads:" >&2
            ps -L -p "$program_pid" -o tid=,stat=,wchan:24=,comm= 2>/dev/null | sed 's/^/    /' >&2
            end_run_programs
            kill -KILL "$program_pid" 2>/dev/null || true
        fi
    fi
    reap_program
    echo "$private_run_name: $program_image ended with status $program_status"
    program_pid=""
}
