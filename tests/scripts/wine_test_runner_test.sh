#!/usr/bin/env bash
# The Wine tests started as CMake users start tests: ctest's own command for each, in the build
# folder, outside a test run of scripts/test.sh, with WINEPREFIX exported to a Wine user's own
# prefix that holds the client's saved computers. Each must be refused at once with a line
# naming scripts/test.sh and the status ctest takes for a skipped test (77), and the user's
# prefix must be as it was: the saved-computer store's test writes and deletes config.ini
# wherever it runs, and a test with a script of its own starts its peers before the program.
# Then ctest itself runs them so: it must report them skipped, not failed, the reason in its log.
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
source "$(dirname "$0")/../../scripts/client-data.sh"
saved=$(client_data_path "$users_wine" "$(id -un)")
mkdir -p "$saved"
printf '%s\r\n' "[Server-0]" "Computer Name=Home PC" "Address=198.18.0.9" >"$saved/config.ini"
source "$(dirname "$0")/tree_state.sh"

failures=0
check() {  # COMMAND...: ctest's command of one Wine test
    local out=$work/out status before
    before=$(tree_state "$users_wine")
    (cd "$build/tests" && env -u CVR_TEST_RUN WINEPREFIX="$users_wine" timeout 120 "$@") >"$out" 2>&1
    status=$?
    if ((status == 77)) && grep -q "wine-test: not inside a test run: .*scripts/test.sh" "$out"; then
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
names=()
for arg in "$@" --; do
    if [[ $arg == -- ]]; then
        ((${#command[@]} == 0)) || check "${command[@]}"
        command=()
    else
        command+=("$arg")
        [[ $arg == *.exe.so ]] && names+=("wine.$(basename "$arg" .exe.so)")
    fi
done

# ctest's own run of the same tests, as a CMake user starts it in the build folder. It runs from
# a copy of the tests' ctest file, so that its log is its own (the build folder's may be a test
# run's that is going on).
mkdir -p "$work/ctest"
cp "$build/tests/CTestTestfile.cmake" "$work/ctest/"
pattern="^($(printf '%s\n' "${names[@]}" | sed 's/\./\\./g' | paste -sd '|'))\$"
(cd "$work/ctest" && env -u CVR_TEST_RUN WINEPREFIX="$users_wine" timeout 300 ctest -R "$pattern") \
    >"$work/ctest.out" 2>&1
status=$?
skipped=$(grep -c "\*\*\*Skipped" "$work/ctest.out")
if ((status == 0 && skipped == ${#names[@]})) &&
    grep -q "wine-test: not inside a test run" "$work/ctest/Testing/Temporary/LastTest.log"; then
    echo "ok: ctest reports ${#names[@]} of them skipped, with the reason in its log"
else
    echo "FAILED: ctest did not report ${names[*]} as skipped with the reason (status $status," \
         "$skipped skipped)"
    sed 's/^/  | /' "$work/ctest.out" | tail -n 20
    failures=$((failures + 1))
fi
((failures == 0))
