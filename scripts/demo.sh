#!/usr/bin/env bash
# The client finding two test streamers on a private network and showing one of them.
#
#   bash scripts/demo.sh            # with a local DISPLAY: the client opens there; double-click
#                                   # a tile to see that streamer's moving test pattern
#   CVR_DEMO_SHOTS=DIR bash scripts/demo.sh
#                                   # headless: own Xvfb; screenshots of the list (a tile under
#                                   # the mouse, a tile selected) and of the session into DIR
#
# A private network and mount namespace holds the client (198.18.0.1/24) and one end of a veth
# pair; a second namespace behind it holds two streamers (198.18.0.2 and .3) that answer the
# broadcast and the sweep. No packet leaves these namespaces.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z "${CVR_IN_NAMESPACE:-}" ]]; then
    if [[ -z "${CVR_DEMO_NO_BUILD:-}" ]]; then
        bash "$root/scripts/setup.sh" || { echo "demo: installing packages failed" >&2; exit 1; }
        bash "$root/scripts/build.sh" || { echo "demo: the build failed" >&2; exit 1; }
    fi
    export CVR_IN_NAMESPACE=1 CVR_PRIVATE_MOUNTS=1
    exec unshare --net --mount bash "$0" "$@"
fi

source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb.sh"
streamer=$build/tests/peers/cvr_test_streamer
[[ -x "$streamer" ]] || { echo "demo: no test streamer at $streamer (build first)" >&2; exit 1; }
ns=cvrdemo$$
here=cvrdh$$
there=cvrds$$
logs=$(mktemp -d /tmp/cvr_demo.XXXXXX)
pids=()
client=""
cleanup() {
    [[ -n "$client" ]] && kill "$client" 2>/dev/null
    wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    ip link del "$here" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    stop_xvfb
    rm -rf "$logs"
}
trap cleanup EXIT
ip link set lo up
ip netns add "$ns"
ip link add "$here" type veth peer name "$there"
ip link set "$there" netns "$ns"
ip addr add 198.18.0.1/24 broadcast 198.18.0.255 dev "$here"
ip link set "$here" up
# A default route into the streamers' namespace, so that the system reports a connected network;
# what it carries ends there.
ip route add default dev "$here"
ip netns exec "$ns" ip link set lo up
ip netns exec "$ns" ip addr add 198.18.0.2/24 broadcast 198.18.0.255 dev "$there"
ip netns exec "$ns" ip addr add 198.18.0.3/24 broadcast 198.18.0.255 dev "$there"
ip netns exec "$ns" ip link set "$there" up
ip netns exec "$ns" "$streamer" --bind 198.18.0.2 --udp --name "Studio PC" \
    --id a1a2a3a4a5a6a7a8a9aaabacadaeafb0 --log "$logs/studio.log" --lifetime 3600 &
pids+=($!)
ip netns exec "$ns" "$streamer" --bind 198.18.0.3 --name "Lab Laptop" \
    --id b1b2b3b4b5b6b7b8b9babbbcbdbebfc0 --log "$logs/lab.log" --lifetime 3600 &
pids+=($!)
for log in studio lab; do
    for _ in $(seq 1200); do grep -q ready "$logs/$log.log" 2>/dev/null && break; sleep 0.05; done
    grep -q ready "$logs/$log.log" || { echo "demo: the streamer '$log' did not start" >&2; cat "$logs/$log.log" >&2; exit 1; }
done
for _ in $(seq 600); do
    ip -o link show dev "$here" | grep -q 'LOWER_UP.*state UP' && break
    sleep 0.05
done

export WINEPREFIX=${CVR_DEMO_PREFIX:-$build/wineprefix-demo}
bash "$root/scripts/wine-prefix.sh" || { echo "demo: making the Wine prefix $WINEPREFIX failed" >&2; exit 1; }
shots=${CVR_DEMO_SHOTS:-}
if [[ -n "$shots" || -z "${DISPLAY:-}" || ( "${DISPLAY%%:*}" != "" && "${DISPLAY%%:*}" != "unix" ) ]]; then
    [[ -z "$shots" ]] && shots=$build/screenshots/demo
    mkdir -p "$shots"
    shots=$(realpath "$shots")
    start_xvfb || { echo "demo: Xvfb did not start" >&2; exit 1; }
    wine_virtual_desktop on
    echo "demo: no usable display; running on a private Xvfb, screenshots go to $shots"
else
    shots=""
    wine_virtual_desktop off
fi
cd "$build/wine/bin"
"$WINELOADER" ./cvrwinclt.exe.so &
client=$!
if [[ -z "$shots" ]]; then
    echo "demo: the client runs; close its window to end the demo"
    wait "$client"
    exit 0
fi

# Headless: Wine's virtual desktop fills the screen and the main window opens at its top left.
# Give the client one discovery round (broadcast, sweep, end-of-round checks), then show a tile
# under the mouse, a tile selected, and the session a double click opens.
caption=${CVR_DEMO_CAPTION:-23}
tile_x=300
tile1_y=$((caption + 30 + 40))
tile2_y=$((tile1_y + 81))
sleep "${CVR_DEMO_ROUND_WAIT:-30}"
kill -0 "$client" 2>/dev/null || { echo "demo: the client ended early" >&2; exit 1; }
xdotool mousemove "$tile_x" "$tile2_y"
sleep 1.5
import -window root "$shots/list-hover.png"
xdotool mousemove "$tile_x" "$tile1_y" click 1
sleep 1.5
xdotool mousemove 20 "$((caption + 420))"
sleep 1
import -window root "$shots/list-selected.png"
xdotool mousemove "$tile_x" "$tile1_y" click --repeat 2 --delay 80 1
sleep "${CVR_DEMO_SESSION_WAIT:-15}"
import -window root "$shots/session.png"
echo "demo: screenshots in $shots: list-hover.png, list-selected.png, session.png"
