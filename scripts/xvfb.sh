# Sourced: start_xvfb runs a private Xvfb and exports DISPLAY; stop_xvfb ends it.
CVR_XVFB_SIZE=${CVR_XVFB_SIZE:-1280x1024}
xvfb_pid=""
xvfb_auth=""
# Our Xvfb runs in a mount namespace of its own whose /tmp is a private tmpfs: its socket folder
# /tmp/.X11-unix and its lock file are made there, so the machine's /tmp is neither used nor
# changed. X clients reach it through its abstract socket, which belongs to the run's private
# network namespace. It runs in a session of its own: a Ctrl+C in the terminal reaches the script,
# which closes the programs on this display before it ends the display. Outside the project's
# private namespaces (unshare --net --mount) start_xvfb refuses to run.
# Named network namespaces (ip netns add) live as files in /run/netns: a private /run keeps a
# run's names, even those of a run that was killed, from outliving it, and makes no folder on
# the machine's /run. The user's runtime folder (XDG_RUNTIME_DIR, in /run/user: their sound
# server's socket, PulseAudio's or PipeWire's, and the session's other sockets) is mounted back
# at its place in it.
private_netns_folder() {
    if [[ -z "${CVR_PRIVATE_MOUNTS:-}" ]]; then
        echo "netns: not in a private mount namespace (run through the project's scripts)" >&2
        return 1
    fi
    local runtime=${XDG_RUNTIME_DIR:-} kept=""
    [[ $runtime == /run/?* && -d $runtime ]] && exec {kept}<"$runtime"
    if ! { mount -t tmpfs -o mode=0755 cvr-run /run && mkdir -p /run/netns; }; then
        echo "netns: cannot mount a private /run" >&2
        [[ -n $kept ]] && exec {kept}<&-
        return 1
    fi
    if [[ -n $kept ]]; then
        # (-c: the descriptor's path, not the name it shows, which now leads into the new /run)
        mkdir -p "$runtime" && mount --bind -c "/proc/self/fd/$kept" "$runtime" ||
            echo "netns: the runtime folder $runtime is not reached under the private /run" >&2
        exec {kept}<&-
    fi
    return 0
}
start_xvfb() {
    if [[ -z "${CVR_PRIVATE_MOUNTS:-}" ]]; then
        echo "xvfb: not in a private mount namespace (run through the project's scripts)" >&2
        return 1
    fi
    local fifo auth=()
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    # On the machine's network (CVR_RUN_NETWORK=host) the abstract socket can be reached by any
    # program of the machine: the server then takes only clients that show the run's cookie. The
    # server reads its copy of the cookie file (on fd 7) inside its private /tmp, again at each
    # reset; the run's clients read theirs through XAUTHORITY.
    if [[ "${CVR_RUN_NETWORK:-}" == host ]]; then
        xvfb_auth=$(mktemp)
        xvfb_cookie=$(mcookie)
        xauth -q -f "$xvfb_auth" add :0 . "$xvfb_cookie" ||
            { echo "xvfb: cannot write the display's cookie" >&2; rm -f "$fifo"; return 1; }
        auth=(-auth /tmp/.cvr-xauth)
    fi
    # shellcheck disable=SC2016
    setsid unshare --mount sh -c 'mount -t tmpfs -o mode=1777 cvr-x11 /tmp &&
        { [ -z "$1" ] || cat <&7 >/tmp/.cvr-xauth; } && exec 7<&- && shift && exec Xvfb "$@"' \
        xvfb "${xvfb_auth:-}" -displayfd 9 -screen 0 "${CVR_XVFB_SIZE}x24" -nolisten tcp "${auth[@]}" \
        9>"$fifo" 7<"${xvfb_auth:-/dev/null}" >/dev/null 2>&1 &
    xvfb_pid=$!
    local number
    # Its display number comes once it listens: seconds on a machine busy on every core. A server
    # that ends closes the pipe, so the wait ends with it.
    read -r -t 120 number <"$fifo" || { echo "xvfb: did not start within 120 s" >&2; rm -f "$fifo"; return 1; }
    rm -f "$fifo"
    export DISPLAY=":$number"
    if [[ -n "${xvfb_auth:-}" ]]; then
        xauth -q -f "$xvfb_auth" add "$DISPLAY" . "$xvfb_cookie" ||
            { echo "xvfb: cannot write the display's cookie" >&2; return 1; }
        export XAUTHORITY=$xvfb_auth
    fi
}
stop_xvfb() {  # bounded (10 s, then KILL); never fails
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        local i
        for i in $(seq 100); do
            kill -0 "$xvfb_pid" 2>/dev/null || break
            # A child that ended is reaped by wait; one still running keeps kill -0 true.
            [[ "$(ps -o stat= -p "$xvfb_pid" 2>/dev/null)" == Z* ]] && break
            sleep 0.1
        done
        kill -KILL "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    xvfb_pid=""
    [[ -n "${xvfb_auth:-}" ]] && rm -f "$xvfb_auth"
    xvfb_auth=""
    return 0
}
# Xvfb runs no window manager, so nothing would draw frames or captions: in the prefix of a
# screenshot or headless run, Wine's virtual desktop (as large as the screen) draws them itself.
# wine_virtual_desktop on|off sets or removes it for every program of $WINEPREFIX. The desktop
# is chosen when the prefix's wineserver starts its desktop process, and the registry writes
# here start one with the old setting: that one is let go (bounded: another run may share the
# prefix), so that the next program starts with the new setting, the first run on a new prefix
# too.
wine_virtual_desktop() {
    if [[ "$1" == on ]]; then
        wine64 reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 &&
            wine64 reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$CVR_XVFB_SIZE" /f >/dev/null 2>&1 ||
            return 1
    else
        wine64 reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
    fi
    timeout 30 wineserver -w 2>/dev/null || true
}
