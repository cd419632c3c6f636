#!/usr/bin/env bash
# The server list on a network of its own: a veth pair with 198.18.0.1/24 here and two test
# streamers behind it in a namespace of their own (198.18.0.2 answers the broadcast, 198.18.0.3
# only the sweep). Runs the Wine test; when the test writes the file "stop-beta" into
# CVR_STREAMER_DIR the second streamer is stopped (the test then sees it go offline). Removes
# everything again. Nothing leaves these namespaces. Arguments: the test program (.exe.so), the
# streamer, and any for the program.
set -uo pipefail
exe=$1
streamer=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/streamers.sh"
source "$root/scripts/veth-network.sh"
veth_test_begin cvrsl gateway

ip netns exec "$ns" "$streamer" --bind 198.18.0.2 --udp --name alpha --password pw --caps 0x2 --h264 1024x768 \
    --id a1a2a3a4a5a6a7a8a9aaabacadaeafb0 --log "$dir/alpha.log" --lifetime 480 &
pids+=($!)
ip netns exec "$ns" "$streamer" --bind 198.18.0.3 --name beta \
    --id b1b2b3b4b5b6b7b8b9babbbcbdbebfc0 --log "$dir/beta.log" --lifetime 480 &
pids+=($!)
names=(alpha beta)
for i in 0 1; do
    wait_until_ready "$dir/${names[$i]}.log" "${pids[$i]}" "the streamer ${names[$i]}" || exit 1
done
veth_wait_link_up || { echo "FAILED: the test link never came up" >&2; exit 1; }
beta=${pids[1]}
(
    for _ in $(seq 6000); do
        [[ -f "$dir/stop-beta" ]] && { kill "$beta" 2>/dev/null; exit 0; }
        sleep 0.05
    done
) &
pids+=($!)
export CVR_SERVER_LIST_NET=1 CVR_STREAMER_DIR=$dir
bash "$root/scripts/wine-test.sh" "$exe" "${@:3}"
status=$?
echo "--- streamer logs"; tail -n 5 "$dir"/*.log
exit $status
