# Sourced: start_xvfb runs a private Xvfb and exports DISPLAY; stop_xvfb ends it.
CVR_XVFB_SIZE=${CVR_XVFB_SIZE:-1280x1024}
xvfb_pid=""
# Our Xvfb's socket goes into a private /tmp/.X11-unix: the scripts run in a mount namespace of
# their own (unshare --mount), so the machine's display sockets are neither seen nor touched and
# nothing is left behind. Outside such a namespace start_xvfb refuses to run.
# Named network namespaces (ip netns add) live as files in /run/netns: a private folder there
# keeps a run's names, even those of a run that was killed, from outliving it on the machine.
private_netns_folder() {
    if [[ -z "${CVR_PRIVATE_MOUNTS:-}" ]]; then
        echo "netns: not in a private mount namespace (run through the project's scripts)" >&2
        return 1
    fi
    mkdir -p /run/netns
    mount -t tmpfs -o mode=0755 cvr-netns /run/netns || { echo "netns: cannot mount a private /run/netns" >&2; return 1; }
}
start_xvfb() {
    if [[ -z "${CVR_PRIVATE_MOUNTS:-}" ]]; then
        echo "xvfb: not in a private mount namespace (run through the project's scripts)" >&2
        return 1
    fi
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 cvr-x11 /tmp/.X11-unix || { echo "xvfb: cannot mount a private /tmp/.X11-unix" >&2; return 1; }
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 9 -screen 0 "${CVR_XVFB_SIZE}x24" -nolisten tcp 9>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    local number
    read -r -t 20 number <"$fifo" || { echo "xvfb: did not start" >&2; rm -f "$fifo"; return 1; }
    rm -f "$fifo"
    export DISPLAY=":$number"
}
stop_xvfb() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    xvfb_pid=""
}
# Xvfb runs no window manager, so nothing would draw frames or captions: in the prefix of a
# screenshot or headless run, Wine's virtual desktop (as large as the screen) draws them itself.
# wine_virtual_desktop on|off sets or removes it for every program of $WINEPREFIX.
wine_virtual_desktop() {
    if [[ "$1" == on ]]; then
        wine64 reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 &&
            wine64 reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$CVR_XVFB_SIZE" /f >/dev/null 2>&1
    else
        wine64 reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
    fi
}
