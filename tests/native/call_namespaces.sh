#!/usr/bin/env bash
# The client and a streamer computer in two network namespaces joined by a veth pair: the client
# here (198.18.0.1), the streamer (198.18.0.2) and the test XMPP server, prosody, (198.18.0.3)
# in the far namespace. The streamer's XMPP side logs in as another resource of the client's
# account and publishes its device status; the client's internet layer logs in over the link
# and must see the streamer in its roster with that status.
# Then a call: the client side (here) places the call's four sessions to the streamer, which
# answers as the host end and serves the session over the peer-to-peer channels; the client
# plays its end (hello, frames with their numbers, commands, sound). During the call a third
# JID initiates a session to the client and is rejected; the hang-up releases every channel and
# engine entry on both sides. A second streamer answers in libjingle 0.4's own messages and
# order, and the call to it carries a session. Then the client's own internet layer places a call and logs out
# while a reader waits inside the call: the logout wakes the reader and leaves no call client
# behind. On calls placed the same way, control messages handed to the facade's SendData reach
# the streamer's end, which reads them back: enciphered while the hello's reply turns the cipher
# on, plain while it leaves it off. Last, a call to a streamer that never answers ends within the
# call's answer time-out.
# Nothing leaves these namespaces.
# Argument: the folder of the test peers (cvr_test_xmpp_peer, cvr_test_call_client).
set -uo pipefail
peers=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/peers/xmpp_network.sh"
source "$root/tests/wine/streamers.sh"  # wait_until_ready
# Both ends of a call hold the same channel key setting, not the build's default.
export CVR_CHANNEL_KEY=Zq8Wv3Ny6Rb1Tc4Xm7Kd0Hf5Gj2Ps9La

xmpp_network_begin cvrcall || exit 1
peer="$peers/cvr_test_xmpp_peer"

serve_call_peer "$peer" TestStreamer peer 180 "the streamer's XMPP side" || exit 1
streamer_pid=$peer_pid
streamer_jid=$(sed -n 's/^ready //p' "$dir/peer.log")

# FILE TEXT WHAT PID: waits (bounded, 120 s) for a line of FILE starting with TEXT while PID runs
wait_for_line() {
    local deadline=$((SECONDS + 120))
    while ((SECONDS < deadline)); do
        grep -q "^$2" "$1" 2>/dev/null && return 0
        grep -q "^FAILED" "$1" 2>/dev/null && break
        kill -0 "$4" 2>/dev/null || break
        sleep 0.05
    done
    echo "FAILED: $3 (no '$2' in $1)"
    cat "$1"
    return 1
}
timeout 150 "$peers/cvr_test_call_client" --server $server:$port --account alice@$domain \
    --password right-pw --ca "$dir/xmpp/ca.crt" --streamer-name TestStreamer \
    --log "$dir/client.log" --wait 60
client_status=$?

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
[[ $status -eq 0 ]] || exit $status

# A call from here to the streamer, with a third JID's initiate while it is up.
"$peer" "${xmpp_login[@]}" --name Client --address 198.18.0.1 \
    --log "$dir/call.log" --lifetime 150 --call "$streamer_jid" --frames 30 \
    --hang-up "$dir/hangup" &
call_pid=$!
pids+=("$call_pid")
wait_for_line "$dir/call.log" "session ok" "the client's session over the call did not run" \
    "$call_pid" || status=1
client_jid=
if [[ $status -eq 0 ]]; then
    client_jid=$(sed -n 's/^ready //p' "$dir/call.log")
    echo "the client is $client_jid"
    ip netns exec "$ns" "$peer" "${xmpp_login[@]}" --name Third --address 198.18.0.3 \
        --log "$dir/third.log" --lifetime 60 --initiate "$client_jid"
    third_status=$?
    [[ $third_status -eq 0 ]] || { echo "FAILED: the third JID's initiate was not refused"; status=1; }
fi
touch "$dir/hangup"
wait "$call_pid"
call_status=$?
# The streamer's end reports its own release (or its failure) before it is told to quit.
if [[ $status -eq 0 ]]; then
    wait_for_line "$dir/peer.log" "call ended, " "the streamer's end did not report the call's end" \
        "$streamer_pid" >/dev/null || true
fi
stop_call_peer peer "$streamer_pid"
echo "--- the call, client side"; grep -v '^token\|^frame' "$dir/call.log"
echo "--- the call, streamer side"; grep -v '^token \|^frame ' "$dir/peer.log"
echo "--- the third JID"; cat "$dir/third.log" 2>/dev/null
[[ $call_status -eq 0 ]] || { echo "FAILED: the client side of the call ended with $call_status"; status=1; }
expected=("call up" "hello accepted, cipher 1, sound 48000/480" "command replies ok"
    "frames 30 decoded in order" "sound packages arrived" "session ok" "played" "hung up"
    "released: the call, every channel and every engine entry")
for line in "${expected[@]}"; do
    grep -q "^$line" "$dir/call.log" || { echo "FAILED: the client side lacks '$line'"; status=1; }
done
for line in "serving" "hello-reply status 0" "control 1 65 0" "token 12340001" \
    "command 1 424242" "command 4 0"; do
    grep -q "^$line" "$dir/peer.log" || { echo "FAILED: the streamer's log lacks '$line'"; status=1; }
done
# The streamer's end (host mode): once its call has gone, both readers are woken and every
# channel and engine entry is released within the streamer's bound, and it logs out.
if grep -q "^FAILED: a reader of the served session was not woken" "$dir/peer.log"; then
    echo "FAILED: the streamer's end did not wake its readers:" \
        "$(grep -m1 '^FAILED: a reader' "$dir/peer.log" | sed 's/^FAILED: //')"
    status=1
elif ! grep -q "^call ended, 0 engine channels live and 0 channel-layer channels" "$dir/peer.log"; then
    echo "FAILED: the streamer's end did not release its channels:" \
        "$(grep -m1 'call ended, ' "$dir/peer.log" || echo 'no end of the call logged')"
    status=1
fi
grep -qx "logged out" "$dir/peer.log" || { echo "FAILED: the streamer's XMPP side did not log out"; status=1; }
[[ $(grep -c "^token " "$dir/peer.log") -eq 30 ]] || { echo "FAILED: the streamer did not get 30 frame requests"; status=1; }
grep -q "^rejected by $client_jid" "$dir/third.log" || { echo "FAILED: the third JID saw no refusal"; status=1; }
grep -q "rejected: other peer" "$dir/call.log" || { echo "FAILED: the client did not log the refusal"; status=1; }
[[ $status -eq 0 ]] || exit $status

# A streamer whose session messages are written as libjingle 0.4 writes an answerer's, to a
# caller whose initiate offers no transport (its compatibility mode): the result, the accept,
# then candidates in the "candidates" form, and no transport-accept. The call carries a session.
serve_call_peer "$peer" LibjingleStreamer lj-peer 180 "the libjingle streamer" --libjingle-answer ||
    exit 1
lj_pid=$peer_pid
lj_jid=$(sed -n 's/^ready //p' "$dir/lj-peer.log")
"$peer" "${xmpp_login[@]}" --name Client --address 198.18.0.1 \
    --log "$dir/lj-call.log" --lifetime 150 --call "$lj_jid" --frames 10
lj_status=$?
wait_for_line "$dir/lj-peer.log" "call ended, " "the libjingle streamer did not report the call's end" \
    "$lj_pid" >/dev/null || true
stop_call_peer lj-peer "$lj_pid"
echo "--- the call to the libjingle streamer, client side"; grep -v '^token\|^frame' "$dir/lj-call.log"
echo "--- the libjingle streamer"; grep -v '^token \|^frame ' "$dir/lj-peer.log"
[[ $lj_status -eq 0 ]] || { echo "FAILED: the call to the libjingle streamer ended with $lj_status"; status=1; }
for line in "call up" "session ok" "hung up"; do
    grep -q "^$line" "$dir/lj-call.log" || { echo "FAILED: the call to the libjingle streamer lacks '$line'"; status=1; }
done
for line in "libjingle sends accept" "libjingle sends candidates" "serving"; do
    grep -q "^$line" "$dir/lj-peer.log" || { echo "FAILED: the libjingle streamer's log lacks '$line'"; status=1; }
done
! grep -q "^FAILED" "$dir/lj-peer.log" || { echo "FAILED: the libjingle streamer: $(grep -m1 '^FAILED' "$dir/lj-peer.log")"; status=1; }
[[ $status -eq 0 ]] || exit $status

# The login ends under a reader of a live call (the driver checks the reader's wake-up).
serve_call_peer "$peer" LogoutStreamer logout-peer 180 "the streamer for the logout" || exit 1
timeout 150 "$peers/cvr_test_call_client" --server $server:$port --account alice@$domain \
    --password right-pw --ca "$dir/xmpp/ca.crt" --streamer-name LogoutStreamer \
    --log "$dir/logout.log" --wait 60 --call-then-logout yes
logout_status=$?
stop_call_peer logout-peer "$peer_pid"
echo "--- the logout under a live call, client side"; cat "$dir/logout.log"
echo "--- the logout under a live call, streamer side"; grep -v '^token \|^frame ' "$dir/logout-peer.log"
[[ $logout_status -eq 0 ]] || { echo "FAILED: the logout under a live call ended with $logout_status"; status=1; }
for line in "call up" "reader waiting" "logged out" "reader woken: " "binding empty"; do
    grep -q "^$line" "$dir/logout.log" || { echo "FAILED: the logout under a live call lacks '$line'"; status=1; }
done
[[ $status -eq 0 ]] || exit $status

# The facade's SendData on a live call, with the channel cipher on and off (the streamer's hello
# reply decides): the streamer reads both messages back in order.
for mode in enciphered plain; do
    name=CipherStreamer extra=() cipher=1
    [[ $mode == plain ]] && name=PlainStreamer extra=(--plain-control) cipher=0
    serve_call_peer "$peer" $name send-$mode 180 "the streamer for SendData ($mode)" "${extra[@]}" ||
        exit 1
    send_pid=$peer_pid
    timeout 150 "$peers/cvr_test_call_client" --server $server:$port --account alice@$domain \
        --password right-pw --ca "$dir/xmpp/ca.crt" --streamer-name $name \
        --log "$dir/send-$mode-client.log" --wait 60 --send-control "$dir/send-$mode.read" &
    driver_pid=$!
    pids+=("$driver_pid")
    wait_for_line "$dir/send-$mode.log" "control 10 0 4194336" \
        "the streamer did not read SendData's messages ($mode)" "$send_pid" >/dev/null || status=1
    touch "$dir/send-$mode.read"
    wait "$driver_pid"
    driver_status=$?
    stop_call_peer send-$mode "$send_pid"
    echo "--- SendData, $mode, client side"; cat "$dir/send-$mode-client.log"
    echo "--- SendData, $mode, streamer side"; grep -v '^token \|^frame ' "$dir/send-$mode.log"
    [[ $driver_status -eq 0 ]] || { echo "FAILED: the SendData client ($mode) ended with $driver_status"; status=1; }
    grep -q "^hello accepted, cipher $cipher" "$dir/send-$mode-client.log" ||
        { echo "FAILED: the hello ($mode) did not set the cipher to $cipher"; status=1; }
    read_back=$(grep '^control ' "$dir/send-$mode.log" | tr '\n' '|')
    [[ $read_back == "control 66 0 1|control 10 0 4194336|" ]] ||
        { echo "FAILED: the streamer read '$read_back' from SendData ($mode)"; status=1; }
    ! grep -q "^FAILED" "$dir/send-$mode.log" ||
        { echo "FAILED: the streamer ($mode): $(grep -m1 '^FAILED' "$dir/send-$mode.log")"; status=1; }
done
[[ $status -eq 0 ]] || exit $status

# A streamer that never answers: the call ends within its answer time-out (5 s here).
serve_call_peer "$peer" SilentStreamer silent 180 "the silent streamer" --no-answer || exit 1
silent_jid=$(sed -n 's/^ready //p' "$dir/silent.log")
"$peer" "${xmpp_login[@]}" --name Client --address 198.18.0.1 \
    --log "$dir/unanswered.log" --lifetime 90 --call "$silent_jid" --answer-timeout 5000
unanswered_status=$?
touch "$dir/silent.quit"
echo "--- the unanswered call"; cat "$dir/unanswered.log"
[[ $unanswered_status -eq 0 ]] || { echo "FAILED: the unanswered call did not end as it should"; status=1; }
ended=$(sed -n 's/^call ended without an answer after \([0-9]*\) ms/\1/p' "$dir/unanswered.log")
[[ -n $ended && $ended -ge 5000 && $ended -lt 20000 ]] ||
    { echo "FAILED: the unanswered call ended after '${ended}' ms, not within its 5 s time-out"; status=1; }
grep -q "^not answering" "$dir/silent.log" || { echo "FAILED: the silent streamer got no initiate"; status=1; }
exit $status
