# Sourced: the small network the discovery tests and the demo run on. One end of a veth pair
# stays in the caller's (private) network namespace with 198.18.0.1/24; the other end goes into
# a named namespace of its own holding 198.18.0.2 and 198.18.0.3. Nothing leaves these
# namespaces.
#   veth_network_up NAME [gateway]   makes namespace NAME, links cvh<NAME> here and cvs<NAME>
#                                    there; "gateway" adds a default route via 198.18.0.254 (an
#                                    address nobody holds): Wine reports a connected network only
#                                    when a gateway exists, and what the route carries ends
#                                    unanswered on the link.
#   veth_wait_link_up                waits (bounded, 30 s) until this end carries traffic
#   veth_network_down                removes both (safe to call twice or after a failed up)
#   veth_nat_inner_up NAME           makes namespace NAME behind this one (198.18.1.2 there,
#                                    198.18.1.1 here, its default route through here) and turns
#                                    this namespace into a NAT towards the far one: what leaves
#                                    there leaves from 198.18.0.1 (nftables masquerade, which
#                                    keeps a flow's inner port when it is free)
#   veth_nat_inner_down              removes it (veth_test_cleanup calls it)
# Sets veth_ns (the far namespace), veth_here (this end's link name) and veth_inner.
veth_ns=""
veth_here=""
veth_network_up() {
    local name=$1 gateway=${2:-} there tail=$1
    veth_ns=$name
    # Link names have at most 15 characters.
    (( ${#tail} > 12 )) && tail=${tail: -12}
    veth_here=cvh$tail
    there=cvs$tail
    ip netns add "$veth_ns" || { echo "veth: cannot make the namespace $veth_ns" >&2; return 1; }
    ip link add "$veth_here" type veth peer name "$there" || { echo "veth: cannot make the link $veth_here" >&2; return 1; }
    ip link set "$there" netns "$veth_ns" &&
        ip addr add 198.18.0.1/24 broadcast 198.18.0.255 dev "$veth_here" &&
        ip link set "$veth_here" up || { echo "veth: cannot set up $veth_here" >&2; return 1; }
    if [[ "$gateway" == gateway ]]; then
        ip route add default via 198.18.0.254 dev "$veth_here" || { echo "veth: cannot add the default route" >&2; return 1; }
    fi
    ip netns exec "$veth_ns" ip link set lo up &&
        ip netns exec "$veth_ns" ip addr add 198.18.0.2/24 broadcast 198.18.0.255 dev "$there" &&
        ip netns exec "$veth_ns" ip addr add 198.18.0.3/24 broadcast 198.18.0.255 dev "$there" &&
        ip netns exec "$veth_ns" ip link set "$there" up || { echo "veth: cannot set up $there in $veth_ns" >&2; return 1; }
}
veth_wait_link_up() {
    # /sys shows the outer namespace here, so ask ip. (Duplicate address detection does not
    # apply to IPv4.)
    local i
    for i in $(seq 600); do
        ip -o link show dev "$veth_here" 2>/dev/null | grep -q 'LOWER_UP.*state UP' && return 0
        sleep 0.05
    done
    echo "veth: the link $veth_here never came up" >&2
    ip -o link show dev "$veth_here" >&2
    return 1
}
veth_inner=""
veth_inner_here=""
veth_nat_table=""
veth_forward_before=""
veth_nat_inner_up() {
    veth_inner=$1
    veth_inner_here=cvi${1: -12}
    local there=cvj${1: -12} i
    veth_nat_table=cvr_nat_${1: -12}
    veth_forward_before=$(cat /proc/sys/net/ipv4/ip_forward)
    ip netns add "$veth_inner" &&
        ip link add "$veth_inner_here" type veth peer name "$there" &&
        ip link set "$there" netns "$veth_inner" &&
        ip addr add 198.18.1.1/24 dev "$veth_inner_here" &&
        ip link set "$veth_inner_here" up &&
        ip netns exec "$veth_inner" ip link set lo up &&
        ip netns exec "$veth_inner" ip addr add 198.18.1.2/24 dev "$there" &&
        ip netns exec "$veth_inner" ip link set "$there" up &&
        ip netns exec "$veth_inner" ip route add default via 198.18.1.1 ||
        { echo "veth: cannot make the inner namespace $veth_inner" >&2; return 1; }
    echo 1 >/proc/sys/net/ipv4/ip_forward || { echo "veth: cannot turn forwarding on" >&2; return 1; }
    nft add table ip "$veth_nat_table" &&
        nft "add chain ip $veth_nat_table post { type nat hook postrouting priority 100; }" &&
        nft add rule ip "$veth_nat_table" post oifname "$veth_here" masquerade ||
        { echo "veth: cannot set up the NAT" >&2; return 1; }
    for i in $(seq 600); do
        ip netns exec "$veth_inner" ip -o link show dev "$there" | grep -q 'LOWER_UP.*state UP' &&
            return 0
        sleep 0.05
    done
    echo "veth: the inner link never came up" >&2
    return 1
}
veth_nat_inner_down() {
    [[ -n "$veth_inner_here" ]] && ip link del "$veth_inner_here" 2>/dev/null
    [[ -n "$veth_inner" ]] && ip netns del "$veth_inner" 2>/dev/null
    [[ -n "$veth_nat_table" ]] && nft delete table ip "$veth_nat_table" 2>/dev/null
    [[ -n "$veth_forward_before" ]] &&
        echo "$veth_forward_before" >/proc/sys/net/ipv4/ip_forward 2>/dev/null
    veth_inner=""
    veth_inner_here=""
    veth_nat_table=""
    veth_forward_before=""
    return 0
}
veth_network_down() {
    [[ -n "$veth_here" ]] && ip link del "$veth_here" 2>/dev/null
    [[ -n "$veth_ns" ]] && ip netns del "$veth_ns" 2>/dev/null
    veth_here=""
    veth_ns=""
    return 0
}

# For the test scripts: veth_test_begin NAME [gateway] makes a scratch folder $dir, an empty list
# $pids of processes to stop, the clean-up on exit (those processes, the network, the folder)
# and the network, with $ns the far namespace. Any failure ends the script.
veth_test_cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    veth_nat_inner_down
    veth_network_down
    [[ -n "${dir:-}" ]] && rm -rf "$dir"
    return 0
}
veth_test_begin() {
    pids=()
    dir=$(mktemp -d "/tmp/cvr_$1.XXXXXX") || exit 1
    trap veth_test_cleanup EXIT
    veth_network_up "$1$$" "${2:-}" || exit 1
    ns=$veth_ns
}
