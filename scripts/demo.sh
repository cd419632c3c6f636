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
source "$root/scripts/client-data.sh"
[[ -n "${CVR_DEMO_NO_BUILD:-}" ]] && export CVR_NO_BUILD=1
private_run_build=(programs cvr_test_streamer)
private_run_needs=(wine/bin/cvrwinclt.exe.so wine/bin/keyhook.dll.so tests/peers/cvr_test_streamer)
private_run_tools=(xdotool)
private_run_setting=CVR_DEMO_PREFIX
demo_prefix=${CVR_DEMO_PREFIX:-${CVR_BUILD_DIR:-$root/build}/wineprefix-demo}

# Each demo starts without saved computers: a computer saved with "Remember Password" in an
# earlier demo would skip the password prompt. The demo removes only a config.ini that an
# earlier demo left, as it left it (the demo keeps its checksum in the prefix, .cvr-demo); saved
# computers of anyone else are the user's, and a prefix that holds them is refused.
saved_computers() {  # PREFIX: the config.ini of the client's application-data folder, if any
    client_file "$1" config.ini
}
left_by_demo() {  # PREFIX FILE
    [[ -f $1/.cvr-demo && "$(cat "$1/.cvr-demo")" == "$(sha1sum <"$2" | cut -d' ' -f1)" ]]
}
refuse_saved_computers() {  # PREFIX: never returns when the prefix holds saved computers of others
    local saved
    while IFS= read -r saved; do
        if [[ -z $saved ]] || left_by_demo "$1" "$saved"; then
            continue
        fi
        echo "demo: $1 holds saved computers ($saved) that the demo did not put there, so it is" \
             "left as it is. To run the demo, name a folder that does not exist yet with" \
             "CVR_DEMO_PREFIX=/path/to/folder." >&2
        exit 1
    done <<<"$(saved_computers "$1")"
}
if [[ -z "${CVR_IN_NAMESPACE:-}" && $demo_prefix == /* ]]; then
    refuse_saved_computers "$(realpath -m "$demo_prefix")"
fi
enter_private_run demo "$demo_prefix" "$@"

source "$root/scripts/veth-network.sh"
logs=$(mktemp -d -t cvr_demo.XXXXXX)
pids=()
client_started=""
also_on_exit() {
    # The client first, closed as a user closes it, while its display and network are there.
    close_program
    # What the demo's client saved is the demo's own: the next demo may remove it.
    if [[ -n $client_started ]]; then
        local saved
        saved=$(saved_computers "$WINEPREFIX" | head -n 1)
        if [[ -n $saved ]]; then
            sha1sum <"$saved" | cut -d' ' -f1 >"$WINEPREFIX/.cvr-demo"
        else
            rm -f "$WINEPREFIX/.cvr-demo"
        fi
    fi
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
# client's password prompt. The saved computers an earlier demo left go (checked again: the
# prefix may have been used meanwhile).
refuse_saved_computers "$WINEPREFIX"
while IFS= read -r saved; do
    [[ -n $saved ]] && rm -f "$saved"
done <<<"$(saved_computers "$WINEPREFIX")"
shots=${CVR_DEMO_SHOTS:-}
if [[ -n "$shots" || -z "${DISPLAY:-}" || ( "${DISPLAY%%:*}" != "" && "${DISPLAY%%:*}" != "unix" ) ]]; then
    [[ -z "$shots" ]] && shots=$build/screenshots/demo
    mkdir -p "$shots"
    shots=$(realpath "$shots")
    private_display demo on
    echo "demo: no usable display; running on a private Xvfb $DISPLAY, screenshots go to $shots"
else
    shots=""
    run_desktop off
    # At the user's display the streamers' tone plays where their other programs' sound goes.
    users_sound
fi
cd "$build/wine/bin"
client_started=1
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
