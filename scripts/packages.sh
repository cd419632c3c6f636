# Sourced: the Debian packages of scripts/packages.txt and what their installation leaves on the
# machine. scripts/setup.sh installs with these; tests/scripts/packages_test.sh checks with them.
#   package_list run|test|servers
#                             the packages of that use, one a line ([test] is every section;
#                             servers: [test-servers] alone)
#   package_services PACKAGE...
#                             the services the installed packages ship, one a line: the package
#                             and the service, a systemd unit (name.service, name.socket,
#                             name.timer) or a System V script (init.d/name)
#   service_groups PACKAGE... the same by name, one name a line: the package, the name, and its
#                             services (a unit and the init script of one name, which Debian's
#                             tools enable and disable together)
#   service_boot_links SERVICE
#                             the links that make SERVICE start at boot, one a line
#   service_enabled SERVICE   whether the machine starts SERVICE at boot
#   enabled_by_setup PACKAGE SERVICE...
#                             whether the SERVICEs of PACKAGE start at boot only through links
#                             that an install by setup.sh made and nobody changed since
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
        $0 == "" { next }
        use == "servers" { if (section == "[test-servers]") print; next }
        section == "[run]" || (use == "test" && (section == "[test]" || section == "[test-servers]")) {
            print
        }
    ' "$packages_file"
}

package_services() {
    local package lists=()
    (($# > 0)) || return 0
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

service_groups() {
    package_services "$@" | awk '
        { name = $2; if (!sub(/^init\.d\//, "", name)) sub(/\.[^.]*$/, "", name) }
        !(($1, name) in services) { order[++n] = $1 SUBSEP name }
        { services[$1, name] = services[$1, name] " " $2 }
        END {
            for (i = 1; i <= n; i++) {
                split(order[i], key, SUBSEP)
                print key[1], key[2] services[order[i]]
            }
        }'
}

# A systemd unit's: the links in the wants and requires folders of /etc/systemd/system (what
# systemctl enable makes and disable removes, and what Debian's helper makes when a package's
# installation enables it). A System V script's: its S links in the runlevels' folders (update-rc.d
# disable renames them K).
service_boot_links() {
    local service=$1 link links
    if [[ $service == init.d/* ]]; then
        links=("$system_root"/etc/rc[S2345].d/S[0-9][0-9]"${service#init.d/}")
    else
        links=("$system_root"/etc/systemd/system/*.{wants,requires}/"$service")
    fi
    for link in "${links[@]}"; do
        [[ -L $link ]] && echo "$link"
    done
    return 0
}

# A unit's links start it only where systemd is installed.
service_enabled() {
    [[ $1 == init.d/* ]] || command -v systemctl >/dev/null || return 1
    [[ -n $(service_boot_links "$1") ]]
}

# The times of PACKAGE's last install, removal or purge in apt's history ("START|END", as apt
# writes them: local time), where that was an install by setup.sh's command line; fails otherwise
# (and where the entry has no end: an installation cut short).
setup_install_span() {
    local log logs
    # Oldest first (history.log.N.gz, N down to 1, then history.log): of two entries of one
    # second, the later one read is the later one.
    mapfile -t logs < <(ls -d "$system_root"/var/log/apt/history.log.* 2>/dev/null | sort -rV)
    for log in "${logs[@]}" "$system_root/var/log/apt/history.log"; do
        [[ -r $log ]] || continue
        case $log in
            *.gz) zcat "$log" 2>/dev/null ;;
            *) cat "$log" ;;
        esac
    done | awk -v package="$1" -v options="${setup_apt_options[*]} install" '
        function close_entry() {
            if (kind != "" && start >= last_start) {
                last_start = start
                last_end = end
                last = ours && kind == "Install" && end != ""
            }
            kind = ""
        }
        /^Start-Date: / { close_entry(); start = substr($0, 13); end = ""; ours = 0 }
        /^Commandline: / { ours = index($0, options) > 0 }
        /^(Install|Reinstall|Remove|Purge): / {
            what = $1
            sub(/:$/, "", what)
            n = split(substr($0, length($1) + 2), parts, /\), /)
            for (i = 1; i <= n; i++) {
                split(parts[i], words, /[: ]/)
                if (words[1] == package) kind = what
            }
        }
        /^End-Date: / { end = substr($0, 11) }
        END {
            close_entry()
            if (last) print last_start "|" last_end
            exit !last
        }'
}

# The rule for a service that these scripts may switch off: its package's last install, removal
# or purge in apt's history is an install by setup.sh's command line (this run's, or an earlier
# run's), and every link that starts the service at boot was last changed while that install ran:
# made by the package's own scripts then, and by nobody since. A link's change time (not its
# modification time) counts: update-rc.d's enable and disable rename the S and K links, which keeps
# their modification time. So an owner who enabled the service again, or removed or purged the
# package and installed it again (with apt or dpkg), keeps what they made.
enabled_by_setup() {
    local package=$1 span start end link changed links
    shift
    span=$(setup_install_span "$package") || return 1
    start=$(date -d "${span%|*}" +%s) && end=$(date -d "${span#*|}" +%s) || return 1
    mapfile -t links < <(for service; do service_boot_links "$service"; done)
    ((${#links[@]} > 0)) || return 1
    for link in "${links[@]}"; do
        changed=$(stat -c %Z "$link") || return 1
        ((start <= changed && changed <= end)) || return 1
    done
}
