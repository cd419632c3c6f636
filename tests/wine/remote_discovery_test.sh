#!/usr/bin/env bash
# Gives the test namespace its own network: a veth pair with 198.18.0.1/24 here and
# 198.18.0.2 and .3 in a namespace of its own, streamers behind both and one on this side's own
# address; runs the Wine discovery test and removes everything again. Nothing leaves these
# namespaces. Arguments: the test program (.exe.so) and the streamer.
set -uo pipefail
exe=$1
streamer=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/streamers.sh"
source "$root/scripts/veth-network.sh"
veth_test_begin cvrdisc

ip netns exec "$ns" "$streamer" --bind 198.18.0.2 --udp --name alpha \
    --id a1a2a3a4a5a6a7a8a9aaabacadaeafb0 --log "$dir/alpha.log" --lifetime 120 &
pids+=($!)
ip netns exec "$ns" "$streamer" --bind 198.18.0.3 --probe-content --name beta \
    --id b1b2b3b4b5b6b7b8b9babbbcbdbebfc0 --log "$dir/beta.log" --lifetime 120 &
pids+=($!)
"$streamer" --bind 198.18.0.1 --udp --udp-bind 198.18.0.255 --name self \
    --log "$dir/self.log" --lifetime 120 &
pids+=($!)
names=(alpha beta self)
for i in 0 1 2; do
    wait_until_ready "$dir/${names[$i]}.log" "${pids[$i]}" "the streamer ${names[$i]}" || exit 1
done
veth_wait_link_up || { echo "FAILED: the test link never came up" >&2; exit 1; }
export CVR_DISCOVERY_NET=1
bash "$root/scripts/wine-test.sh" "$exe"
status=$?
echo "--- streamer logs"; tail -n 20 "$dir"/*.log
exit $status
