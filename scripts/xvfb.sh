# Sourced: start_xvfb runs a private Xvfb and exports DISPLAY; stop_xvfb ends it.
xvfb_pid=""
# Our Xvfb's socket goes into a private /tmp/.X11-unix: the scripts run in a mount namespace of
# their own (unshare --mount), so the machine's display sockets are neither seen nor touched and
# nothing is left behind. Outside such a namespace start_xvfb refuses to run.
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
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    local number
    read -r -t 20 number <"$fifo" || { echo "xvfb: did not start" >&2; rm -f "$fifo"; return 1; }
    rm -f "$fifo"
    export DISPLAY=":$number"
}
stop_xvfb() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}
