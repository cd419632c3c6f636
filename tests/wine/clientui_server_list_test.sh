#!/usr/bin/env bash
# The server list on a network of its own: a veth pair with 198.18.0.1/24 here and two test
# streamers behind it in a namespace of their own (198.18.0.2 answers the broadcast, 198.18.0.3
# only the sweep). A second veth pair links this side, without an address yet, to a third
# streamer there at 198.18.4.2 (sweep only). Runs the Wine test; when the test writes the file
# "stop-beta" into CVR_STREAMER_DIR the second streamer is stopped (the test then sees it go
# offline); "cmd.add-address" there gives this side's end of the second pair 198.18.4.1/24 with a
# default route through it, as a new network does, and "cmd.remove-address" takes both away
# (each answered with "done.<action>"). Removes everything again. Nothing leaves these
# namespaces. Arguments: the test program (.exe.so), the streamer, and any for the program.
set -uo pipefail
exe=$1
streamer=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/streamers.sh"
source "$root/scripts/veth-network.sh"
veth_test_begin cvrsl gateway
# The streamers outlive the test program (its limit, and room for a slow start).
lifetime=$((${CVR_WINE_TEST_LIMIT:-270} + 120))

ip netns exec "$ns" "$streamer" --bind 198.18.0.2 --udp --name alpha --password pw --caps 0x2 --h264 1024x768 \
    --id a1a2a3a4a5a6a7a8a9aaabacadaeafb0 --log "$dir/alpha.log" --lifetime "$lifetime" &
pids+=($!)
ip netns exec "$ns" "$streamer" --bind 198.18.0.3 --name beta \
    --id b1b2b3b4b5b6b7b8b9babbbcbdbebfc0 --log "$dir/beta.log" --lifetime "$lifetime" &
pids+=($!)
# The second pair; its far end goes with the namespace when the clean-up removes that.
second=cvw$$
ip link add "$second" type veth peer name "${second}x" &&
    ip link set "${second}x" netns "$ns" &&
    ip link set "$second" up &&
    ip netns exec "$ns" ip addr add 198.18.4.2/24 broadcast 198.18.4.255 dev "${second}x" &&
    ip netns exec "$ns" ip link set "${second}x" up ||
    { echo "FAILED: cannot make the second link" >&2; exit 1; }
ip netns exec "$ns" "$streamer" --bind 198.18.4.2 --name gamma \
    --id c1c2c3c4c5c6c7c8c9cacbcccdcecfd0 --log "$dir/gamma.log" --lifetime "$lifetime" &
pids+=($!)
names=(alpha beta gamma)
for i in 0 1 2; do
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
# Wine's list of this computer's addresses (its own host name looked up) holds the first address
# of each link with a default route: the route comes first, so that the address arrives with it.
address_action() {
    case $1 in
        add-address)
            ip route add default via 198.18.4.254 dev "$second" onlink metric 50
            ip addr add 198.18.4.1/24 broadcast 198.18.4.255 dev "$second" ;;
        remove-address)
            ip addr del 198.18.4.1/24 dev "$second"
            ip route del default via 198.18.4.254 dev "$second" 2>/dev/null ;;
    esac
}
serve_actions "$dir" address_action &
pids+=($!)
export CVR_SERVER_LIST_NET=1 CVR_STREAMER_DIR=$dir
bash "$root/scripts/wine-test.sh" "$exe" "${@:3}"
status=$?
echo "--- streamer logs"; tail -n 5 "$dir"/*.log
exit $status
