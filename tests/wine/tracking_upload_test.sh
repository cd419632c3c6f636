#!/usr/bin/env bash
# Runs the usage tracker's test against a recording HTTP server on 127.0.0.1 (inside the test
# run's private network namespace). Argument: the test program (.exe.so).
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/cvr_usage.XXXXXX)
server_pid=
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
python3 "$root/tests/peers/usage_server.py" "$work" "$work/port" &
server_pid=$!
for _ in $(seq 300); do
    [[ -s $work/port ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
[[ -s $work/port ]] || { echo "tracking_upload_test: the recording server did not start" >&2; exit 1; }
# A port nobody listens on: bound and closed again.
refused=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# WinINet takes a proxy from the environment; the server is reached directly.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export CVR_USAGE_URL="http://127.0.0.1:$(cat "$work/port")/"
export CVR_USAGE_REFUSED_URL="http://127.0.0.1:$refused/"
export CVR_USAGE_DIR="Z:${work//\//\\}"
bash "$root/scripts/wine-test.sh" "$exe"
