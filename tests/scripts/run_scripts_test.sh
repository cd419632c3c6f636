#!/usr/bin/env bash
# The run scripts as a user starts them, each on a fresh Wine prefix of its own, from a table:
# the client headless with a screenshot, the client headless stopped by Ctrl+C (SIGINT to the
# script's process group) and by TERM, the wizard with a screenshot, the log sender, the demo
# (whose session must have played the streamer's sound);
# and the clean-up meeting a wineserver that has ended already and one that does not answer.
# After each: the exit status says what happened, no process of the run is left (Xvfb included),
# the machine's /tmp/.X11-unix and /run/netns are as before (present or absent), nothing is left
# in the run's temporary folder (TMPDIR: the wineserver's folder, the demo's logs), the output
# names the script the user started, and a screenshot shows a window's caption band (drawn by
# Wine's virtual desktop, the first run on the prefix too).
#   run_scripts_test.sh [CASE...]     (default: every case)
# ctest runs it inside scripts/test.sh's namespaces: the scripts then make namespaces of their
# own inside those, as they do on the machine. The machine's /run is seen through /proc/1/root
# where this user may look there (root); else the /run of this namespace is checked.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/client_sound.sh"
build=${CVR_BUILD_DIR:-$root/build}
work=$(mktemp -d "$build/Testing/run_scripts.XXXXXX" 2>/dev/null || mktemp -d /tmp/cvr_run_scripts.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Headless, whatever display the caller has, and no Wine settings of the caller's.
unset DISPLAY WINEPREFIX CVR_SCREENSHOT CVR_PROGRAM CVR_IN_NAMESPACE
export CVR_NO_BUILD=1
failures=0
passed=0
notes=()

# name | script and arguments | how it is stopped (- none; INT, TERM; INT+INT: the client stopped,
# so that it cannot close, then Ctrl+C twice, the second of which ends every process of the
# prefix and its wineserver before the clean-up comes; STOP+TERM: the prefix's wineserver
# stopped, then TERM) | status | screenshot
cases=(
    "client-shot|run-client.sh|-|0|client.png"
    "client-int|run-client.sh|INT|130|-"
    "client-term|run-client.sh|TERM|143|-"
    "wizard-shot|run-setup.sh|-|0|wizard.png"
    "sendlog|run-sendlog.sh -u 0123456789abcdef0123456789abcdef -t 2026-12-14_09-30-00|-|0|-"
    "demo|demo.sh|-|0|demo/list-hover.png"
    # The clean-up meets a wineserver that has ended already, and one that does not answer.
    "client-int-twice|run-client.sh|INT+INT|130|-"
    "client-server-stopped|run-client.sh|STOP+TERM|143|-"
)

machine_dirs() {  # what the machine's /tmp/.X11-unix and /run/netns are: present or absent
    local run=/run
    [[ -d /proc/1/root/run ]] && ls /proc/1/root/run >/dev/null 2>&1 && run=/proc/1/root/run
    local state=""
    for dir in /tmp/.X11-unix "$run/netns"; do
        if [[ -e $dir ]]; then state+="${dir##*/}:present "; else state+="${dir##*/}:absent "; fi
    done
    echo "$state"
}

left_processes() {  # processes whose environment names this prefix
    # By thread too: a process whose first thread has ended shows no environment of its own.
    local file pid
    local -A seen=()
    for file in $(grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ /proc/[0-9]*/task/*/environ 2>/dev/null); do
        pid=${file#/proc/}
        pid=${pid%%/*}
        [[ $pid == "$$" || $pid == "$BASHPID" || -n ${seen[$pid]:-} ]] && continue
        seen[$pid]=1
        echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | cut -c1-120)($(
            ls "/proc/$pid/task" 2>/dev/null | wc -l) threads)"
    done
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
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ "${stat:0:1}" != Z ]]
}

wait_bounded() {  # wait_bounded PID SECONDS: waits; past the bound the process group is killed
    local deadline=$((SECONDS + $2))
    while running "$1" && ((SECONDS < deadline)); do sleep 0.2; done
    running "$1" || return 0
    # Where it stood, for the failure's report: the script's session (its own commands) and what
    # runs in its prefix.
    echo "     still running after $2 s:"
    ps -s "$1" -o pid=,ppid=,stat=,wchan:24=,etime=,args= 2>/dev/null | cut -c1-160 | sed 's/^/     : /'
    left_processes "$prefix" | sed 's/^/     : prefix: /'
    kill -KILL -- "-$1" 2>/dev/null
    return 1
}

fail() {
    echo "FAILED [$name]: $*"
    failures=$((failures + 1))
    case_ok=""
}

prefix_servers() {  # TMPDIR: the wineservers working in a server folder there
    local link dir
    for link in /proc/[0-9]*/cwd; do
        dir=$(readlink "$link" 2>/dev/null) || continue
        [[ $dir == "$1"/wine-*/server-* ]] || continue
        link=${link#/proc/}
        echo "${link%/cwd}"
    done
}

prefix_clients() {  # PREFIX: the client processes of the prefix
    left_processes "$1" | awk '/cvrwinclt/ { print $1 }'
}

run_case() {
    local name=$1 command=$2 stop=$3 want=$4 shot=$5
    local prefix=$work/prefix-$name out=$work/$name.out before after pid status started
    # The run's temporary folder: what a script makes in "/tmp" (its logs, Wine's server folder)
    # goes there, and must be gone after it.
    local temp=$work/tmp-$name
    echo "---- $name: $command (stop: $stop, want status $want)"
    before=$(machine_dirs)
    mkdir -p "$temp"
    case_ok=1
    local -a env=(WINEPREFIX="$prefix" CVR_DEMO_PREFIX="$prefix" TMPDIR="$temp")
    [[ $shot != - && $name != demo ]] && env+=(CVR_SCREENSHOT="$work/$shot")
    [[ $name == demo ]] && env+=(CVR_DEMO_SHOTS="$work/demo")
    # A stopped program or server answers nothing: the close is not waited for long.
    [[ $stop == *+* ]] && env+=(CVR_CLOSE_WAIT=5)
    read -r -a argv <<<"$command"
    started=$SECONDS
    # A process group of its own, as a terminal gives a command: Ctrl+C goes to that group. (A
    # command started with & from a script ignores SIGINT, and bash cannot trap a signal ignored
    # on entry: the script gets the terminal's default back.)
    setsid env --default-signal=INT "${env[@]}" bash "$root/scripts/${argv[0]}" "${argv[@]:1}" >"$out" 2>&1 </dev/null &
    pid=$!
    if [[ $stop != - ]]; then
        # Stopped once the client runs (its session log begins) and has had time to open its
        # windows.
        local deadline=$((SECONDS + 300)) ready=""
        while ((SECONDS < deadline)) && running "$pid"; do
            if grep -qs "Start to launch" "$prefix"/drive_c/users/*/AppData/Roaming/"Corvane Remote Client"/*_win_client.txt; then
                ready=1
                break
            fi
            sleep 0.5
        done
        [[ -n $ready ]] || fail "the client did not come up within 300 s"
        sleep 8
        local bound=45 stopped="" stopped_pid
        case $stop in
            INT) kill -INT -- "-$pid" 2>/dev/null ;;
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
            *) kill -TERM "$pid" 2>/dev/null ;;
        esac
        wait_bounded "$pid" "$bound" || fail "the script did not end within $bound s of $stop"
        # What the case stopped and the script left is found below; let it go first.
        for stopped_pid in $stopped; do kill -CONT "$stopped_pid" 2>/dev/null; done
    else
        wait_bounded "$pid" 600 || fail "the script did not end within 600 s"
    fi
    wait "$pid"
    status=$?
    echo "     status $status after $((SECONDS - started)) s"
    # True to what happened: the wanted status, or, when the program itself did not end well, the
    # program's own status as the script reports it; never 0 over a crash. The client must end
    # with status 0 however it was asked to close.
    local program_said
    program_said=$(grep -o 'ended with status [0-9]*' "$out" | tail -1 | grep -o '[0-9]*$')
    # (A client stopped, or whose wineserver was stopped, cannot close: it is ended.)
    if [[ $name == client-* && $stop != *+* && -n $program_said && $program_said -ne 0 ]]; then
        fail "the client ended with status $program_said"
    fi
    if [[ $status -ne $want ]]; then
        if [[ $name != client-* && $want -eq 0 && -n $program_said && $program_said -ne 0 &&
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
    after=$(machine_dirs)
    [[ $after == "$before" ]] || fail "the machine's folders changed: before '$before', after '$after'"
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
    case $name in
        client-int-twice | client-server-stopped) ;;
        client-*)
            # The client ended through its own shutdown, which leaves its log as win_client.txt.
            ls "$prefix"/drive_c/users/*/AppData/Roaming/"Corvane Remote Client"/win_client.txt \
                >/dev/null 2>&1 || fail "the client's log was not left as win_client.txt"
            ;;
        sendlog)
            grep -q "^Mail:    " "$out" || fail "the log sender did not say what it did"
            ;;
        demo)
            # The demo's session (some 15 s) played the streamer's sound, real CELT 0.7 frames,
            # through the client's own decoder: at least 5 s of it.
            local sound
            sound=$(client_sound_check "$(ls "$prefix"/drive_c/users/*/AppData/Roaming/"Corvane Remote Client"/win_client.txt 2>/dev/null | head -1)" 500) ||
                fail "the demo's sound: $sound"
            echo "     $sound"
            ;;
    esac
    if [[ -z $case_ok ]]; then
        echo "     output of $name:"
        sed 's/^/     | /' "$out"
    else
        passed=$((passed + 1))
    fi
    left_processes "$prefix" | awk '{ print $1 }' | xargs -r kill -KILL 2>/dev/null
    rm -rf "$prefix" "$temp"
}

for entry in "${cases[@]}"; do
    IFS='|' read -r name command stop want shot <<<"$entry"
    if [[ $# -gt 0 ]]; then
        printf '%s\n' "$@" | grep -qxF "$name" || continue
    fi
    run_case "$name" "$command" "$stop" "$want" "$shot"
done
for note in ${notes[@]+"${notes[@]}"}; do echo "note: $note"; done
echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
