# Sourced: processes by pid. A pid alone does not name a process for long (an ended process's pid
# is given to the next one), so a process is named by its pid and its start time, "PID:START",
# and a signal goes only to a process that still is the one named. The scripts and the tests read
# /proc/PID/stat here and nowhere else.

# process_stat PID: the fields of /proc/PID/stat after the command's name (the state first);
# nothing when the process is gone. (The name, in parentheses, may hold spaces and parentheses.)
process_stat() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
    echo "${stat##*) }"
}

process_start() {  # the start time of process $1 (clock ticks after boot); nothing when it is gone
    local stat
    read -r -a stat <<<"$(process_stat "$1")"
    echo "${stat[19]:-}"
}

process_name() {  # "PID:START" of process $1; nothing when it is gone
    local start
    start=$(process_start "$1")
    [[ -n $start ]] && echo "$1:$start"
    return 0
}

# process_alive PID[:START]: whether the process runs (with START: is still that process); one
# that has ended but was not waited for yet (a zombie) does not run. Every thread counts: a
# process whose first thread has ended while others still run shows that thread as a zombie.
process_alive() {
    local pid=${1%%:*} task state
    if [[ $1 == *:* && "$(process_start "$pid")" != "${1#*:}" ]]; then
        return 1
    fi
    for task in /proc/"$pid"/task/*; do
        state=$(process_stat "$pid/task/${task##*/}")
        [[ -n $state && ${state:0:1} != [ZX] ]] && return 0
    done
    return 1
}

# kill_named SIGNAL PID:START...: sends SIGNAL to each process that still is the one named (a pid
# given meanwhile to another process is left alone). Never fails.
kill_named() {
    local signal=$1 named
    shift
    for named in "$@"; do
        [[ "$(process_start "${named%%:*}")" == "${named#*:}" ]] &&
            kill "-$signal" "${named%%:*}" 2>/dev/null
    done
    return 0
}

# wait_named_gone SECONDS PID:START...: waits (bounded) until none of them runs
wait_named_gone() {
    local deadline=$((SECONDS + $1)) named
    shift
    for named in "$@"; do
        while process_alive "$named" && ((SECONDS < deadline)); do
            sleep 0.1
        done
    done
    return 0
}

# stop_children SECONDS PID...: for a script's own clean-up: TERM to each of its background
# processes, waits up to SECONDS for them to end, then KILL; reaps them. Never fails.
stop_children() {
    local bound=$1 pid deadline
    shift
    [[ $# -gt 0 ]] || return 0
    for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
    deadline=$((SECONDS + bound))
    for pid in "$@"; do
        while process_alive "$pid" && ((SECONDS < deadline)); do
            sleep 0.1
        done
        process_alive "$pid" && kill -KILL "$pid" 2>/dev/null
    done
    wait "$@" 2>/dev/null || true
    return 0
}

# interruptible COMMAND...: runs COMMAND and returns its status, waiting for it in a way that
# lets the caller's trap for INT or TERM run at once (bash runs a trap only once a command in the
# foreground has ended: a Ctrl+C while Wine makes a prefix would wait for that). The command's
# pid is in interruptible_pid meanwhile, for the caller's clean-up.
interruptible_pid=""
interruptible() {
    "$@" &
    interruptible_pid=$!
    local status
    while kill -0 "$interruptible_pid" 2>/dev/null; do
        wait "$interruptible_pid" || true
    done
    # A wait that a trap cut short returned the signal's status: this one returns the command's.
    wait "$interruptible_pid" && status=0 || status=$?
    interruptible_pid=""
    return "$status"
}
