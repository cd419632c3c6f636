# Sourced by the transport tests that run two test peers (tests/peers/p2p_peer.cpp) in network
# namespaces: the start they share. The calling script sets `peer` (the peer program) first.
#   p2p_test_begin NAME          the scratch folder $dir, the process list $pids, the clean-up
#                                on exit and the veth network (scripts/veth-network.sh,
#                                $ns the far namespace, 198.18.0.2/.3 there, 198.18.0.1 here),
#                                waited for until it carries traffic; the channel key both peers
#                                hold (not the build's default). Any failure ends the script.
#   p2p_start_answer SECONDS ARGS...
#                                the answering peer on 198.18.0.2 in $ns (log $dir/answer.log,
#                                pid $answer_pid, ended by the clean-up), given at most SECONDS;
#                                returns once it listens for signalling (bounded, 30 s) and ends
#                                the script when it never does. ARGS follow "answer 198.18.0.2 -
#                                7400"; the environment passes through.
#   p2p_show_logs OFFER_TITLE COUNT [head|tail]
#                                both logs without the transport's log lines, COUNT lines of
#                                each.
# Nothing leaves these namespaces.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/veth-network.sh"

p2p_test_begin() {
    export CVR_CHANNEL_KEY=Zq8Wv3Ny6Rb1Tc4Xm7Kd0Hf5Gj2Ps9La
    veth_test_begin "$1"
    veth_wait_link_up || { echo "FAILED: the test link never came up"; exit 1; }
}

p2p_start_answer() {
    local seconds=$1 i
    shift
    ip netns exec "$ns" timeout "$seconds" "$peer" answer 198.18.0.2 - 7400 "$@" \
        >"$dir/answer.log" 2>&1 &
    answer_pid=$!
    pids+=("$answer_pid")
    for i in $(seq 600); do
        grep -q '^listening' "$dir/answer.log" && return 0
        kill -0 "$answer_pid" 2>/dev/null || break
        sleep 0.05
    done
    grep -q '^listening' "$dir/answer.log" ||
        { echo "FAILED: the answering peer never listened"; cat "$dir/answer.log"; exit 1; }
}

p2p_show_logs() {
    local title=$1 count=$2 cut=${3:-tail}
    echo "--- offering side ($title)"; grep -v '^log ' "$dir/offer.log" | "$cut" -n "$count"
    echo "--- answering side (198.18.0.2)"; grep -v '^log ' "$dir/answer.log" | "$cut" -n "$count"
}
