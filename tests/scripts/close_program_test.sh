#!/usr/bin/env bash
# The run scripts' close of a program (scripts/private-run.sh) against a program whose first
# thread has ended while another still runs and ignores the request to close: the close must end
# it within its bound and say so, not wait for the last thread. The program is a plain Unix one,
# asked as a console program is asked (Ctrl+C); the prefix is an empty folder, so there is no
# wineserver to end.
#   close_program_test.sh FIRST_THREAD_ENDS
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
work=$(mktemp -d /tmp/cvr_close_program.XXXXXX)
pid=""
trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix
mkdir -p "$WINEPREFIX"
# shellcheck source=../../scripts/private-run.sh
source "$root/scripts/private-run.sh"
source "$root/scripts/wine-env.sh"
private_run_name=close_program_test
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

"$program" 90 >"$work/program.out" &
program_pid=$!
pid=$program_pid
program_kind=console
program_image=first_thread_ends
for _ in $(seq 300); do grep -q ready "$work/program.out" && break; sleep 0.1; done
grep -q ready "$work/program.out" || { echo "FAILED: the program did not start within 30 s"; exit 1; }
# Its first thread is a zombie from here on; the process runs on.
for _ in $(seq 300); do
    stat=$(process_stat "$program_pid") && [[ ${stat:0:1} == Z ]] && break
    sleep 0.1
done
[[ ${stat:0:1} == Z ]] || { echo "FAILED: the program's first thread did not end within 30 s"; exit 1; }
program_running || fail "a process with a thread still running is taken for ended"

started=$SECONDS
CVR_CLOSE_WAIT=3 close_program >"$work/close.out" 2>&1
took=$((SECONDS - started))
sed 's/^/  | /' "$work/close.out"
echo "close_program took $took s"
((took <= 30)) || fail "close_program waited $took s for a program asked to close within 3 s"
grep -q "did not close within 3 s; ending it" "$work/close.out" ||
    fail "close_program did not say that it ended the program"
grep -q "ended with status 137" "$work/close.out" ||
    fail "the status is not that of a program that was ended"
[[ ! -e /proc/$pid ]] || fail "the program still runs"
((failures == 0)) && echo "passed"
exit $((failures != 0))
