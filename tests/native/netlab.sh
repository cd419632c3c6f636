# Sourced: small networks of named namespaces for the transport tests, each namespace made here
# and nothing else touched: the test run's own namespace keeps no address, route or rule of
# these networks, so tests built with this run beside each other and beside the veth tests.
# Every namespace name is "<prefix><short name>"; link names are per namespace, so two networks
# may use the same addresses (198.18.0.0/15, nothing leaves these namespaces).
#
#   netlab_begin NAME "$@" (first, at the top of the script, before anything else runs:)
#                         runs the script again in a mount namespace of its own, whose /etc is
#                         an overlay (hosts entries of a namespace go to /etc/netns/NS/hosts,
#                         which `ip netns exec` shows as that namespace's /etc/hosts; the
#                         machine's /etc is never written); then the scratch folder $dir, the
#                         process list $pids, the clean-up on exit (every process in the run's
#                         namespaces, the namespaces, the folder). Outside the project's
#                         private namespaces (scripts/test.sh) it refuses to run.
#   netlab_prefix TAG                   the prefix of a network: "cv" TAG "_" the run's id "_"
#   netlab_ns PREFIX NS...              makes namespaces PREFIX+NS with loopback up
#   netlab_drop PREFIX                  ends the processes in PREFIX's namespaces, removes them
#   netlab_link PREFIX NS1 IF1 CIDR1 NS2 IF2 CIDR2
#                                       a veth pair: IF1 in NS1 with CIDR1, IF2 in NS2 with
#                                       CIDR2, both up once they carry traffic (bounded)
#   netlab_in PREFIX NS COMMAND...      runs COMMAND in the namespace (started in the
#                                       background, `ip netns exec` itself gives $! the
#                                       program's own process id)
#   netlab_router PREFIX NS             forwarding on, reverse-path filter off
#   netlab_nat PREFIX NS OUT_IF keep|random [PORT:IP...]
#                                       NS masquerades what leaves through OUT_IF (nftables; the
#                                       kernel keeps the inner port when it is free, or with
#                                       "random" picks a new port for every flow: masquerade
#                                       fully-random) and drops what comes in through OUT_IF
#                                       unless it belongs to a flow that went out, or is a TCP
#                                       connection to one of the PORTs, which goes on to its IP
#                                       (a port forward, as for a service behind the NAT); also
#                                       what is addressed to the NAT itself (taken in, it would
#                                       hold the flow's ports: a NAT that keeps ports would then
#                                       give the inner socket's next flow to that peer another)
#   netlab_delay PREFIX NS DELAY_MS LOSS_PERCENT SEED IF...
#                                       everything NS forwards from the links IF... goes through
#                                       the delaying forwarder (tests/peers/delay_forwarder.cpp,
#                                       $netlab_forwarder) on a TUN device, each packet held
#                                       DELAY_MS or dropped with LOSS_PERCENT (fixed SEED)
#   netlab_delay_stats PREFIX NS        asks the forwarder for its counters and prints them
#                                       ("read N forwarded N dropped N overflow N failed N")
#   netlab_hosts PREFIX NS "IP NAME"... the namespace's hosts entries
#   netlab_stun PREFIX NS IP            coturn's turnserver in STUN-only mode on IP:3478, waited
#                                       for until it listens (bounded)
#   netlab_relay_network PREFIX [INPUT_RULE...]
#                                       the relay tests' network: a 198.18.6.2 --- 198.18.6.1 r
#                                       198.18.7.1 --- 198.18.7.2 b, the relay's address
#                                       198.18.9.1 on r (named "relay.nat.test" in a and b); r
#                                       forwards only TCP 7400 (the peers' signalling) between a
#                                       and b, and takes what it is sent itself unless an
#                                       INPUT_RULE (nftables, say "udp dport 5000 drop") drops it;
#                                       `nft add rule ip cvr_firewall forward accept` opens it
#   netlab_wait_line FILE PATTERN SECONDS [PID]
#                                       waits until FILE has a line matching PATTERN (grep -E),
#                                       bounded, and while PID runs; returns 1 otherwise
declare -A netlab_forwarders=()
netlab_forwarder=${netlab_forwarder:-}

netlab_begin() {
    local name=$1
    shift
    if [[ -z ${CVR_PRIVATE_MOUNTS:-} ]]; then
        echo "$name: run it through scripts/test.sh (private network and mount namespaces)" >&2
        exit 2
    fi
    # unshare execs the shell in place: the same process id names the run inside.
    if [[ ${CVR_NETLAB_MOUNTS:-} != "$$" ]]; then
        export CVR_NETLAB_MOUNTS=$$
        exec unshare --mount bash "$0" "$@"
    fi
    pids=()
    dir=$(mktemp -d "/tmp/cvr_$name.XXXXXX") || exit 1
    trap netlab_cleanup EXIT
    # /etc as an overlay in this script's own mount namespace: the upper layer on a tmpfs in
    # the scratch folder, gone with it.
    mkdir -p "$dir/etc" &&
        mount -t tmpfs -o mode=0755 cvr-netlab-etc "$dir/etc" &&
        mkdir "$dir/etc/upper" "$dir/etc/work" &&
        mount -t overlay cvr-netlab-etc-overlay \
            -o "lowerdir=/etc,upperdir=$dir/etc/upper,workdir=$dir/etc/work" /etc &&
        mkdir -p /etc/netns ||
        { echo "$name: cannot lay a private overlay over /etc" >&2; exit 1; }
}

netlab_cleanup() {
    local pid
    # Every process in the run's namespaces is one of ours (tables run their rows in subshells,
    # whose process lists this shell does not see).
    netlab_drop_matching "*_$$_*"
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    [[ -n "${dir:-}" ]] && { umount -l /etc 2>/dev/null; umount -l "$dir/etc" 2>/dev/null; rm -rf "$dir"; }
    return 0
}

# The prefix of a network of this run: "cv" TAG "_" the run's process id "_" (the clean-up
# finds the run's namespaces by it, also those made in subshells).
netlab_prefix() {
    echo "cv$1_$$_"
}

# Ends every process in the namespaces whose names match PATTERN (bounded wait) and removes
# the namespaces.
netlab_drop_matching() {
    local pattern=$1 ns pid i ours=()
    for ns in $(ip netns list 2>/dev/null | cut -d' ' -f1); do
        # shellcheck disable=SC2053
        [[ $ns == $pattern ]] && ours+=("$ns")
    done
    for ns in "${ours[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    done
    for i in $(seq 100); do
        [[ -z $(for ns in "${ours[@]}"; do ip netns pids "$ns" 2>/dev/null; done) ]] && break
        sleep 0.05
    done
    for ns in "${ours[@]}"; do ip netns del "$ns" 2>/dev/null; done
    return 0
}

netlab_drop() {
    netlab_drop_matching "$1*"
}

netlab_ns() {
    local prefix=$1 ns
    shift
    for ns in "$@"; do
        ip netns add "$prefix$ns" || { echo "netlab: cannot make the namespace $prefix$ns" >&2; return 1; }
        ip -n "$prefix$ns" link set lo up || return 1
    done
}

netlab_in() {
    local prefix=$1 ns=$2
    shift 2
    ip netns exec "$prefix$ns" "$@"
}

netlab_link() {
    local prefix=$1 ns1=$2 if1=$3 cidr1=$4 ns2=$5 if2=$6 cidr2=$7 i
    ip -n "$prefix$ns1" link add "$if1" type veth peer name "$if2" netns "$prefix$ns2" &&
        ip -n "$prefix$ns1" addr add "$cidr1" dev "$if1" &&
        ip -n "$prefix$ns2" addr add "$cidr2" dev "$if2" &&
        ip -n "$prefix$ns1" link set "$if1" up &&
        ip -n "$prefix$ns2" link set "$if2" up ||
        { echo "netlab: cannot link $prefix$ns1 and $prefix$ns2" >&2; return 1; }
    for i in $(seq 600); do
        # (ip says "Peer netns reference is invalid" for a veth whose other end lies in a
        # namespace it has no id for: nothing to do with the link's state.)
        ip -n "$prefix$ns1" -o link show dev "$if1" 2>/dev/null | grep -q 'LOWER_UP.*state UP' &&
            ip -n "$prefix$ns2" -o link show dev "$if2" 2>/dev/null |
            grep -q 'LOWER_UP.*state UP' && return 0
        sleep 0.05
    done
    echo "netlab: the link $if1-$if2 never came up" >&2
    return 1
}

netlab_router() {
    local prefix=$1 ns=$2
    netlab_in "$prefix" "$ns" sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward &&
        echo 0 >/proc/sys/net/ipv4/conf/all/rp_filter &&
        echo 0 >/proc/sys/net/ipv4/conf/default/rp_filter' ||
        { echo "netlab: cannot make $prefix$ns a router" >&2; return 1; }
}

netlab_nat() {
    local prefix=$1 ns=$2 out=$3 mode=$4 how=masquerade forward rules=""
    shift 4
    [[ $mode == random ]] && how="masquerade fully-random"
    for forward in "$@"; do
        rules+="        iifname \"$out\" tcp dport ${forward%%:*} dnat to ${forward#*:}"$'\n'
    done
    netlab_router "$prefix" "$ns" || return 1
    netlab_in "$prefix" "$ns" nft -f - <<EOF || { echo "netlab: cannot set up the NAT in $prefix$ns" >&2; return 1; }
table ip cvr_nat {
    chain pre {
        type nat hook prerouting priority -100;
$rules    }
    chain post {
        type nat hook postrouting priority 100;
        oifname "$out" $how
    }
    chain forward {
        type filter hook forward priority 0; policy accept;
        iifname "$out" ct state established,related accept
        iifname "$out" ct status dnat accept
        iifname "$out" drop
    }
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "$out" ct state established,related accept
        iifname "$out" drop
    }
}
EOF
}

netlab_delay() {
    local prefix=$1 ns=$2 delay=$3 loss=$4 seed=$5 link
    shift 5
    [[ -x $netlab_forwarder ]] || { echo "netlab: no forwarder program (netlab_forwarder)" >&2; return 1; }
    netlab_router "$prefix" "$ns" || return 1
    local log=$dir/$prefix$ns.forwarder-log
    rm -f "$log"  # an earlier forwarder's "ready" must not count
    # Not through netlab_in: $! must be the forwarder itself (ip netns exec execs it in place).
    ip netns exec "$prefix$ns" "$netlab_forwarder" cvdelay "$delay" "$loss" "$seed" \
        "$dir/$prefix$ns.forwarder" >"$log" 2>&1 &
    netlab_forwarders[$prefix$ns]=$!
    netlab_wait_line "$log" '^ready' 30 $! ||
        { echo "netlab: the forwarder in $prefix$ns never started"; cat "$log"; return 1; } >&2
    netlab_in "$prefix" "$ns" sh -c 'echo 0 >/proc/sys/net/ipv4/conf/cvdelay/rp_filter' &&
        ip -n "$prefix$ns" link set cvdelay up &&
        ip -n "$prefix$ns" route add default dev cvdelay table 100 || return 1
    for link in "$@"; do
        ip -n "$prefix$ns" rule add iif "$link" lookup 100 priority 100 || return 1
    done
}

netlab_delay_stats() {
    local prefix=$1 ns=$2 i file=$dir/$1$2.forwarder
    rm -f "$file"
    kill -USR1 "${netlab_forwarders[$prefix$ns]:-0}" 2>/dev/null || return 1
    for i in $(seq 200); do
        [[ -s $file ]] && { cat "$file"; return 0; }
        sleep 0.05
    done
    return 1
}

netlab_hosts() {
    local prefix=$1 ns=$2 line
    shift 2
    mkdir -p "/etc/netns/$prefix$ns" || return 1
    {
        echo "127.0.0.1 localhost"
        for line in "$@"; do echo "$line"; done
    } >"/etc/netns/$prefix$ns/hosts"
}

netlab_stun() {
    local prefix=$1 ns=$2 ip=$3 i log=$dir/$1$2.turnserver.log
    command -v turnserver >/dev/null || { echo "netlab: no turnserver (scripts/setup.sh installs coturn)" >&2; return 1; }
    ip netns exec "$prefix$ns" turnserver -n --stun-only --listening-ip "$ip" --listening-port 3478 \
        --no-cli --no-tls --no-dtls --no-software-attribute --log-file stdout --simple-log \
        --pidfile "$dir/$prefix$ns.turn.pid" --userdb "$dir/$prefix$ns.turndb" >"$log" 2>&1 &
    pids+=($!)
    for i in $(seq 600); do
        [[ -n $(netlab_in "$prefix" "$ns" ss -Hlun src "$ip:3478") ]] && return 0
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.05
    done
    echo "netlab: the STUN server in $prefix$ns never listened on $ip:3478" >&2
    cat "$log" >&2
    return 1
}

netlab_relay_network() {
    local p=$1 rule rules=""
    shift
    for rule in "$@"; do rules+="        $rule"$'\n'; done
    netlab_ns "$p" a b r &&
        netlab_link "$p" a eth0 198.18.6.2/24 r ra 198.18.6.1/24 &&
        netlab_link "$p" b eth0 198.18.7.2/24 r rb 198.18.7.1/24 &&
        ip -n "${p}r" addr add 198.18.9.1/32 dev lo &&
        ip -n "${p}a" route add default via 198.18.6.1 &&
        ip -n "${p}b" route add default via 198.18.7.1 &&
        netlab_router "$p" r &&
        netlab_in "$p" r nft -f - <<EOF &&
table ip cvr_firewall {
    chain forward {
        type filter hook forward priority 0; policy drop;
        tcp dport 7400 accept
        tcp sport 7400 accept
    }
    chain input {
        type filter hook input priority 0; policy accept;
$rules    }
}
EOF
        netlab_hosts "$p" a "198.18.9.1 relay.nat.test" &&
        netlab_hosts "$p" b "198.18.9.1 relay.nat.test"
}

netlab_wait_line() {
    local file=$1 pattern=$2 seconds=$3 pid=${4:-} i
    for i in $(seq $((seconds * 20))); do
        grep -Eq "$pattern" "$file" 2>/dev/null && return 0
        [[ -n $pid ]] && ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.05
    done
    grep -Eq "$pattern" "$file" 2>/dev/null
}
