#!/usr/bin/env bash
# The transport's server-reflexive candidates from a STUN server that is not ours (coturn's
# turnserver from the system's packages, in its STUN-only mode), behind a NAT:
#   inner namespace 198.18.1.2 --- 198.18.1.1 here 198.18.0.1 --- 198.18.0.2/.3 far namespace
# This namespace routes between the two links and masquerades what leaves towards the far one,
# so the inner side's packets arrive there from 198.18.0.1. The STUN server listens on
# 198.18.0.3. The offering peer (tests/peers/p2p_peer.cpp) runs in the inner namespace, the
# answering one on 198.18.0.2; both gather from the server. Every channel of the offering side
# must announce a reflexive candidate carrying the address the server saw (198.18.0.1), not its
# own, beside its host candidate; the answering side, which no NAT hides, learns nothing new
# from the server. The answering side's checks reach the inner side only through the NAT's
# mapping: each of its channels turns writable on a route to 198.18.0.1, the reflexive candidate
# (or, when the NAT gave the inner side's checks another port, the peer-reflexive address they
# came from), never to the inner address.
# Not checked yet: the offering side's own route and the bytes. Where the NAT keeps the inner
# port, the answer to the check of a channel's host pair names the address of the reflexive
# candidate on the same socket. libnice 0.1.21 (Google mode, which pairs reflexive local
# candidates) then takes the reflexive pair for one it learned and validated earlier: it marks
# it discovered, not valid, and the host pair succeeded, not valid. When neither the reflexive
# pair's own check (the agent paces its checks) nor the peer's check naming the reflexive
# candidate came before that answer, no pair of the channel ever becomes valid or selected, and
# that side never turns writable on it.
# Nothing leaves these namespaces.
# Argument: the peer program (cvr_test_p2p_peer).
set -uo pipefail
peer=$1
source "$(dirname "$0")/p2p_test_start.sh"
bytes=200000
stun=198.18.0.3:3478

command -v turnserver >/dev/null || { echo "FAILED: no turnserver (scripts/setup.sh installs coturn)"; exit 1; }
command -v nft >/dev/null || { echo "FAILED: no nft (scripts/setup.sh installs nftables)"; exit 1; }

p2p_test_begin cvrstun
inner="cvrstuni$$"
inner_here="cvi$$"
inner_there="cvj$$"
nat_table="cvr_stun_nat$$"
forward_before=$(cat /proc/sys/net/ipv4/ip_forward)
stun_cleanup() {
    veth_test_cleanup
    ip netns del "$inner" 2>/dev/null
    nft delete table ip "$nat_table" 2>/dev/null
    echo "$forward_before" >/proc/sys/net/ipv4/ip_forward 2>/dev/null
    return 0
}
trap stun_cleanup EXIT

# The inner namespace and the NAT in this one.
ip netns add "$inner" &&
    ip link add "$inner_here" type veth peer name "$inner_there" &&
    ip link set "$inner_there" netns "$inner" &&
    ip addr add 198.18.1.1/24 dev "$inner_here" &&
    ip link set "$inner_here" up &&
    ip netns exec "$inner" ip link set lo up &&
    ip netns exec "$inner" ip addr add 198.18.1.2/24 dev "$inner_there" &&
    ip netns exec "$inner" ip link set "$inner_there" up &&
    ip netns exec "$inner" ip route add default via 198.18.1.1 ||
    { echo "FAILED: cannot make the inner namespace"; exit 1; }
echo 1 >/proc/sys/net/ipv4/ip_forward || { echo "FAILED: cannot turn forwarding on"; exit 1; }
# The NAT: what leaves towards the far namespace leaves from this one's address.
nft add table ip "$nat_table" &&
    nft "add chain ip $nat_table post { type nat hook postrouting priority 100; }" &&
    nft add rule ip "$nat_table" post oifname "$veth_here" masquerade ||
    { echo "FAILED: cannot set up the NAT"; exit 1; }
for i in $(seq 600); do
    ip netns exec "$inner" ip -o link show dev "$inner_there" | grep -q 'LOWER_UP.*state UP' && break
    sleep 0.05
done

# The STUN server, ready once its UDP port is bound (bounded, 30 s).
ip netns exec "$ns" turnserver -n --stun-only --listening-ip 198.18.0.3 --listening-port 3478 \
    --no-cli --no-tls --no-dtls --no-software-attribute --log-file stdout --simple-log \
    --pidfile "$dir/turn.pid" --userdb "$dir/turndb" >"$dir/turn.log" 2>&1 &
turn_pid=$!
pids+=("$turn_pid")
for i in $(seq 600); do
    [[ -n $(ip netns exec "$ns" ss -Hlun src "$stun") ]] && break
    kill -0 "$turn_pid" 2>/dev/null || break
    sleep 0.05
done
[[ -n $(ip netns exec "$ns" ss -Hlun src "$stun") ]] ||
    { echo "FAILED: the STUN server never listened on $stun"; cat "$dir/turn.log"; exit 1; }

CVR_TEST_STUN_SERVER=$stun p2p_start_answer 120 $bytes
CVR_TEST_STUN_SERVER=$stun ip netns exec "$inner" timeout 120 "$peer" offer 198.18.1.2 198.18.0.2 \
    7400 $bytes >"$dir/offer.log" 2>&1 &
offer_pid=$!
pids+=("$offer_pid")
# Every channel's reflexive candidate, bounded (60 s).
for i in $(seq 1200); do
    [[ $(grep -c "^candidate [a-z]* stun " "$dir/offer.log") -ge 4 ]] && break
    kill -0 "$offer_pid" 2>/dev/null || break
    sleep 0.05
done
# The answering side's routes, bounded (60 s).
for i in $(seq 1200); do
    [[ $(grep -c "^writable " "$dir/answer.log") -ge 4 ]] && break
    kill -0 "$answer_pid" 2>/dev/null || break
    sleep 0.05
done
p2p_show_logs "198.18.1.2, behind the NAT" 20 head

status=0
for name in rtp rvideo control data; do
    # The reflexive candidate holds the address the server saw, the NAT's; the host candidate
    # the inner one. Their preferences are libjingle's for its STUN and UDP ports.
    grep -Eq "^candidate $name stun 198\.18\.0\.1:[0-9]+ 0\.9$" "$dir/offer.log" ||
        { echo "FAILED: the offering side's $name channel has no reflexive candidate at 198.18.0.1"; status=1; }
    grep -Eq "^candidate $name local 198\.18\.1\.2:[0-9]+ 1$" "$dir/offer.log" ||
        { echo "FAILED: the offering side's $name channel has no host candidate"; status=1; }
    ! grep -Eq "^candidate $name stun 198\.18\.1\.2:" "$dir/offer.log" ||
        { echo "FAILED: a reflexive candidate of $name holds the inner address"; status=1; }
done
# Outside the NAT the server sees the sender's own address: the answering side has no
# reflexive candidate other than its own address.
! grep "^candidate [a-z]* stun " "$dir/answer.log" | grep -vq " 198\.18\.0\.2:" ||
    { echo "FAILED: the answering side has a reflexive candidate that is not its own address"; status=1; }
for name in rtp rvideo control data; do
    shown=$name
    [[ $name == rtp ]] && shown=audio  # the route text shows "rtp" as "audio"
    grep -Eq "^writable $name $shown:local:198\.18\.0\.2:[0-9]+ -> $shown:stun:198\.18\.0\.1:[0-9]+$" "$dir/answer.log" ||
        { echo "FAILED: the answering side's $name channel has no route to the NAT's address"; status=1; }
done
exit $status
