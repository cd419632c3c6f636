#!/usr/bin/env bash
# Two processes in two network namespaces joined by a veth pair (198.18.0.1 here, 198.18.0.2
# there) hold four peer-to-peer transport channels, three of them under the media engine's data
# channels over pseudo-TCP channels; 10 MB go through "data" (framed) and control messages are
# enciphered with a channel key both read from their setting; then each side closes "data" and
# its engine entry is released. Nothing leaves these namespaces.
# With "session" as second argument the channels carry a remote-desktop session instead: the
# offering side serves it as the streamer's end (hello reply, AuthAndConn, H.264 frames, command
# replies, the cipher switched on by the reply) and logs what it receives; the answering side
# plays the client with the client's record code and checks each frame's number.
# With "tcp" as second argument the answering side offers only its TCP candidates (as a peer
# whose UDP cannot get through would): every channel of both sides must run over TCP, and 2 MB
# go through "data".
# Arguments: the peer program (cvr_test_p2p_peer) [session|tcp].
set -uo pipefail
peer=$1
mode=${2:-bytes}
source "$(dirname "$0")/p2p_test_start.sh"
bytes=$((10 * 1024 * 1024))
extra=()
if [[ $mode == session ]]; then
    bytes=30  # frames
    extra=(session)
elif [[ $mode == tcp ]]; then
    bytes=$((2 * 1024 * 1024))
fi
p2p_test_begin cvrp2p

# A channel key setting that is not 32 printable characters stops a peer before it does anything.
CVR_CHANNEL_KEY=short-key "$peer" answer 127.0.0.1 - 7400 1 >"$dir/badkey.log" 2>&1 &&
    { echo "FAILED: a peer ran with a 9-character channel key"; exit 1; }
grep -q "^FAILED: the CVR_CHANNEL_KEY setting is not 32 printable characters" "$dir/badkey.log" ||
    { echo "FAILED: the wrong key was not refused as such"; cat "$dir/badkey.log"; exit 1; }

# Both sides hold the same key setting (p2p_test_begin), not the build's default.
if [[ $mode == tcp ]]; then
    # The answering side alone: the offering side announces all its candidates.
    export CVR_TEST_SIGNAL_PROTOCOLS=tcp
    p2p_start_answer 300 "$bytes" "${extra[@]}"
    unset CVR_TEST_SIGNAL_PROTOCOLS
else
    p2p_start_answer 300 "$bytes" "${extra[@]}"
fi
timeout 300 "$peer" offer 198.18.0.1 198.18.0.2 7400 "$bytes" "${extra[@]}" >"$dir/offer.log" 2>&1
offer_status=$?
wait "$answer_pid"
answer_status=$?
p2p_show_logs 198.18.0.1 20
status=0
[[ $offer_status -eq 0 && $answer_status -eq 0 ]] || { echo "FAILED: offer $offer_status, answer $answer_status"; status=1; }
for name in rtp rvideo control data; do
    shown=$name
    [[ $name == rtp ]] && shown=audio  # the route text shows "rtp" as "audio"
    # No NAT: both ends are host candidates (a STUN candidate would carry the same address).
    grep -Eq "^writable $name $shown:local:198.18.0.1:[0-9]* -> $shown:(local|stun):198.18.0.2:" "$dir/offer.log" ||
        { echo "FAILED: the offering side's $name channel has no route to 198.18.0.2"; status=1; }
    grep -Eq "^writable $name $shown:local:198.18.0.2:[0-9]* -> $shown:(local|stun):198.18.0.1:" "$dir/answer.log" ||
        { echo "FAILED: the answering side's $name channel has no route to 198.18.0.1"; status=1; }
done
if [[ $mode == tcp ]]; then
    ! grep -q "^candidate [a-z]* [a-z]* [0-9.:]* [0-9.]*$" "$dir/answer.log" ||
        { echo "FAILED: the answering side offered a UDP candidate"; status=1; }
    grep -q "^candidate data local 198.18.0.1:[0-9]* 1$" "$dir/offer.log" ||
        { echo "FAILED: the offering side did not offer its UDP candidates"; status=1; }
    # The answering side's UDP checks name candidates the offering side never heard of.
    grep -q "^log .*OnUnknownAddress(data:198.18.0.2:[0-9]*), no candidate matching, send binding error msg." "$dir/offer.log" ||
        { echo "FAILED: the offering side did not refuse the unknown checks with 430";
          grep "OnUnknownAddress" "$dir/offer.log" | head -5; status=1; }
    for name in rtp rvideo control data; do
        for side in offer answer; do
            grep -qx "transport $name tcp" "$dir/$side.log" ||
                { echo "FAILED: the $side side's $name channel does not run over TCP"; status=1; }
        done
    done
fi
for name in rvideo control data; do
    for side in offer answer; do
        grep -q "^engine $name $name:local:" "$dir/$side.log" ||
            { echo "FAILED: the $side side's engine channel $name does not show its route"; status=1; }
    done
done
for side in offer answer; do
    grep -q "^channel key from the setting" "$dir/$side.log" || { echo "FAILED: the $side side did not take the key setting"; status=1; }
    grep -q "^released data, 2 channels still live" "$dir/$side.log" ||
        { echo "FAILED: the $side side's engine did not release the closed data channel alone"; status=1; }
done
if [[ $mode == session ]]; then
    # The client's side: what it read with the client's own record code.
    for line in "hello accepted, cipher 1, sound 48000/480" "command replies ok" \
        "frames $bytes decoded in order" "session ok"; do
        grep -qx "$line" "$dir/answer.log" || { echo "FAILED: the client side lacks '$line'"; status=1; }
    done
    # The streamer's side: every record it received, the key and the frame requests deciphered.
    grep -q "^hello 000200c4" "$dir/offer.log" || { echo "FAILED: the streamer got no hello"; status=1; }
    for line in "hello-reply status 0" "auth-and-conn sound 1" "control 1 65 0" "token 12340001" \
        "token 12340000" "command 1 424242" "command 4 0" "served"; do
        grep -qx "$line" "$dir/offer.log" || { echo "FAILED: the streamer's log lacks '$line'"; status=1; }
    done
    [[ $(grep -c "^token " "$dir/offer.log") -eq $bytes ]] ||
        { echo "FAILED: the streamer did not get $bytes frame requests"; status=1; }
    grep -q "^frame $((bytes - 1)) " "$dir/offer.log" || { echo "FAILED: the last frame was not sent"; status=1; }
    ! grep -q "^FAILED" "$dir/offer.log" || { echo "FAILED: the streamer reported a failure"; status=1; }
else
    grep -q "^control 40 messages deciphered" "$dir/answer.log" || { echo "FAILED: the enciphered control messages did not arrive"; status=1; }
    grep -q "^received $bytes bytes intact" "$dir/answer.log" || { echo "FAILED: the $bytes bytes did not arrive intact"; status=1; }
    grep -q "^peer confirmed" "$dir/offer.log" || { echo "FAILED: the offering side's bytes were not confirmed"; status=1; }
fi
grep -q "^closed" "$dir/offer.log" && grep -q "^closed" "$dir/answer.log" || { echo "FAILED: a side did not close"; status=1; }
exit $status
