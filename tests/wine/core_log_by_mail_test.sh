#!/usr/bin/env bash
# Runs the log hand-off test from a folder of its own, with a recording stand-in as the
# CvrSendLog.exe beside it. Argument: the test program (.exe.so).
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
recorder=$(dirname "$exe")/../stand_ins/recorder.exe
work=$(mktemp -d /tmp/cvr_logbymail.XXXXXX)
trap 'rm -rf "$work"' EXIT
[[ -f $recorder ]] || { echo "core_log_by_mail_test: $recorder is missing" >&2; exit 1; }
cp "$exe" "$work/" && cp "$recorder" "$work/CvrSendLog.exe" || exit 1
bash "$root/scripts/wine-test.sh" "$work/$(basename "$exe")"
