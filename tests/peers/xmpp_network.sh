# Sourced by the test scripts that put the test XMPP server across a veth pair: the program under
# test here (198.18.0.1), prosody (198.18.0.3, port 5222, domain chat.example, the account
# alice / right-pw) and the streamers' XMPP sides (198.18.0.2) in the far namespace.
#   xmpp_network_begin NAME [gateway]    veth_test_begin NAME (scratch folder $dir, $pids, $ns,
#                                        the clean-up on exit), then prosody started and
#                                        answering; sets $domain, $server, $port and
#                                        $xmpp_login, the test peer's options that log alice in;
#                                        fails with a message
#   serve_call_peer PROGRAM NAME STEM LIFETIME WHAT [OPTION...]
#                                        a streamer's XMPP side (the test peer PROGRAM) in the far
#                                        namespace answering calls, logging to $dir/STEM.log and
#                                        quitting when $dir/STEM.quit appears; waits until it is
#                                        ready (tests/wine/streamers.sh, sourced first); its
#                                        process is $peer_pid
#   stop_call_peer STEM PID              asks that peer to quit, waits (bounded) and ends it: the
#                                        next streamer takes the host's loopback ports
xmpp_network_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$xmpp_network_root/scripts/veth-network.sh"
source "$xmpp_network_root/tests/peers/prosody.sh"

xmpp_network_begin() {
    domain=chat.example
    server=198.18.0.3
    port=5222
    xmpp_login=(--server-address "$server" --server-port "$port" --domain "$domain" --user alice
        --password right-pw)
    veth_test_begin "$@"
    veth_wait_link_up || { echo "FAILED: the test link never came up"; return 1; }
    xmpp_login+=(--ca "$dir/xmpp/ca.crt")
    mkdir -p "$dir/plugins"
    prosody_server "$dir/xmpp" $server $port $domain good ||
        { echo "FAILED: server set-up"; return 1; }
    prosody_start "$dir/xmpp" $server $port $domain "$ns" || return 1
    pids+=("$prosody_pid")
}

serve_call_peer() {
    local program=$1 name=$2 stem=$3 lifetime=$4 what=$5
    shift 5
    ip netns exec "$ns" "$program" "${xmpp_login[@]}" --name "$name" --address 198.18.0.2 \
        --port 6783 --quit "$dir/$stem.quit" --log "$dir/$stem.log" --lifetime "$lifetime" \
        --serve-call "$@" &
    peer_pid=$!
    pids+=("$peer_pid")
    wait_until_ready "$dir/$stem.log" "$peer_pid" "$what"
}

stop_call_peer() {
    touch "$dir/$1.quit"
    wait_for_exit "$2"
    kill "$2" 2>/dev/null
}
