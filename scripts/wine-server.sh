# Sourced (by scripts/wine-env.sh): the Wine server of $WINEPREFIX: where it works, and ending it.
#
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
