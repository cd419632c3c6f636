#!/usr/bin/env bash
# Starts the test streamers the audio player test needs on 127.0.0.1, runs the Wine test against
# them and stops them again. Arguments: the test program (.exe.so) and the streamer.
set -uo pipefail
exe=$1
streamer=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d /tmp/cvr_audio.XXXXXX)
base=21000  # each test run has its own network namespace: fixed ports below the ephemeral range
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
start() {  # offset, options...
    local offset=$1
    shift
    "$streamer" --bind 127.0.0.1 --port $((base + offset)) --log "$dir/$offset.log" \
        --lifetime 240 --password abc --caps 0 "$@" &
    pids+=($!)
}
# Sound of a working mode (48000/480, 50 packages), the same twice more for the injected clock
# and for waveOut, no sound at all, and a mode the coder cannot take.
start 0
start 3
start 6
start 9 --audio-rate 0
start 12 --audio-rate 48000 --audio-frame 512 --audio-fixture
for offset in 0 3 6 9 12; do
    for _ in $(seq 50); do
        grep -q ready "$dir/$offset.log" 2>/dev/null && break
        sleep 0.1
    done
done
export CVR_STREAMER_PORT_BASE=$base CVR_STREAMER_DIR=$dir
bash "$root/scripts/wine-test.sh" "$exe"
