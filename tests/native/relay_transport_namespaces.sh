#!/usr/bin/env bash
# The project's transport through the test relay (tests/peers/relay_server.py): each channel of
# our peer (tests/peers/p2p_peer.cpp) takes its relay session from the relay's
# "/create_session" with the client's allocator, and the relay port allocates on the relay:
#   a 198.18.6.2 --- 198.18.6.1 r 198.18.7.1 --- 198.18.7.2 b
#                    relay 198.18.9.1 ("relay.nat.test": internal UDP and TCP 5000, SSL-TCP
#                    443 where a row has it, relayed addresses UDP 5001, sessions HTTP 80)
# r forwards nothing between a and b but their signalling (TCP 7400): a channel works only on a
# route through the relay, except in the "wrongcookie" row. A channel stops gathering once it is
# writable (as libjingle's does), so where both ends have relay sessions, the end that allocates
# first may carry the channel alone. Rows, side by side in networks of their own (a is the
# offering side, b the answering one):
#   session      ours at both ends with relay sessions of their own cookies (--cookie session):
#                a remote-desktop session (hello, commands, 30 frames) over the four channels
#   libnice      ours, with relay sessions (the constant cookie), against Debian's libnice in
#                its Google mode (tests/peers/nice_peer.cpp) without a relay: datagrams both
#                ways on the four channels, every route through our relay ports
#   tcp          the relay's UDP port dropped (r's input): a's relay ports move to TCP once
#                their UDP allocations go unanswered, and announce one relay candidate each;
#                b is libnice without a relay
#   ssltcp       the relay's UDP and TCP ports dropped: both ends' relay ports reach SSL-TCP
#                (the pseudo-SSL handshake) after TCP's soft time-out
#   nat          a different network: a and b each behind a NAT that gives every flow a new
#                port and lets in only answers (na, nb; nb forwards the signalling port to b),
#                joined by a middle namespace d that delays what it forwards by 25 ms and
#                drops 2 % of it (tests/peers/delay_forwarder.cpp), the relay in r behind d:
#                   a 198.18.1.2 - na 198.18.2.1 - d - 198.18.3.1 nb - 198.18.4.2 b
#                                                  d 198.18.8.2 - 198.18.8.1 r (198.18.9.1)
#                ours at both ends with relay sessions: datagrams both ways on the four
#                channels through the relay (no check crosses two such NATs)
# Then the table of relay faults: each row a fault of the test relay (its --cookie or --fault
# options) and what our relay ports and the channels must reach, checked on the ports' own log
# lines ("log (RelayPort) Port[<channel>:relay:...]: ...") as well as on the relay's:
#   wrongcookie  --cookie wrong: the answers name a cookie other than the session's; every
#                allocation is refused, with that cookie echoed and with the constant one. Each
#                relay port reads the refusal ("refused the allocation: 401") and announces no
#                relay candidate; its channel asks for one more session at once, but not for a
#                third (at most 16 sessions); r opens the direct route once all 8 relay ports
#                have read theirs (a channel that is writable gathers no more), and the channels
#                work on it
#   silence      --fault silent: the relay answers nothing (TCP connections are taken, then left
#                unanswered). Each relay port tries UDP, gives it up unanswered, tries TCP, gives
#                it up at its soft time-out and has "no more relay addresses to try"; no relay
#                candidate; r opens the direct route once all 8 have given up
#   In the rows below only a has relay sessions and b none, so every route is a's relay port
#   (relayed address 198.18.9.1:5001 -> b's own address), the relay sessions have cookies of
#   their own, and the datagrams are paced (pace_ms, paced_count below: one every 250 ms, 60
#   on each channel) so that the exchange runs on while the fault hits, fault_after (2 s)
#   after each relay port's lock. Every datagram must be acknowledged within
#   recovery_bound_ms (20 s) of its first send (the "longest wait" of both sides): the channel
#   carries data again within that bound after the fault.
#   lostbinding  --fault lose-binding: the relay forgets each binding (as its expiry or restart
#                does) and answers what comes from the client with refusals (400 for a bare
#                packet, 600 for a peer's check), worded with the constant cookie. Each relay port
#                reads one, allocates again on the same connection and keeps its candidate
#   droplock     --fault drop-lock: the relay unlocks each client (then drops its bare packets
#                and wraps its peer's). Each relay port sees its peer's packet wrapped, goes back
#                to send requests and the relay locks it again
#   tcpclose     --fault close-tcp, the relay's UDP port dropped, an SSL-TCP port offered: the
#                relay closes each client's TCP connection. Each relay port gives TCP up and
#                allocates over SSL-TCP, its next address (as libjingle 0.4.0's relay port does)
#   lifetime     --fault lifetime:9 (lifetime_s): the relay grants 9 s and counts only
#                allocations as use (a binding ends 9 s after its last one, however much data it
#                carries). Each relay port reads the lifetime and keeps the binding alive before
#                it ends (every 6 s): no binding expires while the peers run
#   pad          --fault pad --fault nolock: the relay pads every attribute it writes to whole
#                words and never locks a client, so each of the peer's datagrams (of odd
#                lengths too) comes in a padded data indication. No relay port drops one as
#                "not STUN"
#   restart      --fault restart: the relay restarts once, fault_after s after the first lock,
#                and forgets every session and binding. Each relay port allocates again (the
#                relay refused its packet) and is refused 401; it says its relay session is
#                gone, and its channel drops the port's connections and allocates again at
#                once: a new relay session from "/create_session" and a new relay candidate (the
#                same relayed address, the new session's user name, a newer generation that
#                replaces the old ones at the answering side, and with them the old one's
#                connections at that address; were the answering side's checks of the old
#                candidate to reach the new session first, it refuses them, and that side gives
#                the route up and gathers again). Every datagram must be acknowledged within
#                restart_bound_ms (10 s), not the others' 20 s
#   restarttcp   the restart with the relay's UDP port dropped: each relay port allocates over
#                TCP, its last address, and the restart closes the connection (no refusal is
#                read on it). Each relay port connects to that address once more, is refused
#                401 and says its relay session is gone, as in the restart row; the new
#                session's relay port tries UDP, then allocates over TCP. The same bound
#   restartssltcp  the restart with the relay's UDP and TCP ports dropped: the relay ports
#                allocate over SSL-TCP, their last address, after TCP's soft time-out; the
#                restart closes those connections; as restarttcp, over SSL-TCP. The same bound
#   restarttwice the restart, and a second one when the first allocation of a session asked
#                for after it comes (--fault restart-again): that allocation, and those of the
#                other sessions handed out before it, are refused 401. Each relay port so
#                refused says that the relay refused the session's first allocation, and its
#                channel asks for another session at once (before, the port took the refusal
#                for credentials the relay never took and waited for its keep-alive, and the
#                call for the channel's 20 s period). The same bound
#   relaydown    the relay process ends fault_after s after the first lock and stays down for
#                relay_down_s (60 s), then a new one starts (it knows no session). Meanwhile each
#                channel allocates again whenever its connections have all timed out (about
#                every 17 s, every 20 s at most) and gets no relay session; the offering side
#                logs once that the relay is unreachable, and once that it is reachable again
#                when a relay port allocates after the new relay started. What each side holds
#                is sampled every 2 s while the relay is down (open descriptors, shown; TCP
#                connection attempts and listening TCP ports, at most two of each per channel):
#                a round that failed leaves no port or connection attempt behind (a TCP
#                connection attempt to the other side, which r drops, used to live until the
#                kernel gave it up after 127 s, its TCP port with it: 12 of each at 50 s, and
#                the offering side's descriptors went 16 -> 72 in 136 s). Every datagram
#                acknowledged within relay_down_s + 25 s
# CVR_RELAY_ROWS (names, blank-separated) runs those rows alone; CVR_RELAY_DOWN_S sets
# relay_down_s.
# Nothing leaves these namespaces.
# Arguments: our peer program, the libnice peer program, the delaying forwarder.
set -uo pipefail
source "$(dirname "$0")/netlab.sh"
netlab_begin relay_transport_namespaces "$@"
ours=$1
nice=$2
netlab_forwarder=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
names=(rtp rvideo control data)
fault_rows=(wrongcookie silence lostbinding droplock tcpclose lifetime pad restart restarttcp
    restartssltcp restarttwice relaydown)
rows=(session libnice tcp ssltcp nat "${fault_rows[@]}")
[[ -n ${CVR_RELAY_ROWS:-} ]] && read -ra rows <<<"$CVR_RELAY_ROWS"
export CVR_CHANNEL_KEY=Zq8Wv3Ny6Rb1Tc4Xm7Kd0Hf5Gj2Ps9La
# The paced rows: a datagram every pace_ms on each channel, paced_count of them (15 s), the
# faults fault_after s after a relay port's lock, the lifetime row's grant; and the bound: no
# datagram waits longer than recovery_bound_ms for its acknowledgement (generous: a busy
# machine; the ports recover in about a second).
pace_ms=250
paced_count=60
fault_after=2
lifetime_s=9
recovery_bound_ms=20000
# The restart rows' bound: over UDP the new session's route comes back through timers of a
# second or less (the refusal of the next packet, the new session's allocation, its candidate,
# which replaces the old one's connection at the answering side, the checks): 0.5 to 1.0 s
# measured on the shared 8-core machine, quiet or with a busy loop on every core, and on 2 cores
# with busy loops. Over TCP and SSL-TCP the closed connection is tried once more and refused at
# once, but the new session's relay port first gives up UDP (3.2 s) and, in restartssltcp, TCP
# (its 3 s soft time-out): 3.2 to 3.9 s and 6.7 to 7.1 s in the same three settings (before the
# retry, the ports stopped at the closed connection and the call waited for its connections'
# time-outs: 10.4 s and 13.5 s). A channel that waits for its dead route to time out instead (5 s
# of unanswered checks, then its new allocation) took 8 s over UDP. After two restarts, where the
# second session is refused at its first allocation and replaced at once: 0.3 to 0.9 s in the
# same three settings (20.1 s while the refused session waited for the channel's period).
restart_bound_ms=10000
# The relaydown row: how long the relay stays down (long enough for a side that kept what its
# failed rounds made to hold three rounds' worth).
relay_down_s=${CVR_RELAY_DOWN_S:-60}

# The "nat" row's network (prefix $1).
nat_network() {
    local p=$1
    netlab_ns "$p" a na d r nb b &&
        netlab_link "$p" a eth0 198.18.1.2/24 na in 198.18.1.1/24 &&
        netlab_link "$p" na out 198.18.2.1/24 d da 198.18.2.2/24 &&
        netlab_link "$p" d db 198.18.3.2/24 nb out 198.18.3.1/24 &&
        netlab_link "$p" nb in 198.18.4.1/24 b eth0 198.18.4.2/24 &&
        netlab_link "$p" d dr 198.18.8.2/24 r eth0 198.18.8.1/24 &&
        ip -n "${p}r" addr add 198.18.9.1/32 dev lo &&
        ip -n "${p}a" route add default via 198.18.1.1 &&
        ip -n "${p}na" route add default via 198.18.2.2 &&
        ip -n "${p}b" route add default via 198.18.4.1 &&
        ip -n "${p}nb" route add default via 198.18.3.2 &&
        ip -n "${p}r" route add default via 198.18.8.2 &&
        ip -n "${p}d" route add 198.18.9.1/32 via 198.18.8.1 &&
        ip -n "${p}d" route add blackhole 198.18.0.0/15 &&
        netlab_nat "$p" na out random &&
        netlab_nat "$p" nb out random 7400:198.18.4.2 &&
        netlab_delay "$p" d 25 2 46 da db dr &&
        netlab_hosts "$p" a "198.18.9.1 relay.nat.test" &&
        netlab_hosts "$p" b "198.18.9.1 relay.nat.test"
}

# How many relay ports (client addresses) the relay log FILE shows refused.
refused_ports() {
    grep -oE "^refused 401 Unauthorized [a-z]+ [0-9.:]+$" "$1" 2>/dev/null | awk '{print $5}' |
        sort -u | wc -l
}

# How many relay ports (channels, counted on each side apart) of the peers' outputs FILE...
# logged a line with TEXT.
ports_saying() {
    local text=$1 total=0 file n
    shift
    for file in "$@"; do
        n=$(grep -F "log (RelayPort) Port[" "$file" 2>/dev/null | grep -F -- "$text" |
            sed -E 's/^.*Port\[([a-z]+):relay:.*$/\1/' | sort -u | wc -l)
        total=$((total + n))
    done
    echo "$total"
}

# The steps of the relay port of channel NAME in the peer's output FILE: each attempt and each
# give-up, in order ("try-udp gone-udp try-tcp soft-tcp closed none ...").
port_steps() {
    grep -F "log (RelayPort) Port[$2:relay:" "$1" 2>/dev/null |
        grep -oE "connecting to the relay over [a-z]+|no allocate answer from [0-9.:]+ over [a-z]+|over [a-z]+ at [0-9.:]+ did not allocate|the relay connection closed|no more relay addresses" |
        sed -E 's/connecting to the relay over /try-/; s/no allocate answer from .* over /gone-/;
                s/over ([a-z]+) at .* did not allocate/soft-\1/; s/the relay connection closed/closed/;
                s/no more relay addresses/none/' | tr '\n' ' '
}

# The process id of our peer program in namespace NS.
peer_pid() {
    local pid
    for pid in $(ip netns pids "$1" 2>/dev/null); do
        [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$ours" ]] && { echo "$pid"; return 0; }
    done
    return 1
}

# What a side of the relaydown row holds (the peer's process id, its namespace): its open
# descriptors, its TCP connection attempts (SYN-SENT) and its listening TCP ports.
side_holds() {
    echo "$(ls "/proc/$1/fd" 2>/dev/null | wc -l)" \
        "$(ip netns exec "$2" ss -Htn state syn-sent 2>/dev/null | wc -l)" \
        "$(ip netns exec "$2" ss -Htln 2>/dev/null | wc -l)"
}

# The relaydown row's relay (prefix P, the running relay's process id, RELAY_ARGS...): it ends
# fault_after s after the first lock and stays down for relay_down_s, while what both peers hold
# is sampled every 2 s (lines "SECONDS" then side_holds of the offering side and of the
# answering one, in $dir/relaydown.holds; the seconds since the relay went down); then a new
# relay process starts with the same options (its process id in $dir/relaydown.relay-pid).
relay_down_then_up() {
    local p=$1 relay_pid=$2 offer answer start now next
    shift 2
    netlab_wait_line "$dir/relaydown.relay" '^locked ' 60 "$relay_pid" ||
        { echo "FAILED: row relaydown: the relay never locked a relay port"; return 1; }
    sleep "$fault_after"
    kill "$relay_pid"
    offer=$(peer_pid "${p}a") && answer=$(peer_pid "${p}b") ||
        { echo "FAILED: row relaydown: a peer had gone before the relay went down"; return 1; }
    echo "relay down" >>"$dir/relaydown.relay"
    start=${EPOCHREALTIME/./}
    next=0
    while :; do
        now=$(((${EPOCHREALTIME/./} - start) / 1000))
        ((now > relay_down_s * 1000)) && break
        if ((now >= next)); then
            echo "$((now / 1000)) $(side_holds "$offer" "${p}a") $(side_holds "$answer" "${p}b")" \
                >>"$dir/relaydown.holds"
            next=$((next + 2000))
        fi
        sleep 0.1
    done
    ip netns exec "${p}r" python3 "$root/tests/peers/relay_server.py" "$@" \
        >"$dir/relaydown.relay-out2" 2>&1 &
    echo $! >"$dir/relaydown.relay-pid"
    netlab_wait_line "$dir/relaydown.relay-out2" '^listening' 60 "$!" ||
        { echo "FAILED: row relaydown: the new relay never listened"; return 1; }
    echo "relay up again after ${relay_down_s} s"
}

# Opens r's direct route between a and b once CONDITION (a command) holds, bounded (60 s), or
# at once when the offering peer has gone.
open_direct_route_when() {
    local p=$1 pid=$2 i
    shift 2
    for i in $(seq 1200); do
        "$@" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    netlab_in "$p" r nft add rule ip cvr_firewall forward accept
}

run_row() {
    local row=$1 p input=() cookie=session relay_args=() peer_timeout=240
    local offer_prog=$ours answer_prog=$ours mode=datagrams count=20
    local offer_env=(CVR_TEST_RELAY_SESSION=relay.nat.test:80)
    local answer_env=(CVR_TEST_RELAY_SESSION=relay.nat.test:80)
    # The paced rows: only a has relay sessions.
    local paced=(CVR_TEST_DATAGRAM_PACE_MS=$pace_ms)
    case $row in
        session) mode=session; count=30 ;;
        libnice) answer_prog=$nice; answer_env=(); cookie=constant ;;
        tcp) answer_prog=$nice; answer_env=(); input=("udp dport 5000 drop") ;;
        ssltcp)
            input=("udp dport 5000 drop" "tcp dport 5000 drop")
            relay_args=(--ssltcp-port 443) ;;
        wrongcookie) cookie=wrong ;;
        silence) relay_args=(--fault silent) ;;
        lostbinding | droplock | tcpclose | lifetime | pad | restart | restarttcp | restartssltcp | \
            restarttwice | relaydown)
            count=$paced_count
            offer_env+=("${paced[@]}")
            answer_env=("${paced[@]}")
            relay_args=(--fault-after "$fault_after")
            case $row in
                lostbinding) relay_args+=(--fault lose-binding) ;;
                droplock) relay_args+=(--fault drop-lock) ;;
                tcpclose)
                    input=("udp dport 5000 drop")
                    relay_args+=(--fault close-tcp --ssltcp-port 443) ;;
                lifetime) relay_args+=(--fault "lifetime:$lifetime_s") ;;
                pad) relay_args+=(--fault pad --fault nolock) ;;
                restart) relay_args+=(--fault restart) ;;
                restarttcp)
                    input=("udp dport 5000 drop")
                    relay_args+=(--fault restart) ;;
                restartssltcp)
                    input=("udp dport 5000 drop" "tcp dport 5000 drop")
                    relay_args+=(--fault restart --ssltcp-port 443) ;;
                restarttwice) relay_args+=(--fault restart --fault restart-again) ;;
                relaydown)
                    relay_args=()
                    local limit=CVR_TEST_DATAGRAM_SECONDS=$((relay_down_s + 90))
                    offer_env+=("$limit")
                    answer_env+=("$limit")
                    peer_timeout=$((relay_down_s + 210)) ;;
            esac ;;
    esac
    local offer_ip=198.18.6.2 answer_ip=198.18.7.2 signal_ip=198.18.7.2 made
    local relay_options=(--ip 198.18.9.1 --cookie "$cookie" "${relay_args[@]}" --log "$dir/$row.relay")
    p=$(netlab_prefix "rt$row")
    if [[ $row == nat ]]; then
        offer_ip=198.18.1.2 answer_ip=198.18.4.2 signal_ip=198.18.3.1
        nat_network "$p"
    else
        netlab_relay_network "$p" "${input[@]}"
    fi
    made=$?
    [[ $made -eq 0 ]] || { echo "FAILED: row $row: the network was not made"; return 1; }
    ip netns exec "${p}r" python3 "$root/tests/peers/relay_server.py" "${relay_options[@]}" \
        >"$dir/$row.relay-out" 2>&1 &
    local relay_pid=$!
    netlab_wait_line "$dir/$row.relay-out" '^listening' 60 "$relay_pid" ||
        { echo "FAILED: row $row: the relay never listened"; cat "$dir/$row.relay-out"; return 1; }
    ip netns exec "${p}b" env "${answer_env[@]}" timeout "$peer_timeout" "$answer_prog" answer \
        "$answer_ip" - 7400 "$count" "$mode" >"$dir/$row.answer" 2>&1 &
    local answer_pid=$!
    netlab_wait_line "$dir/$row.answer" '^listening' 60 "$answer_pid" ||
        { echo "FAILED: row $row: the answering peer never listened"; cat "$dir/$row.answer"; return 1; }
    ip netns exec "${p}a" env "${offer_env[@]}" timeout "$peer_timeout" "$offer_prog" offer \
        "$offer_ip" "$signal_ip" 7400 "$count" "$mode" >"$dir/$row.offer" 2>&1 &
    local offer_pid=$! down_pid=""
    if [[ $row == relaydown ]]; then
        relay_down_then_up "$p" "$relay_pid" "${relay_options[@]}" &
        down_pid=$!
    fi
    # The direct route opens once every relay port (8: 4 channels on each side) has read its
    # refusal, or has given up the relay's last address.
    local given_up=""
    case $row in
        wrongcookie) given_up="refused the allocation: 401 'Unauthorized'" ;;
        silence) given_up="no more relay addresses to try" ;;
    esac
    if [[ -n $given_up ]]; then
        open_direct_route_when "$p" "$offer_pid" eval \
            '[[ $(ports_saying "$given_up" "$dir/$row.offer" "$dir/$row.answer") -ge 8 ]]' ||
            { echo "FAILED: row $row: the direct route was not opened"; return 1; }
        echo "relay ports that gave up before the direct route opened:" \
            "$(ports_saying "$given_up" "$dir/$row.offer" "$dir/$row.answer")"
    fi
    wait "$offer_pid"
    echo "offer $?" >"$dir/$row.status"
    wait "$answer_pid"
    echo "answer $?" >>"$dir/$row.status"
    if [[ -n $down_pid ]]; then
        wait "$down_pid"
        relay_pid=$(cat "$dir/$row.relay-pid" 2>/dev/null)
    fi
    # The relay's log ends with the peers (what it does with their bindings afterwards is not
    # the row's: with a short lifetime they expire).
    [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null
    wait "$relay_pid" 2>/dev/null
    if [[ $row == nat ]]; then
        netlab_delay_stats "$p" d >"$dir/$row.forwarder" ||
            echo "FAILED: row $row: the delaying forwarder gave no counters"
    fi
}

for row in "${rows[@]}"; do
    run_row "$row" >"$dir/$row.log" 2>&1 &
done
wait

# Lines of FILE matching PATTERN (grep -E), 0 when none.
count() { grep -cE "$2" "$1" 2>/dev/null; }
is_paced() {
    local paced=" lostbinding droplock tcpclose lifetime pad restart restarttcp restartssltcp"
    paced+=" restarttwice relaydown "
    [[ $paced == *" $1 "* ]]
}
is_restart() { [[ " restart restarttcp restartssltcp restarttwice " == *" $1 "* ]]; }

status=0
for row in "${rows[@]}"; do
    fail() { echo "FAILED: row $row: $*"; status=1; }
    echo "--- row $row"
    cat "$dir/$row.log"
    grep -q "^offer 0$" "$dir/$row.status" 2>/dev/null || fail "the offering side did not end well"
    grep -q "^answer 0$" "$dir/$row.status" 2>/dev/null || fail "the answering side did not end well"
    for side in offer answer; do
        grep -v -e '^candidate ' -e '^log ' -e '^$' -e 'libnice-WARNING' -e '^token ' \
            -e '^frame ' "$dir/$row.$side" 2>/dev/null | sed "s/^/$side: /"
    done
    relay=$dir/$row.relay
    relay_candidates=0
    for name in "${names[@]}"; do
        offer_route=$(sed -n "s/^writable $name //p" "$dir/$row.offer" 2>/dev/null)
        answer_route=$(sed -n "s/^writable $name //p" "$dir/$row.answer" 2>/dev/null)
        sent=20
        is_paced "$row" && sent=$paced_count
        case $row in
            wrongcookie | silence)
                for route in "$offer_route" "$answer_route"; do
                    [[ $route == *:local:*" -> "*:local:* ]] ||
                        fail "the $name route is not the direct one: $route"
                done ;;
            libnice | tcp | lostbinding | droplock | tcpclose | lifetime | pad | restart | \
                restarttcp | restartssltcp | restarttwice | relaydown)
                [[ $offer_route == *:relay:198.18.9.1:5001" -> "* ]] ||
                    fail "the offering side's $name route does not start at its relayed address: $offer_route"
                [[ $answer_route == *" -> "*:relay:198.18.9.1:5001 ]] ||
                    fail "the answering side's $name route does not end at the relayed address: $answer_route" ;;
            *)
                for route in "$offer_route" "$answer_route"; do
                    [[ $route == *:relay:198.18.9.1:5001* ]] || fail "the $name route has no relay end: $route"
                done ;;
        esac
        if [[ $row != session ]]; then
            for side in offer answer; do
                grep -q "^datagrams $name sent $sent acknowledged $sent received $sent intact, bad 0," \
                    "$dir/$row.$side" 2>/dev/null ||
                    fail "the $side side's $name datagrams did not all go through intact"
                if is_paced "$row"; then
                    bound=$recovery_bound_ms
                    is_restart "$row" && bound=$restart_bound_ms
                    [[ $row == relaydown ]] && bound=$(((relay_down_s + 25) * 1000))
                    waited=$(sed -nE "s/^datagrams $name .*, longest wait ([0-9]+) ms$/\1/p" \
                        "$dir/$row.$side" 2>/dev/null)
                    echo "$side: $name: longest wait ${waited:-none} ms"
                    [[ -n $waited && $waited -le $bound ]] ||
                        fail "a $name datagram of the $side side waited" \
                            "${waited:-forever} ms, over $bound"
                fi
            done
        fi
        # Our relay port announces one relay candidate per channel (none when refused); where
        # both ends have one, one of them at least.
        offer_relays=$(count "$dir/$row.offer" "^candidate $name relay ")
        answer_relays=$(count "$dir/$row.answer" "^candidate $name relay ")
        relay_candidates=$((relay_candidates + offer_relays + answer_relays))
        case $row in
            wrongcookie | silence) good="0 0" ;;
            libnice | tcp | lostbinding | droplock | tcpclose | lifetime | pad) good="1 0" ;;
            # The relay port of the old session and the one of the new (a refused session's
            # port announces none).
            restart | restarttcp | restartssltcp | restarttwice) good="2 0" ;;
            # After the relay came back, the first rounds with a relay session may themselves
            # fail (both sides allocate again and again, each on its own timers) before one
            # carries the channel: two at once were seen with every core busy. How long that
            # takes is the datagrams' bound.
            relaydown) good="[2-9] 0" ;;
            *) good="0 1|1 0|1 1" ;;
        esac
        [[ "$offer_relays $answer_relays" =~ ^($good)$ ]] ||
            fail "the $name channel's relay candidates (offering side, answering side) are $offer_relays $answer_relays, not $good"
    done
    case $row in
        session)
            for line in "hello accepted, cipher 1, sound 48000/480" "command replies ok" \
                "frames 30 decoded in order" "session ok"; do
                grep -qx "$line" "$dir/$row.answer" || fail "the client side lacks '$line'"
            done
            grep -q "^served" "$dir/$row.offer" || fail "the streamer side did not serve the session"
            # Every channel's relay session had a cookie of its own, and each relay port's
            # allocation carried it (the relay allocates for a session's cookie only).
            [[ $(grep -oE "^session [A-Za-z0-9]+ cookie [0-9a-f]{16}$" "$relay" | awk '{print $4}' |
                sort -u | wc -l) -ge 8 ]] || fail "the relay did not give 8 sessions cookies of their own"
            [[ $(count "$relay" "^allocate [A-Za-z0-9]+ udp ") -ge $relay_candidates ]] ||
                fail "the relay allocated over UDP fewer times than relay candidates were announced" ;;
        libnice)
            [[ $(count "$relay" "^allocate [A-Za-z0-9]+ udp ") -ge 4 ]] ||
                fail "the relay did not allocate over UDP for the offering side's 4 channels" ;;
        tcp)
            [[ $(count "$relay" "^allocate [A-Za-z0-9]+ tcp ") -ge 4 ]] ||
                fail "the relay did not allocate over TCP for the offering side's 4 channels"
            [[ $(count "$relay" "^allocate [A-Za-z0-9]+ udp ") -eq 0 ]] || fail "an allocation went over the dropped UDP port"
            # In turn: each channel's relay port tried UDP, gave it up unanswered, then TCP.
            for name in "${names[@]}"; do
                steps=$(grep -F "Port[$name:relay:" "$dir/$row.offer" |
                    grep -oE "connecting to the relay over [a-z]+|no allocate answer from [0-9.:]+ over [a-z]+" |
                    sed -E 's/connecting to the relay over /try-/; s/no allocate answer from .* over /gone-/' |
                    tr '\n' ' ')
                [[ $steps == "try-udp gone-udp try-tcp " ]] ||
                    fail "the $name relay port did not try UDP, then TCP: $steps"
            done ;;
        ssltcp)
            [[ $(count "$relay" "^handshake ssltcp [0-9.:]+ ok$") -ge 8 ]] ||
                fail "the relay did not see 8 pseudo-SSL handshakes"
            [[ $(count "$relay" "^allocate [A-Za-z0-9]+ ssltcp ") -ge 8 ]] ||
                fail "the relay did not allocate over SSL-TCP for the 8 channels"
            [[ $(count "$relay" "^allocate [A-Za-z0-9]+ (udp|tcp) ") -eq 0 ]] ||
                fail "an allocation went over a dropped port"
            for side in offer answer; do
                [[ $(count "$dir/$row.$side" "did not allocate within 3000 ms") -ge 4 ]] ||
                    fail "the $side side's relay ports did not leave TCP on its soft time-out"
            done ;;
        nat)
            # The packets went through the delaying forwarder, some of them lost.
            echo "forwarder: $(cat "$dir/$row.forwarder" 2>/dev/null)"
            read -r _ _ _ forwarded _ dropped _ <"$dir/$row.forwarder" 2>/dev/null
            [[ ${forwarded:-0} -gt 100 && ${dropped:-0} -gt 0 ]] ||
                fail "the delaying forwarder did not carry the row's packets (with losses)" ;;
        wrongcookie)
            [[ $(refused_ports "$relay") -ge 8 ]] ||
                fail "the relay did not refuse the 8 channels' relay ports"
            [[ $(count "$relay" "^allocate ") -eq 0 ]] || fail "the relay allocated for a wrong cookie"
            [[ $(ports_saying "refused the allocation: 401 'Unauthorized'" "$dir/$row.offer" \
                "$dir/$row.answer") -eq 8 ]] || fail "not all 8 relay ports read the relay's refusal"
            # A refused session is replaced at once, but the replacement's refusal waits for the
            # channel's period: at most two sessions per channel before the direct route.
            sessions=$(count "$relay" "^session ")
            echo "relay: $sessions sessions handed out to the 8 channels"
            [[ $sessions -le 16 ]] ||
                fail "the relay handed out $sessions sessions: more than two per channel" ;;
        silence)
            [[ $(count "$relay" "^(allocate|refused|keep-alive) ") -eq 0 ]] || fail "the silent relay answered"
            for side in offer answer; do
                for name in "${names[@]}"; do
                    steps=$(port_steps "$dir/$row.$side" "$name")
                    [[ $steps == "try-udp gone-udp try-tcp soft-tcp none "* ]] ||
                        fail "the $side side's $name relay port did not try UDP, then TCP, then give up: $steps"
                done
            done ;;
        lostbinding)
            [[ $(count "$relay" "^fault lose-binding ") -eq 4 ]] || fail "the relay did not lose the 4 bindings"
            [[ $(ports_saying "it has lost the allocation; allocating again" "$dir/$row.offer") -eq 4 ]] ||
                fail "not all 4 relay ports read the relay's refusal of their packets as a lost allocation"
            [[ $(ports_saying "the relay allocated again over udp gives 198.18.9.1:5001" "$dir/$row.offer") -eq 4 ]] ||
                fail "not all 4 relay ports allocated again (at the same relayed address)"
            [[ $(grep -cE "^allocate [A-Za-z0-9]+ udp " "$relay") -ge 8 ]] ||
                fail "the relay did not allocate each of the 4 bindings twice" ;;
        droplock)
            [[ $(count "$relay" "^fault drop-lock ") -eq 4 ]] || fail "the relay did not drop the 4 locks"
            [[ $(ports_saying "it dropped the lock; asking again" "$dir/$row.offer") -eq 4 ]] ||
                fail "not all 4 relay ports saw their lock dropped" ;;
        tcpclose)
            [[ $(count "$relay" "^fault close-tcp ") -eq 4 ]] || fail "the relay did not close the 4 TCP connections"
            [[ $(count "$relay" "^allocate [A-Za-z0-9]+ ssltcp ") -ge 4 ]] ||
                fail "the relay did not allocate over SSL-TCP for the 4 channels"
            for name in "${names[@]}"; do
                steps=$(port_steps "$dir/$row.offer" "$name")
                [[ $steps == "try-udp gone-udp try-tcp closed try-ssltcp "* ]] ||
                    fail "the $name relay port did not move from the closed TCP connection to SSL-TCP: $steps"
            done ;;
        lifetime)
            # A binding whose client has gone expires after it (its relay port made no more
            # keep-alives); one whose client still sends (less than a third of the lifetime
            # quiet, the least a gone client is quiet for) must not.
            while read -r _ user _ quiet _; do
                [[ $quiet -ge $((lifetime_s * 1000 / 3 - 1000)) ]] ||
                    fail "the binding of $user expired while its client sent (quiet $quiet ms)"
            done < <(grep "^expired " "$relay")
            [[ $(ports_saying "lifetime $lifetime_s s, kept alive every $((lifetime_s * 2000 / 3)) ms" "$dir/$row.offer") -eq 4 ]] ||
                fail "not all 4 relay ports read the relay's lifetime of $lifetime_s s"
            for user in $(sed -nE 's/^allocate ([A-Za-z0-9]+) udp .*/\1/p' "$relay" | sort -u); do
                [[ $(count "$relay" "^keep-alive $user ") -ge 2 ]] ||
                    fail "the binding of $user was not kept alive twice"
            done ;;
        restart | restarttcp | restartssltcp | restarttwice)
            [[ $(count "$relay" "^fault restart forgot ") -eq 1 ]] ||
                fail "the relay did not restart once"
            gone="the relay no longer knows its relay session"
            [[ $(ports_saying "$gone" "$dir/$row.offer") -eq 4 ]] ||
                fail "not all 4 relay ports read the refusal as their relay session gone"
            again="its relay session is gone: allocating again"
            [[ $(grep -cF "$again" "$dir/$row.offer") -ge 4 ]] ||
                fail "not all 4 channels allocated again for a new relay session"
            [[ $(count "$relay" "^session [A-Za-z0-9]+ cookie ") -ge 8 ]] ||
                fail "the relay gave no new session to each of the 4 channels after its restart"
            # How the answering side came to the new session's candidate (not checked: it may
            # also give the old route up and gather again first).
            echo "answer: $(count "$dir/$row.answer" "the newer candidate .* takes its address")" \
                "connections to the old session's candidate replaced by the new one's"
            # The closed connection: that address tried once more and refused 401 (the relay
            # forgot the session); then the new session's port from its first address on.
            proto=tcp steps_before="try-udp gone-udp try-tcp"
            if [[ $row == restartssltcp ]]; then
                proto=ssltcp steps_before="try-udp gone-udp try-tcp soft-tcp try-ssltcp"
            fi
            if [[ $row == restarttwice ]]; then
                [[ $(count "$relay" "^fault restart again forgot ") -eq 1 ]] ||
                    fail "the relay did not restart a second time"
                refused=$(ports_saying "the relay refused the relay session's first allocation (401" \
                    "$dir/$row.offer")
                echo "offer: $refused channels' new sessions refused at their first allocation"
                [[ $refused -ge 1 ]] ||
                    fail "no relay port read a refusal of its session's first allocation"
                [[ $(grep -cF "$again" "$dir/$row.offer") -ge $((4 + refused)) ]] ||
                    fail "not every channel whose new session was refused allocated again"
            elif [[ $row != restart ]]; then
                [[ $(count "$relay" "^refused 401 Unauthorized $proto ") -ge 4 ]] ||
                    fail "the relay did not refuse the 4 relay ports' allocations over $proto again"
                [[ $(count "$relay" "^allocate [A-Za-z0-9]+ $proto ") -ge 8 ]] ||
                    fail "the relay did not allocate over $proto for the old and the new sessions"
                for name in "${names[@]}"; do
                    steps=$(port_steps "$dir/$row.offer" "$name")
                    [[ $steps == "$steps_before closed try-$proto $steps_before"* ]] ||
                        fail "the $name relay port did not try $proto again after the closed connection, then a new session: $steps"
                done
            fi ;;
        relaydown)
            [[ $(count "$relay" "^relay down$") -eq 1 ]] || fail "the relay did not go down"
            # Once when the relay went unreachable, once when a relay port allocated again.
            for line in "the relay is unreachable: " "the relay is reachable again: "; do
                n=$(count "$dir/$row.offer" "^log \([A-Za-z]+\) $line")
                echo "offer: '$line' $n times"
                [[ $n -eq 1 ]] || fail "the offering side said '$line' $n times, not once"
            done
            holds=$dir/$row.holds
            echo "while the relay was down (seconds: descriptors, TCP connection attempts," \
                "listening TCP ports of the offering side / of the answering side):"
            awk '{printf "%s%s: %s %s %s / %s %s %s", (NR > 1 ? ", " : ""), $1, $2, $3, $4, $5,
                $6, $7} END {print ""}' "$holds"
            [[ $(wc -l <"$holds" 2>/dev/null) -ge $((relay_down_s / 2)) ]] ||
                fail "what the sides held was not sampled while the relay was down"
            # A round that failed leaves nothing behind. Each side allocates when all its
            # connections have timed out (about every 17 s); a round's TCP port goes 30 s after
            # it was made, its connection attempts 15 s after theirs (one to the other side's
            # TCP candidate, one more to the candidate of the other side's next round): at most
            # two of each per channel at once.
            read -r attempts ports < <(awk '{a = $3 > a ? $3 : a; a = $6 > a ? $6 : a
                p = $4 > p ? $4 : p; p = $7 > p ? $7 : p} END {print a + 0, p + 0}' "$holds")
            [[ $attempts -le 8 ]] || fail "a side held $attempts TCP connection attempts, not 8 at most"
            [[ $ports -le 8 ]] || fail "a side held $ports listening TCP ports, not 8 at most" ;;
        pad)
            [[ $(count "$relay" "^padded [A-Za-z0-9]+ data of [0-9]+ bytes ") -ge 4 ]] ||
                fail "the relay did not pad a peer's odd-length datagram for each of the 4 channels"
            [[ $(ports_saying "a relay packet that is not STUN" "$dir/$row.offer") -eq 0 ]] ||
                fail "a relay port dropped a padded message as not STUN" ;;
    esac
    # A relay port that sends the channel's packets asks the relay to lock it to their peer
    # (then packets go bare both ways): where our relay port is each channel's local end, every
    # channel's. (Where both ends have relay ports, a side may send from its local address to
    # the other's relayed address, and no relay port sends the channel's packets.)
    locks=$(count "$relay" "^locked ")
    echo "relay: $locks relay ports locked to their peers"
    case $row in
        libnice | tcp | lifetime) [[ $locks -ge 4 ]] || fail "the relay locked $locks relay ports, not 4" ;;
        # Locked again after the fault.
        lostbinding | droplock | tcpclose | restart | restarttcp | restartssltcp | restarttwice | \
            relaydown)
            [[ $locks -ge 8 ]] || fail "the relay locked $locks times, not 8 (4 relay ports, twice)" ;;
        pad) [[ $locks -eq 0 ]] || fail "the relay that never locks locked" ;;
    esac
    grep "^refused" "$relay" 2>/dev/null | sort | uniq -c | sed 's/^/relay: /' | head -5
done
exit $status
