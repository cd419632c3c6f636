#!/usr/bin/env bash
# A person at the desk opens a session, as a hand does: on the display DISPLAY the client's main
# window shows the streamer's tile; the tile is double-clicked, the password typed into the
# prompt. It runs where that display is (tests/scripts/on_test_network.sh starts it there) and
# says each step on its output.
#   desk_session.sh PASSWORD
# Each step is waited for with a bound (generous: the machine may be busy); a step that does not
# come ends it with status 1 and a line saying which.
set -uo pipefail
source "$(dirname "$0")/client_list.sh"
password=$1
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT
fail() {
    echo "desk: $*" >&2
    exit 1
}
# wait_for SECONDS COMMAND...: runs COMMAND every half second until it succeeds
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.5
    done
}
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
main_window() { main=$(window_named "Corvane Remote") && [[ -n $main ]]; }
wait_for 240 main_window || fail "no window \"Corvane Remote\" within 240 s"
eval "$(xdotool getwindowgeometry --shell "$main")"
echo "desk: the list at $X,$Y"
tile_shown() { import -window root "$shot" 2>/dev/null && list_shows_tile "$shot" "$X" "$Y"; }
wait_for 120 tile_shown || fail "no tile within 120 s"
# A display far behind can take the two clicks too far apart: the first then only selects the
# tile, and the tile is double-clicked again (never once the prompt is up).
prompt_shown() { prompt=$(window_named "Input Password") && [[ -n $prompt ]]; }
for try in 1 2 3; do
    xdotool mousemove "$((X + list_tile_x))" "$((Y + list_tile_y))" click --repeat 2 --delay 80 1
    wait_for 30 prompt_shown && break
    ((try < 3)) || fail "no password prompt after three double clicks, 30 s each"
    echo "desk: no password prompt 30 s after double click $try; again"
done
xdotool windowfocus "$prompt" 2>/dev/null || true
xdotool type --delay 100 "$password"
xdotool key Return
echo "desk: the password typed"
