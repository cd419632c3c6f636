# Sourced: the Debian packages of scripts/packages.txt and what their installation leaves on the
# machine. scripts/setup.sh installs with these; tests/scripts/packages_test.sh checks with them.
#   package_list run|test     the packages of that use, one a line ([test] is both sections)
#   package_services PACKAGE...
#                             the services the installed packages ship, one a line: the package
#                             and the service, a systemd unit (name.service, name.socket,
#                             name.timer) or a System V script (init.d/name)
#   service_enabled SERVICE   whether the machine starts SERVICE at boot
#   installed_by_setup PACKAGE
#                             whether these scripts installed PACKAGE (apt's history holds an
#                             install of it by setup.sh's command line)
packages_file=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages.txt
# The file system whose records (dpkg's, apt's history, the services' links) these functions read
# and setup.sh changes: the machine's own, or with CVR_SETUP_ROOT a made-up machine's, whose
# apt-get and service commands a test fakes (tests/scripts/setup_services_test.sh).
system_root=${CVR_SETUP_ROOT:-}
# What setup.sh's apt-get command line begins with; apt's history keeps it for every install.
setup_apt_options=(-o DPkg::Lock::Timeout=900)

package_list() {
    awk -v use="$1" '
        { sub(/#.*/, ""); gsub(/[[:space:]]+/, "") }
        /^\[.*\]$/ { section = $0; next }
        $0 != "" && (section == "[run]" || (use == "test" && section == "[test]")) { print }
    ' "$packages_file"
}

package_services() {
    local package lists=()
    # dpkg's own record of each package's files (dpkg-query -L reads the same, far slower).
    for package in "$@"; do
        lists+=("$system_root/var/lib/dpkg/info/$package.list"
                "$system_root/var/lib/dpkg/info/$package":*.list)
    done
    awk '
        FNR == 1 { package = FILENAME; sub(/.*\//, "", package); sub(/(:[^:]*)?\.list$/, "", package) }
        match($0, /^\/(usr\/)?lib\/systemd\/system\/[^\/@]+\.(service|socket|timer)$/) {
            sub(/.*\//, ""); print package, $0
        }
        /^\/etc\/init\.d\/[^\/]+$/ { sub(/^\/etc\//, ""); print package, $0 }
    ' $(ls "${lists[@]}" 2>/dev/null) </dev/null | sort -u
}

service_enabled() {
    local name=$1 state
    if [[ $name == init.d/* ]]; then
        # Started at boot where a runlevel's folder links it as S (update-rc.d disable makes it K).
        compgen -G "$system_root/etc/rc[2345].d/S[0-9][0-9]${name#init.d/}" >/dev/null
        return
    fi
    command -v systemctl >/dev/null || return 1
    # Read from the unit files: it answers without a running service manager too.
    state=$(systemctl is-enabled "$name" 2>/dev/null) || true
    [[ $state == enabled || $state == enabled-runtime || $state == alias ]]
}

installed_by_setup() {
    local log
    for log in "$system_root"/var/log/apt/history.log{,.*}; do
        [[ -r $log ]] || continue
        case $log in
            *.gz) zcat "$log" 2>/dev/null ;;
            *) cat "$log" ;;
        esac
    done | awk -v package="$1" -v options="${setup_apt_options[*]} install" '
        /^Commandline: / { ours = index($0, options) > 0 }
        /^Install: / && ours {
            n = split(substr($0, 10), parts, /\), /)
            for (i = 1; i <= n; i++) {
                split(parts[i], words, /[: ]/)
                if (words[1] == package) found = 1
            }
        }
        END { exit !found }'
}
