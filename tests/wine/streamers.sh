# Sourced by the wrapper scripts of the Wine tests that talk to test streamers on 127.0.0.1.
#   streamers_init NAME BASE STREAMER [OPTION...]  a folder for the logs, cleanup on exit; the
#                                                  options go to every streamer
#   start_streamer OFFSET [OPTION...]              a streamer on port BASE+OFFSET (and the two
#                                                  ports above it)
#   run_with_streamers EXE                         waits until each streamer is ready, then runs
#                                                  the Wine test with CVR_STREAMER_PORT_BASE and
#                                                  CVR_STREAMER_DIR set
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
        --log "$streamers_dir/$offset.log" --lifetime 240 "${streamers_common[@]}" "$@" &
    streamers_pids+=($!)
    streamers_offsets+=("$offset")
}

run_with_streamers() {
    for offset in "${streamers_offsets[@]}"; do
        for _ in $(seq 50); do
            grep -q ready "$streamers_dir/$offset.log" 2>/dev/null && break
            sleep 0.1
        done
    done
    CVR_STREAMER_PORT_BASE=$streamers_base CVR_STREAMER_DIR=$streamers_dir \
        bash "$streamers_root/scripts/wine-test.sh" "$1"
}
