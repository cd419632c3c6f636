#!/usr/bin/env bash
# What the scripts' installs leave on the machine, read from the machine's own records (the test
# installs nothing and changes no service):
#   - no package the start command installs (scripts/packages.txt, [run]) ships a service, but
#     those of every Debian system (priority "required", installed everywhere already);
#   - no service of a server the tests start themselves ([test-servers]: prosody, coturn) starts at
#     boot through links that an install by these scripts made (setup.sh disables those: the rule
#     is enabled_by_setup in scripts/packages.sh). One the machine's owner enabled or changed since
#     is theirs, and so are the services of every other package: they are listed, not judged.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/packages.sh"
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

mapfile -t run < <(package_list run)
mapfile -t test < <(package_list test)
((${#run[@]} > 0 && ${#test[@]} > ${#run[@]})) ||
    fail "packages.txt has no [run] section or no [test] section"

# The run list's packages, from the archive's records (installed or not).
while read -r package priority; do
    [[ $priority == required ]] && continue
    services=$(package_services "$package" | cut -d' ' -f2 | tr '\n' ' ')
    [[ -z $services ]] || fail "the start command installs $package, which holds services: $services"
done < <(dpkg-query -W -f='${Package} ${Priority}\n' "${run[@]}" 2>/dev/null)
for package in "${run[@]}"; do
    dpkg-query -W "$package" >/dev/null 2>&1 ||
        echo "note: $package (run) is not installed here; its services are not known"
done

mapfile -t servers < <(package_list servers)
((${#servers[@]} > 0)) || fail "packages.txt has no [test-servers] section"
checked=0
while read -r package name services; do
    read -ra units <<<"$services"
    checked=$((checked + 1))
    enabled=""
    for service in "${units[@]}"; do
        service_enabled "$service" && enabled=1
    done
    if enabled_by_setup "$package" "${units[@]}"; then
        fail "$name of $package ($services) starts at boot through links an install by these scripts made"
    elif [[ -n $enabled ]]; then
        echo "note: $name of $package ($services) starts at boot: the machine's owner enabled or changed it"
    else
        echo "ok: $name of $package ($services) does not start at boot"
    fi
done < <(service_groups "${servers[@]}")
mapfile -t others < <(comm -23 <(printf '%s\n' "${test[@]}" | sort) <(printf '%s\n' "${servers[@]}" | sort))
while read -r package service; do
    echo "note: $service of $package is the machine owner's, left as it is"
done < <(package_services "${others[@]}")
echo "$checked services of the servers checked"
((failures == 0))
