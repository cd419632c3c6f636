#!/usr/bin/env bash
# The real client driven from outside, as a user drives it: pointer and keys go into its display
# with xdotool, and what it shows is read back from the screen.
#
#   bash tests/e2e/client_drive.sh [OUTDIR]    (screenshots, default build/screenshots/client-drive)
#
# Started like scripts/demo.sh (the private-run machinery; CVR_NO_BUILD=1 skips installing and
# building): a private network and mount namespace of its own, a veth pair to a second namespace
# holding one test streamer (198.18.0.2, password "drive"), a private Xvfb and a Wine prefix of its
# own (build/wineprefix-drive), so it runs beside the other tests. Then, each step waited for with
# a bound and read off the screen:
#   the streamer's tile appears; a double click on it; the password prompt; the password typed;
#   the session window shows the moving test pattern (its frame number read back); the tool bar
#   opened (the picture stays: its colour patch shows and it moves) and closed (the number read
#   again); full screen and back (the number read in each); the session ended with the tool bar's
#   Disconnect; the main window closed with Alt+F4; the client ends with exit code 0 and leaves
#   "win_client.txt".
# CVR_DRIVE_FULL_SCREEN=0 leaves out full screen and back. A failure says which step and saves
# failure.png (the screen) and failure.tree (the X windows and their map states) beside the step
# screenshots. CVR_DRIVE_HOLD=SECONDS holds the run once the picture first shows (for looking
# into the namespace with nsenter).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/private-run.sh"
enter_private_run client-drive "${CVR_DRIVE_PREFIX:-${CVR_BUILD_DIR:-$root/build}/wineprefix-drive}" \
    "$@"

source "$root/scripts/veth-network.sh"
out=$(realpath -m "${1:-${CVR_BUILD_DIR:-$root/build}/screenshots/client-drive}")
logs=$(mktemp -d /tmp/cvr_drive.XXXXXX)
streamer_pid=""
client=""
also_on_exit() {
    [[ -n "$client" ]] && kill "$client" 2>/dev/null
    [[ -n "$streamer_pid" ]] && kill "$streamer_pid" 2>/dev/null
    wait ${client:+"$client"} ${streamer_pid:+"$streamer_pid"} 2>/dev/null
    veth_network_down
    cp "$logs"/*.log "$out"/ 2>/dev/null
    rm -rf "$logs"
}
begin_private_run client-drive
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.tree "$out"/*.log
streamer=$build/tests/peers/cvr_test_streamer
reader=$build/tests/peers/cvr_pattern_read
for tool in "$streamer" "$reader"; do
    [[ -x "$tool" ]] || { echo "client-drive: no $tool (build first)" >&2; exit 1; }
done
# The picture the streamer sends: the size a found computer's session starts with (a picture of
# another size ends each session at its first frame until the streamer names its own size).
pw=1024
ph=768
name="Drive PC"

# ---- helpers -------------------------------------------------------------------------------

step="start"
shot() { import -window root "$out/$1.png"; }
fail() {
    echo "client-drive: FAILED at \"$step\": $*" >&2
    shot failure 2>/dev/null || true
    {
        xwininfo -root -tree
        local id
        for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }'); do
            echo "$id $(xwininfo -id "$id" 2>/dev/null | grep -o 'Map State: .*')"
        done
    } >"$out/failure.tree" 2>&1 || true
    echo "client-drive: the screen is in $out/failure.png, the X windows in $out/failure.tree" >&2
    exit 1
}
# wait_until SECONDS COMMAND...: runs COMMAND every 0.25 s until it succeeds; fails the step after
# SECONDS (the bounds are generous: CI machines may be loaded and have two cores).
wait_until() {
    local bound=$1 deadline
    shift
    deadline=$((SECONDS + bound))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        kill -0 "$client" 2>/dev/null || fail "the client ended"
        sleep 0.25
    done
}
# The visible X window named exactly $1, if there is one.
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
has_window() { [[ -n "$(window_named "$1")" ]]; }
no_window() { [[ -z "$(window_named "$1")" ]]; }
# Sets wx wy ww wh: where window $1 is on the screen (its X window: the client area).
geometry() {
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1")"
    wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
}
# Sets px py pw_shown ph_shown: where the picture sits in the session window $1, scaled into its
# client area with the aspect ratio kept and centred.
picture_rect() {
    geometry "$1"
    if ((ph * ww > pw * wh)); then
        pw_shown=$((pw * wh / ph)) ph_shown=$wh
        px=$((wx + (ww - pw_shown) / 2)) py=$wy
    else
        pw_shown=$ww ph_shown=$((ph * ww / pw))
        px=$wx py=$((wy + (wh - ph_shown) / 2))
    fi
}
# The frame number shown in the picture of session window $1 (from a fresh screenshot $2), scaled
# back to the streamer's size; empty when the screen holds no readable test picture there.
read_number() {
    picture_rect "$1"
    import -window root "$logs/capture.png"
    convert "$logs/capture.png" -crop "${pw_shown}x${ph_shown}+${px}+${py}" +repage \
        -resize "${pw}x${ph}!" -depth 8 BGRA:- 2>/dev/null | "$reader" "$pw" "$ph" 2>/dev/null || true
}
last_number=-1
# Waits until the session window shows a frame newer than the last one read, and keeps it.
picture_newer() {
    local number
    number=$(read_number "$session")
    [[ -n "$number" ]] && ((number > last_number)) || return 1
    last_number=$number
}
expect_picture() {
    step=$1
    wait_until 30 picture_newer || fail "no newer test picture on the screen (last read: $last_number)"
    shot "$2"
    echo "client-drive: $1: frame $last_number on the screen"
}
# The mean colour (8 bits per channel, "R G B") of the WxH area at X,Y of the screenshot $1.
mean_colour() {
    convert "$1" -crop "${2}x${3}+${4}+${5}" +repage -resize 1x1! -depth 8 txt:- 2>/dev/null |
        sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | head -1 |
        awk '{ printf "%d %d %d\n", $1, $2, $3 }'
}
# The picture of session window $1 is on the screen although the tool bar covers part of its bit
# grid: the known colour patch below the grid shows, and the picture moves (two captures differ).
picture_under_bar() {
    local r g b c1 c2
    picture_rect "$1"
    import -window root "$logs/bar1.png"
    # The patch: two blocks wide and high at the left edge, right below the grid (see
    # tests/peers/test_pattern.h); its middle half, scaled to the screen.
    local bx=$((pw_shown / 8)) by=$((ph_shown / 8))
    read -r r g b < <(mean_colour "$logs/bar1.png" "$bx" "$by" $((px + bx / 2)) \
        $((py + ph_shown / 2 + by / 2)))
    ((r >= 39 && r <= 59 && g >= 122 && g <= 142 && b >= 144 && b <= 164)) || return 1
    sleep 0.5
    import -window root "$logs/bar2.png"
    c1=$(convert "$logs/bar1.png" -crop "${pw_shown}x$((ph_shown / 2))+${px}+$((py + ph_shown / 2))" \
        +repage -depth 8 RGB:- | md5sum)
    c2=$(convert "$logs/bar2.png" -crop "${pw_shown}x$((ph_shown / 2))+${px}+$((py + ph_shown / 2))" \
        +repage -depth 8 RGB:- | md5sum)
    [[ "$c1" != "$c2" ]]
}
# The tool bar whose left top corner is at X,Y is on the screen (mapped, and not covered): its
# skin's dark blue-grey shows left of its first button and right of its last.
bar_on_screen() {
    bar_shown 282x55 || return 1
    import -window root "$logs/bar.png"
    local spot r g b
    for spot in "4 19" "278 30"; do
        read -r r g b < <(mean_colour "$logs/bar.png" 1 1 $(($1 + ${spot% *})) $(($2 + ${spot#* })))
        ((r >= 35 && r <= 51 && g >= 50 && g <= 66 && b >= 66 && b <= 82)) || return 1
    done
}
# Clicks at X,Y on the screen as a hand does: the button stays down a moment (a picture button
# takes a click whose press and release come together for a hover).
# The pointer comes in from outside, so the button sees it enter.
click_at() {
    xdotool mousemove $(($1 - 60)) $(($2 + 90))
    sleep 0.2
    xdotool mousemove "$1" "$2"
    sleep 0.4
    xdotool mousedown 1
    sleep 0.2
    xdotool mouseup 1
}
# Opens the tool bar with a click on the handle at X,Y and waits until the bar shows at BX,BY.
# A click on the handle right after it came back shows its tip and may not count: a user clicks
# again, and so does this (three clicks at most).
open_bar() {
    local try
    for try in 1 2 3; do
        click_at "$1" "$2"
        wait_until 10 bar_on_screen "$3" "$4" && return 0
        echo "client-drive: $step: the tool bar did not open at click $try" >&2
    done
    return 1
}
# A mapped X window of the given size (the tool bar, 282x55; the handle, 52x16).
bar_shown() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | awk -v size="$1" '$0 ~ "  " size "[+-]" { print $1 }'); do
        xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && return 0
    done
    return 1
}

# ---- the network and the streamer ----------------------------------------------------------

private_netns_folder || exit 1
veth_network_up "cvrdrive$$" gateway || exit 1
ip netns exec "$veth_ns" "$streamer" --bind 198.18.0.2 --udp --name "$name" --password drive \
    --caps 0x2 --h264 "${pw}x${ph}" --id d1d2d3d4d5d6d7d8d9dadbdcdddedfe0 \
    --log "$logs/streamer.log" --lifetime 900 &
streamer_pid=$!
for _ in $(seq 600); do grep -q ready "$logs/streamer.log" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$logs/streamer.log" || { echo "client-drive: the streamer did not start" >&2; exit 1; }
veth_wait_link_up || exit 1

# ---- the client ----------------------------------------------------------------------------

# No saved computers: the streamer is found and asks for its password. No virtual desktop: each
# window of the client is an X window of its own, found by its title.
appdata=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ |
    head -1 || true)
if [[ -n "$appdata" ]]; then
    rm -f "$appdata/Corvane Remote Client/config.ini" "$appdata/Corvane Remote Client/win_client.txt"
fi
private_display client-drive "${CVR_DRIVE_DESKTOP:-off}"
cd "$build/wine/bin"
"$WINELOADER" ./cvrwinclt.exe.so >"$logs/client.log" 2>&1 &
client=$!

step="the main window"
wait_until 120 has_window "Corvane Remote" || fail "no window \"Corvane Remote\""
main=$(window_named "Corvane Remote")
geometry "$main"
echo "client-drive: main window ${ww}x${wh} at $wx,$wy"
shot 1-list

# The first tile sits under the tool bar (30 px) and the first-run tips banner (81 px).
tile_x=$((wx + 300))
tile_y=$((wy + 30 + 81 + 40))
step="the streamer's tile"
tile_shown() {
    import -window root "$logs/list.png"
    # The tile's blue monitor icon at its left; the panel's plain light grey before it shows.
    local r g b
    read -r r g b < <(mean_colour "$logs/list.png" 40 30 "$((wx + 32))" "$((tile_y - 23))")
    ((b > r + 80))
}
wait_until 120 tile_shown || fail "no tile within 120 s"
shot 2-tile

step="the password prompt"
xdotool mousemove "$tile_x" "$tile_y" click --repeat 2 --delay 80 1
wait_until 60 has_window "Input Password" || fail "no password prompt after the double click"
shot 3-password-prompt
prompt=$(window_named "Input Password")
xdotool windowfocus "$prompt" 2>/dev/null || true
xdotool type --delay 100 drive
xdotool key Return

step="the session window"
wait_until 60 has_window "$name" || fail "no session window \"$name\""
session=$(window_named "$name")
expect_picture "the picture in the window" 4-session
if [[ -n "${CVR_DRIVE_HOLD:-}" ]]; then
    echo "client-drive: holding: DISPLAY=$DISPLAY pid $$" >&2
    sleep "$CVR_DRIVE_HOLD"
fi

# The handle at the top of the picture opens the tool bar.
step="the tool bar"
geometry "$session"
centre=$((wx + ww / 2))
wait_until 30 bar_shown 52x16 || fail "no tool bar handle"
open_bar "$centre" $((wy + 8)) $((centre - 141)) "$wy" || fail "the tool bar did not open"
step="the picture under the open tool bar"
wait_until 30 picture_under_bar "$session" || fail "the picture is not on the screen under the tool bar"
shot 5-toolbar-open
echo "client-drive: the picture stays with the tool bar open"
# Its tab (the middle of its lower edge) closes it again (a second click when the first does not
# count, as above).
bar_closed() { bar_shown 52x16 && ! bar_on_screen $((centre - 141)) "$wy"; }
for try in 1 2 3; do
    click_at "$centre" $((wy + 46))
    wait_until 10 bar_closed && break
    echo "client-drive: closing the tool bar: it stayed after click $try" >&2
done
bar_closed || fail "the tool bar did not close"
expect_picture "the picture after the tool bar closed" 6-toolbar-closed

# Full screen: the tool bar's second button from the right; back with the same place on the
# full-screen tool bar. CVR_DRIVE_FULL_SCREEN=0 leaves this step out (ctest does, see
# tests/CMakeLists.txt).
if [[ "${CVR_DRIVE_FULL_SCREEN:-1}" != 0 ]]; then
    step="full screen"
    geometry "$session"
    before="$wx $wy $ww $wh"
    open_bar "$centre" $((wy + 8)) $((centre - 141)) "$wy" || fail "the tool bar did not open again"
    click_at $((centre - 141 + 194)) $((wy + 19))
    screen_size=$(xdotool getdisplaygeometry | tr ' ' x)
    full_screen() { geometry "$session"; [[ "${ww}x${wh}" == "$screen_size" ]]; }
    wait_until 30 full_screen || fail "the session window is not full screen (${ww}x${wh})"
    expect_picture "the picture full screen" 7-full-screen
    step="back from full screen"
    geometry "$session"
    wait_until 30 bar_on_screen $((wx + ww / 2 - 141)) 0 || fail "no full-screen tool bar"
    click_at $((wx + ww / 2 - 141 + 194)) 19
    windowed_again() { geometry "$session"; [[ "$wx $wy $ww $wh" == "$before" ]]; }
    wait_until 30 windowed_again || fail "the session window is not back in its place ($wx $wy $ww $wh, was $before)"
    expect_picture "the picture back in the window" 8-windowed
fi

# The tool bar's Disconnect (its right-most button) ends the session and closes its window.
# A click on a bar that has just come into view may not count either: a user clicks again.
step="disconnect"
geometry "$session"
closed=""
for try in 1 2 3; do
    bar_on_screen $((centre - 141)) "$wy" ||
        open_bar "$centre" $((wy + 8)) $((centre - 141)) "$wy" || fail "the tool bar did not open"
    click_at $((centre - 141 + 247)) $((wy + 19))
    if wait_until 15 no_window "$name"; then
        closed=1
        break
    fi
    echo "client-drive: $step: the session window stayed after click $try" >&2
done
[[ -n "$closed" ]] || fail "the session window did not close"
shot 9-disconnected

# The main window comes back; Alt+F4 on it ends the program.
step="the main window again"
wait_until 60 has_window "Corvane Remote" || fail "the main window did not come back"
shot 10-list-again
step="closing the main window"
geometry "$main"
xdotool windowfocus "$main" 2>/dev/null || true
xdotool mousemove $((wx + 20)) $((wy + 10))
xdotool key alt+F4
deadline=$((SECONDS + 60))
while kill -0 "$client" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.25; done
kill -0 "$client" 2>/dev/null && fail "the client still runs 60 s after Alt+F4"
code=0
wait "$client" || code=$?
client=""
step="the end"
log=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/"Corvane Remote Client"/win_client.txt \
    2>/dev/null | head -1 || true)
[[ -n "$log" ]] || fail "no win_client.txt (exit code $code)"
cp "$log" "$out/win_client.txt"
grep -q "exit application" "$log" || fail "win_client.txt has no \"exit application\" (exit code $code)"
grep -q "g_exitCode: \[23\]" "$log" || fail "win_client.txt has no \"g_exitCode: [23]\" (exit code $code)"
if ((code != 0)); then
    # Killed after its shutdown was complete (log copied, stamped log gone) is an open fault of
    # the program's end; CVR_DRIVE_KILLED_AT_END=allow reports it without failing.
    if ((code == 137)) && [[ "${CVR_DRIVE_KILLED_AT_END:-}" == allow ]]; then
        echo "client-drive: WARNING: the client was killed at its end (exit code 137) after a" \
             "complete shutdown" >&2
    else
        fail "the client ended with exit code $code"
    fi
fi
echo "client-drive: passed; exit code $code, win_client.txt written; screenshots in $out"
