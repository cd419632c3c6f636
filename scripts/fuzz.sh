#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/), writes their seed corpora and runs every
# target for SECONDS each, JOBS at a time; fails when any target reports a finding.
#   bash scripts/fuzz.sh [SECONDS [JOBS [TARGET...]]]      (defaults: 60 s, 4 jobs, every target)
# Findings go to build-fuzz/findings/<target>-crash-..., logs to build-fuzz/logs/<target>.log,
# the grown corpora stay in build-fuzz/corpus/<target>/ for the next run.
# CVR_CELT_FUZZ_MODES=48k keeps the CELT target to the 48 kHz modes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CVR_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
jobs=${2:-4}
shift $(( $# < 2 ? $# : 2 ))

if [[ ! -f "$build/build.ninja" ]]; then
    CXX=clang++ CC=clang cmake -S "$root" -B "$build" -G Ninja -DCVR_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for source in "$root"/tests/fuzz/*_fuzz.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

seeds=$build/seeds
rm -rf "$seeds"
"$build/tests/fuzz_seeds" "$seeds"
mkdir -p "$build/corpus" "$build/logs" "$build/findings"

run_one() {
    local target=$1
    local corpus=$build/corpus/$target
    mkdir -p "$corpus"
    local seed_dir=$seeds/$target
    [[ -d $seed_dir ]] || seed_dir=
    "$build/tests/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
        "$corpus" ${seed_dir:+"$seed_dir"} >"$build/logs/$target.log" 2>&1
}

declare -A pid_of
failed=()
for target in "${targets[@]}"; do
    if [[ ! -x $build/tests/$target ]]; then
        echo "fuzz.sh: no target $target" >&2
        exit 2
    fi
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do
        wait -n || true
    done
    echo "fuzz.sh: $target for ${seconds}s"
    run_one "$target" &
    pid_of[$target]=$!
done

printf '\n%-30s %12s %8s  %s\n' target runs seconds result
for target in "${targets[@]}"; do
    result=ok
    wait "${pid_of[$target]}" || result=FINDING
    log=$build/logs/$target.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    [[ $result == ok ]] || failed+=("$target")
    printf '%-30s %12s %8s  %s\n' "$target" "${runs:-?}" "${time:-?}" "$result"
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz.sh: findings in ${failed[*]} (see $build/logs and $build/findings)" >&2
    exit 1
fi
