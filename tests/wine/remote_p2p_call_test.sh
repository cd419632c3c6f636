#!/usr/bin/env bash
# The client's session code over a real call, in two network namespaces joined by a veth pair:
# the Wine program here (198.18.0.1), the test XMPP server, prosody (198.18.0.3), and the
# streamer's XMPP side answering calls (198.18.0.2) in the far namespace. Nothing leaves these
# namespaces. Arguments: the test program (.exe.so) and the test streamer (its folder holds
# cvr_test_xmpp_peer).
#
# The program asks for actions by creating "cmd.<action>" in CVR_CALL_DIR; this script performs
# them and answers with "done.<action>":
#   third    a third login of the account initiates a session to the client (client.jid) and
#            expects a refusal (third.log, its exit code in third.status)
#   third-idle  the same before the client places any call (third-idle.log, third-idle.status)
#   silent   the answering streamer logs out and one that never answers logs in (silent.jid)
set -uo pipefail
exe=$1
peer=$(dirname "$2")/cvr_test_xmpp_peer
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/peers/xmpp_network.sh"
source "$root/tests/wine/streamers.sh"  # wait_until_ready

xmpp_network_begin cvrp2pcall || exit 1

# NAME STEM [OPTION...]: a streamer's XMPP side in the far namespace; its resource carries the
# version the client reads from the JID.
start_peer() {
    local name=$1 stem=$2
    shift 2
    serve_call_peer "$peer" "$name" "$stem" 240 "the streamer $name" \
        --resource "$name:0001:call" "$@"
}
# The answering streamer sends its sound two frames a package.
start_peer TestStreamer peer --sound-frames 2 || exit 1
streamer_jid=$(sed -n 's/^ready //p' "$dir/peer.log")

perform() {
    case $1 in
    third | third-idle)
        ip netns exec "$ns" "$peer" "${xmpp_login[@]}" --name Third --address 198.18.0.3 \
            --log "$dir/$1.log" --lifetime 60 --initiate "$(head -n1 "$dir/client.jid")"
        echo $? >"$dir/$1.status" ;;
    silent)
        # The answering streamer's channels hold the host's loopback ports: it goes first,
        # ended at once (its own end of the call is not what this test checks).
        kill "$peer_pid" 2>/dev/null
        wait_for_exit "$peer_pid"
        start_peer SilentStreamer silent --no-answer &&
            sed -n 's/^ready //p' "$dir/silent.log" >"$dir/silent.jid" ;;
    esac
}
serve() {
    trap 'kill $peer_pid 2>/dev/null; exit 0' TERM
    serve_actions "$dir" perform
}
serve &
pids+=($!)

CVR_CALL_DIR=$dir CVR_CALL_SERVER=$server CVR_CALL_PORT=$port CVR_CALL_DOMAIN=$domain \
    CVR_CALL_STREAMER=$streamer_jid bash "$root/scripts/wine-test.sh" "$exe"
status=$?
echo "--- the answering streamer (198.18.0.2)"; grep -v '^token \|^frame ' "$dir/peer.log"
echo "--- the third JID, the client idle"; cat "$dir/third-idle.log" 2>/dev/null
echo "--- the third JID, during the call"; cat "$dir/third.log" 2>/dev/null
echo "--- the silent streamer"; cat "$dir/silent.log" 2>/dev/null
[[ $status -eq 0 ]] || { echo "--- the server"; tail -n 40 "$dir/xmpp/prosody.log"; }
# What only the streamer's end sees: the hello, the control message and the commands.
for line in "serving" "hello-reply status 0" "control 66 0 1" "command 4 0" "command 1 "; do
    grep -q "^$line" "$dir/peer.log" || { echo "FAILED: the streamer's log lacks '$line'"; status=1; }
done
exit $status
