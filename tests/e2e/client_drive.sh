#!/usr/bin/env bash
# The real client driven from outside, as a user drives it: pointer and keys go into its display
# with xdotool, and what it shows is read back from the screen.
#
#   bash tests/e2e/client_drive.sh [OUTDIR]    (screenshots, default build/screenshots/client-drive)
#
# Started like scripts/demo.sh (the private-run machinery; CVR_NO_BUILD=1 skips installing and
# building): a private network and mount namespace of its own, a veth pair to a second namespace
# holding one test streamer (198.18.0.2, password "drive"), a private Xvfb and a Wine prefix of its
# own (CVR_DRIVE_PREFIX, default build/wineprefix-drive), so it runs beside the other tests and
# beside a drive on another prefix. Then, each step waited for with a bound and read off the
# screen:
#   the streamer's tile appears; a double click on it; the password prompt; the password typed;
#   the session window shows the moving test pattern (its frame number read back); the tool bar
#   opened (the picture stays: its colour patch shows and it moves) and closed (the number read
#   again); full screen (the switch watched from the press: every screenshot the old layout
#   whole, black, or the new layout whole, the picture moving on soon after; see switch_watch;
#   then the picture read under its tool bar, which slides in there, and again after its tab
#   closed it; keys typed with the pointer on the picture and on the room around it reach the
#   streamer) and back to the window (watched the same way, the number read again; no window
#   of the session topmost any more, and another program's window opened then lies over the
#   session's windows); the session outlives the receive time-out of a quiet channel and
#   is the one session all along (never lost and started again); the session ended with the
#   tool bar's Disconnect (CVR_DRIVE_DISCONNECT=full: from full screen), and nothing of it left
#   on the display once its window closed; the main window closed with Alt+F4; the client ends
#   with exit code 0
#   and leaves "win_client.txt", whose audio player's line says the streamer's sound (real CELT
#   0.7 frames of a tone) was played.
# Each click on a tool-bar button is taken as a hand gives it, each part of it observed: the
# pointer rests on the button until its hover face shows, the button goes down until its pressed
# face shows, then up. A failure says which step and saves failure.png (the screen) and
# failure.tree (the X windows and their map states) beside the step
# screenshots. CVR_DRIVE_HOLD=SECONDS holds the run once the picture first shows (for looking
# into the namespace with nsenter). CVR_DRIVE_NATIVE=WxH runs the same steps with the computer
# saved for the streamer's own size WxH (the session window takes that size, fitted to the screen).
# CVR_DRIVE_DESKTOP says how the client's windows are shown, as users run it: off (default: each
# window an X window of its own, no window manager), on (inside Wine's virtual desktop, as the
# headless runs start the client) or wm (under a window manager, openbox; there the window
# manager is also asked (wmctrl) to take the full-screen window out of full screen, and the
# client must put it back over the whole screen).
# The tool bar is opened and closed three times in a window and three times in full screen; after
# every press the stacking is checked in Windows' own order (read by tests/stand_ins/window_list.c
# in the client's Wine desktop: the picture right above its session window, the bars above the
# picture), the picture is read back, and no press on a bar may reach the streamer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/private-run.sh"
enter_private_run client-drive "${CVR_DRIVE_PREFIX:-${CVR_BUILD_DIR:-$root/build}/wineprefix-drive}" \
    "$@"

source "$root/scripts/veth-network.sh"
source "$root/tests/scripts/client_sound.sh"
source "$root/scripts/client-data.sh"
out=$(realpath -m "${1:-${CVR_BUILD_DIR:-$root/build}/screenshots/client-drive}")
logs=$(mktemp -d -t cvr_drive.XXXXXX)
streamer_pid=""
client=""
lister_pid=""
wm_pid=""
cover_pid=""
xmessage_pid=""
also_on_exit() {
    stop_children 10 ${client:+"$client"} ${streamer_pid:+"$streamer_pid"} \
        ${lister_pid:+"$lister_pid"} ${wm_pid:+"$wm_pid"} ${cover_pid:+"$cover_pid"} \
        ${xmessage_pid:+"$xmessage_pid"}
    veth_network_down
    cp "$logs"/*.log "$out"/ 2>/dev/null
    rm -rf "$logs"
}
begin_private_run client-drive
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.tree "$out"/*.log
streamer=$build/tests/peers/cvr_test_streamer
reader=$build/tests/peers/cvr_pattern_read
burst=$build/tests/peers/cvr_screen_burst
for tool in "$streamer" "$reader" "$burst" "$build/tests/peers/cvr_x_stacking"; do
    [[ -x "$tool" ]] || { echo "client-drive: no $tool (build first)" >&2; exit 1; }
done
# The picture the streamer sends: the size a found computer's session starts with (a picture of
# another size ends each session at its first frame until the streamer names its own size).
# CVR_DRIVE_NATIVE=WxH: the streamer names WxH as its own size and sends pictures of that size,
# and the computer is saved beforehand with "Server native resolution", so the session window
# takes the streamer's size (fitted to the screen).
native=${CVR_DRIVE_NATIVE:-}
pw=1024
ph=768
if [[ -n "$native" ]]; then
    [[ "$native" =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "client-drive: CVR_DRIVE_NATIVE=WxH" >&2; exit 1; }
    pw=${BASH_REMATCH[1]}
    ph=${BASH_REMATCH[2]}
fi
name="Drive PC"
mode=${CVR_DRIVE_DESKTOP:-off}
[[ $mode == on || $mode == off || $mode == wm ]] ||
    { echo "client-drive: CVR_DRIVE_DESKTOP=on|off|wm, not $mode" >&2; exit 1; }
lister_exe=$build/wine/tests/stand_ins/window_list.exe
[[ -f "$lister_exe" ]] || { echo "client-drive: no $lister_exe (build first)" >&2; exit 1; }
# The faces of the tool bars' picture buttons, as the build made them.
skins=$build/wine/skins
[[ -d "$skins" ]] || { echo "client-drive: no $skins (build first)" >&2; exit 1; }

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
# The client ended while the drive still worked it: its exit status (a signal that killed it by
# name), the end of what Wine and the client wrote to their output, the end of its session log
# and the crash dumps it left; then the step fails.
client_ended() {
    local code=0 what session_log folder
    wait "$client" 2>/dev/null || code=$?
    folder=$(client_data_folder "$WINEPREFIX")
    client=""
    what="exit status $code"
    if ((code > 128)); then
        what+=" (killed by signal $((code - 128)): $(kill -l $((code - 128)) 2>/dev/null || echo '?'))"
    fi
    {
        echo "client-drive: the client ended unexpectedly: $what"
        echo "client-drive: the end of its output (client.log):"
        tail -n 40 "$logs/client.log" 2>/dev/null | sed 's/^/  | /'
        session_log=$(ls -t "$folder"/*_win_client.txt "$folder/win_client.txt" 2>/dev/null |
            head -1 || true)
        if [[ -n "$session_log" ]]; then
            echo "client-drive: the end of its session log ($(basename "$session_log")):"
            tail -n 15 "$session_log" | tr -d '\r' | sed 's/^/  | /'
            cp "$session_log" "$out/" 2>/dev/null || true
        fi
        echo "client-drive: crash dumps: $(cd "$folder" 2>/dev/null &&
            ls cvu_crash_*.mdmp 2>/dev/null | tr '\n' ' ' || true)"
    } >&2
    fail "the client ended ($what)"
}
# wait_until SECONDS COMMAND...: runs COMMAND every 0.25 s until it succeeds; fails the step after
# SECONDS (the bounds are generous: CI machines may be loaded and have two cores).
wait_until() {
    local bound=$1 deadline
    shift
    deadline=$((SECONDS + bound))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        kill -0 "$client" 2>/dev/null || client_ended
        session_lost && fail "the session was lost and started again (see streamer.log)"
        sleep 0.25
    done
}
# Questions about the client's windows go to the window lister, which runs in the client's Wine
# desktop and answers from Windows' own view of the windows, whatever shows them (an X window of
# their own, Wine's virtual desktop, a window manager's frame).
# ask QUESTION: sets `answer` (in this shell: the lister's pipes are not a subshell's).
answer=""
ask() {
    echo "$1" >&"${lister[1]}" && read -r -t 60 answer <&"${lister[0]}" ||
        fail "the window lister does not answer"
}
# The visible X window named exactly $1, if there is one (for giving it the keyboard).
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
has_window() { ask "client $1"; [[ "$answer" != "client none" ]]; }
no_window() { ask "client $1"; [[ "$answer" == "client none" ]]; }
# Sets wx wy ww wh: where the client area of the shown window titled $1 is on the screen.
geometry() {
    local left top right bottom
    ask "client $1"
    read -r _ left top right bottom <<<"$answer"
    [[ "$left" =~ ^-?[0-9]+$ ]] || fail "no window \"$1\" ($answer)"
    wx=$left wy=$top ww=$((right - left)) wh=$((bottom - top))
}
# The stacking a user sees for the session window (the picture right above it, its bars above
# the picture), and no press on a bar has reached the streamer as a mouse click.
stacking_right() { ask "stacking $name"; [[ "$answer" == "stacking ok" ]]; }
check_stacking() {
    wait_until 30 stacking_right || fail "$answer"
    ! grep -qE "control (5|6|8|9) " "$logs/streamer.log" ||
        fail "a press on a bar reached the streamer: $(grep -E "control (5|6|8|9) " "$logs/streamer.log" | head -2 | tr '\n' ' ')"
}
# Sets px py pw_shown ph_shown: where the picture sits in the session window $1, scaled into its
# client area with the aspect ratio kept and centred.
picture_rect() {
    geometry "$1"
    place_picture
}
# The same for a client area at wx wy ww wh.
place_picture() {
    if ((ph * ww > pw * wh)); then
        pw_shown=$((pw * wh / ph)) ph_shown=$wh
        px=$((wx + (ww - pw_shown) / 2)) py=$wy
    else
        pw_shown=$ww ph_shown=$((ph * ww / pw))
        px=$wx py=$((wy + (wh - ph_shown) / 2))
    fi
}
# The frame number shown in the picture at px py pw_shown ph_shown (picture_rect) on a fresh
# screenshot, scaled back to the streamer's size; empty when the screen holds no readable test
# picture there.
read_number() {
    import -window root "$logs/capture.png"
    convert "$logs/capture.png" -crop "${pw_shown}x${ph_shown}+${px}+${py}" +repage \
        -resize "${pw}x${ph}!" -depth 8 BGRA:- 2>/dev/null | "$reader" "$pw" "$ph" 2>/dev/null || true
}
last_number=-1
# Waits until the session window shows a frame newer than the last one read, and keeps it.
picture_newer() {
    local number
    picture_rect "$session"
    number=$(read_number)
    [[ -n "$number" ]] && ((number > last_number)) || return 1
    last_number=$number
}
# The session the drive started is the only one: the streamer accepted one hello. A session
# that is lost on the way starts again with a new hello, back in the scaled view in a window;
# every wait fails as soon as that shows.
accepted_hellos() { grep -c "^hello-reply status 0" "$logs/streamer.log" 2>/dev/null || true; }
session_lost() { (($(accepted_hellos) > 1)); }
one_session() {
    local hellos
    hellos=$(accepted_hellos)
    ((hellos == 1)) ||
        fail "the session was lost and started again ($hellos hellos accepted; see streamer.log)"
}
expect_picture() {
    step=$1
    wait_until 30 picture_newer || fail "no newer test picture on the screen (last read: $last_number)"
    one_session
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
# grid: the known colour patch below the grid shows, and the picture moves (its lower half differs
# from what the call before saw; the first call only takes its look).
picture_look=""
picture_under_bar() {
    local r g b look
    picture_rect "$1"
    import -window root "$logs/bar1.png"
    # The patch: two blocks wide and high at the left edge, right below the grid (see
    # tests/peers/test_pattern.h); its middle half, scaled to the screen.
    local bx=$((pw_shown / 8)) by=$((ph_shown / 8))
    read -r r g b < <(mean_colour "$logs/bar1.png" "$bx" "$by" $((px + bx / 2)) \
        $((py + ph_shown / 2 + by / 2)))
    ((r >= 39 && r <= 59 && g >= 122 && g <= 142 && b >= 144 && b <= 164)) || return 1
    look=$(convert "$logs/bar1.png" -crop "${pw_shown}x$((ph_shown / 2))+${px}+$((py + ph_shown / 2))" \
        +repage -depth 8 RGB:- | md5sum)
    [[ -n "$picture_look" && "$look" != "$picture_look" ]] && return 0
    picture_look=$look
    return 1
}
# The tool bar whose left top corner is at X,Y is on the screen (mapped, and not covered): its
# skin's dark blue-grey shows left of its first button, right of its last and in its tab (the
# middle of its lower edge, which the picture covered when the display stacked it over the bar).
bar_on_screen() {
    bar_shown 282x55 || return 1
    import -window root "$logs/bar.png"
    local spot r g b
    for spot in "4 19" "278 30" "119 50"; do
        read -r r g b < <(mean_colour "$logs/bar.png" 1 1 $(($1 + ${spot% *})) $(($2 + ${spot#* })))
        ((r >= 35 && r <= 51 && g >= 50 && g <= 66 && b >= 66 && b <= 82)) || return 1
    done
}
# The mean colour of the inner part (4 pixels in from each edge: no focus rectangle) of the WxH
# face picture N of the skins, over the bars' own blue-grey.
declare -A face_rgb
face_colour() {
    local n=$1 w=$2 h=$3
    [[ -n "${face_rgb[$n]:-}" ]] && return 0
    convert "$skins/skin_$n.png" -background "rgb(43,58,74)" -flatten "$logs/face.png"
    face_rgb[$n]=$(mean_colour "$logs/face.png" $((w - 8)) $((h - 8)) 4 4)
    [[ -n "${face_rgb[$n]}" ]] || fail "no face picture skin_$n.png in $skins"
}
# The WxH button at X,Y on the screen shows face FACE of the faces HOVER NORMAL PRESSED (skin
# picture numbers): its inner part is nearest in mean colour to that face among the three.
shows_face() {
    local x=$1 y=$2 w=$3 h=$4 face=$5 r g b n fr fg fb d best="" best_d=-1
    shift 5
    import -window root "$logs/button.png"
    read -r r g b < <(mean_colour "$logs/button.png" $((w - 8)) $((h - 8)) $((x + 4)) $((y + 4)))
    [[ -n "$b" ]] || return 1
    for n in "$@"; do
        read -r fr fg fb <<<"${face_rgb[$n]}"
        d=$(((r - fr) ** 2 + (g - fg) ** 2 + (b - fb) ** 2))
        if ((best_d < 0 || d < best_d)); then
            best=$n best_d=$d
        fi
    done
    [[ "$best" == "$face" ]]
}
# Clicks the WxH picture button at X,Y on the screen (faces HOVER NORMAL PRESSED; NAME for the
# messages) as a hand does, each part observed: the pointer is taken off the button until it does
# not show its hover face, then comes in (three moves over the button: one jump gives the button
# one move only, which it may take before the system has the pointer on it, and a hand never
# jumps) and rests on its middle until the hover face shows (the button saw it come in; when it
# does not within 10 s the pointer leaves and comes in again, three times at most, and what
# Windows finds under the pointer is said; a button that keeps its hover face after the pointer
# left counts as entered); the button goes down until its pressed face shows (the press is
# taken), then up, and the pointer leaves the bars (a bar that slides in under a resting pointer
# shows a hover of its own). Returns 1 when the button did not show the press within 10 s (the
# button is let go again). The effect of the click is the caller's to wait for (click_until).
click_button() {
    local x=$1 y=$2 w=$3 h=$4 hover=$5 normal=$6 pressed=$7 what=$8
    local cx=$((x + w / 2)) cy=$((y + h / 2)) face entry rested=""
    for face in "$hover" "$normal" "$pressed"; do face_colour "$face" "$w" "$h"; done
    for entry in 1 2 3; do
        xdotool mousemove $((cx - 60)) $((y + h + 90))
        if ! wait_until 10 not_hover "$x" "$y" "$w" "$h" "$hover" "$normal" "$pressed"; then
            # Under Wine a button can miss the pointer's leaving and keep its hover face: with
            # the pointer back on it, that face is the one a resting pointer shows.
            echo "client-drive: $step: $what kept its hover face with the pointer off it" >&2
            xdotool mousemove "$cx" "$cy"
            rested=1
            break
        fi
        # A hand comes in with a few moves, not one jump.
        xdotool mousemove $((cx - w / 4)) $((cy + h / 8))
        xdotool mousemove $((cx - w / 8)) "$cy"
        xdotool mousemove "$cx" "$cy"
        if wait_until 10 shows_face "$x" "$y" "$w" "$h" "$hover" "$hover" "$normal" "$pressed"; then
            rested=1
            break
        fi
        # What Windows finds under the pointer (the button, which then missed the pointer;
        # another window over it; or the pointer elsewhere: Windows did not see it move), and
        # whether the session's windows keep their order meanwhile (ten looks).
        ask pointer
        local under=$answer look wrong=0 example=""
        for look in 1 2 3 4 5 6 7 8 9 10; do
            ask "stacking $name"
            [[ "$answer" == "stacking ok" ]] || { wrong=$((wrong + 1)); example=$answer; }
        done
        echo "client-drive: $step: $what showed no hover face at entry $entry (at $cx,$cy;" \
            "Windows: $under; stacking wrong in $wrong of 10 looks${example:+: $example})" >&2
    done
    [[ -n "$rested" ]] || fail "$what does not show the pointer resting on it (no hover face)"
    xdotool mousedown 1
    local shown=0
    wait_until 10 shows_face "$x" "$y" "$w" "$h" "$pressed" "$hover" "$normal" "$pressed" || shown=1
    local under=""
    if ((shown != 0)); then
        ask pointer
        under=$answer
    fi
    if ((${#release_by[@]} > 0)); then
        local release=("${release_by[@]}")
        release_by=()
        "${release[@]}"
    else
        xdotool mouseup 1
    fi
    xdotool mousemove "$cx" $((y + h + 120))
    ((shown == 0)) || echo "client-drive: $step: $what did not show the press (Windows: $under)" >&2
    return $shown
}
# When set, the command that lets the button go at the end of the next click_button (the switch
# watch below), instead of xdotool.
release_by=()
# click_until CLICK... -- CHECK...: clicks with the command CLICK (a click_button) until the
# command CHECK holds, waited for up to 30 s after a click whose press showed (10 s after one
# whose press did not: under Wine the first press on a bar that is not active yet may be lost,
# and a user clicks again); three clicks at most.
click_until() {
    local -a click=()
    local try bound
    while [[ "$1" != -- ]]; do
        click+=("$1")
        shift
    done
    shift
    for try in 1 2 3; do
        bound=30
        "${click[@]}" || bound=10
        wait_until "$bound" "$@" && return 0
        echo "client-drive: $step: no effect after click $try" >&2
    done
    return 1
}
not_hover() { ! shows_face "$1" "$2" "$3" "$4" "$5" "$5" "$6" "$7"; }
# The handle (52x16, its faces 295 296 297) and the bars' buttons (52x36): hover, normal and
# pressed faces, and where each sits on its bar (see clientui/session_bars.cpp).
click_handle() { click_button "$1" "$2" 52 16 295 296 297 "the tool bar's handle"; }
click_tab() { click_button $(($1 + 115)) $(($2 + 39)) 52 16 192 193 194 "the tool bar's tab"; }
click_full_screen() { click_button $(($1 + 168)) $(($2 + 1)) 52 36 265 266 182 "Full screen"; }
click_close_full_screen() {
    click_button $(($1 + 168)) $(($2 + 1)) 52 36 189 190 191 "Close full screen"
}
click_disconnect() { click_button $(($1 + 221)) $(($2 + 1)) 52 36 198 199 200 "Disconnect"; }
# Opens the tool bar with a click on its handle (the handle at X,Y, the bar to come at BX,BY)
# and waits until the bar is on the screen.
open_bar() {
    wait_until 30 bar_shown 52x16 || fail "no tool bar handle"
    click_until click_handle "$1" "$2" -- bar_on_screen "$3" "$4" ||
        fail "the tool bar did not open after three clicks on its handle"
}
# A mapped X window of the given size (the tool bar, 282x55; the handle, 52x16).
bar_shown() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | awk -v size="$1" '$0 ~ "  " size "[+-]" { print $1 }'); do
        xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && return 0
    done
    return 1
}

# The switch between the window and full screen as a user sees it, from the press on: the screen
# read as fast as the display gives it (cvr_screen_burst: through shared memory, a screenshot
# every 10 to 20 ms on a quiet machine) and each screenshot judged against the layout the
# switch leaves and the one it goes to (tests/peers/screen_look.h). Every screenshot must show
# the old layout whole, the screen black (a tool bar aside) or the new layout whole, in that
# order: never the picture at a place or size of neither layout, part of one layout beside the
# other, a bar's remains, the room around the picture other than black, or, in a window, the
# screen outside the window other than it was before full screen. The frame numbers never go
# back, the new layout shows within SWITCH_SETTLE_MS of the press and its picture moves on
# within SWITCH_MOVE_MS of its first look. The watch lets go of the press on the bar's button
# itself (its clock starts there) and lasts 3 s at least.
switch_settle_ms=${CVR_DRIVE_SWITCH_SETTLE_MS:-8000}
switch_move_ms=${CVR_DRIVE_SWITCH_MOVE_MS:-3000}
# The layouts ("picture;view area;bars", each X,Y,W,H): the window's client area at wx wy ww wh
# with its tool bar and handle at the top, and the whole screen with the full-screen bar.
windowed_layout() {
    place_picture
    local c=$((wx + ww / 2))
    echo "$px,$py,$pw_shown,$ph_shown;$wx,$wy,$ww,$wh;$((c - 141)),$wy,282,55;$((c - 26)),$wy,52,16"
}
full_layout() {
    local sw=${screen_size%x*} sh=${screen_size#*x}
    local wx=0 wy=0 ww=$sw wh=$sh
    place_picture
    echo "$px,$py,$pw_shown,$ph_shown;0,0,$sw,$sh;$((sw / 2 - 141)),0,282,55"
}
# switch_watch NAME OLD NEW: the release of the held press, watched (run as release_by); the
# result goes to $logs/NAME.status and $out/NAME.txt, the screenshots kept to $out/NAME-NNN.png.
switch_watch() {
    local name=$1 folder=$logs/$1 code=0
    rm -rf "$folder"
    mkdir -p "$folder"
    "$burst" watch "$folder" "picture=${pw}x${ph}" "old=$2" "new=$3" \
        "reference=$logs/windowed.ppm" release=1 "settle=$switch_settle_ms" \
        "move=$switch_move_ms" least=3000 most=$((switch_settle_ms + switch_move_ms + 2000)) \
        >"$folder/summary.txt" 2>&1 || code=$?
    ((code == 3)) && xdotool mouseup 1  # it did not let go: the screen was not as before
    echo "$code" >"$logs/$name.status"
}
# The verdict of the watch NAME: said, its looks and screenshots kept, and the step failed when
# it found fault.
switch_verdict() {
    local name=$1 folder=$logs/$1 code ppm
    [[ -s "$logs/$name.status" ]] || fail "the switch was not watched (no press was let go)"
    code=$(cat "$logs/$name.status")
    cp "$folder/looks.txt" "$out/$name.txt" 2>/dev/null || true
    for ppm in "$folder"/look-*.ppm; do
        [[ -f "$ppm" ]] || continue
        convert "$ppm" "$out/$name-$(basename "$ppm" .ppm | sed 's/^look-//').png"
    done
    echo "client-drive: $step: $(tail -1 "$folder/summary.txt")"
    ((code == 0)) || fail "$(tail -1 "$folder/summary.txt") (every look in $name.txt)"
}

# ---- the network and the streamer ----------------------------------------------------------

private_netns_folder || exit 1
veth_network_up "cvrdrive$$" gateway || exit 1
# It sends sound all through the session, as a streamer does: without the command channel a
# channel quiet for the receive time-out (15 s) is a lost connection. It lives as long as ctest
# gives the drive, and half a minute more for each full-screen round beyond the three.
ip netns exec "$veth_ns" "$streamer" --bind 198.18.0.2 --udp --name "$name" --password drive \
    --caps 0x2 --h264 "${pw}x${ph}" ${native:+--native "$native"} \
    --id d1d2d3d4d5d6d7d8d9dadbdcdddedfe0 --audio-packages all --log "$logs/streamer.log" \
    --lifetime $((1200 + 30 * ${CVR_DRIVE_FULL_SCREEN_ROUNDS:-3})) &
streamer_pid=$!
for _ in $(seq 600); do grep -q ready "$logs/streamer.log" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$logs/streamer.log" || { echo "client-drive: the streamer did not start" >&2; exit 1; }
veth_wait_link_up || exit 1

# ---- the client ----------------------------------------------------------------------------

# No saved computers: the streamer is found and asks for its password. No virtual desktop: each
# window of the client is an X window of its own, found by its title.
appdata=$(client_data_folder "$WINEPREFIX")
if [[ -n "$appdata" ]]; then
    rm -f "$appdata/config.ini" "$appdata/win_client.txt"
fi
if [[ -n "$native" ]]; then
    # The streamer saved as a user saves it in the computer editor, without its password (the
    # prompt asks for it) and with the third resolution choice; its tile comes first.
    [[ -n "$appdata" ]] || { echo "client-drive: no application-data folder in $WINEPREFIX" >&2; exit 1; }
    mkdir -p "$appdata"
    printf '%s\r\n' "[Server-0]" "Computer Name=$name" "Address=198.18.0.2" "Password=" \
        "Port=6783" "Resolution=Server native resolution" "IS_WAN=0" \
        "UUID=d1d2d3d4d5d6d7d8d9dadbdcdddedfe0" "ServerType=0" \
        >"$appdata/config.ini"
fi
if [[ $mode == wm ]]; then
    private_display client-drive off
    openbox --sm-disable >"$logs/openbox.log" 2>&1 &
    wm_pid=$!
    wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
    for _ in $(seq 600); do wm_ready && break; sleep 0.1; done
    wm_ready || { echo "client-drive: the window manager did not start" >&2; exit 1; }
else
    private_display client-drive "$mode"
fi
echo "client-drive: windows shown: $mode"
coproc lister { "$WINELOADER" "$lister_exe" 2>/dev/null; }
lister_pid=$lister_PID
read -r -t 120 lister_ready <&"${lister[0]}" && [[ $lister_ready == ready ]] ||
    { echo "client-drive: the window lister did not start" >&2; exit 1; }
cd "$build/wine/bin"
# Wine's own error messages are kept (CVR_DRIVE_WINEDEBUG names other channels): when the client
# ends unexpectedly, the end of its output says what Wine saw.
WINEDEBUG=${CVR_DRIVE_WINEDEBUG:-err+all,fixme-all} "$WINELOADER" ./cvrwinclt.exe.so \
    >"$logs/client.log" 2>&1 &
client=$!

step="the main window"
wait_until 120 has_window "Corvane Remote" || fail "no window \"Corvane Remote\""
main="Corvane Remote"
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
# The two clicks' times are the display's when it takes them: on a machine far beyond its cores
# they can lie further apart than a double click, and the first click only selects the tile.
# The tile is double-clicked again then (three tries, each said), never once the prompt is up.
for try in 1 2 3; do
    xdotool mousemove "$tile_x" "$tile_y" click --repeat 2 --delay 80 1
    wait_until 30 has_window "Input Password" && break
    ((try < 3)) || fail "no password prompt after three double clicks, 30 s each"
    echo "client-drive: no password prompt 30 s after double click $try; again"
done
shot 3-password-prompt
prompt=$(window_named "Input Password")
[[ -n "$prompt" ]] && xdotool windowfocus "$prompt" 2>/dev/null || true
xdotool type --delay 100 drive
xdotool key Return

step="the session window"
wait_until 60 has_window "$name" || fail "no session window \"$name\""
session=$name
expect_picture "the picture in the window" 4-session
if [[ -n "${CVR_DRIVE_HOLD:-}" ]]; then
    echo "client-drive: holding: DISPLAY=$DISPLAY pid $$" >&2
    sleep "$CVR_DRIVE_HOLD"
fi

# The tool bar, three rounds in the window: its handle (at the top of the picture) opens it, the
# picture stays under it (its colour patch shows and it moves); its tab (the middle of its lower
# edge) closes it, and the picture is read again. The stacking is checked after every press.
geometry "$session"
centre=$((wx + ww / 2))
bar_closed() { bar_shown 52x16 && ! bar_on_screen $((centre - 141)) "$wy"; }
for round in 1 2 3; do
    step="the tool bar, round $round"
    open_bar $((centre - 26)) "$wy" $((centre - 141)) "$wy"
    check_stacking
    step="the picture under the open tool bar, round $round"
    picture_look=""
    wait_until 30 picture_under_bar "$session" ||
        fail "the picture is not on the screen under the tool bar"
    ((round == 1)) && shot 5-toolbar-open
    step="closing the tool bar, round $round"
    click_until click_tab $((centre - 141)) "$wy" -- bar_closed ||
        fail "the tool bar did not close after three clicks on its tab"
    check_stacking
    expect_picture "the picture after the tool bar closed, round $round" 6-toolbar-closed
done
echo "client-drive: the picture stays with the tool bar opened and closed three times"

# Another program's window opened over the session window covers it on the screen, the picture
# and the handle included: on the display, as in Windows' order, the session's picture and bars
# lie right above the session window and under any window above it. Then the session window is
# brought back over it (a click on its caption; without a window manager or Wine's desktop
# there is no caption, and the system is asked to switch to it) and shows them again above
# itself. First a window of another Windows program (tests/stand_ins/cover_window.c), then,
# under the window manager, a window of another X client (xmessage).
cover_rgb="200 40 160"
# The X windows of the session window and its shown windows, lowest first (sets xids).
session_xids() {
    ask "xids $session"
    [[ "$answer" != "xids none" && "$answer" != *" 0"* ]] || fail "no X windows for \"$session\" ($answer)"
    xids=${answer#xids }
}
# The display stacks the given X windows in that order, lowest first (the reader's words in
# display_answer).
display_order() { display_answer=$("$xstack" "$@" 2>&1); }
# The screen shows the other window's flat colour where the handle and the picture lie under it.
covered_spots() { echo "$centre $((wy + 8))"; echo "$centre $((wy + 100))"; }
cover_on_screen() {
    local spot r g b
    import -window root "$logs/cover.png"
    while read -r spot; do
        read -r r g b < <(mean_colour "$logs/cover.png" 6 6 $((${spot% *} - 3)) $((${spot#* } - 3)))
        ((${r:-0} >= 180 && ${r:-0} <= 220 && ${g:-255} <= 60 && ${b:-0} >= 140 && ${b:-0} <= 180)) ||
            { cover_seen="$r $g $b at $spot"; return 1; }
    done < <(covered_spots)
}
# The other window (X window $1) lies over the session window and its windows on the display and
# on the screen; Windows' order keeps the session's own windows in place and, for another
# Windows program's window (titled $2), has that window over them.
covered() {
    session_xids
    # shellcheck disable=SC2086
    display_order $xids "$1" && cover_on_screen && stacking_right &&
        { [[ -z "${2:-}" ]] || over "$2"; }
}
over() { ask "over $1|$session"; [[ "$answer" == "over ok" ]]; }
# The session window is back over the other window (X window $1): on the display its picture
# and bars above it, the picture new on the screen and the handle shown there.
uncovered() {
    session_xids
    # shellcheck disable=SC2086
    display_order "$1" $xids && stacking_right && picture_newer &&
        shows_face $((centre - 26)) "$wy" 52 16 296 295 296 297
}
# Brings the session window back over the other window: a click on the left of its caption, or
# (no caption: each window an X window of its own, no window manager) a switch by the system.
bring_back_session() {
    if [[ $mode == off ]]; then
        ask "activate $session"
    else
        xdotool mousemove $((wx + 40)) $((wy - 8)) click 1
    fi
    xdotool mousemove $((wx + 40)) $((wy + wh + 40))
}
# The checks around one other window, X window $2, named $1 for the messages (a Windows
# program's window titled $4).
check_covering() {
    local what=$1 x=$2
    cover_seen=""
    display_answer=""
    step="$what over the session window"
    wait_until 30 covered "$x" "${4:-}" ||
        fail "it does not cover the session's windows (display: $display_answer; screen: ${cover_seen:-right}; Windows: $answer)"
    shot "$3-covered"
    step="the session window back over $what"
    bring_back_session
    wait_until 30 uncovered "$x" ||
        fail "the session's windows are not back over it (display: $display_answer; Windows: $answer; last frame read $last_number)"
    check_stacking
    one_session
    shot "$3-back"
    echo "client-drive: $what: covered the session's windows, and the session came back over it"
}
xstack=$build/tests/peers/cvr_x_stacking
# Another Windows program's window opened (shown and activated as a program shows its main
# window) over the session window, checked, and closed again; $1 names it for the messages, $2
# the screenshots.
cover_with_program() {
    geometry "$session"
    centre=$((wx + ww / 2))
    step="$1"
    local cover_in=$logs/cover.in
    rm -f "$cover_in"
    mkfifo "$cover_in"
    "$WINELOADER" "$build/wine/tests/stand_ins/cover_window.exe" $((centre - 160)) $((wy - 40)) \
        320 260 <"$cover_in" >"$logs/cover.log" 2>&1 &
    cover_pid=$!
    exec {cover_fd}>"$cover_in"
    wait_until 60 has_window Cover || fail "no window \"Cover\""
    ask "xids Cover"
    local cover_x=${answer#xids }
    [[ "$cover_x" =~ ^[0-9a-f]+$ && "$cover_x" != 0 ]] || fail "no X window for \"Cover\" ($answer)"
    check_covering "$1" "$cover_x" "$2" Cover
    exec {cover_fd}>&-
    wait_until 60 no_window Cover || fail "the window \"Cover\" did not close"
    wait "$cover_pid" 2>/dev/null || true
    cover_pid=""
}
cover_with_program "another program's window" 6a
if [[ $mode == wm ]]; then
    step="another X client's window"
    xmessage -title "X Cover" -geometry 320x236+$((centre - 160))+$((wy - 30)) \
        -bg "rgb:c8/28/a0" -fg "rgb:c8/28/a0" -buttons "" " " >"$logs/xmessage.log" 2>&1 &
    xmessage_pid=$!
    xmessage_shown() { xmessage_x=$(xdotool search --onlyvisible --name '^X Cover$' 2>/dev/null | head -1); [[ -n "$xmessage_x" ]]; }
    wait_until 60 xmessage_shown || fail "no xmessage window"
    check_covering "another X client's window" "$(printf '%x' "$xmessage_x")" 6b
    kill "$xmessage_pid" 2>/dev/null || true
    wait "$xmessage_pid" 2>/dev/null || true
    xmessage_pid=""
fi

# Full screen: the tool bar's second button from the right. The full-screen tool bar slides in
# at the top of the screen: the picture stays under it, and when its tab closes it; then two more
# rounds of its handle and its tab; the same place on the bar goes back to the window.
step="full screen"
geometry "$session"
before="$wx $wy $ww $wh"
open_bar $((centre - 26)) "$wy" $((centre - 141)) "$wy"
screen_size=$(xdotool getdisplaygeometry | tr ' ' x)
full_screen() { geometry "$session"; [[ "${ww}x${wh}" == "$screen_size" ]]; }
# The screen in the window (outside the window it must look so again when the window is back),
# and the two layouts; the press on Full screen is let go by the watch of the switch.
"$burst" shot "$logs/windowed.ppm" || fail "the screen could not be read"
windowed=$(windowed_layout)
full=$(full_layout)
release_by=(switch_watch 7-to-full-screen "$windowed" "$full")
click_until click_full_screen $((centre - 141)) "$wy" -- full_screen ||
    fail "the session window is not full screen (${ww}x${wh})"
release_by=()
step="the way to full screen, as the screen shows it"
switch_verdict 7-to-full-screen
full_centre=$((wx + ww / 2))
if [[ $mode == wm ]]; then
    # The window manager takes the window out of full screen (it gives it back the size it had
    # before), as its own full-screen toggle or a task bar asks it to; the client puts it back
    # over the whole screen. First openbox has to hold the window full screen itself.
    step="full screen after the window manager left it"
    wm_full_screen_window() {
        local w
        for w in $(xdotool search --class 'cvrwinclt\.exe' 2>/dev/null); do
            if xprop -id "$w" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_FULLSCREEN; then
                xwin=$w
                return 0
            fi
        done
        return 1
    }
    wait_until 30 wm_full_screen_window || fail "openbox does not hold the session window full screen"
    wmctrl -i -r "$xwin" -b remove,fullscreen
    # The client's session log of this run: the newest one, named by the time it started.
    left_full_screen() {
        ! full_screen || grep -q "back over the whole screen" \
            "$(ls -t "$appdata/"*_win_client.txt | head -1)"
    }
    wait_until 30 left_full_screen || fail "openbox did not take the window out of full screen"
    wait_until 30 full_screen ||
        fail "the session window stayed out of full screen (${ww}x${wh} at $wx,$wy)"
fi
full_bar_closed() { bar_shown 52x16 && ! bar_on_screen $((full_centre - 141)) 0; }
for round in $(seq "${CVR_DRIVE_FULL_SCREEN_ROUNDS:-3}"); do
    step="the full-screen tool bar, round $round"
    wait_until 30 full_screen || fail "the session window left full screen (${ww}x${wh} at $wx,$wy)"
    if ((round > 1)); then
        open_bar $((full_centre - 26)) 0 $((full_centre - 141)) 0
    fi
    wait_until 30 bar_on_screen $((full_centre - 141)) 0 || fail "no full-screen tool bar"
    check_stacking
    picture_look=""
    wait_until 30 picture_under_bar "$session" ||
        fail "the picture is not on the screen under the full-screen tool bar"
    one_session
    ((round == 1)) && shot 7-full-screen-toolbar
    step="closing the full-screen tool bar, round $round"
    click_until click_tab $((full_centre - 141)) 0 -- full_bar_closed ||
        fail "the full-screen tool bar did not close after three clicks on its tab"
    check_stacking
    expect_picture "the picture full screen, round $round" 8-full-screen
done
echo "client-drive: the picture stays full screen with the tool bar opened and closed three times"
# Keys reach the streamer wherever the pointer rests in full screen: on the picture, and on the
# black room around it (where the picture leaves one). Without a window manager the keys follow
# the pointer, and the room is a window beside Wine's: it must let the pointer through to the
# session window under it.
step="keys in full screen"
key_reached() { grep -qE "^control 1 $1 " "$logs/streamer.log"; }
press_key_at() {  # X Y KEY VK WHERE
    xdotool mousemove "$1" "$2"
    xdotool key "$3"
    wait_until 30 key_reached "$4" ||
        fail "a key typed with the pointer on $5 ($1,$2) did not reach the streamer"
}
keys_in_full_screen() {
    local sw=${screen_size%x*} sh=${screen_size#*x}
    local wx=0 wy=0 ww=${screen_size%x*} wh=${screen_size#*x} px py pw_shown ph_shown
    place_picture
    press_key_at $((px + pw_shown / 2)) $((py + ph_shown * 3 / 4)) k 75 "the picture"
    if ((py > 0)); then
        press_key_at $((sw / 4)) $(((py + ph_shown + sh) / 2)) j 74 "the room under the picture"
    elif ((px > 0)); then
        press_key_at $((px / 2)) $((sh * 3 / 4)) j 74 "the room beside the picture"
    else
        echo "client-drive: keys in full screen reach the streamer (the picture fills the screen:" \
             "no room to type on)"
        return 0
    fi
    echo "client-drive: keys in full screen reach the streamer, on the picture and on the room"
}
keys_in_full_screen
step="back from full screen"
open_bar $((full_centre - 26)) 0 $((full_centre - 141)) 0
windowed_again() { geometry "$session"; [[ "$wx $wy $ww $wh" == "$before" ]]; }
release_by=(switch_watch 9-back-to-window "$full" "$windowed")
click_until click_close_full_screen $((full_centre - 141)) 0 -- windowed_again ||
    fail "the session window is not back in its place ($wx $wy $ww $wh, was $before)"
release_by=()
step="the way back to the window, as the screen shows it"
switch_verdict 9-back-to-window
check_stacking
expect_picture "the picture back in the window" 9-windowed
# Back in a window, the session's windows have left the topmost band that full screen put them
# in, and another program's window opened now lies over them, on the screen, on the display and
# in Windows' order (first the tool bar, which came back with the window, is closed again).
step="closing the tool bar back in the window"
geometry "$session"
centre=$((wx + ww / 2))
click_until click_tab $((centre - 141)) "$wy" -- bar_closed ||
    fail "the tool bar did not close after three clicks on its tab"
check_stacking
step="no window of the session topmost after full screen"
ask "topmost $session"
[[ "$answer" == "topmost ok" ]] || fail "back from full screen: $answer"
cover_with_program "another program's window after full screen" 9a
# CVR_DRIVE_SWITCHES=N: N - 1 more ways to full screen and back, each watched as the first (for
# measuring the switch; a run of the tests makes one).
for switch in $(seq 2 "${CVR_DRIVE_SWITCHES:-1}"); do
    step="full screen, switch $switch"
    geometry "$session"
    centre=$((wx + ww / 2))
    open_bar $((centre - 26)) "$wy" $((centre - 141)) "$wy"
    release_by=(switch_watch "9b-to-full-screen-$switch" "$windowed" "$full")
    click_until click_full_screen $((centre - 141)) "$wy" -- full_screen ||
        fail "the session window is not full screen (${ww}x${wh})"
    release_by=()
    switch_verdict "9b-to-full-screen-$switch"
    step="back from full screen, switch $switch"
    # The full-screen tool bar came with full screen (its tool bar was open in the window).
    wait_until 30 bar_on_screen $((full_centre - 141)) 0 || fail "no full-screen tool bar"
    release_by=(switch_watch "9b-back-to-window-$switch" "$full" "$windowed")
    click_until click_close_full_screen $((full_centre - 141)) 0 -- windowed_again ||
        fail "the session window is not back in its place ($wx $wy $ww $wh, was $before)"
    release_by=()
    switch_verdict "9b-back-to-window-$switch"
    click_until click_tab $((centre - 141)) "$wy" -- bar_closed ||
        fail "the tool bar did not close after three clicks on its tab"
done

# The session outlives the receive time-out of a quiet channel (15 s): the streamer has sent
# 20 s of sound in it, and it is still the one session.
step="the session lasts"
sound_sent() { grep -q "^audio sent 2000\$" "$logs/streamer.log"; }
wait_until 120 sound_sent || fail "the streamer did not send 20 s of sound"
one_session
echo "client-drive: the session holds after 20 s of sound"

# The tool bar's Disconnect (its right-most button) ends the session and closes its window; with
# CVR_DRIVE_DISCONNECT=full from full screen. Once Windows has the session window closed, the
# session's last look is gone from the screen: none of the X windows of the session window and
# its shown windows is on the display (without a window manager Wine kept the full-screen window
# there for 2 s), nor a cover of the client's (a window named "cover": the room stayed black
# over the screen meanwhile), nor the streamer's picture where the session showed it.
step="disconnect"
geometry "$session"
bar_on_screen $((centre - 141)) "$wy" || open_bar $((centre - 26)) "$wy" $((centre - 141)) "$wy"
if [[ "${CVR_DRIVE_DISCONNECT:-window}" == full ]]; then
    step="disconnect from full screen"
    click_until click_full_screen $((centre - 141)) "$wy" -- full_screen ||
        fail "the session window is not full screen (${ww}x${wh})"
    full_centre=$((wx + ww / 2))
    wait_until 30 bar_on_screen $((full_centre - 141)) 0 || fail "no full-screen tool bar"
    centre=$full_centre
fi
place_picture  # where the session shows its picture (read again once its window closed)
session_xids
shown_xids=$xids
click_until click_disconnect $((centre - 141)) "$wy" -- no_window "$name" ||
    fail "the session window did not close after three clicks on Disconnect"
for id in $shown_xids; do
    ! xwininfo -id "0x${id#0x}" 2>/dev/null | grep -q "Map State: IsViewable" ||
        fail "the session's X window $id (of $shown_xids) is still on the display after the" \
             "session window closed"
done
mapped_covers() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"cover\":" { print $1 }'); do
        xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
    done
    return 0
}
covers=$(mapped_covers)
[[ -z "$covers" ]] || fail "a cover is still on the display after the session window closed: $covers"
last_look=$(read_number)
[[ -z "$last_look" ]] ||
    fail "the session's picture (frame $last_look) is still on the screen after its window closed"
shot 10-disconnected

# The main window comes back; Alt+F4 on it ends the program.
step="the main window again"
wait_until 60 has_window "Corvane Remote" || fail "the main window did not come back"
shot 11-list-again
step="closing the main window"
geometry "$main"
main_x=$(window_named "$main")
[[ -n "$main_x" ]] && xdotool windowfocus "$main_x" 2>/dev/null || true
xdotool mousemove $((wx + 20)) $((wy + 10))
xdotool key alt+F4
deadline=$((SECONDS + 60))
while kill -0 "$client" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.25; done
kill -0 "$client" 2>/dev/null && fail "the client still runs 60 s after Alt+F4"
code=0
wait "$client" || code=$?
client=""
step="the end"
log=$(client_file "$WINEPREFIX" win_client.txt | head -1)
[[ -n "$log" ]] || fail "no win_client.txt (exit code $code)"
cp "$log" "$out/win_client.txt"
grep -q "exit application" "$log" || fail "win_client.txt has no \"exit application\" (exit code $code)"
grep -q "g_exitCode: \[23\]" "$log" || fail "win_client.txt has no \"g_exitCode: [23]\" (exit code $code)"
# The session's sound went through the client's own decoder and player: of the streamer's 20 s
# and more of its tone, at least 15 s played (a package that comes too late for the picture is
# dropped), none of it undecodable, at the tone's level.
step="the sound"
sound=$(client_sound_check "$log" 1500) || fail "the client's sound: $sound"
echo "client-drive: $sound"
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
