#!/usr/bin/env bash
# After a ctest run with failures: the lines in which each failed test said why, short enough to
# stay in view at the end of a long log. Run in the build folder; prints nothing when none failed.
set -uo pipefail
failed=Testing/Temporary/LastTestsFailed.log
log=Testing/Temporary/LastTest.log
[[ -s $failed && -f $log ]] || exit 0
echo "---- why the failed tests failed (their last failure lines; the whole output is above)"
while IFS=: read -r _ name; do
    [[ -n $name ]] || continue
    # A test's output in LastTest.log follows the "Output:" line after its "Testing: <name>"
    # line, up to "<end of output>".
    output=$(awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Testing: / { mine = ($3 == name); inside = 0; next }
        mine && /^Output:$/ { inside = 1; next }
        inside && /^<end of output>/ { inside = 0; mine = 0 }
        inside { print }' "$log")
    said=$(grep -a -E -i -A2 ': Failure$|FAILED at|^\[  FAILED  \]|timed? ?out|fatal|error:' \
        <<<"$output" | grep -a -v -E '^\[  FAILED  \] [0-9]+ tests?, listed below|^--$')
    # Without a line of that kind, its last lines.
    [[ -n $said ]] || said=$(grep -a -v '^-*$' <<<"$output" | tail -n 4)
    cut -c1-240 <<<"$said" | tail -n 9 | sed "s/^/$name: /"
done <"$failed"
