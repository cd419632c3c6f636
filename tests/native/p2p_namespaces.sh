#!/usr/bin/env bash
# Two processes in two network namespaces joined by a veth pair (198.18.0.1 here, 198.18.0.2
# there) hold four peer-to-peer transport channels and move 10 MB through our pseudo-TCP on the
# "data" channel, framed and enciphered. Nothing leaves these namespaces.
# Argument: the peer program (cvr_test_p2p_peer).
set -uo pipefail
peer=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/veth-network.sh"
dir=$(mktemp -d /tmp/cvr_p2p.XXXXXX)
answer_pid=""
cleanup() {
    [[ -n "$answer_pid" ]] && kill "$answer_pid" 2>/dev/null
    wait 2>/dev/null
    veth_network_down
    rm -rf "$dir"
}
trap cleanup EXIT
bytes=$((10 * 1024 * 1024))
veth_network_up "cvrp2p$$" || exit 1
veth_wait_link_up || { echo "FAILED: the test link never came up" >&2; exit 1; }

ip netns exec "$veth_ns" timeout 300 "$peer" answer 198.18.0.2 - 7400 "$bytes" >"$dir/answer.log" 2>&1 &
answer_pid=$!
for i in $(seq 600); do
    grep -q '^listening' "$dir/answer.log" && break
    kill -0 "$answer_pid" 2>/dev/null || break
    sleep 0.05
done
grep -q '^listening' "$dir/answer.log" || { echo "FAILED: the answering peer never listened"; cat "$dir/answer.log"; exit 1; }

timeout 300 "$peer" offer 198.18.0.1 198.18.0.2 7400 "$bytes" >"$dir/offer.log" 2>&1
offer_status=$?
wait "$answer_pid"
answer_status=$?
answer_pid=""
echo "--- offering side (198.18.0.1)"; grep -v libnice "$dir/offer.log" | tail -n 20
echo "--- answering side (198.18.0.2)"; grep -v libnice "$dir/answer.log" | tail -n 20
status=0
[[ $offer_status -eq 0 && $answer_status -eq 0 ]] || { echo "FAILED: offer $offer_status, answer $answer_status"; status=1; }
for name in rtp rvideo control data; do
    shown=$name
    [[ $name == rtp ]] && shown=audio  # the route text shows "rtp" as "audio"
    grep -q "^writable $name $shown:local:198.18.0.1:[0-9]* -> $shown:local:198.18.0.2:" "$dir/offer.log" ||
        { echo "FAILED: the offering side's $name channel has no route to 198.18.0.2"; status=1; }
    grep -q "^writable $name $shown:local:198.18.0.2:[0-9]* -> $shown:local:198.18.0.1:" "$dir/answer.log" ||
        { echo "FAILED: the answering side's $name channel has no route to 198.18.0.1"; status=1; }
done
grep -q "^received $bytes bytes intact" "$dir/answer.log" || { echo "FAILED: the 10 MB did not arrive intact"; status=1; }
grep -q "^closed" "$dir/offer.log" && grep -q "^closed" "$dir/answer.log" || { echo "FAILED: a side did not close"; status=1; }
exit $status
