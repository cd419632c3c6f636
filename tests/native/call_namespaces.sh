#!/usr/bin/env bash
# The client and a streamer computer in two network namespaces joined by a veth pair: the client
# here (198.18.0.1), the streamer (198.18.0.2) and the test XMPP server, prosody, (198.18.0.3)
# in the far namespace. The streamer's XMPP side logs in as another resource of the client's
# account and publishes its device status; the client's internet layer logs in over the link
# and must see the streamer in its roster with that status. Nothing leaves these namespaces.
# Argument: the folder of the test peers (cvr_test_xmpp_peer, cvr_test_call_client).
set -uo pipefail
peers=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/veth-network.sh"
source "$root/tests/peers/prosody.sh"
source "$root/tests/wine/streamers.sh"  # wait_until_ready
domain=chat.example
server=198.18.0.3
port=5222

veth_test_begin cvrcall
veth_wait_link_up || { echo "FAILED: the test link never came up"; exit 1; }
mkdir -p "$dir/plugins"
prosody_server "$dir/xmpp" $server $port $domain good || { echo "FAILED: server set-up"; exit 1; }
prosody_start "$dir/xmpp" $server $port $domain "$ns" || exit 1
pids+=("$prosody_pid")

ip netns exec "$ns" "$peers/cvr_test_xmpp_peer" --server-address $server --server-port $port \
    --domain $domain --user alice --password right-pw --ca "$dir/xmpp/ca.crt" \
    --name TestStreamer --address 198.18.0.2 --port 6783 --quit "$dir/peer.quit" \
    --log "$dir/peer.log" --lifetime 180 &
peer_pid=$!
pids+=("$peer_pid")
wait_until_ready "$dir/peer.log" "$peer_pid" "the streamer's XMPP side" || exit 1
streamer_jid=$(sed -n 's/^ready //p' "$dir/peer.log")

timeout 150 "$peers/cvr_test_call_client" --server $server:$port --account alice@$domain \
    --password right-pw --ca "$dir/xmpp/ca.crt" --streamer-name TestStreamer \
    --log "$dir/client.log" --wait 60
client_status=$?
touch "$dir/peer.quit"
for _ in $(seq 400); do kill -0 "$peer_pid" 2>/dev/null || break; sleep 0.05; done

echo "--- client (198.18.0.1)"; cat "$dir/client.log"
echo "--- streamer (198.18.0.2)"; cat "$dir/peer.log"
status=0
[[ $client_status -eq 0 ]] || { echo "FAILED: the client ended with $client_status"; status=1; }
[[ $streamer_jid == alice@$domain/* ]] || { echo "FAILED: the streamer's JID is '$streamer_jid'"; status=1; }
grep -qx "event 3 0" "$dir/client.log" || { echo "FAILED: the client's login did not open"; status=1; }
grep -qx "sees $streamer_jid" "$dir/client.log" ||
    { echo "FAILED: the client did not see the streamer $streamer_jid"; status=1; }
# The roster call carries the device-status version: the computer's name and its identity.
grep -qx "roster 5 $streamer_jid TestStreamer0123456789abcdef0123456789abcdef" "$dir/client.log" ||
    { echo "FAILED: the streamer's roster entry lacks its device status"; status=1; }
grep -qx "logged out" "$dir/peer.log" || { echo "FAILED: the streamer's XMPP side did not log out"; status=1; }
exit $status
