#!/usr/bin/env bash
# The client windows' test with a connected network that reaches nothing: a veth link with
# 198.18.1.1/24 here, whose other end sits alone in a namespace of its own, and a default route
# through an address nobody holds (the system reports a connected network only when a gateway
# exists). Whatever the list's discovery sends there ends unanswered in that namespace. Both are
# removed again. Arguments: the test program (.exe.so), the streamer (unused), and any for the
# program.
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
ns=cvrlw$$
here=cvrlwh$$
there=cvrlws$$
cleanup() {
    ip link del "$here" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
}
trap cleanup EXIT
ip netns add "$ns" || exit 1
ip link add "$here" type veth peer name "$there" || exit 1
ip link set "$there" netns "$ns"
ip netns exec "$ns" ip link set "$there" up
ip addr add 198.18.1.1/24 broadcast 198.18.1.255 dev "$here"
ip link set "$here" up
ip route add default via 198.18.1.254 dev "$here" || exit 1
link_up() { ip -o link show dev "$here" | grep -q 'LOWER_UP.*state UP'; }
for _ in $(seq 600); do
    link_up && break
    sleep 0.05
done
link_up || { echo "FAILED: the test link $here never came up" >&2; exit 1; }
export CVR_LIST_WINDOWS_NET=1
bash "$root/scripts/wine-test.sh" "$exe" "${@:3}"
