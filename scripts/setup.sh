#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing. Safe to run again.
#   setup.sh run     what building and running the programs needs (the start command, the demo)
#   setup.sh [test]  that and what the tests need (the test command, the fuzz and sanitizer runs)
# The tests start their servers (packages.txt, [test-servers]: prosody, coturn) themselves,
# inside their own namespaces, never as the machine's services. Debian starts and enables a
# server's service when it installs the package: here the installation runs with a policy that
# lets no service start (/usr/sbin/policy-rc.d, seen only by this installation), and afterwards,
# on this run and every later one, a server's service that an install by these scripts enabled
# and nobody has changed since is disabled at boot (quiet_services below), with a line naming it.
# No service is stopped, and the services of every other package are left as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/packages.sh"
use=${1:-test}
[[ $use == run || $use == test ]] || { echo "setup: run or test, not $use" >&2; exit 2; }

mapfile -t wanted < <(package_list "$use")
servers=()
[[ $use == test ]] && mapfile -t servers < <(package_list servers)
declare -A installed=()
while read -r package; do
    installed[$package]=1
done < <(dpkg-query --admindir="$system_root/var/lib/dpkg" -W -f='${Package} ${Status}\n' \
    "${wanted[@]}" 2>/dev/null | awk '/ install ok installed$/ { print $1 }')
missing=()
for package in "${wanted[@]}"; do
    [[ -n ${installed[$package]:-} ]] || missing+=("$package")
done

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

# The servers' boot services that an install by these scripts enabled, this run's or an earlier
# run's (an earlier version installed without the policy below: the servers were enabled and
# started), and that nobody has changed since (packages.sh, enabled_by_setup): they no longer
# start at boot. Nothing is stopped. Debian's tools switch a unit and the init script of one name
# together (update-rc.d disable disables name.service too, systemctl disable the init script), so
# they are judged together. Services of every other package, and those the owner enabled or
# changed, are left as they are.
quiet_services() {
    local package name service services left disabled=() running=() failed=()
    while read -r package name services; do
        read -ra services <<<"$services"
        enabled_by_setup "$package" "${services[@]}" || continue
        # update-rc.d for an init script (which disables a unit of its name too, where systemd is
        # installed), then systemctl for a unit still enabled: a unit alone, or one whose init
        # script is disabled already. Both record the choice where an upgrade of the package
        # keeps it: no link, so the package's scripts see the service disabled (Debian's
        # deb-systemd-helper "was-enabled") and enable it no more.
        for service in "${services[@]}"; do
            if [[ $service == init.d/* ]] && service_enabled "$service"; then
                $sudo update-rc.d "$name" disable >/dev/null 2>&1 || true
            fi
        done
        for service in "${services[@]}"; do
            if [[ $service != init.d/* ]] && service_enabled "$service"; then
                $sudo systemctl --quiet disable "$service" >/dev/null 2>&1 || true
            fi
        done
        left=()
        for service in "${services[@]}"; do
            if service_enabled "$service"; then
                left+=("$service")
            elif [[ $service != init.d/* && -d $system_root/run/systemd/system ]] &&
                systemctl --quiet is-active "$service" 2>/dev/null; then
                running+=("$service")
            fi
        done
        if [[ ${#left[@]} -eq 0 ]]; then disabled+=("$name"); else failed+=("${left[@]}"); fi
    done < <(service_groups "${servers[@]}")
    if [[ ${#disabled[@]} -gt 0 ]]; then
        local line="setup: disabled at boot: ${disabled[*]} (an install by these scripts enabled"
        line+=" them; the tests start these servers themselves"
        [[ ${#running[@]} -eq 0 ]] || line+="; still running, not stopped: ${running[*]}"
        echo "$line)"
    fi
    if [[ ${#failed[@]} -gt 0 ]]; then
        echo "setup: could not disable at boot: ${failed[*]}" >&2
    fi
    return 0
}

if [[ ${#missing[@]} -eq 0 ]]; then
    quiet_services
    exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get "${setup_apt_options[@]}" update -q
# The policy that starts no service, for this installation only: bound over policy-rc.d in a
# mount namespace of apt's own. Where the machine has none, an empty placeholder (not a policy:
# it cannot be run) holds the place meanwhile.
policy=$(mktemp)
placeholder=""
remove_placeholder() {
    rm -f "$policy"
    [[ -n $placeholder ]] && $sudo rm -f "$system_root/usr/sbin/policy-rc.d"
    return 0
}
trap remove_placeholder EXIT
printf '#!/bin/sh\n# No service starts while scripts/setup.sh installs.\nexit 101\n' >"$policy"
chmod 755 "$policy"
if [[ ! -e $system_root/usr/sbin/policy-rc.d ]]; then
    $sudo install -m 644 /dev/null "$system_root/usr/sbin/policy-rc.d"
    placeholder=1
fi
# shellcheck disable=SC2016
$sudo unshare --mount sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' \
    setup "$policy" "$system_root/usr/sbin/policy-rc.d" \
    apt-get "${setup_apt_options[@]}" install -y -q --no-install-recommends "${missing[@]}"
quiet_services
