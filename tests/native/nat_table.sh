#!/usr/bin/env bash
# The transport through NATs: channel set-ups between two peer programs, the near one behind a
# NAT, the far one in the open or behind a NAT of its own, with a STUN server (coturn's
# turnserver, STUN only) that both reach by its host name, across a middle namespace that can
# delay and lose what it forwards (tests/peers/delay_forwarder.cpp):
#
#   a 198.18.1.2 -- na (NAT) 198.18.2.1 -- d (delay, loss) -- 198.18.3.1 b (far: open)
#                                            |             `- 198.18.3.1 nb (NAT) -- 198.18.4.2 b
#                                            `- 198.18.5.1 s (STUN server, "stun.nat.test")
#
# A NAT masquerades what leaves it and drops what comes in unless it belongs to a flow that went
# out (tests/native/netlab.sh); the middle namespace drops what is addressed to an inner address.
# The far NAT forwards the signalling port (TCP 7400) to b, as a service behind a NAT is
# reached. The peers are parameters: tests/peers/p2p_peer.cpp (our transport) and
# tests/peers/nice_peer.cpp (libnice in its Google-compatible mode) speak the same command line,
# signalling and datagram test ("datagrams" mode), so either can sit at either end.
#
#   nat_table.sh FORWARDER NEAR_PEER FAR_PEER CASE...
#
# A case is NAT-FAR-DELAY-LOSS: NAT "keep" (the near NAT keeps the inner port when it can) or
# "random" (masquerade fully-random: a new port for every flow); FAR "open" or "nat" (behind a
# NAT of its own that keeps ports); DELAY in ms added each way in the middle; LOSS in percent
# dropped each way there. Per case, CVR_NAT_SETUPS (20) set-ups: both peers started afresh, the
# offering one in a, the answering one in b; each must end well, with every channel writable
# on both ends, the datagrams through both ways, and each end's route naming the right
# candidate types:
# - its local end is one of the candidates that side announced (type and address);
# - its remote end is one of the candidates the other side announced, or (an address learned
#   from the other side's checks) an address at the other side's NAT typed "local" or "stun",
#   as libjingle types such an address after the candidate whose user name the check carried;
#   a side in the open is reached at its candidates only;
# - behind a NAT that keeps ports, such a learned address has the port of the socket that
#   checked: the port of that side's candidate of the type the address is named after (a
#   libnice end, whose learned addresses are all "stun" to it: of any of that side's
#   candidates);
# - behind a NAT that changes ports, no route ends at that side's "stun" candidate (the NAT
#   gave it for the flow to the STUN server and lets nothing else through to it);
# - with a NAT at each end, both ends of every route are "stun" candidates: a NAT lets in only
#   what answers a flow that went out, and only the two sockets whose reflexive candidates the
#   peers exchanged send to each other (a peer whose reflexive candidate shares its host
#   socket, as libnice's does, may show another route; the table over our transport is the
#   one this row is for).
# The set-ups of a case run CVR_NAT_LANES (4) at a time, each lane on a network of its own (the
# same addresses in other namespaces): lanes share only the machine.
# Other settings: CVR_NAT_LOGS a folder that keeps every case's logs (the set-ups' peer
# output, the results, the lanes' network logs); CVR_NAT_COUNT datagrams each way per channel
# (20); CVR_NAT_STUN_BY "name" (default) or "address" (the STUN server given to the peers as
# 198.18.5.1:3478, for a peer that takes addresses only).
# Prints per case the set-ups that held, the routes seen (local type>remote type per channel,
# near end | far end) with how often, the time per set-up and the case's wall time; the logs of
# the first failed set-ups. Exits 1 when any set-up of any case failed.
# Nothing leaves these namespaces.
set -uo pipefail
source "$(dirname "$0")/netlab.sh"
netlab_begin nat_table "$@"
netlab_forwarder=$1
near_peer=$2
far_peer=$3
shift 3
cases=("$@")
# How each end names an address it learned from the other's checks: "own" (after the candidate
# whose user name the check carried, as libjingle does) or "any" (libnice: always "stun").
near_names=own
far_names=own
[[ $(basename "$near_peer") == *nice* ]] && near_names=any
[[ $(basename "$far_peer") == *nice* ]] && far_names=any
setups=${CVR_NAT_SETUPS:-20}
lanes=${CVR_NAT_LANES:-4}
count=${CVR_NAT_COUNT:-20}
stun_name=stun.nat.test
case ${CVR_NAT_STUN_BY:-name} in
    name) stun_setting=$stun_name:3478 ;;
    address) stun_setting=198.18.5.1:3478 ;;
    *) echo "nat_table: CVR_NAT_STUN_BY is name or address" >&2; exit 2 ;;
esac
export CVR_CHANNEL_KEY=Zq8Wv3Ny6Rb1Tc4Xm7Kd0Hf5Gj2Ps9La
names=(rtp rvideo control data)

# The network of one lane of a case.
make_network() {
    local p=$1 nat=$2 far=$3 delay=$4 loss=$5 seed=$6
    local spaces=(a na d s b)
    [[ $far == nat ]] && spaces+=(nb)
    netlab_ns "$p" "${spaces[@]}" &&
        netlab_link "$p" a eth0 198.18.1.2/24 na in 198.18.1.1/24 &&
        netlab_link "$p" na out 198.18.2.1/24 d da 198.18.2.2/24 &&
        netlab_link "$p" d ds 198.18.5.2/24 s eth0 198.18.5.1/24 &&
        ip -n "${p}a" route add default via 198.18.1.1 &&
        ip -n "${p}na" route add default via 198.18.2.2 &&
        ip -n "${p}s" route add default via 198.18.5.2 &&
        ip -n "${p}d" route add blackhole 198.18.0.0/15 &&
        netlab_nat "$p" na out "$nat" || return 1
    if [[ $far == nat ]]; then
        netlab_link "$p" d db 198.18.3.2/24 nb out 198.18.3.1/24 &&
            netlab_link "$p" nb in 198.18.4.1/24 b eth0 198.18.4.2/24 &&
            ip -n "${p}nb" route add default via 198.18.3.2 &&
            ip -n "${p}b" route add default via 198.18.4.1 &&
            netlab_nat "$p" nb out keep 7400:198.18.4.2 || return 1
    else
        netlab_link "$p" d db 198.18.3.2/24 b eth0 198.18.3.1/24 &&
            ip -n "${p}b" route add default via 198.18.3.2 || return 1
    fi
    netlab_delay "$p" d "$delay" "$loss" "$seed" da db ds &&
        netlab_hosts "$p" a "198.18.5.1 $stun_name" &&
        netlab_hosts "$p" b "198.18.5.1 $stun_name" &&
        netlab_stun "$p" s 198.18.5.1
}

# Checks one end's log against the other's; prints one line per fault, and the end's routes
# as "local>remote" types in channel order.
check_end() {
    local log=$1 other=$2 other_public=$3 end=$4 both_nat=$5 other_nat=$6 names_learned=$7
    local name route local_end remote_end shown ltype lip lport rtype rip rport routes="" ports
    for name in "${names[@]}"; do
        route=$(sed -n "s/^writable $name //p" "$log" | tail -1)
        if [[ -z $route ]]; then
            echo "fault: the $end end's $name channel never turned writable"
            routes+=" -"
            continue
        fi
        local_end=${route%% -> *}
        remote_end=${route#* -> }
        IFS=: read -r shown ltype lip lport <<<"$local_end"
        IFS=: read -r shown rtype rip rport <<<"$remote_end"
        routes+=" $ltype>$rtype"
        grep -q "^candidate $name $ltype $lip:$lport " "$log" ||
            echo "fault: the $end end's $name route starts at no candidate of its own: $route"
        if grep -q "^candidate $name $rtype $rip:$rport " "$other"; then
            [[ $other_nat != random || $rtype != stun ]] ||
                echo "fault: the $end end's $name route ends at the other end's reflexive candidate, which a NAT that changes ports lets nothing through to: $route"
        elif [[ $other_nat == open || $rip != "$other_public" || ($rtype != local && $rtype != stun) ]]; then
            echo "fault: the $end end's $name route ends at no candidate or public address of the other end: $route"
        else
            # An address learned from the other end's checks, at its NAT (a NAT that changes
            # ports shows a new one). A NAT that keeps ports shows the port of the socket that
            # checked: the port of the other end's candidate of the type libjingle names the
            # address after (a libnice end names every learned address "stun": any of them).
            if [[ $other_nat == keep ]]; then
                if [[ $names_learned == own ]]; then
                    ports=$(sed -n "s/^candidate $name $rtype [0-9.]*:\([0-9]*\) .*/\1/p" "$other")
                else
                    ports=$(sed -n "s/^candidate $name [a-z]* [0-9.]*:\([0-9]*\) .*/\1/p" "$other")
                fi
                grep -qx "$rport" <<<"$ports" ||
                    echo "fault: the $end end's $name route ends at a port the other end's NAT did not keep, or names the wrong socket: $route"
            fi
        fi
        [[ $both_nat == no || ($ltype == stun && $rtype == stun) ]] ||
            echo "fault: the $end end's $name route is not between the two reflexive candidates: $route"
        grep -q "^datagrams $name sent $count acknowledged $count received $count intact, bad 0," "$log" ||
            echo "fault: the $end end's $name datagrams did not all go through intact"
    done
    echo "routes$routes"
}

# One set-up on a lane's network; its verdict goes to $dir/CASE.results.
run_setup() {
    local c=$1 p=$2 far=$3 n=$4 nat=$5 log far_ip=198.18.3.1 far_public=198.18.3.1 near_status far_status
    local started elapsed faults near_routes far_routes far_pid
    log=$dir/$c.$n
    [[ $far == nat ]] && far_ip=198.18.4.2
    ip netns exec "${p}b" env CVR_TEST_STUN_SERVER="$stun_setting" \
        timeout 150 "$far_peer" answer "$far_ip" - 7400 "$count" datagrams >"$log.far" 2>&1 &
    far_pid=$!
    if ! netlab_wait_line "$log.far" '^listening' 30 "$far_pid"; then
        echo "setup $n FAILED 0 the far peer never listened" >>"$dir/$c.results"
        kill "$far_pid" 2>/dev/null
        wait "$far_pid" 2>/dev/null
        return
    fi
    started=$(date +%s%N)
    ip netns exec "${p}a" env CVR_TEST_STUN_SERVER="$stun_setting" \
        timeout 150 "$near_peer" offer 198.18.1.2 "$far_public" 7400 "$count" datagrams \
        >"$log.near" 2>&1
    near_status=$?
    wait "$far_pid"
    far_status=$?
    elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
    faults=$(
        [[ $near_status -eq 0 ]] || echo "fault: the near peer ended with $near_status"
        [[ $far_status -eq 0 ]] || echo "fault: the far peer ended with $far_status"
        both_nat=no
        [[ $far == nat ]] && both_nat=yes
        far_nat=open
        [[ $far == nat ]] && far_nat=keep
        check_end "$log.near" "$log.far" "$far_public" near "$both_nat" "$far_nat" "$near_names"
        check_end "$log.far" "$log.near" 198.18.2.1 far "$both_nat" "$nat" "$far_names"
    )
    near_routes=$(grep '^routes' <<<"$faults" | head -1 | cut -d' ' -f2-)
    far_routes=$(grep '^routes' <<<"$faults" | tail -1 | cut -d' ' -f2-)
    faults=$(grep '^fault' <<<"$faults" | sed 's/^fault: //' | paste -sd ';' -)
    if [[ -z $faults ]]; then
        echo "setup $n ok $elapsed $near_routes | $far_routes" >>"$dir/$c.results"
    else
        echo "setup $n FAILED $elapsed $near_routes | $far_routes | $faults" >>"$dir/$c.results"
    fi
}

run_lane() {
    local c=$1 index=$2 lane=$3 nat far delay loss p n
    IFS=- read -r nat far delay loss <<<"$c"
    p=$(netlab_prefix "n${index}l$lane")
    if ! make_network "$p" "$nat" "$far" "$delay" "$loss" "$((lane + 1))" >"$dir/$c.lane$lane.log" 2>&1; then
        for ((n = lane; n < setups; n += lanes)); do
            echo "setup $n FAILED 0 the network was not made" >>"$dir/$c.results"
        done
        netlab_drop "$p"
        return
    fi
    for ((n = lane; n < setups; n += lanes)); do
        run_setup "$c" "$p" "$far" "$n" "$nat"
    done
    netlab_delay_stats "$p" d >>"$dir/$c.forwarders" 2>/dev/null
    netlab_drop "$p"
}

status=0
for index in "${!cases[@]}"; do
    c=${cases[$index]}
    [[ $c =~ ^(keep|random)-(open|nat)-[0-9]+-[0-9.]+$ ]] ||
        { echo "nat_table: a case is NAT-FAR-DELAY-LOSS (keep|random, open|nat): $c" >&2; exit 2; }
    case_start=$(date +%s%N)
    for ((lane = 0; lane < lanes && lane < setups; ++lane)); do
        run_lane "$c" "$index" "$lane" &
    done
    wait
    wall=$(( ($(date +%s%N) - case_start) / 1000000 ))
    results=$dir/$c.results
    touch "$results"
    held=$(grep -c '^setup [0-9]* ok ' "$results")
    times=$(awk '{ print $4 }' "$results" | sort -n | paste -sd ' ' -)
    echo "case $c: $held of $setups set-ups held; wall $((wall / 1000)).$(printf %03d $((wall % 1000))) s; per set-up ms (sorted): $times"
    echo "  routes (near | far), how often:"
    sed -n 's/^setup [0-9]* [A-Za-z]* [0-9]* \([^|]*|[^|]*\).*/\1/p' "$results" | sed 's/ *$//' |
        sort | uniq -c | sort -rn | sed 's/^/   /'
    sed 's/^/  forwarder: /' "$dir/$c.forwarders" 2>/dev/null
    shown=0
    while read -r line; do
        echo "  $line"
        n=$(cut -d' ' -f2 <<<"$line")
        if ((shown < 2)) && [[ -f $dir/$c.$n.near ]]; then
            echo "  --- near end of set-up $n"; grep -v libnice "$dir/$c.$n.near" | tail -n 12 | sed 's/^/    /'
            echo "  --- far end of set-up $n"; grep -v libnice "$dir/$c.$n.far" | tail -n 12 | sed 's/^/    /'
            shown=$((shown + 1))
        fi
    done < <(grep ' FAILED ' "$results" | sort -n -k2)
    [[ -n ${CVR_NAT_LOGS:-} ]] && mkdir -p "$CVR_NAT_LOGS" && cp "$dir/$c".* "$CVR_NAT_LOGS/"
    if ((held != setups)); then
        status=1
        for f in "$dir/$c".lane*.log; do [[ -s $f ]] && { echo "  --- $(basename "$f")"; cat "$f"; }; done
    fi
done
exit $status
