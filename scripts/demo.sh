#!/usr/bin/env bash
# The client finding two test streamers on a private network and showing one of them.
#
#   bash scripts/demo.sh            # with a local DISPLAY: the client opens there; double-click
#                                   # a tile and type the password "demo" to see that
#                                   # streamer's moving test pattern (and hear its tone)
#   CVR_DEMO_SHOTS=DIR bash scripts/demo.sh
#                                   # headless: own Xvfb; screenshots of the list (a tile under
#                                   # the mouse, a tile selected), the password prompt and the
#                                   # session into DIR
#
# A private network and mount namespace holds the client (198.18.0.1/24) and one end of a veth
# pair; a second namespace behind it holds two streamers (198.18.0.2 and .3) that answer the
# broadcast and the sweep. No packet leaves these namespaces.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/private-run.sh"
[[ -n "${CVR_DEMO_NO_BUILD:-}" ]] && export CVR_NO_BUILD=1
private_run_build=(programs cvr_test_streamer)
private_run_needs=(wine/bin/cvrwinclt.exe.so wine/bin/keyhook.dll.so tests/peers/cvr_test_streamer)
private_run_tools=(xdotool)
private_run_setting=CVR_DEMO_PREFIX
enter_private_run demo "${CVR_DEMO_PREFIX:-${CVR_BUILD_DIR:-$root/build}/wineprefix-demo}" "$@"

source "$root/scripts/veth-network.sh"
logs=$(mktemp -d -t cvr_demo.XXXXXX)
pids=()
also_on_exit() {
    # The client first, closed as a user closes it, while its display and network are there.
    close_program
    # Only these: our Xvfb is a child too, and stops after this.
    stop_children 10 "${pids[@]}"
    veth_network_down
    rm -rf "$logs"
}
begin_private_run demo
streamer=$build/tests/peers/cvr_test_streamer
private_netns_folder || exit 1
veth_network_up "cvrdemo$$" gateway || exit 1
ns=$veth_ns
echo "demo: on a private network of its own with two test streamers (198.18.0.2 and .3);" \
     "no packet leaves it"
# Each sends its sound all through a session, as a streamer does: a 440 Hz tone in real CELT 0.7
# frames.
ip netns exec "$ns" "$streamer" --bind 198.18.0.2 --udp --name "Studio PC" --password demo \
    --caps 0x2 --h264 1024x768 --id a1a2a3a4a5a6a7a8a9aaabacadaeafb0 --audio-packages all \
    --log "$logs/studio.log" --lifetime 3600 &
pids+=($!)
ip netns exec "$ns" "$streamer" --bind 198.18.0.3 --name "Lab Laptop" --password demo \
    --caps 0x2 --h264 1024x768 --id b1b2b3b4b5b6b7b8b9babbbcbdbebfc0 --audio-packages all \
    --log "$logs/lab.log" --lifetime 3600 &
pids+=($!)
for log in studio lab; do
    for _ in $(seq 1200); do grep -q ready "$logs/$log.log" 2>/dev/null && break; sleep 0.05; done
    grep -q ready "$logs/$log.log" || { echo "demo: the streamer '$log' did not start" >&2; cat "$logs/$log.log" >&2; exit 1; }
done
veth_wait_link_up || exit 1

# Both streamers are found computers: a double click asks for the password ("demo") in the
# client's password prompt. Each demo starts without saved computers (a computer saved with
# "Remember Password" in an earlier demo would skip the prompt); the demo has its own prefix.
appdata=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ | head -1 || true)
[[ -n "$appdata" ]] && rm -f "$appdata/Corvane Remote Client/config.ini"
shots=${CVR_DEMO_SHOTS:-}
if [[ -n "$shots" || -z "${DISPLAY:-}" || ( "${DISPLAY%%:*}" != "" && "${DISPLAY%%:*}" != "unix" ) ]]; then
    [[ -z "$shots" ]] && shots=$build/screenshots/demo
    mkdir -p "$shots"
    shots=$(realpath "$shots")
    private_display demo on
    echo "demo: no usable display; running on a private Xvfb $DISPLAY, screenshots go to $shots"
else
    shots=""
    wine_virtual_desktop off
fi
cd "$build/wine/bin"
start_program gui ./cvrwinclt.exe.so
if [[ -z "$shots" ]]; then
    echo "demo: the client runs; double-click a tile and type the password \"demo\" when" \
         "asked; close the client's window (or press Ctrl+C) to end the demo"
    wait_program || exit $?
    exit 0
fi

# Headless: Wine's virtual desktop fills the screen and the main window opens at its top left.
# Give the client one discovery round (broadcast, sweep, end-of-round checks), then show a tile
# under the mouse, a tile selected, the password prompt a double click opens (the password is
# typed into it), and the session.
caption=${CVR_DEMO_CAPTION:-23}
# Under the tool bar (30 px) the first-run tips banner (81 px) comes before the tiles.
banner=${CVR_DEMO_BANNER:-81}
tile_x=300
tile1_y=$((caption + 30 + banner + 40))
tile2_y=$((tile1_y + 81))
# The round counts from the client's first window: Wine may take a while to start it on a busy
# machine.
wait_program_window || [[ -n "$stop_signal" ]] || ! program_running ||
    { echo "demo: the client made no window within ${CVR_START_WAIT:-120} s" >&2; exit 1; }
pause_run "${CVR_DEMO_ROUND_WAIT:-30}" || exit 1
program_running || { echo "demo: the client ended early" >&2; exit 1; }
xdotool mousemove "$tile_x" "$tile2_y"
sleep 1.5
import -window root "$shots/list-hover.png"
xdotool mousemove "$tile_x" "$tile1_y" click 1
sleep 1.5
xdotool mousemove 20 "$((caption + 420))"
sleep 1
import -window root "$shots/list-selected.png"
xdotool mousemove "$tile_x" "$tile1_y" click --repeat 2 --delay 80 1
pause_run "${CVR_DEMO_PROMPT_WAIT:-5}" || exit 1
import -window root "$shots/password-prompt.png"
# The prompt's edit has the focus.
xdotool type --delay 120 demo
sleep 0.5
xdotool key Return
pause_run "${CVR_DEMO_SESSION_WAIT:-15}" || exit 1
import -window root "$shots/session.png"
cp "$logs"/*.log "$shots"/
echo "demo: screenshots in $shots: list-hover.png, list-selected.png, password-prompt.png," \
     "session.png (and the streamers' logs)"
# The client is closed as a user closes it; a crash on the way out fails the demo.
close_program
[[ -z "$stop_signal" ]] || exit 1
exit "$program_status"
