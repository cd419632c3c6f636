#!/usr/bin/env bash
# The test relay (tests/peers/relay_server.py) checked by a client nobody here wrote: two
# libnice peers in their Google-compatible mode (tests/peers/nice_peer.cpp), each channel with
# a relay session of its own from the relay's "/create_session" (sessions with libjingle's
# constant cookie, the one libnice's relay client sends), reach each other through the relay
# alone:
#   a 198.18.6.2 --- 198.18.6.1 r 198.18.7.1 --- 198.18.7.2 b
#                    relay 198.18.9.1 ("relay.nat.test": internal UDP and TCP 5000,
#                    relayed addresses UDP 5001, sessions HTTP 80)
# r forwards nothing between the peers but their signalling (TCP 7400): their own addresses
# never reach each other, so a channel works only on a route through the relay. Two rows, side
# by side in namespaces of their own:
#   udp   both peers allocate over UDP
#   tcp   the offering peer allocates over TCP (16-bit length framing), the answering one has
#         no relay (so the route must use the offering peer's TCP allocation)
# Each row: both peers end well, every channel of both is writable on a route with a "relay"
# end (the offering side's own relayed address in the tcp row), the datagrams go through both
# ways intact, and the relay's log shows the allocations (over the row's protocol) and data
# relayed both ways for every channel. Nothing leaves these namespaces.
# Arguments: the libnice peer program.
set -uo pipefail
source "$(dirname "$0")/netlab.sh"
netlab_begin relay_namespaces "$@"
peer=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
names=(rtp rvideo control data)

run_row() {
    local row=$1 p offer_relay answer_relay
    p=$(netlab_prefix "rl$row")
    {
        netlab_ns "$p" a b r &&
            netlab_link "$p" a eth0 198.18.6.2/24 r ra 198.18.6.1/24 &&
            netlab_link "$p" b eth0 198.18.7.2/24 r rb 198.18.7.1/24 &&
            ip -n "${p}r" addr add 198.18.9.1/32 dev lo &&
            ip -n "${p}a" route add default via 198.18.6.1 &&
            ip -n "${p}b" route add default via 198.18.7.1 &&
            netlab_router "$p" r &&
            netlab_in "$p" r nft -f - <<EOF &&
table ip cvr_firewall {
    chain forward {
        type filter hook forward priority 0; policy drop;
        tcp dport 7400 accept
        tcp sport 7400 accept
    }
}
EOF
            netlab_hosts "$p" a "198.18.9.1 relay.nat.test" &&
            netlab_hosts "$p" b "198.18.9.1 relay.nat.test"
    } || { echo "FAILED: row $row: the network was not made"; return 1; }
    ip netns exec "${p}r" python3 "$root/tests/peers/relay_server.py" --ip 198.18.9.1 \
        --log "$dir/$row.relay" >"$dir/$row.relay-out" 2>&1 &
    netlab_wait_line "$dir/$row.relay-out" '^listening' 60 $! ||
        { echo "FAILED: row $row: the relay never listened"; cat "$dir/$row.relay-out"; return 1; }
    offer_relay=(CVR_TEST_RELAY_SESSION=relay.nat.test:80)
    answer_relay=(CVR_TEST_RELAY_SESSION=relay.nat.test:80)
    if [[ $row == tcp ]]; then
        offer_relay+=(CVR_TEST_RELAY_PROTOCOL=tcp)
        answer_relay=()
    fi
    ip netns exec "${p}b" env "${answer_relay[@]}" timeout 120 "$peer" answer 198.18.7.2 - 7400 20 \
        datagrams >"$dir/$row.answer" 2>&1 &
    local answer_pid=$!
    netlab_wait_line "$dir/$row.answer" '^listening' 60 "$answer_pid" ||
        { echo "FAILED: row $row: the answering peer never listened"; cat "$dir/$row.answer"; return 1; }
    ip netns exec "${p}a" env "${offer_relay[@]}" timeout 120 "$peer" offer 198.18.6.2 198.18.7.2 \
        7400 20 datagrams >"$dir/$row.offer" 2>&1
    echo "offer $?" >"$dir/$row.status"
    wait "$answer_pid"
    echo "answer $?" >>"$dir/$row.status"
}

for row in udp tcp; do
    run_row "$row" >"$dir/$row.log" 2>&1 &
done
wait

status=0
for row in udp tcp; do
    fail() { echo "FAILED: row $row: $*"; status=1; }
    echo "--- row $row"
    cat "$dir/$row.log"
    grep -q "^offer 0$" "$dir/$row.status" 2>/dev/null || fail "the offering peer did not end well"
    grep -q "^answer 0$" "$dir/$row.status" 2>/dev/null || fail "the answering peer did not end well"
    for side in offer answer; do
        grep -v -e '^candidate ' -e '^$' -e 'libnice-WARNING' "$dir/$row.$side" 2>/dev/null |
            sed "s/^/$side: /"
        for name in "${names[@]}"; do
            route=$(sed -n "s/^writable $name //p" "$dir/$row.$side" 2>/dev/null)
            if [[ $row == tcp && $side == offer ]]; then
                [[ $route == *:relay:198.18.9.1:5001" -> "* ]] ||
                    fail "the $side side's $name route does not start at its relayed address: $route"
            elif [[ $row == tcp ]]; then
                [[ $route == *" -> "*:relay:198.18.9.1:5001 ]] ||
                    fail "the $side side's $name route does not end at the relayed address: $route"
            else
                [[ $route == *:relay:198.18.9.1:5001* ]] ||
                    fail "the $side side's $name route has no relay end: $route"
            fi
            grep -q "^datagrams $name sent 20 acknowledged 20 received 20 intact, bad 0," \
                "$dir/$row.$side" 2>/dev/null ||
                fail "the $side side's $name datagrams did not all go through intact"
        done
    done
    proto=udp
    [[ $row == tcp ]] && proto=tcp
    allocations=$(grep -c "^allocate [A-Za-z0-9]* $proto " "$dir/$row.relay" 2>/dev/null)
    [[ $allocations -ge 4 ]] || fail "the relay saw $allocations allocations over $proto, not 4 or more"
    for way in to from; do
        relayed=$(grep "^first data .* $way " "$dir/$row.relay" 2>/dev/null | cut -d' ' -f3 | sort -u | wc -l)
        [[ $relayed -ge 4 ]] || fail "the relay carried data $way peers for $relayed relay users, not 4"
    done
    grep "^refused" "$dir/$row.relay" 2>/dev/null | sed 's/^/relay: /'
done
exit $status
