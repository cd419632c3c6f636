#!/usr/bin/env bash
# What the scripts' installs leave on the machine, read from the machine's own records (the test
# installs nothing and changes no service):
#   - no package the start command installs (scripts/packages.txt, [run]) ships a service, but
#     those of every Debian system (priority "required", installed everywhere already);
#   - no service of a package the test command installs is enabled, where these scripts installed
#     that package (apt's history says which): the servers the tests use (prosody, coturn) run
#     only when a test starts them. A package installed otherwise is the machine owner's, and
#     its services are theirs: they are listed, not judged.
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

checked=0
while read -r package service; do
    [[ -n $service ]] || continue
    if ! installed_by_setup "$package"; then
        echo "note: $package was not installed by these scripts: its $service is left to the machine's owner"
        continue
    fi
    checked=$((checked + 1))
    if service_enabled "$service"; then
        fail "$service of $package, which setup.sh installed, is enabled: the machine starts it at boot"
    else
        echo "ok: $service of $package is not enabled"
    fi
done < <(package_services "${test[@]}")
echo "$checked services of packages these scripts installed checked"
((failures == 0))
