#!/usr/bin/env bash
# The delaying and losing link of the transport tests (tests/peers/delay_forwarder.cpp), measured
# on the path it makes:
#   a 198.18.1.2 --- 198.18.1.1 d 198.18.3.2 --- 198.18.3.1 b
# d forwards between its two links through the forwarder; a sends numbered UDP datagrams to an
# echo in b (tests/peers/udp_probe.py), 2000 of them 1 ms apart, and measures the round trips
# and the loss. Each row of the table runs in namespaces of its own, all rows at once:
#   delay  loss  what must hold
#   0      0     nothing lost; the median round trip under 20 ms (the forwarder adds no wait)
#   25     0     nothing lost; no round trip under 50 ms (25 ms held each way), the median
#                under 80 ms
#   0      2     the forwarder dropped 1 to 3 % of what it read; the probe lost 1.5 to 6.5 %
#                (two chances of 2 %: 3.96 % expected)
#   25     2     both of the above at once
# and in every row the forwarder's counters add up (read = forwarded + dropped; nothing
# overflowed, no write failed) and no answer came back altered or twice.
# Nothing leaves these namespaces. Arguments: the forwarder program.
set -uo pipefail
source "$(dirname "$0")/netlab.sh"
netlab_begin delay_link "$@"
netlab_forwarder=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
probe="python3 $root/tests/peers/udp_probe.py"

# One row: its network, the echo, the probe; what it measured goes to $dir/ROW.result.
run_row() {
    local row=$1 delay=$2 loss=$3 p
    p=$(netlab_prefix "dl$1")
    {
        netlab_ns "$p" a d b &&
            netlab_link "$p" a eth0 198.18.1.2/24 d da 198.18.1.1/24 &&
            netlab_link "$p" d db 198.18.3.2/24 b eth0 198.18.3.1/24 &&
            ip -n "${p}a" route add default via 198.18.1.1 &&
            ip -n "${p}b" route add default via 198.18.3.2 &&
            netlab_delay "$p" d "$delay" "$loss" "$row" da db
    } || { echo "FAILED: row $row: the network was not made"; return 1; }
    ip netns exec "${p}b" $probe echo 198.18.3.1 7000 >"$dir/$row.echo" 2>&1 &
    netlab_wait_line "$dir/$row.echo" '^listening' 30 $! ||
        { echo "FAILED: row $row: the echo never listened"; return 1; }
    netlab_in "$p" a $probe probe 198.18.3.1 7000 2000 1 >"$dir/$row.probe" 2>&1
    echo "$(cat "$dir/$row.probe") | $(netlab_delay_stats "$p" d)" >"$dir/$row.result"
}

rows=("0 0" "25 0" "0 2" "25 2")
for i in "${!rows[@]}"; do
    run_row "$i" ${rows[$i]} >"$dir/$i.log" 2>&1 &
done
wait

status=0
number() { sed -n "s/.* $1 \([0-9.]*\).*/\1/p" <<<"$2"; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
for i in "${!rows[@]}"; do
    read -r delay loss <<<"${rows[$i]}"
    result=$(cat "$dir/$i.result" 2>/dev/null)
    echo "delay $delay ms, loss $loss %: ${result:-nothing measured}"
    if [[ -z $result ]]; then
        cat "$dir/$i.log"
        status=1
        continue
    fi
    fail() { echo "FAILED: delay $delay ms, loss $loss %: $*"; status=1; }
    lost=$(number "lost" "$result")
    lossp=$(number "loss" "$result")
    min=$(number "min" "$result")
    median=$(number "median" "$result")
    read=$(number "read" "$result")
    forwarded=$(number "forwarded" "$result")
    dropped=$(number "dropped" "$result")
    overflow=$(number "overflow" "$result")
    failed=$(number "failed" "$result")
    [[ $result == *" bad "* ]] && fail "answers came back altered or twice"
    [[ -n $read && $read -eq $((forwarded + dropped)) && $overflow -eq 0 && $failed -eq 0 ]] ||
        fail "the forwarder's counters do not add up"
    if [[ $loss == 0 ]]; then
        [[ $lost -eq 0 && $dropped -eq 0 ]] || fail "datagrams were lost on a link without loss"
    else
        below 1 "$(awk -v d="$dropped" -v r="$read" 'BEGIN { print 100 * d / r }')" &&
            below "$(awk -v d="$dropped" -v r="$read" 'BEGIN { print 100 * d / r }')" 3 ||
            fail "the forwarder did not drop 1 to 3 % of what it read"
        below 1.5 "$lossp" && below "$lossp" 6.5 || fail "the probe did not lose 1.5 to 6.5 %"
    fi
    if [[ $delay == 0 ]]; then
        below "$median" 20 || fail "the median round trip is not under 20 ms"
    else
        below "$min" 50 && fail "a round trip took less than the 50 ms held"
        below "$median" 80 || fail "the median round trip is not under 80 ms"
    fi
done
exit $status
