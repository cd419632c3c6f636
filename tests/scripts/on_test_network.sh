#!/usr/bin/env bash
# Runs a command on a machine network of the test's own: a private network and mount namespace
# (its own /run for the namespace names) whose network is a veth pair, 198.18.0.1/24 here with
# a default route to an address nobody holds, to a namespace with one test streamer (198.18.0.2,
# "Net Streamer", password "net", answering the broadcast and the sweep and sending its sound all
# through a session). For the command, "the machine's network" is this one; no packet leaves
# these namespaces. With CVR_TEST_DESK=1 the command also finds a display of the machine: an Xvfb
# here, named by DISPLAY, as a person's desk has one (its socket in /tmp/.X11-unix, a private
# folder of this script's namespace there: a command in a network namespace of its own reaches
# it too); with CVR_TEST_DESK_SESSION=1 besides, a
# person at that desk opens a session with the streamer (tests/scripts/desk_session.sh, its
# output in STREAMER_LOG.desk). The desk's DISPLAY is written to STREAMER_LOG.display, so that a
# test can start more commands at that desk (nsenter into this script's namespaces), as a
# second terminal there would. CVR_TEST_DESK_PASSWORD gives the person another password than
# "net" (the demo's streamers take "demo"). With CVR_TEST_SOUND_SOCKET=FILE the desk's user has
# a runtime folder (XDG_RUNTIME_DIR, /run/user/cvr-desk, in this script's own /run) with a sound
# server's socket in it, "sound": a stand-in (tests/scripts/sound_socket.py) that writes what it
# receives to FILE.
#   on_test_network.sh STREAMER_LOG COMMAND [ARG...]
# The streamer writes its log to STREAMER_LOG. Ctrl+C and TERM go to the command, whose end is
# waited for; the exit status is the command's. The display, the network, the streamer and the
# person go with the script.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z "${CVR_ON_TEST_NETWORK:-}" ]]; then
    export CVR_ON_TEST_NETWORK=1
    unshare=(unshare --net --mount)
    [[ $(id -u) -eq 0 ]] || unshare+=(--map-root-user)
    exec "${unshare[@]}" bash "$0" "$@"
fi
unset CVR_ON_TEST_NETWORK
log=$1
shift
build=${CVR_BUILD_DIR:-$root/build}
source "$root/scripts/veth-network.sh"
desk_xvfb=""
streamer=""
command_pid=""
person=""
sound_server=""
end() {  # never fails; the command's status stays
    local status=$?
    trap '' INT TERM
    [[ -n "$person" ]] && kill "$person" 2>/dev/null && wait "$person" 2>/dev/null
    [[ -n "$command_pid" ]] && kill -TERM "$command_pid" 2>/dev/null && wait "$command_pid" 2>/dev/null
    [[ -n "$streamer" ]] && kill "$streamer" 2>/dev/null && wait "$streamer" 2>/dev/null
    [[ -n "$sound_server" ]] && kill "$sound_server" 2>/dev/null && wait "$sound_server" 2>/dev/null
    [[ -n "$desk_xvfb" ]] && kill "$desk_xvfb" 2>/dev/null && wait "$desk_xvfb" 2>/dev/null
    veth_network_down
    exit "$status"
}
trap end EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mount -t tmpfs -o mode=0755 cvr-net /run && mkdir -p /run/netns ||
    { echo "on-test-network: cannot mount a private /run" >&2; exit 1; }
ip link set lo up || { echo "on-test-network: cannot bring up loopback" >&2; exit 1; }
veth_network_up "cvrnet$$" gateway || exit 1
ip netns exec "$veth_ns" "$build/tests/peers/cvr_test_streamer" --bind 198.18.0.2 --udp \
    --name "Net Streamer" --password net --caps 0x2 --id c1c2c3c4c5c6c7c8c9cacbcccdcecfd0 \
    --h264 1024x768 --audio-packages all --log "$log" --lifetime 900 &
streamer=$!
deadline=$((SECONDS + 60))
until grep -q ready "$log" 2>/dev/null; do
    if ! kill -0 "$streamer" 2>/dev/null || ((SECONDS > deadline)); then
        echo "on-test-network: the test streamer did not start within 60 s" >&2
        cat "$log" >&2 2>/dev/null
        exit 1
    fi
    sleep 0.1
done
veth_wait_link_up || exit 1
session=""
if [[ -n "${CVR_TEST_DESK:-}" ]]; then
    unset CVR_TEST_DESK
    # (Without the machine's /tmp/.X11-unix, a private /tmp: nothing is made in the machine's.)
    sockets=/tmp/.X11-unix
    [[ -d $sockets ]] || sockets=/tmp
    mount -t tmpfs -o mode=1777 cvr-desk "$sockets" ||
        { echo "on-test-network: cannot mount a private $sockets" >&2; exit 1; }
    fifo=$log.xvfb
    rm -f "$fifo"
    mkfifo "$fifo"
    # In a session of its own, as a desk's display is: a Ctrl+C to the command's process group
    # does not reach it.
    setsid Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -nolock 9>"$fifo" >/dev/null 2>&1 &
    desk_xvfb=$!
    read -r -t 120 number <"$fifo" || { echo "on-test-network: the desk's Xvfb did not start within 120 s" >&2; exit 1; }
    rm -f "$fifo"
    export DISPLAY=":$number"
    echo "$DISPLAY" >"$log.display"
    session=${CVR_TEST_DESK_SESSION:-}
fi
unset CVR_TEST_DESK_SESSION
if [[ -n "${CVR_TEST_SOUND_SOCKET:-}" ]]; then
    export XDG_RUNTIME_DIR=/run/user/cvr-desk
    mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
    python3 "$root/tests/scripts/sound_socket.py" serve "$XDG_RUNTIME_DIR/sound" \
        "$CVR_TEST_SOUND_SOCKET" >"$log.sound" 2>&1 &
    sound_server=$!
    deadline=$((SECONDS + 60))
    until grep -q ready "$log.sound" 2>/dev/null; do
        if ! kill -0 "$sound_server" 2>/dev/null || ((SECONDS > deadline)); then
            echo "on-test-network: the sound server's stand-in did not start within 60 s" >&2
            cat "$log.sound" >&2
            exit 1
        fi
        sleep 0.1
    done
    unset CVR_TEST_SOUND_SOCKET
fi
# The command's own signals come from its process group (Ctrl+C in a terminal reaches every
# process of it); a TERM to this script is passed on.
trap ':' INT
trap '[[ -n "$command_pid" ]] && kill -TERM "$command_pid" 2>/dev/null' TERM
env --default-signal=INT "$@" &
command_pid=$!
if [[ -n "$session" ]]; then
    bash "$root/tests/scripts/desk_session.sh" "${CVR_TEST_DESK_PASSWORD:-net}" >"$log.desk" 2>&1 </dev/null &
    person=$!
fi
while :; do
    wait "$command_pid"
    status=$?
    kill -0 "$command_pid" 2>/dev/null || break
done
command_pid=""
exit "$status"
