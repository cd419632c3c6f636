# Sourced: Debian's prosody as the test XMPP server, for the test scripts.
#   prosody_certificate DIR KIND NAME   a test CA (DIR/ca.crt) and a server certificate for NAME it
#                                       signed; KIND "untrusted": another CA signed it,
#                                       "wrongname": it names other.example
#   prosody_server DIR ADDRESS PORT DOMAIN [MODULE...]
#                                       certificate (good), configuration (c2s on ADDRESS:PORT,
#                                       TLS required, the modules of DIR/../plugins and the
#                                       given ones) and the account alice / right-pw
#   prosody_start DIR ADDRESS PORT DOMAIN [NETNS]
#                                       starts it (inside NETNS when given), sets prosody_pid and
#                                       waits (bounded, 60 s) until it answers a stream header
#   prosody_stop DIR                    stops it and waits (bounded) until it has gone
prosody_certificate() {
    local d=$1 kind=$2 cn=$3 signer=ca
    mkdir -p "$d"
    [[ $kind == wrongname ]] && cn=other.example
    (
        cd "$d" || exit 1
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -keyout ca.key -out ca.crt -days 2 -subj '/CN=Test CA' >/dev/null 2>&1
        if [[ $kind == untrusted ]]; then
            openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
                -keyout other.key -out other.crt -days 2 -subj '/CN=Other CA' >/dev/null 2>&1
            signer=other
        fi
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
            -out server.csr -subj "/CN=$cn" >/dev/null 2>&1
        printf 'subjectAltName=DNS:%s\n' "$cn" >ext.cnf
        openssl x509 -req -in server.csr -CA $signer.crt -CAkey $signer.key -CAcreateserial \
            -out server.crt -days 2 -extfile ext.cnf >/dev/null 2>&1
        chmod 644 server.key
    )
}

# DIR ADDRESS PORT DOMAIN KIND [MODULE...]: KIND is the certificate's (see prosody_certificate).
prosody_server() {
    local d=$1 address=$2 port=$3 host=$4 kind=$5 extra="" m
    shift 5
    for m in "$@"; do extra+=", \"$m\""; done
    prosody_certificate "$d" "$kind" "$host" || return 1
    cat >"$d/prosody.cfg.lua" <<CFG
run_as_root = true
plugin_paths = { "$d/../plugins" }
pidfile = "$d/prosody.pid"
data_path = "$d"
log = { { levels = { min = "info" }, to = "file", filename = "$d/prosody.log" } }
interfaces = { "$address" }
c2s_ports = { $port }
c2s_direct_tls_ports = { }
legacy_ssl_ports = { }
s2s_ports = { }
component_ports = { }
c2s_require_encryption = true
authentication = "internal_hashed"
allow_registration = true
min_seconds_between_registrations = 0
modules_enabled = { "roster", "saslauth", "tls", "disco", "ping", "register"$extra }
modules_disabled = { "s2s", "offline" }
ssl = { key = "$d/server.key", certificate = "$d/server.crt" }
VirtualHost "$host"
CFG
    prosodyctl --config "$d/prosody.cfg.lua" register alice "$host" right-pw \
        >>"$d/prosodyctl.log" 2>&1
}

prosody_start() {
    local d=$1 address=$2 port=$3 host=$4 netns=${5:-} run=()
    [[ -n $netns ]] && run=(ip netns exec "$netns")
    "${run[@]}" prosody --config "$d/prosody.cfg.lua" -F >>"$d/stdout.log" 2>&1 &
    prosody_pid=$!
    echo $prosody_pid >"$d/pid"
    local deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)); do
        if printf "<stream:stream to='%s' version='1.0' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>" "$host" |
            timeout 2 "${run[@]}" bash -c "exec 3<>/dev/tcp/$address/$port; cat >&3; head -c 1 <&3" 2>/dev/null | grep -q .; then
            return 0
        fi
        kill -0 "$prosody_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "FAILED: prosody in $d did not answer on $address:$port; its log:" >&2
    cat "$d/prosody.log" "$d/stdout.log" >&2 2>/dev/null
    return 1
}

prosody_stop() {
    local d=$1 pid
    pid=$(cat "$d/pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
}
