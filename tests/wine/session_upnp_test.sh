#!/usr/bin/env bash
# Runs the reachability test in host mode against the test TCP-STUN server and the test UPnP
# gateway (tests/peers), inside the test run's private network namespace. The adapter the test
# probes is 198.18.5.1, an address added to the loopback interface for the run (removed again).
# Argument: the test program (.exe.so).
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/cvr_upnp.XXXXXX)
adapter=198.18.5.1
stun_pid=
gateway_pid=
added=
cleanup() {
    [[ -n $stun_pid ]] && kill "$stun_pid" 2>/dev/null
    [[ -n $gateway_pid ]] && kill "$gateway_pid" 2>/dev/null
    [[ -n $added ]] && ip addr del "$adapter/32" dev lo 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Never outside a private namespace: the gateway answers discovery on the network.
if [[ -z ${CVR_PRIVATE_MOUNTS:-} ]]; then
    echo "session_upnp_test: run it through scripts/test.sh (private network namespace)" >&2
    exit 2
fi
ip addr add "$adapter/32" dev lo || { echo "session_upnp_test: cannot add $adapter" >&2; exit 1; }
added=1
mkdir -p "$work/gateway"
echo "nat 198.18.0.7" >"$work/stun_mode"
python3 "$root/tests/peers/tcp_stun_server.py" "$work/stun_port" "$work/stun_mode" &
stun_pid=$!
python3 "$root/tests/peers/upnp_gateway.py" "$work/gateway" "$work/gateway_mode" &
gateway_pid=$!
for _ in $(seq 600); do
    [[ -s $work/stun_port && -s $work/gateway/port ]] && break
    kill -0 "$stun_pid" 2>/dev/null && kill -0 "$gateway_pid" 2>/dev/null || break
    sleep 0.1
done
[[ -s $work/stun_port ]] || { echo "session_upnp_test: the TCP-STUN server did not start" >&2; exit 1; }
[[ -s $work/gateway/port ]] || { echo "session_upnp_test: the UPnP gateway did not start" >&2; exit 1; }
export CVR_UPNP_ADAPTER=$adapter
export CVR_UPNP_STUN_PORT=$(cat "$work/stun_port")
export CVR_UPNP_GATEWAY_DIR=$work/gateway
export CVR_UPNP_GATEWAY_MODE=$work/gateway_mode
bash "$root/scripts/wine-test.sh" "$exe"
