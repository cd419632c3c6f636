#!/usr/bin/env bash
# The whole-session benchmark: two test streamers at 1920x1080 (the flat pattern and the pattern
# with moving grain, frames encoded in advance and sent one per token), and bench_session running
# a session to each, under a private Xvfb in a private network namespace (loopback only). Prints
# the figures and keeps them in build/bench/session_bench.txt.
#   bench/session_bench.sh                      10,000 frames per pattern
#   CVR_BENCH_FRAMES=2000 bench/session_bench.sh
#   CVR_BENCH_SIZE=1280x720 bench/session_bench.sh
#   bench/session_bench.sh --gtest_filter=SessionBenchRenderer.*   arguments go to bench_session
#   CVR_BENCH_DUMP=DIR bench/session_bench.sh   also keeps each frame's samples (flat.csv,
#                       grain.csv) and the streamers' timed logs (flat.log, grain.log) in DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${CVR_BUILD_DIR:-$root/build}
if [[ -z "${CVR_IN_NAMESPACE:-}" && -z "${CVR_NO_BUILD:-}" ]]; then
    bash "$root/scripts/setup.sh" || { echo "session_bench: installing packages failed" >&2; exit 1; }
    bash "$root/scripts/build.sh" || { echo "session_bench: the build failed" >&2; exit 1; }
    cmake --build "$build_dir/wine" --target bench_session ||
        { echo "session_bench: building bench_session failed" >&2; exit 1; }
    export CVR_NO_BUILD=1
fi
source "$root/scripts/private-run.sh"
enter_private_run session_bench "$build_dir/wineprefix-shots" "$@"
size=${CVR_BENCH_SIZE:-1920x1080}
streamer_dir=$(mktemp -d /tmp/cvr_session_bench.XXXXXX)
streamer_pids=()
also_on_exit() {
    for pid in "${streamer_pids[@]}"; do kill "$pid" 2>/dev/null; done
    if [[ -n "${CVR_BENCH_DUMP:-}" ]]; then
        cp "$streamer_dir/0.log" "$CVR_BENCH_DUMP/flat.log" 2>/dev/null || true
        cp "$streamer_dir/3.log" "$CVR_BENCH_DUMP/grain.log" 2>/dev/null || true
    fi
    rm -rf "$streamer_dir"
}
begin_private_run session_bench
# A screen larger than the picture, so that the window can show it at its own size.
export CVR_XVFB_SIZE=2560x1600
private_display session_bench off
base=25000
start() {  # start OFFSET [OPTION...]
    local offset=$1
    shift
    "$build/tests/peers/cvr_test_streamer" --bind 127.0.0.1 --port $((base + offset)) \
        --password abc --caps 0x2 --native "$size" --h264 "$size" --cycle 120 --fps 0 \
        --lifetime 7200 --log "$streamer_dir/$offset.log" --log-times "$@" &
    streamer_pids+=($!)
}
start 0
start 3 --grain
for offset in 0 3; do
    # Encoding the frames in advance takes a while on a busy machine.
    for _ in $(seq 3000); do grep -q ready "$streamer_dir/$offset.log" 2>/dev/null && break; sleep 0.1; done
    grep -q ready "$streamer_dir/$offset.log" ||
        { echo "session_bench: the streamer at $((base + offset)) was not ready within 300 s" >&2; exit 1; }
done
mkdir -p "$build/bench" ${CVR_BENCH_DUMP:+"$CVR_BENCH_DUMP"}
out="$build/bench/session_bench.txt"
{
    echo "session_bench $(date -u '+%F %T') UTC, $size, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
    if command -v glxinfo >/dev/null; then glxinfo -B 2>/dev/null | grep -i 'renderer string' || true; fi
} | tee "$out"
cd "$build/wine/bench"
CVR_STREAMER_PORT_BASE=$base CVR_STREAMER_DIR=$streamer_dir \
    "$WINELOADER" ./bench_session.exe.so "$@" 2>"$build/bench/session_bench.stderr" | tee -a "$out"
echo "session_bench: $out"
