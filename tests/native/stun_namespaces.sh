#!/usr/bin/env bash
# The transport behind a NAT that keeps the inner ports, with a STUN server that is not ours
# (coturn's turnserver from the system's packages, in its STUN-only mode):
#   inner namespace 198.18.1.2 --- 198.18.1.1 here 198.18.0.1 --- 198.18.0.2/.3 far namespace
# This namespace routes between the two links and masquerades what leaves towards the far one,
# so the inner side's packets arrive there from 198.18.0.1 (from the inner port, when it is
# free there). The STUN server listens on 198.18.0.3. The offering peer
# (tests/peers/p2p_peer.cpp) runs in the inner namespace, the answering one on 198.18.0.2; both
# gather from the server. Every channel of the offering side must announce a "stun" candidate
# carrying the address the server saw (198.18.0.1), not its own, beside its host candidate; the
# answering side, which no NAT hides, learns nothing new from the server. Each STUN port has a
# socket of its own, so its candidate's mapping is its own.
# Then both sides' channels must turn writable and carry the bytes (the offering side's data
# through pseudo-TCP, checked by the answering side, which confirms them): the offering side on
# routes from its host or STUN candidate to the answering side's address, the answering side on
# routes to the NAT's address only (typed as the candidate whose user name the checks carried),
# never to the inner address.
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
veth_nat_inner_up "cvrstuni$$" || { echo "FAILED: cannot make the NAT's inner namespace"; exit 1; }
inner=$veth_inner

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
    7400 $bytes >"$dir/offer.log" 2>&1
offer_status=$?
wait "$answer_pid"
answer_status=$?
p2p_show_logs "198.18.1.2, behind the NAT" 30 head

status=0
[[ $offer_status -eq 0 && $answer_status -eq 0 ]] ||
    { echo "FAILED: offer $offer_status, answer $answer_status"; status=1; }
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
    grep -Eq "^writable $name $shown:local:198\.18\.0\.2:[0-9]+ -> $shown:(local|stun):198\.18\.0\.1:[0-9]+$" "$dir/answer.log" ||
        { echo "FAILED: the answering side's $name channel has no route to the NAT's address"; status=1; }
    grep -Eq "^writable $name $shown:(local:198\.18\.1\.2|stun:198\.18\.0\.1):[0-9]+ -> $shown:(local|stun):198\.18\.0\.2:[0-9]+$" "$dir/offer.log" ||
        { echo "FAILED: the offering side's $name channel has no route to 198.18.0.2"; status=1; }
done
grep -q "^received $bytes bytes intact" "$dir/answer.log" || { echo "FAILED: the bytes did not arrive intact"; status=1; }
grep -q "^peer confirmed" "$dir/offer.log" || { echo "FAILED: the offering side's bytes were not confirmed"; status=1; }
grep -q "^closed" "$dir/offer.log" && grep -q "^closed" "$dir/answer.log" || { echo "FAILED: a side did not close"; status=1; }
exit $status
