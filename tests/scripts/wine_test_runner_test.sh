#!/usr/bin/env bash
# The Wine tests started as CMake users start tests: ctest's own command for each, in the build
# folder, outside a test run of scripts/test.sh, with WINEPREFIX exported to a Wine user's own
# prefix that holds the client's saved computers. Each must be refused at once with a line
# naming scripts/test.sh, and the user's prefix must be as it was: the saved-computer store's
# test writes and deletes config.ini wherever it runs, and a test with a script of its own
# starts its peers before the program.
#   wine_test_runner_test.sh BUILD_DIR -- COMMAND... [-- COMMAND...]
set -uo pipefail
build=$1
shift
work=$(mktemp -d "$build/Testing/wine_test_runner.XXXXXX")
users_wine=$work/users-wine
end() {  # a command that was not refused may have started Wine in the user's prefix
    WINEPREFIX=$users_wine timeout 20 /usr/lib/wine/wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap end EXIT
saved="$users_wine/drive_c/users/$(id -un)/AppData/Roaming/Corvane Remote Client"
mkdir -p "$saved"
printf '%s\r\n' "[Server-0]" "Computer Name=Home PC" "Address=198.18.0.9" >"$saved/config.ini"
source "$(dirname "$0")/tree_state.sh"

failures=0
check() {  # COMMAND...: ctest's command of one Wine test
    local out=$work/out status before
    before=$(tree_state "$users_wine")
    (cd "$build/tests" && env -u CVR_TEST_RUN WINEPREFIX="$users_wine" timeout 120 "$@") >"$out" 2>&1
    status=$?
    if ((status != 0)) && grep -q "wine-test: not inside a test run: .*scripts/test.sh" "$out"; then
        echo "ok: refused outside a test run: $(printf '%s\n' "$@" | grep -m 1 '\.exe\.so$')"
    else
        echo "FAILED: not refused outside a test run (status $status): $*"
        sed 's/^/  | /' "$out" | tail -n 20
        failures=$((failures + 1))
    fi
    local state
    state=$(tree_state "$users_wine")
    if [[ $state != "$before" ]]; then
        echo "FAILED: the user's prefix $users_wine was changed ($(tree_changes "$before" "$state")): $*"
        failures=$((failures + 1))
    fi
}
command=()
for arg in "$@" --; do
    if [[ $arg == -- ]]; then
        ((${#command[@]} == 0)) || check "${command[@]}"
        command=()
    else
        command+=("$arg")
    fi
done
((failures == 0))
