#!/usr/bin/env bash
# The client program logs its stored account in by itself: with internet discovery on
# (profile QDEnable = 1) and an account stored the way the Settings dialog stores it, cvrwinclt
# started as a user starts it logs in to the test XMPP server (prosody) and, after that server
# restarts, logs in again. Nothing but the profile and the network is prepared for it.
#
# The network: a veth pair with a default route (Wine reports a connected network only when a
# gateway exists), prosody in the far namespace on 198.18.0.3, port 5222. The account's domain
# is not the service's, so the client connects to its built-in chat host: for the client alone
# (a mount namespace of its own) /etc/hosts names 198.18.0.3 for that host, and SSL_CERT_FILE
# makes the test authority the one it trusts. Nothing leaves these namespaces.
# Arguments: the test program (.exe.so) and the streamer (unused).
set -uo pipefail
exe=$1
source "$(dirname "$0")/client_program.sh"
source "$root/tests/peers/xmpp_network.sh"
chat_host=talk.provider.example
bound=120  # seconds for a login; a busy machine starts Wine slowly

xmpp_network_begin cvrclogin gateway || exit 1
printf '127.0.0.1 localhost\n%s %s\n' "$server" "$chat_host" >"$dir/hosts"

step() {
    client_step ClientLogin "$1" CVR_LOGIN_ACCOUNT=alice@$domain CVR_LOGIN_PASSWORD=right-pw
}
logins() { grep -c "Authenticated as alice@$domain" "$dir/xmpp/prosody.log" 2>/dev/null; }
# COUNT WHAT: waits (bounded) until the server has seen COUNT logins of the account.
wait_for_logins() {
    local deadline=$((SECONDS + bound))
    while ((SECONDS < deadline)); do
        (($(logins) >= $1)) && { echo "$2: logged in after $((SECONDS - since)) s"; return 0; }
        kill -0 "$client_pid" 2>/dev/null || { echo "FAILED: the client ended before $2"; return 1; }
        sleep 0.2
    done
    echo "FAILED: no login $2 within $bound s (the server saw $(logins))"
    return 1
}

step StoreAccount
((failed == 0)) || exit 1
cd "$(dirname "$client")"
since=$SECONDS
unshare --mount --propagation private bash -c \
    'mount --bind "$1" /etc/hosts && exec env SSL_CERT_FILE="$2" "$WINELOADER" "$3"' \
    client "$dir/hosts" "$dir/xmpp/ca.crt" "$client" >"$dir/client.out" 2>&1 </dev/null &
client_pid=$!
pids+=("$client_pid")

if wait_for_logins 1 "at start-up"; then
    since=$SECONDS
    prosody_stop "$dir/xmpp"
    prosody_start "$dir/xmpp" $server $port $domain "$ns" || failed=1
    pids+=("$prosody_pid")
    wait_for_logins 2 "after the server restarted" || failed=1
else
    failed=1
fi

step CloseMainWindow
wait_for_client_end "$client_pid"
step ForgetAccount
if ((failed)); then
    echo "--- the server's log"; tail -n 40 "$dir/xmpp/prosody.log"
    echo "--- the client's output"; tail -n 40 "$dir/client.out"
fi
exit $failed
