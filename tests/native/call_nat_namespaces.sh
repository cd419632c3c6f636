#!/usr/bin/env bash
# A whole call through a NAT that keeps the inner ports: the client's side in a namespace behind
# this one, which masquerades what leaves towards the far namespace (as a home router does):
#   client 198.18.1.2 --- 198.18.1.1 here 198.18.0.1 --- streamer 198.18.0.2, prosody 198.18.0.3
# The client's XMPP login and the call's four sessions go through the NAT to prosody; the
# streamer answers as the host end and serves the session over the peer-to-peer channels, whose
# checks cross the NAT (the streamer learns the client's outside address from them). The client
# plays its end with the client's record code (hello, frames with their numbers, commands,
# sound), hangs up, and both ends release every channel and engine entry. Each of the client's
# channels names its route: from its host candidate behind the NAT to the streamer's address.
# Nothing leaves these namespaces.
# Argument: the folder of the test peers (cvr_test_xmpp_peer).
set -uo pipefail
peers=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/peers/xmpp_network.sh"
source "$root/tests/wine/streamers.sh"  # wait_until_ready
# Both ends of a call hold the same channel key setting, not the build's default.
export CVR_CHANNEL_KEY=Zq8Wv3Ny6Rb1Tc4Xm7Kd0Hf5Gj2Ps9La
command -v nft >/dev/null || { echo "FAILED: no nft (scripts/setup.sh installs nftables)"; exit 1; }

xmpp_network_begin cvrcnat || exit 1
veth_nat_inner_up "cvrcnati$$" || { echo "FAILED: cannot make the NAT's inner namespace"; exit 1; }
peer="$peers/cvr_test_xmpp_peer"

serve_call_peer "$peer" TestStreamer peer 180 "the streamer's XMPP side" || exit 1
streamer_pid=$peer_pid
streamer_jid=$(sed -n 's/^ready //p' "$dir/peer.log")

ip netns exec "$veth_inner" "$peer" "${xmpp_login[@]}" --name Client --address 198.18.1.2 \
    --log "$dir/call.log" --lifetime 150 --call "$streamer_jid" --frames 30 \
    --hang-up "$dir/hangup" &
call_pid=$!
pids+=("$call_pid")
status=0
deadline=$((SECONDS + 120))
until grep -q "^session ok\|^FAILED" "$dir/call.log" 2>/dev/null; do
    ((SECONDS < deadline)) && kill -0 "$call_pid" 2>/dev/null || break
    sleep 0.05
done
grep -q "^session ok" "$dir/call.log" || { echo "FAILED: the client's session over the call did not run"; status=1; }
touch "$dir/hangup"
wait "$call_pid"
call_status=$?
deadline=$((SECONDS + 60))
until grep -q "^call ended, " "$dir/peer.log" 2>/dev/null; do
    ((SECONDS < deadline)) && kill -0 "$streamer_pid" 2>/dev/null || break
    sleep 0.05
done
stop_call_peer peer "$streamer_pid"
echo "--- the call, client side (198.18.1.2, behind the NAT)"; grep -v '^token\|^frame' "$dir/call.log"
echo "--- the call, streamer side"; grep -v '^token \|^frame ' "$dir/peer.log"
[[ $call_status -eq 0 ]] || { echo "FAILED: the client side of the call ended with $call_status"; status=1; }
for line in "call up" "hello accepted, cipher 1, sound 48000/480" "command replies ok" \
    "frames 30 decoded in order" "sound packages arrived" "session ok" "played" "hung up" \
    "released: the call, every channel and every engine entry"; do
    grep -q "^$line" "$dir/call.log" || { echo "FAILED: the client side lacks '$line'"; status=1; }
done
# The reliable channels (control, video, data) run pseudo-TCP over their transports; each names
# its route across the NAT.
for name in control rvideo data; do
    grep -Eq "^route [0-9] $name:local:198\.18\.1\.2:[0-9]+ -> $name:local:198\.18\.0\.2:[0-9]+$" "$dir/call.log" ||
        { echo "FAILED: the client's $name channel names no route from behind the NAT to the streamer"; status=1; }
done
for line in "serving" "hello-reply status 0" "control 1 65 0" "token 12340001" \
    "command 1 424242" "command 4 0" "call ended, 0 engine channels live and 0 channel-layer channels"; do
    grep -q "^$line" "$dir/peer.log" || { echo "FAILED: the streamer's log lacks '$line'"; status=1; }
done
[[ $(grep -c "^token " "$dir/peer.log") -eq 30 ]] || { echo "FAILED: the streamer did not get 30 frame requests"; status=1; }
exit $status
