#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/), writes their seed corpora and runs every
# target for SECONDS each, JOBS at a time; fails when any target reports a finding.
#   bash scripts/fuzz.sh [SECONDS [JOBS [TARGET...]]]      (defaults: 60 s, 4 jobs, every target)
# Findings go to build-fuzz/findings/<target>-crash-..., logs to build-fuzz/logs/<target>.log,
# the grown corpora stay in build-fuzz/corpus/<target>/ for the next run.
# The table at the end gives each target's coverage (libFuzzer's "cov", edges reached) from an
# empty input alone, from its seeds alone, at the start of the run (seeds and grown corpus) and at
# its end; seeds that reach no more than an empty input are marked.
# CMAKE_BUILD_PARALLEL_LEVEL caps the compile jobs (default: one per core).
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
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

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

# The coverage of the INITED line of a log: what the inputs given reached before any mutation.
inited_cov() {
    sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$1" | tail -1
}

# TARGET DIR...: the coverage of these inputs alone, without fuzzing; nothing is written to them
# (the first folder, where libFuzzer would add inputs, is a scratch one).
measure_cov() {
    local target=$1 scratch
    shift
    scratch=$(mktemp -d "$build/scratch.XXXXXX")
    "$build/tests/$target" -runs=0 -timeout=30 -rss_limit_mb=2560 "$scratch" "$@" \
        >"$scratch.log" 2>&1 || true
    inited_cov "$scratch.log"
    rm -rf "$scratch" "$scratch.log"
}

run_one() {
    local target=$1
    local corpus=$build/corpus/$target
    mkdir -p "$corpus"
    local seed_dir=$seeds/$target
    [[ -d $seed_dir ]] || seed_dir=
    {
        echo "empty $(measure_cov "$target")"
        echo "seeds $([[ -n $seed_dir ]] && measure_cov "$target" "$seed_dir")"
    } >"$build/logs/$target.cov"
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

printf '\n%-30s %6s %6s %6s %6s %12s %8s  %s\n' target empty seeds start end runs seconds result
for target in "${targets[@]}"; do
    result=ok
    wait "${pid_of[$target]}" || result=FINDING
    log=$build/logs/$target.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    empty=$(sed -n 's/^empty //p' "$build/logs/$target.cov")
    seeded=$(sed -n 's/^seeds //p' "$build/logs/$target.cov")
    start=$(inited_cov "$log")
    end=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' "$log" | tail -1)
    [[ $result == ok ]] || failed+=("$target")
    if [[ -z $seeded || ( -n $empty && $seeded -le $empty ) ]]; then
        result+=", seeds add nothing"
    fi
    printf '%-30s %6s %6s %6s %6s %12s %8s  %s\n' "$target" "${empty:-?}" "${seeded:--}" \
        "${start:-?}" "${end:-?}" "${runs:-?}" "${time:-?}" "$result"
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz.sh: findings in ${failed[*]} (see $build/logs and $build/findings)" >&2
    exit 1
fi
