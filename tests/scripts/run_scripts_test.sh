#!/usr/bin/env bash
# The run scripts as a user starts them, each on a fresh Wine prefix of its own, from a table:
# the client headless with a screenshot, the client headless stopped by Ctrl+C (SIGINT to the
# script's process group) and by TERM, the wizard with a screenshot, the log sender, the demo
# (whose session must have played the streamer's sound); the clean-up meeting a wineserver that
# has ended already and one that does not answer; the client's network: on a machine network of
# the test's own (tests/scripts/on_test_network.sh: a veth pair to a test streamer) the client
# run with CVR_NETWORK=host finds the streamer, and with CVR_NETWORK=isolated it does not; and a
# prefix of ours from an older set-up, with a computer saved in it, brought up to date; a run
# killed with kill -9 and the same run again, which ends what the killed one left and works; and
# a person at a display of that machine who opens a session: its sound reaches their own ALSA
# default (a file the test reads), where no headless run's sound may go; and runs of one prefix
# side by side (runs_beside), headless and at that desk while the session plays, and at that desk
# with the run that started the prefix's server killed while another uses it
# (run_killed_beside).
# Every case runs with WINEPREFIX exported to a Wine user's own prefix (a folder with a file in
# it) and with a home of the user's own (HOME: a file in it, and ALSA settings whose default
# device writes to a file beside it; XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME exported
# to its folders, as some desktops set them): the scripts must not use the prefix, the home must
# be as it was after each, and only a run at the user's display may write sound to that device.
# After each: the exit status says what happened, no process of the run is left (Xvfb included),
# the run's display left no socket or lock in the machine's /tmp/.X11-unix and /tmp, no namespace
# the run names is left in /run/netns, nothing is left in the run's temporary folder (TMPDIR:
# the wineserver's folder, the demo's logs), the output names the script the user started, and a
# screenshot shows a window's caption band (drawn by Wine's virtual desktop, the first run on
# the prefix too).
# Then the runs that must be refused before anything is made, from a second table: a prefix
# setting naming a folder the scripts did not make, or a file (left as they are), or a path not
# from / (a quoted ~); the demo on a prefix that holds saved computers it did not put there; the
# log sender with a time stamp it would refuse; and each run script on a build folder that does
# not exist with CVR_NO_BUILD=1 (the line names what is not built and the command that builds
# it; nothing is made).
#   run_scripts_test.sh [CASE|GROUP...]     (default: every case)
# The groups, which ctest runs side by side: "client" (the client's own cases on this namespace's
# network), "network" (the cases on the test's machine network) and "other" (the rest, the
# refusals with them). Every case is in exactly one.
# ctest runs it inside scripts/test.sh's namespaces: the scripts then make namespaces of their
# own inside those, as they do on the machine. The machine's /run is seen through /proc/1/root
# where this user may look there (root); the /run of this namespace is checked too.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/client_sound.sh"
source "$root/tests/scripts/client_list.sh"
source "$root/scripts/processes.sh"
source "$root/tests/scripts/tree_state.sh"
source "$root/scripts/client-data.sh"
build=${CVR_BUILD_DIR:-$root/build}
work=$(mktemp -d "$build/Testing/run_scripts.XXXXXX" 2>/dev/null || mktemp -d /tmp/cvr_run_scripts.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Headless, whatever display the caller has, and no Wine or sound settings of the caller's (nor
# of the test run's).
unset DISPLAY WINEPREFIX CVR_WINEPREFIX CVR_SCREENSHOT CVR_PROGRAM CVR_IN_NAMESPACE CVR_NETWORK \
    CVR_RUN_NETWORK CI CVR_TEST_RUN CVR_RUN_ID CVR_USER_HOME CVR_USER_ALSA_CONFIG_PATH CVR_USER_CONFIG \
    ALSA_CONFIG_PATH PULSE_COOKIE PULSE_CLIENTCONFIG XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
export CVR_NO_BUILD=1 CVR_BUILD_DIR=$build
# The scripts name their prefixes by their real paths.
work=$(realpath "$work")
# A Wine user's own prefix, exported as many Wine users keep it.
users_wine=$work/users-wine
mkdir -p "$users_wine/drive_c/users/someone/Documents"
echo "a letter" >"$users_wine/drive_c/users/someone/Documents/letter.txt"
failures=0
passed=0
notes=()

# name | script and arguments | how it is stopped (- none; INT, TERM; BESIDE: other runs of the
# prefix beside it, then INT; INT+INT: the client stopped,
# so that it cannot close, then Ctrl+C twice, the second of which ends every process of the
# prefix and its wineserver before the clean-up comes; STOP+TERM: the prefix's wineserver
# stopped, then TERM; KILL: the script killed (kill -9), then the same run again with the
# screenshot, whose status counts) | status | screenshot | where (- here; net: on the test's
# machine network) | settings
cases=(
    "client-shot|run-client.sh|-|0|client.png|-|-"
    "client-int|run-client.sh|INT|130|-|-|-"
    "client-term|run-client.sh|TERM|143|-|-|-"
    "wizard-shot|run-setup.sh|-|0|wizard.png|-|-"
    "sendlog|run-sendlog.sh -u 0123456789abcdef0123456789abcdef -t 2026-12-14_09-30-00|-|0|-|-|-"
    "demo|demo.sh|-|0|demo/list-hover.png|-|-"
    # The clean-up meets a wineserver that has ended already, and one that does not answer.
    "client-int-twice|run-client.sh|INT+INT|130|-|-|-"
    "client-server-stopped|run-client.sh|STOP+TERM|143|-|-|-"
    # A run killed (its clean-up never ran) leaves its display and programs: the next run ends them.
    "client-killed|run-client.sh|KILL|0|client-again.png|-|-"
    # Headless runs of one prefix side by side (runs_beside): the log sender and the client
    # again beside a headless client, and the wizard, refused at once.
    "client-beside|run-client.sh|BESIDE|130|-|-|-"
    # The picture comes after one discovery round (about 15 s).
    "net-host|run-client.sh|-|0|net-host.png|net|CVR_NETWORK=host CVR_SCREENSHOT_DELAY=25"
    "net-isolated|run-client.sh|-|0|net-isolated.png|net|CVR_NETWORK=isolated CVR_SCREENSHOT_DELAY=25"
    # A person at the machine's display, without CVR_NETWORK: the machine's network; stopped
    # by Ctrl+C once the client's sweep has reached the streamer.
    "net-desk|run-client.sh|INT|130|-|net|CVR_TEST_DESK=1"
    # The person at the desk opens a session; stopped by Ctrl+C once its sound has reached the
    # user's own sound device for a while.
    "net-desk-sound|run-client.sh|INT|130|-|net|CVR_TEST_DESK=1 CVR_TEST_DESK_SESSION=1"
    # While that session plays, a second terminal at the desk runs the log sender and then the
    # client again on the same prefix (runs_beside); then Ctrl+C to the first.
    "net-desk-beside|run-client.sh|BESIDE|130|-|net|CVR_TEST_DESK=1 CVR_TEST_DESK_SESSION=1"
    # The demo at that desk, whose user's sound goes to a sound server's socket in their runtime
    # folder (in /run, which the demo's namespace replaces): the session's sound must reach it.
    "demo-desk-sound|demo.sh|INT|130|-|net|CVR_TEST_DESK=1 CVR_TEST_DESK_SESSION=1 CVR_TEST_DESK_PASSWORD=demo CVR_TEST_SOUND_SOCKET=@sink"
    # A prefix of ours from an older set-up: brought up to date, the saved computer kept.
    "update|run-sendlog.sh -u 0123456789abcdef0123456789abcdef -t 2026-12-14_09-30-00|-|0|-|-|-"
)

# name | script and arguments | setting (@place: the case's place, as the case makes it; a value
# without it is taken as it stands, in the case's own empty working folder) | what the refusal
# must say (each part around "; ", @place the place; a part after ! must not be said)
refusals=(
    "foreign-folder|run-client.sh|CVR_WINEPREFIX=@place|@place; is a folder these scripts did not make; CVR_WINEPREFIX="
    "file|run-setup.sh|CVR_WINEPREFIX=@place|@place; is not a folder; CVR_WINEPREFIX="
    "demo-foreign-folder|demo.sh|CVR_DEMO_PREFIX=@place|@place; is a folder these scripts did not make; CVR_DEMO_PREFIX="
    # A quoted ~ is no home folder; a relative path would be made in the working folder. The
    # line names the folder meant from /, never with a ~ in it (the trap the check is for).
    "tilde|run-client.sh|CVR_WINEPREFIX=~/.wine|CVR_WINEPREFIX=~/.wine is not a path from /; e.g. CVR_WINEPREFIX=\$HOME/.wine.; !\$PWD"
    "tilde-alone|run-setup.sh|CVR_WINEPREFIX=~|CVR_WINEPREFIX=~ is not a path from / (a quoted ~ is not the home folder); !=\$HOME/~; !e.g. CVR_WINEPREFIX=~"
    "relative|demo.sh|CVR_DEMO_PREFIX=demo-prefix|CVR_DEMO_PREFIX=demo-prefix is not a path from /; e.g. CVR_DEMO_PREFIX=\$PWD/demo-prefix.; !~; !\$HOME"
    "dot-relative|run-client.sh|CVR_WINEPREFIX=./relpfx|CVR_WINEPREFIX=./relpfx is not a path from /; e.g. CVR_WINEPREFIX=\$PWD/relpfx.; !~; !\$HOME"
    # A prefix of these scripts in which the client saved computers: never the demo's to remove.
    "demo-saved-computers|demo.sh|CVR_DEMO_PREFIX=@place|@place; holds saved computers; that the demo did not put there; CVR_DEMO_PREFIX="
    # Refused by the log sender's own reading of its command line, before Wine starts.
    "sendlog-stamp|run-sendlog.sh -u 0123456789abcdef0123456789abcdef -t 2026-13-01_09-30-00|CVR_WINEPREFIX=@place|Time stamp \"2026-13-01_09-30-00\" refused: there is no month 13.; CvrSendLog was not started"
    "sendlog-option|run-sendlog.sh -x|CVR_WINEPREFIX=@place|Usage: CvrSendLog.exe [-u UUID] [-t timestamp string]; CvrSendLog was not started"
    "unbuilt-client|run-client.sh|CVR_BUILD_DIR=@place|@place/wine/bin/cvrwinclt.exe.so is not built; bash scripts/build.sh programs builds it"
    "unbuilt-setup|run-setup.sh|CVR_BUILD_DIR=@place|@place/wine/bin/cvrsetup.exe.so is not built; bash scripts/build.sh programs builds it"
    "unbuilt-sendlog|run-sendlog.sh|CVR_BUILD_DIR=@place|@place/wine/bin/CvrSendLog.exe.so is not built; bash scripts/build.sh programs cvr_sendlog_check builds it"
    "unbuilt-demo|demo.sh|CVR_BUILD_DIR=@place|@place; is not built; bash scripts/build.sh programs cvr_test_streamer builds it"
    "unbuilt-ui-screenshots|ui-screenshots.sh|CVR_BUILD_DIR=@place|@place/wine/tests/wine/ui_toolkit_test.exe.so is not built; bash scripts/build.sh builds it"
    "unbuilt-session-screenshot|session-screenshot.sh|CVR_BUILD_DIR=@place|@place/tests/peers/cvr_test_streamer is not built; bash scripts/build.sh builds it"
    "unbuilt-setup-screenshots|setup-screenshots.sh|CVR_BUILD_DIR=@place|@place/wine/tests/wine/setup_wizard_test.exe.so is not built; bash scripts/build.sh builds it"
    "unbuilt-client-dialog-screenshots|client-dialog-screenshots.sh|CVR_BUILD_DIR=@place|@place/wine/tests/wine/clientui_account_test.exe.so is not built; bash scripts/build.sh builds it"
)

# What a run could leave on the machine, looked at before and after it: what is in /tmp/.X11-unix
# and the X locks in /tmp (the run's display must leave neither its socket nor its lock there),
# and the namespace names in the machine's /run/netns and in this namespace's (the names the
# runs give, cvrdemo* and cvrnet*, must not be left). Other programs may change these folders
# meanwhile: only the run's own names count.
x11_names() {
    ls -A /tmp/.X11-unix 2>/dev/null
    ls -A /tmp 2>/dev/null | grep -E '^\.X[0-9]+-lock$'
    return 0
}
netns_names() {
    local run
    for run in /proc/1/root/run /run; do
        ls "$run/netns" 2>/dev/null
    done | sort -u
}
# left_on_machine OUTPUT X11_BEFORE NETNS_BEFORE KIND: what of the run is left there; KIND is
# the name the case's namespaces begin with (cvrdemo, cvrnet), - when it makes none. Other
# groups of this test may make namespaces of the other kind meanwhile.
left_on_machine() {
    local number name
    number=$(grep -o 'Xvfb :[0-9]*' "$1" | head -1 | grep -o '[0-9]*$')
    if [[ -n $number ]]; then
        for name in "X$number" ".X$number-lock"; do
            if x11_names | grep -qxF "$name" && ! grep -qxF "$name" <<<"$2"; then
                echo "its display's $name in /tmp"
            fi
        done
    fi
    [[ $4 == - ]] && return 0
    for name in $(netns_names | grep -E "^$4"); do
        grep -qxF "$name" <<<"$3" || echo "the namespace $name"
    done
}

left_processes() {  # processes whose environment names this prefix
    local pid
    while read -r pid _; do
        pid=${pid%%:*}
        [[ -z $pid || $pid == "$$" || $pid == "$BASHPID" ]] && continue
        echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | cut -c1-120)($(
            ls "/proc/$pid/task" 2>/dev/null | wc -l) threads)"
    done <<<"$(source "$root/scripts/wine-env.sh" && prefix_processes "$1")"
}

# The caption band: Wine's virtual desktop draws a caption as a flat band, blue (50,150,250) for
# the active window, grey (128,128,128) for the others; the wizard draws its own, dark blue
# (47,93,138). Some row must hold a run of at least 150 pixels of one of them, and the desktop's
# own colour (37,111,149) must be around them: without the virtual desktop the screen is black
# and Wine draws no frames.
has_caption_band() {
    convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
width, height, pixels = int(parts[1]), int(parts[2]), parts[4]
def near(p, c, tolerance):
    return all(abs(p[i] - c[i]) <= tolerance for i in range(3))
def caption(p):
    return near(p, (128, 128, 128), 12) or near(p, (47, 93, 138), 8) or \
           (abs(p[0] - 50) < 25 and abs(p[1] - 150) < 25 and p[2] > 220)
band = False
desktop = 0
for y in range(height):
    row = pixels[y * width * 3:(y + 1) * width * 3]
    run = 0
    for x in range(0, width):
        p = row[3 * x:3 * x + 3]
        if x % 4 == 0 and near(p, (37, 111, 149), 6):
            desktop += 1
        if caption(p):
            run += 1
            band = band or run >= 150
        else:
            run = 0
sys.exit(0 if band and desktop > 10000 else 1)'
}

running() {  # whether the process runs (one that ended but was not waited for does not)
    process_alive "$1"
}

# wait_bounded PID SECONDS PREFIX: waits; past the bound the process group is killed
wait_bounded() {
    local deadline=$((SECONDS + $2))
    while running "$1" && ((SECONDS < deadline)); do sleep 0.2; done
    running "$1" || return 0
    # Where it stood, for the failure's report: the script's session (its own commands) and what
    # runs in its prefix.
    echo "     still running after $2 s:"
    ps -s "$1" -o pid=,ppid=,stat=,wchan:24=,etime=,args= 2>/dev/null | cut -c1-160 | sed 's/^/     : /'
    left_processes "$3" | sed 's/^/     : prefix: /'
    kill -KILL -- "-$1" 2>/dev/null
    return 1
}

fail() {
    echo "FAILED [$name]: $*"
    failures=$((failures + 1))
    case_ok=""
}

# end_case PREFIX FOLDER...: the case counts as passed when nothing failed; what is left of its
# runs (processes of PREFIX or of the user's Wine prefix) is ended, and its folders go.
end_case() {
    [[ -n $case_ok ]] && passed=$((passed + 1))
    { left_processes "$1"; left_processes "$users_wine"; } | awk '{ print $1 }' |
        xargs -r kill -KILL 2>/dev/null
    shift
    rm -rf "$@"
}

prefix_servers() {  # TMPDIR: the wineservers working in a server folder there
    local dir
    for dir in "$1"/wine-*/server-*; do
        [[ -d $dir ]] && (source "$root/scripts/wine-env.sh" && wine_server_pids_in "$dir")
    done
}

# prefix_snapshot PREFIX: "PID:START run-id command" of each process of the prefix, sorted
prefix_snapshot() {
    local named id
    while read -r named id; do
        [[ -z $named || ${named%%:*} == "$$" || ${named%%:*} == "$BASHPID" ]] && continue
        echo "$named $id $(ps -o comm= -p "${named%%:*}" 2>/dev/null)"
    done <<<"$(source "$root/scripts/wine-env.sh" && prefix_processes "$1")" | sort
}

# runs_beside NAME PID PREFIX WHERE: while the client run PID goes on, more runs of the same
# prefix, started as the case's settings start the first: at the test's desk (WHERE net: this
# test enters the first run's namespaces with the desk's DISPLAY, a second terminal at that desk,
# while a session plays) the log sender and then the client again; headless (WHERE -) these two
# and the wizard. The log sender and the client must end by themselves with status 0, the second
# client's run saying at once that the first one stays in charge; the headless wizard, whose
# windows cannot reach the first run's private display, must be refused at once with status 1.
# No run may end a process of the prefix that ran before it or leave one of its own (a process
# new since then may only carry the run id of a run that was there before), and each must say
# that the prefix's server stays for the first run. At the desk the session's sound must still
# reach the desk's device afterwards.
runs_beside() {
    local name=$1 pid=$2 prefix=$3 where=$4 display="" before after label out bpid status
    local started said want
    local -a enter=() labels=(run-sendlog run-client)
    if [[ $where == net ]]; then
        display=$(cat "$work/$name-streamer.log.display" 2>/dev/null)
        [[ -n $display ]] || { fail "the desk's display is not known"; return; }
        enter=(nsenter --target "$pid" --net --mount)
    else
        labels+=(run-setup)
    fi
    before=$(prefix_snapshot "$prefix")
    grep -q " cvrwinclt" <<<"$before" || fail "no client of the prefix runs before the runs beside it"
    local -a beside_env=()
    local setting
    for setting in "${env[@]}"; do
        [[ $setting == CVR_TEST_DESK* ]] || beside_env+=("$setting")
    done
    [[ -n $display ]] && beside_env+=(DISPLAY="$display")
    for label in "${labels[@]}"; do
        local -a command=(bash "$root/scripts/$label.sh")
        [[ $label == run-sendlog ]] &&
            command+=(-u 0123456789abcdef0123456789abcdef -t 2026-12-14_09-30-00)
        # What the run must say, and how soon (seconds).
        local line="" line_bound=30
        want=0
        case $label in
            run-client) line="^run-client: cvrwinclt runs already in $prefix" ;;
            run-setup)
                line="^run-setup: cvrsetup cannot open its windows: the Wine desktop of $prefix is on the private display of the run beside"
                want=1
                ;;
        esac
        out=$work/$name-$label.out
        started=$SECONDS
        said=""
        setsid ${enter[@]+"${enter[@]}"} env --default-signal=INT "${beside_env[@]}" \
            "${command[@]}" >"$out" 2>&1 </dev/null &
        bpid=$!
        while running "$bpid" && ((SECONDS - started < 240)); do
            [[ -n $line && -z $said ]] && grep -qs "$line" "$out" && said=$((SECONDS - started))
            sleep 0.2
        done
        wait_bounded "$bpid" 1 "$prefix" || fail "$label beside the first run did not end within 240 s"
        wait "$bpid"
        status=$?
        echo "     $label beside it: status $status after $((SECONDS - started)) s; its lines:"
        grep "^$label: " "$out" | sed 's/^/     | /'
        ((status == want)) || fail "$label beside the first run: exit status $status, want $want"
        if [[ $label == run-sendlog ]]; then
            grep -q "^Mail:    " "$out" || fail "the log sender beside the first run did not say what it did"
        fi
        if [[ -n $line ]]; then
            [[ -z $said ]] && grep -q "$line" "$out" && said=$((SECONDS - started))
            if [[ -z $said ]]; then
                fail "$label beside the first run did not say: $line"
            else
                echo "     its line after $said s"
                ((said <= line_bound)) || fail "$label beside the first run said it only after $said s"
            fi
        fi
        grep -q "^$label: the Wine server of $prefix stays: run-client (pid [0-9]*) runs beside" "$out" ||
            fail "$label beside the first run did not say that the server stays for that run"
        grep -q "that was killed" "$out" && fail "$label took the first run for a killed one"
        after=$(prefix_snapshot "$prefix")
        local ended new ids
        ended=$(comm -23 <(echo "$before") <(echo "$after") | tr '\n' ';')
        [[ -z $ended ]] || fail "$label beside the first run ended processes of the prefix: $ended"
        ids=$(awk '{ print $2 }' <<<"$before" | sort -u)
        new=$(comm -13 <(echo "$before") <(echo "$after") | while read -r entry; do
            grep -qxF "$(awk '{ print $2 }' <<<"$entry")" <<<"$ids" || echo "$entry"
        done | tr '\n' ';')
        [[ -z $new ]] || fail "$label beside the first run left: $new"
        if [[ -z $case_ok ]]; then
            echo "     output of $label beside it:"
            sed 's/^/     | /' "$out"
            return
        fi
    done
    [[ $where == net ]] || return 0
    # The session goes on: at least another second of its sound reaches the desk's device.
    local size deadline=$((SECONDS + 30))
    size=$(stat -c %s "$sink" 2>/dev/null || echo 0)
    until (($(stat -c %s "$sink" 2>/dev/null || echo 0) > size + 192000)); do
        ((SECONDS < deadline)) || { fail "the first client's session sound stopped beside the other runs"; return; }
        sleep 0.5
    done
}

prefix_clients() {  # PREFIX: the client processes of the prefix
    left_processes "$1" | awk '/cvrwinclt/ { print $1 }'
}

# prepare_old_prefix PREFIX TEMP: a prefix made by these scripts, as an older set-up left it (its
# stamp names another set-up, a font of the set-up is missing), with a computer the user saved
# in the client (config.ini in the client's application-data folder); the saved file is kept
# beside it as $work/saved-config.ini.
prepare_old_prefix() {
    (
        export WINEPREFIX=$1 TMPDIR=$2
        bash "$root/scripts/wine-prefix.sh" >/dev/null || exit 1
        source "$root/scripts/wine-env.sh"
        end_wine_server 20 made
    ) || return 1
    local folder
    folder=$(client_data_folder "$1")
    [[ -n $folder ]] || return 1
    mkdir -p "$folder"
    printf '%s\r\n' "[Server-0]" "Computer Name=Saved PC" "Address=198.18.0.9" "Password=" \
        "Port=6783" "Resolution=Server native resolution" "IS_WAN=0" \
        "UUID=e1e2e3e4e5e6e7e8e9eaebecedeeeff0" "ServerType=0" \
        >"$folder/config.ini"
    cp "$folder/config.ini" "$work/saved-config.ini"
    rm "$1/drive_c/windows/Fonts/tahoma.ttf"
    echo "an older set-up" >"$1/.cvr-prefix"
}

# Whether the list in a screenshot shows a tile: the first tile's blue monitor icon at its left
# (the panel's plain light grey without one). The main window opens at the top left of Wine's
# virtual desktop, the first tile under the caption, the tool bar and the first-run tips banner.
shows_tile() { list_shows_tile "$1" 0 23; }

# make_home HOME SINK [SOCKET]: a user's own home: a file of theirs, and ALSA settings whose
# default device is a sound card of 16-bit stereo samples at 48 kHz that writes what it plays to
# SINK (a WAV file beside the home), or with SOCKET sends it (as a WAV stream) to the sound
# server's socket SOCKET, which writes it to SINK.
make_home() {
    mkdir -p "$1/Documents"
    echo "a note" >"$1/Documents/note.txt"
    local file=$2
    [[ -n ${3:-} ]] && file="|python3 $root/tests/scripts/sound_socket.py send $3"
    cat >"$1/.asoundrc" <<ASOUND
pcm.!default { type plug; slave { pcm "written"; format S16_LE; channels 2; rate 48000 } }
pcm.written { type file; slave.pcm "null"; file "$file"; format "wav" }
ctl.!default { type null }
ASOUND
}

# sink_sound WAV: at least 3 s of the streamer's tone in the WAV file the user's device wrote: in
# 100 ms blocks at its level (a 440 Hz sine of amplitude 8000: -15.3 dBFS, within 1.5 dB).
# Prints what it found.
sink_sound() {
    python3 - "$1" <<'PY'
import math, struct, sys
try:
    data = open(sys.argv[1], "rb").read()
except OSError as error:
    print("no sound reached the user's device (%s)" % error.strerror)
    sys.exit(1)
if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
    print("the user's device wrote no WAV file (%d bytes)" % len(data))
    sys.exit(1)
at, fmt, samples = 12, None, b""
while at + 8 <= len(data):
    tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
    if tag == b"fmt ":
        fmt = struct.unpack("<HHIIHH", data[at + 8:at + 24])
    elif tag == b"data":
        samples = data[at + 8:]  # the size is written only when the device is closed
        break
    at += 8 + size + (size & 1)
if not fmt:
    print("the WAV file has no format")
    sys.exit(1)
kind, channels, rate, _, _, bits = fmt
width = bits // 8
if kind == 3 and bits == 32:
    values = [v for (v,) in struct.iter_unpack("<f", samples[:len(samples) // 4 * 4])]
elif kind == 1 and bits == 16:
    values = [v / 32768 for (v,) in struct.iter_unpack("<h", samples[:len(samples) // 2 * 2])]
elif kind == 1 and bits == 32:
    values = [v / 2147483648 for (v,) in struct.iter_unpack("<i", samples[:len(samples) // 4 * 4])]
else:
    print("a WAV format of kind %d with %d bits: not read here" % (kind, bits))
    sys.exit(1)
block = rate * channels // 10
levels = []
for start in range(0, len(values) - block + 1, block):
    part = values[start:start + block]
    power = sum(v * v for v in part) / len(part)
    levels.append(10 * math.log10(power) if power > 0 else -200)
tone = [l for l in levels if -16.8 <= l <= -13.8]
loud = sorted(levels)[len(levels) * 9 // 10] if levels else -200
print("the user's device got %.1f s of sound (%d Hz, %d channels, %d bits, the loudest tenth from"
      " %.1f dBFS), %.1f s of it at the streamer's level" %
      (len(values) / channels / rate, rate, channels, bits, loud, len(tone) / 10))
sys.exit(0 if len(tone) >= 30 else 1)
PY
}

run_case() {
    local name=$1 command=$2 stop=$3 want=$4 shot=$5 where=$6 settings=$7
    local prefix=$work/prefix-$name out=$work/$name.out pid status started
    local x11_before netns_before users_wine_before home=$work/home-$name sink=$work/sink-$name.wav
    local home_before
    # The run's temporary folder: what a script makes in "/tmp" (its logs, Wine's server folder)
    # goes there, and must be gone after it.
    local temp=$work/tmp-$name
    echo "---- $name: $command (stop: $stop, want status $want)"
    x11_before=$(x11_names)
    netns_before=$(netns_names)
    mkdir -p "$temp"
    case_ok=1
    local socket=""
    [[ $settings == *CVR_TEST_SOUND_SOCKET* ]] && socket=/run/user/cvr-desk/sound
    make_home "$home" "$sink" "$socket"
    local -a env=(WINEPREFIX="$users_wine" CVR_WINEPREFIX="$prefix" CVR_DEMO_PREFIX="$prefix"
                  TMPDIR="$temp" HOME="$home" XDG_CONFIG_HOME="$home/.config"
                  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache")
    [[ $settings != - ]] && read -r -a extra <<<"${settings//@sink/$sink}" && env+=("${extra[@]}")
    local inode_before=""
    if [[ $name == update ]]; then
        prepare_old_prefix "$prefix" "$temp" || fail "the older prefix could not be prepared"
        inode_before=$(stat -c %i "$prefix")
    fi
    users_wine_before=$(tree_state "$users_wine")
    home_before=$(tree_state "$home")
    [[ $shot != - && $name != demo && $stop != KILL ]] && env+=(CVR_SCREENSHOT="$work/$shot")
    [[ $name == demo ]] && env+=(CVR_DEMO_SHOTS="$work/demo")
    # A stopped program or server answers nothing: the close is not waited for long.
    [[ $stop == *+* ]] && env+=(CVR_CLOSE_WAIT=5)
    read -r -a argv <<<"$command"
    local -a run=(bash "$root/scripts/${argv[0]}" "${argv[@]:1}")
    [[ $where == net ]] && run=(bash "$root/tests/scripts/on_test_network.sh" "$work/$name-streamer.log" "${run[@]}")
    started=$SECONDS
    # A process group of its own, as a terminal gives a command: Ctrl+C goes to that group. (A
    # command started with & from a script ignores SIGINT, and bash cannot trap a signal ignored
    # on entry: the script gets the terminal's default back.)
    setsid env --default-signal=INT "${env[@]}" "${run[@]}" >"$out" 2>&1 </dev/null &
    pid=$!
    if [[ $stop != - ]]; then
        # Stopped once the client runs (its session log begins) and has had time to open its
        # windows.
        local deadline=$((SECONDS + 300)) ready=""
        while ((SECONDS < deadline)) && running "$pid"; do
            if [[ $name == net-desk ]]; then
                grep -qs "probe tcp" "$work/$name-streamer.log" && ready=1 && break
            elif [[ $settings == *CVR_TEST_DESK_SESSION* ]]; then
                # Two seconds of sound at least (48 kHz, two channels, two bytes a sample or more).
                (($(stat -c %s "$sink" 2>/dev/null || echo 0) > 400000)) && ready=1 && break
            elif grep -qs "Start to launch" "$(client_data_folder "$prefix")"/*_win_client.txt; then
                ready=1
                break
            fi
            sleep 0.5
        done
        if [[ -z $ready ]]; then
            fail "the client did not come up within 300 s"
            [[ -f $work/$name-streamer.log.desk ]] &&
                sed 's/^/     desk: /' "$work/$name-streamer.log.desk"
        fi
        sleep 8
        local bound=45 stopped="" stopped_pid
        case $stop in
            INT) kill -INT -- "-$pid" 2>/dev/null ;;
            BESIDE)
                [[ -n $ready ]] && runs_beside "$name" "$pid" "$prefix" "$where"
                kill -INT -- "-$pid" 2>/dev/null
                ;;
            INT+INT)
                stopped=$(prefix_clients "$prefix")
                [[ -n $stopped ]] || fail "no client process of the prefix to stop"
                for stopped_pid in $stopped; do kill -STOP "$stopped_pid" 2>/dev/null; done
                kill -INT -- "-$pid" 2>/dev/null
                # The user presses Ctrl+C again a moment later.
                sleep 2
                kill -INT -- "-$pid" 2>/dev/null
                ;;
            STOP+TERM)
                stopped=$(prefix_servers "$temp")
                [[ -n $stopped ]] || fail "no wineserver of the prefix to stop"
                for stopped_pid in $stopped; do kill -STOP "$stopped_pid" 2>/dev/null; done
                kill -TERM "$pid" 2>/dev/null
                # The close's asks, the prefix's end and the clean-up's each wait out a bound.
                bound=150
                ;;
            KILL)
                kill -KILL "$pid" 2>/dev/null
                bound=10
                ;;
            *) kill -TERM "$pid" 2>/dev/null ;;
        esac
        wait_bounded "$pid" "$bound" "$prefix" || fail "the script did not end within $bound s of $stop"
        # What the case stopped and the script left is found below; let it go first.
        for stopped_pid in $stopped; do kill -CONT "$stopped_pid" 2>/dev/null; done
    else
        wait_bounded "$pid" 600 "$prefix" || fail "the script did not end within 600 s"
    fi
    wait "$pid"
    status=$?
    if [[ $stop == KILL ]]; then
        # The same run again, on the same prefix, with the picture.
        echo "     killed after $((SECONDS - started)) s; the same run again"
        local again=$work/$name-again.out
        setsid env --default-signal=INT "${env[@]}" CVR_SCREENSHOT="$work/$shot" "${run[@]}" \
            >"$again" 2>&1 </dev/null &
        pid=$!
        wait_bounded "$pid" 600 "$prefix" || fail "the run again did not end within 600 s"
        wait "$pid"
        status=$?
        grep -q "^run-client: a run of $prefix that was killed left .*; ending them" "$again" ||
            fail "the run again did not say that it ended what the killed run left"
        { echo "     (the run again:)"; cat "$again"; } >>"$out"
    fi
    echo "     status $status after $((SECONDS - started)) s"
    # True to what happened: the wanted status, or, when the program itself did not end well, the
    # program's own status as the script reports it; never 0 over a crash. The client must end
    # with status 0 however it was asked to close.
    local program_said
    program_said=$(grep -o 'ended with status [0-9]*' "$out" | tail -1 | grep -o '[0-9]*$')
    # (A client stopped, or whose wineserver was stopped, cannot close: it is ended.)
    local client_case=""
    [[ $name == client-* || $name == net-* ]] && client_case=1
    if [[ -n $client_case && $stop != *+* && -n $program_said && $program_said -ne 0 ]]; then
        fail "the client ended with status $program_said"
    fi
    if [[ $status -ne $want ]]; then
        if [[ -z $client_case && $want -eq 0 && -n $program_said && $program_said -ne 0 &&
              $status -eq $program_said ]]; then
            echo "     note: the program ended with status $program_said and the script said so"
            notes+=("$name: the program ended with status $program_said")
        else
            fail "exit status $status, want $want"
        fi
    fi
    if [[ $status -eq 0 ]] && grep -q "Segmentation fault\|Unhandled exception" "$out"; then
        fail "a program crashed and the script exited 0"
    fi
    local left
    sleep 1
    left=$(left_processes "$prefix")
    [[ -z $left ]] || fail "processes of the run are left: $left"
    local kind=-
    [[ $command == demo.sh* ]] && kind=cvrdemo
    [[ $where == net ]] && kind=cvrnet
    left=$(left_on_machine "$out" "$x11_before" "$netns_before" "$kind" | tr '\n' ';')
    [[ -z $left ]] || fail "the run left on the machine: $left"
    local state
    state=$(tree_state "$users_wine")
    [[ $state == "$users_wine_before" ]] ||
        fail "the exported WINEPREFIX $users_wine was changed: $(tree_changes "$users_wine_before" "$state")"
    state=$(tree_state "$home")
    [[ $state == "$home_before" ]] ||
        fail "the user's home $home was changed: $(tree_changes "$home_before" "$state")"
    # Sound reaches the user's own device only from a run at their display.
    if [[ $settings == *CVR_TEST_DESK_SESSION* ]]; then
        local heard
        heard=$(sink_sound "$sink") || fail "the session's sound at the desk: $heard"
        echo "     $heard"
    elif [[ $settings != *CVR_TEST_DESK* && -e $sink ]]; then
        fail "a run away from the user's display wrote sound to their device ($(stat -c %s "$sink") bytes)"
    fi
    left=$(ls -d "$work"/.prefix-"$name".cvr-new.* 2>/dev/null)
    [[ -z $left ]] || fail "the making of the prefix left $left"
    left=$(ls -A "$temp" 2>/dev/null | tr '\n' ' ')
    [[ -z $left ]] || fail "the run left in its temporary folder: $left"
    # Each run script says its own name.
    local script_name=${argv[0]%.sh}
    grep -q "^$script_name: " "$out" || fail "the output never names $script_name"
    if grep -v "^$script_name: " "$out" | grep -q "^run-[a-z]*: "; then
        fail "the output names another script: $(grep -v "^$script_name: " "$out" | grep -m1 "^run-[a-z]*: ")"
    fi
    left=$(source "$root/scripts/wine-env.sh" && WINEPREFIX=$prefix TMPDIR=$temp wine_server_dirs)
    [[ -z $left ]] || fail "the run left its wineserver's folder: $left"
    if [[ $shot != - ]]; then
        if [[ ! -s $work/$shot ]]; then
            fail "no screenshot $shot"
        elif ! has_caption_band "$work/$shot"; then
            fail "the screenshot $shot shows no caption band"
            cp "$work/$shot" "$build/Testing/run_scripts_$name.png" 2>/dev/null
        fi
    fi
    # The client ended through its own shutdown, which leaves its log as win_client.txt (a client
    # that was stopped, or whose wineserver was, is ended).
    if [[ -n $client_case && $stop != *+* ]]; then
        [[ -n "$(client_file "$prefix" win_client.txt)" ]] ||
            fail "the client's log was not left as win_client.txt"
    fi
    # A run without a display of the machine's and without CVR_NETWORK stays off the network.
    if [[ $script_name == run-* && $where == - && $settings != *CVR_NETWORK* ]]; then
        grep -q "^$script_name: on a private network of its own, loopback only (CVR_NETWORK=isolated)" "$out" ||
            fail "the run did not say it is on a private network"
    fi
    case $name in
        sendlog)
            grep -q "^Mail:    " "$out" || fail "the log sender did not say what it did"
            ;;
        update)
            [[ $(stat -c %i "$prefix" 2>/dev/null) == "$inode_before" ]] ||
                fail "the prefix was made anew"
            cmp -s "$work/saved-config.ini" "$(client_file "$prefix" config.ini | head -1)" ||
                fail "the saved computer (config.ini) did not stay"
            [[ -f $prefix/drive_c/windows/Fonts/tahoma.ttf ]] || fail "the set-up's font was not brought back"
            [[ $(cat "$prefix/.cvr-prefix") != "an older set-up" ]] || fail "the prefix's stamp is still the old one"
            grep -q "^run-sendlog: bringing the Wine prefix $prefix up to date" "$out" ||
                fail "the run did not say that it brought the prefix up to date"
            ;;
        net-host | net-desk | net-desk-sound | net-desk-beside)
            # The client's broadcast and sweep reached the streamer on the test's machine network,
            # and its tile is in the list.
            grep -q "^run-client: on this machine's network (CVR_NETWORK=host): .* probes every address" "$out" ||
                fail "the run did not say it is on this machine's network and probes it"
            grep -q "probe udp from 198.18.0.1" "$work/$name-streamer.log" ||
                fail "the client's broadcast did not reach the streamer"
            grep -q "probe tcp" "$work/$name-streamer.log" || fail "the client's sweep did not reach the streamer"
            [[ $shot == - ]] || shows_tile "$work/$shot" || fail "the list in $shot shows no tile"
            ;;
        net-isolated)
            grep -q "^run-client: on a private network of its own" "$out" ||
                fail "the run did not say it is on a private network"
            ! grep -q "probe" "$work/$name-streamer.log" ||
                fail "the client reached the streamer: $(grep -m1 probe "$work/$name-streamer.log")"
            shows_tile "$work/$shot" && fail "the list in $shot shows a tile"
            ;;
        demo)
            # The demo's session (some 15 s) played the streamer's sound, real CELT 0.7 frames,
            # through the client's own decoder: at least 5 s of it.
            local sound
            sound=$(client_sound_check "$(client_file "$prefix" win_client.txt | head -1)" 500) ||
                fail "the demo's sound: $sound"
            echo "     $sound"
            ;;
    esac
    if [[ -z $case_ok ]]; then
        echo "     output of $name (its first 300 lines):"
        head -n 300 "$out" | sed 's/^/     | /'
    fi
    end_case "$prefix" "$prefix" "$temp" "$home" "$sink"
}

# run_refusal NAME COMMAND SETTING MESSAGE: the run must end at once with status 1 and one line
# saying MESSAGE (the parts around "; " each), before it makes anything: the place as it was (a
# folder with a file, a prefix of these scripts with saved computers, a file, or nothing),
# nothing made in the working folder, no prefix, nothing in TMPDIR.
run_refusal() {
    local name=$1 command=$2 setting=$3 message=$4
    local place=$work/place-$name out=$work/$name.out temp=$work/tmp-$name here=$work/here-$name
    local pid status before
    echo "---- $name: $command with ${setting/@place/$place}"
    case_ok=1
    mkdir -p "$temp" "$here"
    case $name in
        *folder)
            mkdir -p "$place/drive_c/users/someone"
            echo "kept" >"$place/drive_c/users/someone/notes.txt"
            ;;
        file) echo "a file" >"$place" ;;
        demo-saved-computers)
            # As these scripts make a prefix (its mark) and the client saves a computer in it.
            mkdir -p "$(client_data_path "$place" someone)"
            echo "a set-up" >"$place/.cvr-prefix"
            printf '%s\r\n' "[Server-0]" "Computer Name=Home PC" "Address=198.18.0.9" \
                >"$(client_data_path "$place" someone)/config.ini"
            ;;
    esac
    before=$(tree_state "$place")
    read -r -a argv <<<"$command"
    local -a args=("${argv[@]:1}")
    [[ ${argv[0]} == *screenshot* ]] && args=("$work/shots-$name")
    setsid env -C "$here" WINEPREFIX="$users_wine" TMPDIR="$temp" "${setting/@place/$place}" \
        bash "$root/scripts/${argv[0]}" ${args[@]+"${args[@]}"} >"$out" 2>&1 </dev/null &
    pid=$!
    wait_bounded "$pid" 60 "$place" || fail "the script did not end within 60 s"
    wait "$pid"
    status=$?
    ((status == 1)) || fail "exit status $status, want 1"
    local part
    while IFS= read -r part; do
        if [[ $part == !* ]]; then
            ! grep -qF -- "${part#!}" "$out" || fail "the output says \"${part#!}\""
        else
            grep -qF -- "$part" "$out" || fail "the output does not say \"$part\""
        fi
    done < <(sed -e 's/; /\n/g' -e "s|@place|$place|g" <<<"$message")
    local state
    state=$(tree_state "$place")
    [[ $state == "$before" ]] || fail "$place was changed: $(tree_changes "$before" "$state")"
    grep -q "creating the Wine prefix\|Xvfb" "$out" && fail "the run went on after the refusal"
    left=$(ls -A "$temp" 2>/dev/null | tr '\n' ' ')
    [[ -z $left ]] || fail "the run left in its temporary folder: $left"
    left=$(ls -A "$here" 2>/dev/null | tr '\n' ' ')
    [[ -z $left ]] || fail "the run made in its working folder: $left"
    [[ ! -e $work/shots-$name ]] || fail "the run made its screenshot folder"
    if [[ -z $case_ok ]]; then
        echo "     output of $name:"
        sed 's/^/     | /' "$out"
    fi
    end_case "$place" "$place" "$temp" "$here"
}

# run_killed_beside NAME: at the test's desk (tests/scripts/on_test_network.sh with a display,
# held by a command that only waits), a second terminal there (this test entering its namespaces
# with the desk's DISPLAY) starts the client (K) and then the wizard beside it (L). K's script is
# killed (kill -9: no clean-up; its client runs on, and the prefix's server, services and desktop
# carry K's run id, as K started them). Then the log sender (N) runs on the prefix: it must end
# with status 0, say that it ended what the killed run left, and end only that run's own (its
# client): the server, services, devices and desktop that L uses, and L's wizard, run on, the
# same processes. Ctrl+C to L then ends it with status 130, and with it, the last run of the
# prefix, the server: nothing of any run is left, in the prefix's processes nor in TMPDIR, and
# the user's home is as it was.
run_killed_beside() {
    local name=$1 prefix=$work/prefix-$1 temp=$work/tmp-$1 home=$work/home-$1
    local sink=$work/sink-$1.wav log=$work/$1-streamer.log holder display home_before
    local k l n status before after kept label state
    echo "---- $name: the client and the wizard beside it at a desk, the client's run killed, the log sender"
    case_ok=1
    mkdir -p "$temp"
    make_home "$home" "$sink"
    home_before=$(tree_state "$home")
    local -a env=(WINEPREFIX="$users_wine" CVR_WINEPREFIX="$prefix" TMPDIR="$temp" HOME="$home"
                  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
                  XDG_CACHE_HOME="$home/.cache")
    setsid env CVR_TEST_DESK=1 "${env[@]}" bash "$root/tests/scripts/on_test_network.sh" "$log" \
        sleep 900 >"$work/$name.out" 2>&1 </dev/null &
    holder=$!
    local deadline=$((SECONDS + 120))
    until [[ -s $log.display ]] || ((SECONDS > deadline)); do sleep 0.2; done
    display=$(cat "$log.display" 2>/dev/null)
    [[ -n $display ]] || fail "the desk did not come up within 120 s"
    desk_run() {  # LABEL SCRIPT [ARG...]: a run at the desk, in the background; its pid in desk_pid
        setsid nsenter --target "$holder" --net --mount env --default-signal=INT "${env[@]}" \
            DISPLAY="$display" bash "$root/scripts/$2" "${@:3}" >"$work/$name-$1.out" 2>&1 </dev/null &
        desk_pid=$!
    }
    # wait_for_program IMAGE: until a process of the prefix runs it and has run 5 s (300 s bound)
    wait_for_program() {
        local until_=$((SECONDS + 300))
        until prefix_snapshot "$prefix" | grep -q " $1"; do
            ((SECONDS < until_)) || { fail "no $1 in the prefix within 300 s"; return 1; }
            sleep 0.5
        done
        sleep 5
    }
    if [[ -n $case_ok ]]; then
        desk_run client run-client.sh
        k=$desk_pid
        wait_for_program cvrwinclt
    fi
    if [[ -n $case_ok ]]; then
        desk_run wizard run-setup.sh
        l=$desk_pid
        wait_for_program cvrsetup
    fi
    if [[ -n $case_ok ]]; then
        before=$(prefix_snapshot "$prefix")
        kill -KILL "$k"
        wait "$k" 2>/dev/null
        desk_run sendlog run-sendlog.sh -u 0123456789abcdef0123456789abcdef -t 2026-12-14_09-30-00
        n=$desk_pid
        wait_bounded "$n" 240 "$prefix" || fail "the log sender did not end within 240 s"
        wait "$n"
        status=$?
        echo "     the log sender after the client's run was killed: status $status; its lines:"
        grep "^run-sendlog: " "$work/$name-sendlog.out" | sed 's/^/     | /'
        ((status == 0)) || fail "the log sender: exit status $status, want 0"
        grep -q "^run-sendlog: a run of $prefix that was killed left 1 processes (cvrwinclt[^,]*); ending them" \
            "$work/$name-sendlog.out" || fail "the log sender did not say that it ended the killed run's client alone"
        after=$(prefix_snapshot "$prefix")
        grep -q " cvrwinclt" <<<"$after" && fail "the killed run's client runs on"
        # What the wizard's run uses and runs, whichever run started it, runs on.
        kept=$(grep -v " cvrwinclt\| bash$" <<<"$before")
        while read -r state; do
            [[ -z $state ]] || grep -q "^$state " <<<"$after" ||
                fail "the log sender ended $(grep "^$state " <<<"$before")"
        done <<<"$(awk '{ print $1, $2 }' <<<"$kept")"
        grep -q " wineserver" <<<"$kept" || fail "no wineserver of the prefix before the kill"
        process_alive "$l" || fail "the wizard's run ended"
        kill -INT -- "-$l" 2>/dev/null
        wait_bounded "$l" 90 "$prefix" || fail "the wizard's run did not end within 90 s of Ctrl+C"
        wait "$l"
        status=$?
        echo "     the wizard's run after Ctrl+C: status $status"
        ((status == 130)) || fail "the wizard's run: exit status $status, want 130"
        grep -q "^run-setup: cvrsetup.exe ended with status 0" "$work/$name-wizard.out" ||
            fail "the wizard did not close by itself"
    fi
    kill -TERM "$holder" 2>/dev/null
    wait_bounded "$holder" 60 "$prefix" || fail "the desk did not end within 60 s"
    wait "$holder" 2>/dev/null
    sleep 1
    local left
    left=$(left_processes "$prefix")
    [[ -z $left ]] || fail "processes of the runs are left: $left"
    left=$(ls -A "$temp" 2>/dev/null | tr '\n' ' ')
    [[ -z $left ]] || fail "the runs left in their temporary folder: $left"
    state=$(tree_state "$home")
    [[ $state == "$home_before" ]] || fail "the user's home $home was changed: $(tree_changes "$home_before" "$state")"
    if [[ -z $case_ok ]]; then
        for label in client wizard sendlog; do
            echo "     output of the $label run:"
            head -n 100 "$work/$name-$label.out" 2>/dev/null | sed 's/^/     | /'
        done
        echo "     output of the desk:"
        head -n 50 "$work/$name.out" | sed 's/^/     | /'
    fi
    end_case "$prefix" "$prefix" "$temp" "$home" "$sink"
}

# selected NAME GROUP [ARGUMENT...]: the case is asked for by its name or its group
selected() { [[ $# -eq 2 ]] || printf '%s\n' "${@:3}" | grep -qxF -e "$1" -e "$2"; }
for entry in "${cases[@]}"; do
    IFS='|' read -r name command stop want shot where settings <<<"$entry"
    group=other
    [[ $command == run-client.sh* ]] && group=client
    [[ $where == net ]] && group=network
    selected "$name" "$group" "$@" || continue
    run_case "$name" "$command" "$stop" "$want" "$shot" "$where" "$settings"
done
# The runs of one prefix at a desk, one of them killed (run_killed_beside).
selected killed-beside network "$@" && run_killed_beside killed-beside
for entry in "${refusals[@]}"; do
    IFS='|' read -r name command setting message <<<"$entry"
    selected "$name" other "$@" || continue
    run_refusal "$name" "$command" "$setting" "$message"
done
for note in ${notes[@]+"${notes[@]}"}; do echo "note: $note"; done
echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
