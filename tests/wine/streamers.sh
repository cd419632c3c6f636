# Sourced by the wrapper scripts of the Wine tests that talk to test streamers on 127.0.0.1.
#   streamers_init NAME BASE STREAMER [OPTION...]  a folder for the logs, cleanup on exit; the
#                                                  options go to every streamer
#   start_streamer OFFSET [OPTION...]              a streamer on port BASE+OFFSET (and the two
#                                                  ports above it)
#   run_with_streamers EXE [ARG...]                waits until each streamer is ready, then runs
#                                                  the Wine test (with ARGs) with
#                                                  CVR_STREAMER_PORT_BASE and CVR_STREAMER_DIR
#                                                  set; fails when one never is
#   wait_until_ready LOG PID WHAT                  waits (bounded) for "ready" in LOG; fails
#                                                  with a message when PID ends first or time
#                                                  runs out
#   wait_for_exit PID                              waits (bounded, 20 s) until PID has ended
#   serve_actions DIR PERFORM                      for each "cmd.<action>" file the test program
#                                                  makes in DIR: runs PERFORM ACTION, then
#                                                  answers with "done.<action>"; runs until
#                                                  killed (start it in the background)
# Each test run has its own network namespace, so fixed ports below the ephemeral range serve.
streamers_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
streamers_pids=()
streamers_offsets=()

streamers_cleanup() {
    for pid in "${streamers_pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$streamers_dir"
}

streamers_init() {
    streamers_dir=$(mktemp -d "/tmp/cvr_$1.XXXXXX")
    streamers_base=$2
    streamers_program=$3
    shift 3
    streamers_common=("$@")
    trap streamers_cleanup EXIT
}

start_streamer() {
    local offset=$1
    shift
    "$streamers_program" --bind 127.0.0.1 --port $((streamers_base + offset)) \
        --log "$streamers_dir/$offset.log" --lifetime "$streamers_lifetime" "${streamers_common[@]}" \
        "$@" &
    streamers_pids+=($!)
    streamers_offsets+=("$offset")
}

# A loaded machine may take long to start a process: the bound is generous.
streamers_ready_wait=${CVR_PEER_READY_WAIT:-60}
# A streamer outlives the test program that talks to it: the program may run until the Wine test
# limit once every streamer is ready.
streamers_lifetime=$((${CVR_WINE_TEST_LIMIT:-270} + streamers_ready_wait + 30))

wait_until_ready() {
    local log=$1 pid=$2 what=$3
    local deadline=$((SECONDS + streamers_ready_wait))
    while ((SECONDS < deadline)); do
        grep -q ready "$log" 2>/dev/null && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "FAILED: $what ended before it was ready; its log:" >&2
            cat "$log" >&2 2>/dev/null
            return 1
        fi
        sleep 0.05
    done
    echo "FAILED: $what did not report ready within ${streamers_ready_wait} s; its log:" >&2
    cat "$log" >&2 2>/dev/null
    return 1
}

wait_for_exit() {
    for _ in $(seq 400); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
}

serve_actions() {
    local dir=$1 perform=$2 cmd action
    while :; do
        for cmd in "$dir"/cmd.*; do
            [[ -e $cmd ]] || continue
            action=${cmd##*/cmd.}
            rm -f "$cmd"
            "$perform" "$action"
            touch "$dir/done.$action"
        done
        sleep 0.05
    done
}

run_with_streamers() {
    local i
    for i in "${!streamers_offsets[@]}"; do
        local offset=${streamers_offsets[$i]}
        wait_until_ready "$streamers_dir/$offset.log" "${streamers_pids[$i]}" \
            "the streamer at port $((streamers_base + offset))" || return 1
    done
    CVR_STREAMER_PORT_BASE=$streamers_base CVR_STREAMER_DIR=$streamers_dir \
        bash "$streamers_root/scripts/wine-test.sh" "$@"
}
