#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing. Safe to run again.
#   setup.sh run     what building and running the programs needs (the start command, the demo)
#   setup.sh [test]  that and what the tests need (the test command, the fuzz and sanitizer runs)
# The tests start their servers (prosody, coturn) themselves, inside their own namespaces, never
# as the machine's services. Debian starts and enables a server's service when it installs the
# package: here the installation runs with a policy that lets no service start
# (/usr/sbin/policy-rc.d, seen only by this installation), and afterwards the services of the
# packages these scripts installed are disabled (and stopped, where a service manager runs one
# that an older version of these scripts let start). Services of packages installed otherwise
# are left as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/packages.sh"
use=${1:-test}
[[ $use == run || $use == test ]] || { echo "setup: run or test, not $use" >&2; exit 2; }

mapfile -t wanted < <(package_list "$use")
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

# The services of the packages of this use that these scripts installed: none may start at boot
# or run as the machine's service.
quiet_services() {
    local package service name ended=() running=""
    [[ -d $system_root/run/systemd/system ]] && running=1
    while read -r package service; do
        [[ -n $service ]] || continue
        name=${service#init.d/}
        if [[ $service == init.d/* ]]; then
            service_enabled "$service" && installed_by_setup "$package" || continue
            $sudo update-rc.d "$name" disable >/dev/null 2>&1 || true
        else
            if [[ -n $running ]] && systemctl -q is-active "$name" 2>/dev/null &&
                installed_by_setup "$package"; then
                $sudo systemctl stop "$name" >/dev/null 2>&1 || true
            fi
            service_enabled "$service" && installed_by_setup "$package" || continue
            # Through Debian's helper, which records the choice: an upgrade of the package keeps
            # the service disabled.
            $sudo deb-systemd-helper disable "$name" >/dev/null 2>&1 || true
        fi
        ended+=("$name")
    done < <(package_services "${wanted[@]}")
    if [[ ${#ended[@]} -gt 0 ]]; then
        echo "setup: disabled the services $(printf '%s\n' "${ended[@]%.*}" | sort -u | tr '\n' ' ')(the" \
             "tests start these servers themselves)"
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
