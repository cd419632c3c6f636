# Sourced by the scripts that run Winelib programs: where Wine is and which prefix it uses.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CVR_BUILD_DIR:-$root/build}
export PATH=/usr/lib/wine:$PATH
export WINELOADER=/usr/lib/wine/wine64
# The prefix is the one the script the user started chose and exported (the run scripts from
# their own settings, such as CVR_WINEPREFIX; test.sh its test prefix): a WINEPREFIX the user
# keeps for other Wine programs never reaches here through them. scripts/wine-prefix.sh makes or
# updates only a prefix of ours.
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# X clients find the display's cookie through XAUTHORITY, which must outlive the HOME below.
if [[ -z "${XAUTHORITY:-}" && -f "${HOME:-/nonexistent}/.Xauthority" ]]; then
    export XAUTHORITY=$HOME/.Xauthority
fi
# The programs run with a home of the scripts' own, so that nothing Wine or its libraries keep in
# a home (caches, settings) reaches the user's. Their sound goes to ALSA's null device (no one
# listens to a headless run or a test), unless the run calls users_sound.
# The user's own (kept once: this file is sourced again by the scripts a run starts).
if [[ -z ${CVR_USER_HOME+set} ]]; then
    export CVR_USER_HOME=${HOME:-} CVR_USER_ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH:-}
fi
export HOME=$build/home
alsa_system_config=/usr/share/alsa/alsa.conf
export ALSA_CONFIG_PATH=$alsa_system_config:$root/scripts/alsa-null.conf

# users_sound: the sound goes where the user's other programs' sound goes (a run at the user's own
# display): ALSA as the user set it up (the system's settings, a PulseAudio or PipeWire default
# among them, then the user's own files, which ALSA reads from their home), and PulseAudio's
# client settings and cookie from their home. Nothing in their home is written.
users_sound() {
    local config=${CVR_USER_ALSA_CONFIG_PATH:-$alsa_system_config} file
    for file in "$CVR_USER_HOME/.asoundrc" \
        "${XDG_CONFIG_HOME:-$CVR_USER_HOME/.config}/alsa/asoundrc"; do
        [[ -n $CVR_USER_HOME && -r $file ]] && config+=":$file"
    done
    export ALSA_CONFIG_PATH=$config
    if [[ -z ${PULSE_COOKIE:-} && -r $CVR_USER_HOME/.config/pulse/cookie ]]; then
        export PULSE_COOKIE=$CVR_USER_HOME/.config/pulse/cookie
    fi
    if [[ -z ${PULSE_CLIENTCONFIG:-} && -r $CVR_USER_HOME/.config/pulse/client.conf ]]; then
        export PULSE_CLIENTCONFIG=$CVR_USER_HOME/.config/pulse/client.conf
    fi
}

# Wine keeps a server's socket and lock in ${TMPDIR:-/tmp}/wine-XXXXXX/server-<device>-<inode>
# (the prefix's device and inode) and leaves that folder behind when the server ends. A run
# removes it when the run made it.
wine_server_dirs() {  # the server folders of this prefix, one a line (none before its first start)
    local ids
    ids=$(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 0
    # shellcheck disable=SC2086
    compgen -G "${TMPDIR:-/tmp}/wine-*/$(printf 'server-%x-%x' $ids)" || true
}

# end_wine_server SECONDS [REMOVE]: ends this prefix's wineserver, waits (bounded) until it has
# gone, and with REMOVE non-empty removes its folder (when the caller made it). A server that
# has ended already is fine; one that does not answer within the bound is killed (and with it
# every program of the prefix). Never fails: a clean-up calls it and must go on.
end_wine_server() {
    local bound=$1 pid left status=0
    timeout "$bound" wineserver -k 2>/dev/null || status=$?
    # A server that did not even take the request to end will not say when it has ended.
    ((status == 124)) || timeout "$bound" wineserver -w 2>/dev/null || true
    left=$(wine_server_pids)
    if [[ -n "$left" ]]; then
        echo "wine-env: the wineserver of $WINEPREFIX did not end within $bound s; killing it" >&2
        for pid in $left; do kill -KILL "$pid" 2>/dev/null || true; done
        for _ in $(seq 50); do
            [[ -z "$(wine_server_pids)" ]] && break
            sleep 0.1
        done
    fi
    if [[ -n "${2:-}" ]]; then
        remove_wine_server_dirs || true
    fi
    return 0
}

# The wineservers of this prefix: a server works in its folder (the current directory of the
# process is that folder).
wine_server_pids() {
    local dir
    while IFS= read -r dir; do
        [[ -n $dir ]] && wine_server_pids_in "$dir"
    done <<<"$(wine_server_dirs)"
    return 0
}
wine_server_pids_in() {  # the processes working in the server folder $1
    # One find for every process: a readlink started per process takes seconds on a busy machine.
    find /proc -mindepth 2 -maxdepth 2 -name cwd -printf '%l\t%h\n' 2>/dev/null |
        awk -F '\t' -v dir="$1" '$1 == dir { sub("^/proc/", "", $2); print $2 }'
    return 0
}

# start_prefix_copy NAME: a throwaway folder $work (/tmp/cvr_NAME.XXXXXX) with $copy, the path a
# copy of the prefix is to take in it. At the script's exit the copy's wineserver ends and the
# folder goes. The caller makes the copy (cp -a "$WINEPREFIX" "$copy") when it needs it.
start_prefix_copy() {
    work=$(mktemp -d "/tmp/cvr_$1.XXXXXX")
    copy=$work/prefix
    trap end_prefix_copy EXIT
}

end_prefix_copy() {
    WINEPREFIX=$copy end_wine_server 20 made
    rm -rf "$work"
}

remove_wine_server_dirs() {  # after the prefix's server ended: its folders, unless still in use
    local dir
    while IFS= read -r dir; do
        [[ -n $dir ]] || continue
        # In use while a server works in it; a server that was killed leaves its socket.
        [[ -z "$(wine_server_pids_in "$dir")" ]] || continue
        rm -f "$dir/socket" "$dir/lock"
        rmdir "$dir" 2>/dev/null && rmdir "$(dirname "$dir")" 2>/dev/null
    done <<<"$(wine_server_dirs)"
    return 0
}

# Every process a run of these scripts starts carries the run's name in its environment,
# CVR_RUN_ID (the script's pid and start time), beside WINEPREFIX: so the next run of a prefix
# finds what a run that was killed (kill -9: no clean-up ran) left of it.
# prefix_processes PREFIX: "pid run-id" of each process whose environment names WINEPREFIX=PREFIX
# (run-id - for a process started otherwise). A process whose first thread has ended shows no
# environment of its own: its threads are read too.
prefix_processes() {
    local file pid id
    local -A seen=()
    for file in $(grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ /proc/[0-9]*/task/*/environ \
        2>/dev/null); do
        pid=${file#/proc/}
        pid=${pid%%/*}
        [[ -n ${seen[$pid]:-} ]] && continue
        seen[$pid]=1
        id=$(tr '\0' '\n' 2>/dev/null <"$file" | sed -n 's/^CVR_RUN_ID=//p' | head -n 1)
        echo "$pid ${id:--}"
    done
    return 0
}
process_start() {  # the start time of process $1 (clock ticks after boot); nothing when it is gone
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
    stat=${stat##*) }
    read -r -a stat <<<"$stat"
    echo "${stat[19]}"
}
run_id() {  # the name a run of process $1 gives its processes
    echo "$1:$(process_start "$1")"
}
run_alive() {  # whether the run named $1 still runs
    [[ "$(process_start "${1%%:*}")" == "${1#*:}" ]]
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
