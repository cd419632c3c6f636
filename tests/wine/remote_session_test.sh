#!/usr/bin/env bash
# Starts one test streamer per behaviour on 127.0.0.1, runs the Wine session test against them
# and stops them again. Arguments: the test program (.exe.so) and the streamer.
set -uo pipefail
exe=$1
streamer=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d /tmp/cvr_session.XXXXXX)
base=22000  # each test run has its own network namespace: fixed ports below the ephemeral range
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
        --lifetime 240 "$@" &
    pids+=($!)
}
start 0 --password abc --native 1920x1080 --caps 0x12
start 3 --password abc --busy 99
start 6 --password abc --caps 0x2 --fault close-mid-frame:10
start 9 --password abc --caps 0x2 --fault oversize:5
start 12 --fault garbage-reply
start 15 --password abc --caps 0x2 --fault stall-frame:3
start 18 --fault stall-hello
start 21 --password abc --caps 0x12 --h264 320x240
for offset in 0 3 6 9 12 15 18 21; do
    for _ in $(seq 50); do
        grep -q ready "$dir/$offset.log" 2>/dev/null && break
        sleep 0.1
    done
done
export CVR_STREAMER_PORT_BASE=$base CVR_STREAMER_DIR=$dir
bash "$root/scripts/wine-test.sh" "$exe"
