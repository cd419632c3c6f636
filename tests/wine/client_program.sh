# Sourced by the wrapper scripts that run cvrwinclt itself beside a Wine test program whose cases
# check it step by step. Sets $root, $client (cvrwinclt.exe.so of the test program's build) and
# $failed (0); the test program is $exe.
#   client_step SUITE STEP [VAR=VALUE...]  runs the test program's case SUITE.STEP with
#                                          CVR_CLIENT_STEP=STEP and the given variables;
#                                          failed=1 when it fails
#   wait_for_client_end PID                waits (bounded, 60 s) until the client PID has
#                                          ended after its main window was closed; otherwise
#                                          says so, ends it and sets failed=1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/wine-env.sh"
client=$(cd "$(dirname "$exe")/../../bin" && pwd)/cvrwinclt.exe.so
failed=0

client_step() {
    local suite=$1 step=$2
    shift 2
    env "$@" CVR_CLIENT_STEP="$step" bash "$root/scripts/wine-test.sh" "$exe" \
        --gtest_filter="$suite.$step" || failed=1
}

wait_for_client_end() {
    for _ in $(seq 600); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    echo "FAILED: the client did not end within 60 s of closing its main window"
    kill "$1"
    failed=1
}
