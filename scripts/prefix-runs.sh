# Sourced (by scripts/wine-env.sh): the runs of these scripts on one Wine prefix, side by side.
#
# Every process a run starts carries the run's name in its environment, CVR_RUN_ID (the script's
# PID:START, scripts/processes.sh), beside WINEPREFIX: so the next run of a prefix finds what a
# run that was killed (kill -9: no clean-up ran) left of it. The prefix's Wine server and Wine's
# own programs that it runs (services, devices, the desktop's explorer: C:\windows\...) are the
# prefix's shared part: every run of the prefix uses them, whichever run started them. A run's
# own processes are the other ones that carry its id: its program and what that started.
#
# A run of the private-run scripts registers in the prefix while it uses it: a file named by its
# id in $WINEPREFIX/.cvr-runs (holding the script's name). The lock of that folder orders the
# steps that decide about the shared part: a run that ends ends the server only when no other
# registered run still runs; what a killed run left is ended under it too.

prefix_lock_fd=""
prefix_lock() {  # takes the lock of this prefix's runs (bounded; a run goes on without it)
    [[ -d $WINEPREFIX ]] || return 0
    mkdir -p "$WINEPREFIX/.cvr-runs" 2>/dev/null || return 0
    exec {prefix_lock_fd}<"$WINEPREFIX/.cvr-runs"
    flock -w 60 "$prefix_lock_fd" ||
        echo "wine-env: $WINEPREFIX/.cvr-runs stayed locked for 60 s; going on without its lock" >&2
    return 0
}
without_lock() {  # COMMAND...: runs it without the lock's descriptor (a server it starts would hold it)
    if [[ -n $prefix_lock_fd ]]; then
        "$@" {prefix_lock_fd}<&-
    else
        "$@"
    fi
}
prefix_unlock() {
    [[ -n $prefix_lock_fd ]] && exec {prefix_lock_fd}<&-
    prefix_lock_fd=""
    return 0
}

# prefix_processes PREFIX: "PID:START run-id" of each process whose environment names
# WINEPREFIX=PREFIX (run-id - for a process started otherwise). A process whose first thread has
# ended shows no environment of its own: its threads are read too.
prefix_processes() {
    local file pid id start
    local -A seen=()
    for file in $(grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ /proc/[0-9]*/task/*/environ \
        2>/dev/null); do
        pid=${file#/proc/}
        pid=${pid%%/*}
        [[ -n ${seen[$pid]:-} ]] && continue
        seen[$pid]=1
        start=$(process_start "$pid")
        [[ -n $start ]] || continue
        id=$(tr '\0' '\n' 2>/dev/null <"$file" | sed -n 's/^CVR_RUN_ID=//p' | head -n 1)
        echo "$pid:$start ${id:--}"
    done
    return 0
}
run_id() {  # the name a run of process $1 gives its processes
    process_name "$1"
}
run_alive() {  # whether the run named $1 still runs
    process_alive "$1"
}

wine_process() {  # whether process $1 is a Wine process (the server, or a Windows program)
    [[ "$(readlink "/proc/$1/exe" 2>/dev/null)" == /usr/lib/wine/* ]]
}
# prefix_shared PID: whether the process is of the prefix's shared part: the server, or one of
# Wine's own programs (their command lines begin with C:\windows\).
prefix_shared() {
    local exe command
    exe=$(readlink "/proc/$1/exe" 2>/dev/null)
    [[ $exe == */wineserver* ]] && return 0
    command=$(tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline")
    [[ ${command,,} == 'c:\windows\'* ]]
}

# join_prefix NAME: registers this run (CVR_RUN_ID) as a user of the prefix, once it exists.
prefix_joined=""
join_prefix() {
    [[ -z $prefix_joined && -d $WINEPREFIX ]] || return 0
    prefix_lock
    echo "$1" >"$WINEPREFIX/.cvr-runs/$CVR_RUN_ID" && prefix_joined=1
    prefix_unlock
}

# prefix_runs_beside: the other registered runs of the prefix that still run, "NAME (pid PID)"
# a line.
prefix_runs_beside() {
    local file id
    for file in "$WINEPREFIX/.cvr-runs"/*:*; do
        [[ -f $file ]] || continue
        id=${file##*/}
        [[ $id == "${CVR_RUN_ID:-}" ]] && continue
        run_alive "$id" && echo "$(cat "$file" 2>/dev/null) (pid ${id%%:*})"
    done
    return 0
}

# prefix_image_beside IMAGE: the pids of the programs named IMAGE (e.g. cvrwinclt.exe) that other
# runs of the prefix started and that still run
prefix_image_beside() {
    local named id command
    while read -r named id; do
        [[ -n $named && $id != - && $id != "${CVR_RUN_ID:-}" ]] || continue
        wine_process "${named%%:*}" && run_alive "$id" || continue
        command=$(tr '\0' ' ' 2>/dev/null <"/proc/${named%%:*}/cmdline")
        [[ ${command,,} == *"${1,,}"* ]] && echo "${named%%:*}"
    done <<<"$(prefix_processes "$WINEPREFIX")"
    return 0
}

# prefix_desktop_elsewhere: the pid of the run whose private display (an Xvfb of its own, which
# no other run reaches) holds the prefix's Wine desktop, while that desktop runs and another run
# started it; nothing otherwise. A run marks its processes CVR_RUN_DISPLAY=private on such a
# display: the desktop's explorer carries the mark of the run whose program started it.
prefix_desktop_elsewhere() {
    local named id command
    while read -r named id; do
        [[ -n $named && $id != "${CVR_RUN_ID:-}" ]] || continue
        command=$(tr '\0' ' ' 2>/dev/null <"/proc/${named%%:*}/cmdline")
        [[ ${command,,} == 'c:\windows\system32\explorer.exe /desktop'* ]] || continue
        grep -qzxF CVR_RUN_DISPLAY=private "/proc/${named%%:*}/environ" 2>/dev/null &&
            echo "${id%%:*}"
    done <<<"$(prefix_processes "$WINEPREFIX")"
    return 0
}

# own_programs: PID:START of this run's own Wine programs (the shared part left out)
own_programs() {
    local named id
    while read -r named id; do
        [[ -n $named && $id == "$CVR_RUN_ID" ]] || continue
        wine_process "${named%%:*}" && ! prefix_shared "${named%%:*}" && echo "$named"
    done <<<"$(prefix_processes "$WINEPREFIX")"
    return 0
}
end_own_programs() {  # kills them, and waits (bounded) until they have gone; never fails
    local own
    own=$(own_programs)
    [[ -n $own ]] || return 0
    # shellcheck disable=SC2086
    kill_named KILL $own
    # shellcheck disable=SC2086
    wait_named_gone 15 $own
}

# end_run_programs: at once, what this run started in the prefix: with no other run of the
# prefix the server (and with it every program of the prefix), else its own programs.
end_run_programs() {
    if [[ -z "$(prefix_runs_beside)" ]]; then
        timeout 15 wineserver -k 2>/dev/null || true
    else
        end_own_programs
    fi
    return 0
}

# mark_server_folder: notes in the prefix that a run of these scripts made the server's folder (a
# run that found none before its first Wine step), so that the last run to leave the prefix
# removes it, whichever run that is
mark_server_folder() {
    [[ -d $WINEPREFIX/.cvr-runs ]] && : >"$WINEPREFIX/.cvr-runs/server-folder"
    return 0
}

# leave_prefix NAME [MADE]: the end of this run's use of the prefix. With no other run of the
# prefix still running, its server ends (and with it every program of the prefix), and the
# server's folder goes when a run of these scripts made it (mark_server_folder, or MADE
# non-empty); else this run's own programs end, the shared part stays for the other runs, and a
# line says so.
leave_prefix() {
    local name=$1 made=${2:-} beside
    prefix_lock
    rm -f "$WINEPREFIX/.cvr-runs/$CVR_RUN_ID"
    [[ -f $WINEPREFIX/.cvr-runs/server-folder ]] && made=1
    beside=$(prefix_runs_beside)
    if [[ -z $beside ]]; then
        without_lock end_wine_server 15 "$made"
        rm -f "$WINEPREFIX/.cvr-runs/server-folder"
    else
        end_own_programs
        echo "$name: the Wine server of $WINEPREFIX stays: $(echo "$beside" | paste -sd,) runs" \
             "beside this one" >&2
    fi
    prefix_unlock
}

# end_dead_runs NAME: ends what runs of this prefix that were killed left (their Xvfb, the
# programs and helpers they started) and says so; with no other run of the prefix alive, the
# prefix's server goes too (and with it every program of the prefix), and the server folder it
# leaves. While another run is alive, the shared part stays (that run uses it, whichever run
# started it). Processes of live runs, and those no run of these scripts started, are left; a
# process is ended only while its pid still names it.
end_dead_runs() {
    local name=$1 named id live="" dead=() shared=() what=() comm file
    prefix_lock
    while read -r named id; do
        [[ -z $named || $id == - || $id == "$CVR_RUN_ID" ]] && continue
        if run_alive "$id"; then
            live=1
            continue
        fi
        if prefix_shared "${named%%:*}"; then
            shared+=("$named")
        else
            dead+=("$named")
        fi
    done <<<"$(prefix_processes "$WINEPREFIX")"
    for file in "$WINEPREFIX/.cvr-runs"/*:*; do
        [[ -f $file ]] && ! run_alive "${file##*/}" && rm -f "$file"
    done
    # A registered run counts while its script runs, with or without a process of the prefix.
    [[ -n "$(prefix_runs_beside)" ]] && live=1
    [[ -n $live ]] || dead+=(${shared[@]+"${shared[@]}"})
    if ((${#dead[@]} > 0)); then
        for named in "${dead[@]}"; do
            comm=$(ps -o comm= -p "${named%%:*}" 2>/dev/null) || continue
            [[ " ${what[*]} " == *" $comm,"* ]] || what+=("$comm,")
        done
        local names="${what[*]}"
        echo "$name: a run of $WINEPREFIX that was killed left ${#dead[@]} processes" \
             "(${names%,}); ending them" >&2
        [[ -n $live ]] || without_lock end_wine_server 15
        kill_named KILL "${dead[@]}"
        wait_named_gone 15 "${dead[@]}"
    fi
    # The server's folder, when a killed run's server was ended here or a run of these scripts
    # made it and no server works in it.
    if [[ -z $live ]] && { ((${#dead[@]} > 0)) || [[ -f $WINEPREFIX/.cvr-runs/server-folder ]]; }; then
        remove_wine_server_dirs
        rm -f "$WINEPREFIX/.cvr-runs/server-folder"
    fi
    prefix_unlock
}
