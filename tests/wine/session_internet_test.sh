#!/usr/bin/env bash
# The internet layer's Wine test against Debian's prosody on 127.0.0.1 (inside the test's
# network namespace): three servers of the test domain (a good certificate, one for another name,
# one from an untrusted authority) and one of the service's own domain for registrations; the
# test broker (tests/peers/xmpp_broker.py) for what only the service's brokers speak; a test
# streamer for the TCP session and, on the test's request, the XMPP side of that streamer
# (tests/peers/xmpp_peer.cpp).
# Arguments: the test program (.exe.so) and the test streamer.
#
# The test asks for actions by creating "cmd.<action>" in CVR_XMPP_DIR; this script performs it
# and answers with "done.<action>":
#   restart        stop the good server and start it again
#   peer-start     log the streamer's XMPP side in (it answers address queries)
#   peer-stop      log it out
set -uo pipefail
source "$(dirname "$0")/streamers.sh"
source "$(dirname "$0")/../peers/prosody.sh"
streamer=$2
peer=$(dirname "$2")/cvr_test_xmpp_peer
domain=chat.example
service_domain=corvane.net
streamers_init internet 23000 "$streamer" --password abc --caps 0x12
dir=$streamers_dir
prosody_pids=()

# A prosody module for the server of the service's domain: the identification element that
# the client sends to the service's brokers is dropped on arrival (prosody would end the stream
# on an element it does not know), so that prosody can stand in for a broker at registration.
mkdir -p "$dir/plugins"
cat >"$dir/plugins/mod_drop_identification.lua" <<'LUA'
local filters = require "util.filters";
local function drop(stanza)
	if stanza.name == "corvane" and not stanza.attr.xmlns then return nil; end
	return stanza;
end
local function hook(session) filters.add_filter(session, "stanzas/in", drop, 1000); end
filters.add_filter_hook(hook);
function module.unload() filters.remove_filter_hook(hook); end
LUA

# name port certificate-kind [domain]
make_server() {
    local host=${4:-$domain} extra=()
    [[ $host == "$service_domain" ]] && extra=(drop_identification)
    prosody_server "$dir/$1" 127.0.0.1 "$2" "$host" "$3" "${extra[@]}"
}

# name port: starts it and waits (bounded) until it answers a stream header
start_server() {
    prosody_start "$dir/$1" 127.0.0.1 "$2" "$domain" || return 1
    streamers_pids+=($prosody_pid)
}

stop_server() {
    prosody_stop "$dir/$1"
}

make_server good 25222 good && make_server wrongname 25223 wrongname &&
    make_server untrusted 25224 untrusted && make_server register 25225 good $service_domain &&
    prosody_certificate "$dir/broker" good $service_domain ||
    { echo "FAILED: server set-up" >&2; exit 1; }
for s in "good 25222" "wrongname 25223" "untrusted 25224" "register 25225"; do
    start_server $s || exit 1
done
python3 "$streamers_root/tests/peers/xmpp_broker.py" --port 25226 --domain $service_domain \
    --cert "$dir/broker/server.crt" --key "$dir/broker/server.key" \
    --transcript "$dir/broker/transcript.txt" --account alice:right-pw \
    --account offlist:right-pw \
    >"$dir/broker/stdout.log" 2>&1 &
streamers_pids+=($!)
wait_until_ready "$dir/broker/stdout.log" $! "the test broker" || exit 1
start_streamer 0

peer_pid=
perform() {
    case $1 in
    restart)
        stop_server good
        start_server good 25222 ;;
    peer-start)
        rm -f "$dir/peer.quit" "$dir/peer.log"
        "$peer" --server-port 25222 --domain "$domain" --user alice \
            --password right-pw --ca "$dir/good/ca.crt" --name TestStreamer \
            --address 127.0.0.1 --port 23000 --quit "$dir/peer.quit" \
            --log "$dir/peer.log" --lifetime 240 &
        peer_pid=$!
        streamers_pids+=($peer_pid)
        wait_until_ready "$dir/peer.log" "$peer_pid" "the XMPP peer" ;;
    peer-stop)
        touch "$dir/peer.quit"
        wait_for_exit "$peer_pid" ;;
    esac
}
serve() {
    # Whatever this loop started goes with it.
    trap 'kill $peer_pid 2>/dev/null; kill "$(cat "$dir/good/pid" 2>/dev/null)" 2>/dev/null; exit 0' TERM
    serve_actions "$dir" perform
}
serve &
streamers_pids+=($!)

CVR_XMPP_DIR=$dir CVR_XMPP_DOMAIN=$domain CVR_XMPP_PORT_GOOD=25222 \
    CVR_XMPP_PORT_WRONGNAME=25223 CVR_XMPP_PORT_UNTRUSTED=25224 CVR_XMPP_PORT_REGISTER=25225 \
    CVR_XMPP_PORT_BROKER=25226 run_with_streamers "$1"
