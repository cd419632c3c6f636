#!/usr/bin/env bash
# What the test command's set-up (scripts/setup.sh) does to a machine's services, on a made-up
# machine: a folder that setup.sh takes for the root of the file system (CVR_SETUP_ROOT: dpkg's
# records, apt's history, the services' links), with apt-get and the service commands faked on
# PATH. The fakes log every call; a service manager is faked with every unit running, and every
# unit of the owner's enabled. Debian's own deb-systemd-helper runs the made-up packages'
# maintainer script steps (DPKG_ROOT). Nothing here reads or changes the machine's own services.
#
# The made-up packages have the servers' names: prosody ships a systemd unit and an init script,
# coturn a systemd unit alone (as a server may: update-rc.d cannot disable it), both enabled and
# started by their installation as Debian's are; nftables ships a unit its installation leaves
# disabled, and the owner enables it as their firewall. The owner's own ssh and postgresql run
# beside them. Cases:
#   firewall      these scripts installed nftables and the servers earlier, and disabled the
#                 servers; the owner enabled nftables since: nothing changes, no line
#   installs      setup.sh installs all three: no server starts during the installation, both
#                 servers end disabled, nftables and the owner's services are left alone; a
#                 second run changes nothing and says nothing
#   mend          an earlier version installed the servers and left them enabled and running
#                 (apt's history rotated since): they are disabled, not stopped
#   re-enabled    the owner enabled prosody again after an earlier disable: left alone
#   reinstalled   the owner purged prosody and installed it again: left alone; coturn, left
#                 enabled by an earlier version, is disabled
# After each run: setup.sh stopped and started nothing, every link of a service but the two
# servers' is as it was, the line names exactly the servers it disabled, and an upgrade of a
# disabled server (its maintainer script, with Debian's helper) leaves it disabled.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/packages.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
REAL_DSH=$(command -v deb-systemd-helper) || { echo "FAILED: no deb-systemd-helper"; exit 1; }
REAL_UNSHARE=$(command -v unshare) || { echo "FAILED: no unshare"; exit 1; }
export REAL_DSH REAL_UNSHARE

# The fakes. Each logs its call to $FAKE_LOG; the machine is $CVR_SETUP_ROOT.
bin=$work/bin
mkdir -p "$bin"
fake() {
    { printf '#!/usr/bin/env bash\n'
      printf 'printf "%%s\\n" "${0##*/} $*" >>"$FAKE_LOG"\n'
      printf 'r=$CVR_SETUP_ROOT\n'
      cat; } >"$bin/$1"
    chmod 755 "$bin/$1"
}
# systemd: the units running are listed in $r/run/units-running; enable and disable make and
# remove the links of a unit's WantedBy and RequiredBy, as systemctl does.
fake systemctl <<'EOF'
running=$r/run/units-running
verb="" units=()
for arg; do
    case $arg in
        -*) ;;
        *) if [[ -z $verb ]]; then verb=$arg; else units+=("$arg"); fi ;;
    esac
done
unit_links() {
    local unit=$1 file key value dirs=()
    [[ $unit == *.* ]] || unit=$unit.service
    for file in "$r"/{etc,lib,usr/lib}/systemd/system/"$unit"; do
        [[ -f $file ]] || continue
        while IFS='=' read -r key value; do
            case $key in
                WantedBy) dirs+=("$value.wants") ;;
                RequiredBy) dirs+=("$value.requires") ;;
            esac
        done <"$file"
        for value in "${dirs[@]}"; do
            echo "$r/etc/systemd/system/$value/$unit ${file#"$r"}"
        done
        return 0
    done
    echo "Failed to enable unit: Unit file $unit does not exist." >&2
    return 1
}
status=0
for unit in "${units[@]}"; do
    [[ $unit == *.* ]] || unit=$unit.service
    case $verb in
        is-active)
            grep -qxF "$unit" "$running" || status=3 ;;
        stop | kill)
            grep -vxF "$unit" "$running" >"$running.new"; mv "$running.new" "$running" ;;
        start | restart | try-restart | reload-or-restart)
            grep -qxF "$unit" "$running" || echo "$unit" >>"$running" ;;
        enable)
            links=$(unit_links "$unit") || { status=1; continue; }
            while read -r link target; do
                mkdir -p "${link%/*}"; [[ -L $link ]] || ln -s "$target" "$link"
            done <<<"$links" ;;
        disable)
            rm -f "$r"/etc/systemd/system/*.{wants,requires}/"$unit" ;;
        is-enabled)
            if compgen -G "$r/etc/systemd/system/*.wants/$unit" >/dev/null; then
                echo enabled
            else
                echo disabled; status=1
            fi ;;
    esac
done
exit $status
EOF
# System V: update-rc.d's defaults, remove, enable and disable on the runlevels' links (disable
# renames S to K, as Debian's does), and, as Debian's does where systemctl is installed, enable
# and disable the systemd unit of the same name too.
fake update-rc.d <<'EOF'
name=$1 action=$2
case $action in
    defaults)
        compgen -G "$r/etc/rc?.d/[SK][0-9][0-9]$name" >/dev/null && exit 0
        for level in 2 3 4 5; do
            mkdir -p "$r/etc/rc$level.d"; ln -s "../init.d/$name" "$r/etc/rc$level.d/S01$name"
        done
        for level in 0 1 6; do
            mkdir -p "$r/etc/rc$level.d"; ln -s "../init.d/$name" "$r/etc/rc$level.d/K01$name"
        done ;;
    remove)
        rm -f "$r"/etc/rc?.d/[SK][0-9][0-9]"$name" ;;
    enable | disable)
        from=S to=K
        [[ $action == enable ]] && from=K to=S
        links=("$r"/etc/rc[S2345].d/[SK][0-9][0-9]"$name")
        [[ -L ${links[0]} ]] || { echo "update-rc.d: error: no runlevel symlinks to modify, aborting!" >&2; exit 1; }
        for link in "${links[@]}"; do
            base=${link##*/}
            [[ $base == "$from"* ]] && mv "$link" "${link%/*}/$to${base#?}"
        done
        SYSTEMCTL_SKIP_SYSV=1 systemctl --quiet "$action" "$name.service" 2>/dev/null ;;
esac
exit 0
EOF
# Debian's own helper, on the made-up machine: outside a maintainer script it refuses, as it does.
fake deb-systemd-helper <<'EOF'
DPKG_ROOT=$r exec "$REAL_DSH" "$@"
EOF
for command in service invoke-rc.d deb-systemd-invoke; do
    fake "$command" <<<'exit 0'
done
fake sudo <<'EOF'
exec "$@"
EOF
# The installation's own mount namespace (setup.sh binds its policy-rc.d there), as a user's
# namespace where the test does not run as root.
fake unshare <<'EOF'
[[ $(id -u) -eq 0 ]] && exec "$REAL_UNSHARE" "$@"
exec "$REAL_UNSHARE" --map-root-user "$@"
EOF
# apt-get: installs and purges the made-up packages, running their maintainer scripts' service
# steps (logged to $FAKE_LOG.maintscripts), and writes apt's history.
fake apt-get <<'EOF'
commandline="apt-get $*"
action="" packages=()
while (($#)); do
    case $1 in
        -o) shift ;;
        -*) ;;
        *) if [[ -z $action ]]; then action=$1; else packages+=("$1"); fi ;;
    esac
    shift
done
[[ $action == install || $action == purge ]] || exit 0
export FAKE_LOG=$FAKE_LOG.maintscripts DPKG_ROOT=$r
status=$r/var/lib/dpkg/status
started=$(date '+%F  %T')
for package in "${packages[@]}"; do
    units=() scripts=() enable=1
    case $package in
        prosody) units=(prosody.service:multi-user.target) scripts=(prosody) ;;
        coturn) units=(coturn.service:multi-user.target) ;;
        nftables) units=(nftables.service:sysinit.target) enable="" ;;
    esac
    export DPKG_MAINTSCRIPT_PACKAGE=$package
    if [[ $action == purge ]]; then
        for unit in "${units[@]%%:*}"; do
            systemctl stop "$unit"
            rm -f "$r/lib/systemd/system/$unit"
            deb-systemd-helper purge "$unit" >/dev/null
            deb-systemd-helper unmask "$unit" >/dev/null
        done
        for script in "${scripts[@]}"; do
            rm -f "$r/etc/init.d/$script"
            update-rc.d "$script" remove
        done
        rm -f "$r/var/lib/dpkg/info/$package.list"
        awk -v package="$package" 'BEGIN { RS = ""; ORS = "\n\n" } $2 != package' "$status" >"$status.new"
        mv "$status.new" "$status"
        continue
    fi
    : >"$r/var/lib/dpkg/info/$package.list"
    for unit in "${units[@]}"; do
        printf '[Unit]\nDescription=made-up %s\n[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=%s\n' \
            "${unit%%:*}" "${unit#*:}" >"$r/lib/systemd/system/${unit%%:*}"
        echo "/lib/systemd/system/${unit%%:*}" >>"$r/var/lib/dpkg/info/$package.list"
    done
    for script in "${scripts[@]}"; do
        printf '#!/bin/sh\n### BEGIN INIT INFO\n# Provides: %s\n# Default-Start: 2 3 4 5\n# Default-Stop: 0 1 6\n### END INIT INFO\nexit 0\n' \
            "$script" >"$r/etc/init.d/$script"
        echo "/etc/init.d/$script" >>"$r/var/lib/dpkg/info/$package.list"
        update-rc.d "$script" defaults
    done
    printf 'Package: %s\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0-1\nMaintainer: nobody\nDescription: made up\n\n' \
        "$package" >>"$status"
    # dh_installsystemd's postinst steps; then the start, which policy-rc.d may deny.
    for unit in "${units[@]%%:*}"; do
        deb-systemd-helper unmask "$unit" >/dev/null
        if [[ -n $enable ]] && deb-systemd-helper --quiet was-enabled "$unit"; then
            deb-systemd-helper enable "$unit" >/dev/null
        else
            deb-systemd-helper update-state "$unit" >/dev/null
        fi
        [[ -n $enable ]] || continue
        policy=0
        [[ -x $r/usr/sbin/policy-rc.d ]] && { "$r/usr/sbin/policy-rc.d" "${unit%.*}" start; policy=$?; }
        ((policy == 0)) && systemctl start "$unit"
    done
done
kind=Install
[[ $action == purge ]] && kind=Purge
printf 'Start-Date: %s\nCommandline: %s\n%s: %s\nEnd-Date: %s\n\n' "$started" "$commandline" "$kind" \
    "$(printf '%s:amd64 (1.0-1), ' "${packages[@]}" | sed 's/, $//')" "$(date '+%F  %T')" \
    >>"$r/var/log/apt/history.log"
EOF

# A machine with every package of the test command's list installed but the three above, and the
# owner's ssh (unit and init script) and postgresql enabled and running.
new_machine() {
    local r=$work/$1/root package
    mkdir -p "$r"/{lib/systemd/system,etc/init.d,etc/systemd/system,run/systemd/system,usr/sbin} \
        "$r"/var/{lib/dpkg/info,lib/dpkg/updates,log/apt}
    while read -r package; do
        case $package in prosody | coturn | nftables) continue ;; esac
        printf 'Package: %s\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1\nMaintainer: nobody\nDescription: made up\n\n' \
            "$package"
    done < <(package_list test) >"$r/var/lib/dpkg/status"
    printf '[Unit]\nDescription=made-up ssh\n[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n' \
        >"$r/lib/systemd/system/ssh.service"
    printf '[Unit]\nDescription=made-up postgresql\n[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n' \
        >"$r/lib/systemd/system/postgresql.service"
    printf '#!/bin/sh\n### BEGIN INIT INFO\n# Provides: ssh\n# Default-Start: 2 3 4 5\n# Default-Stop: 0 1 6\n### END INIT INFO\nexit 0\n' \
        >"$r/etc/init.d/ssh"
    : >"$r/run/units-running"
    machine=$r
    owner update-rc.d ssh defaults
    owner systemctl enable ssh.service postgresql.service
}
# A step of the machine's owner (or of an earlier version of these scripts), on the machine.
owner() {
    CVR_SETUP_ROOT=$machine FAKE_LOG=$work/owner.log PATH=$bin:$PATH "$@"
}
# The next step happens at a later second than the last: apt's history counts in seconds.
next_second() {
    local now
    now=$(date +%s)
    while (($(date +%s) <= now)); do sleep 0.05; done
}
# An install as an earlier version of setup.sh made it: its command line, and no policy: the
# servers were enabled and started.
earlier_install() {
    owner apt-get "${setup_apt_options[@]}" install -y -q --no-install-recommends prosody coturn nftables
    next_second
}
# What the version before this one did afterwards: the servers disabled.
earlier_disable() {
    owner update-rc.d prosody disable
    owner systemctl disable coturn.service
    next_second
}
# A call that starts, stops or masks a service.
starts_or_stops='^(service|invoke-rc\.d|deb-systemd-invoke) |^systemctl( -[^ ]+)* (stop|start|restart|try-restart|reload|reload-or-restart|try-reload-or-restart|kill|mask|isolate)( |$)'
# apt's history rotated, as logrotate does it every month: the entries so far in history.log.1.gz.
rotate_history() {
    gzip -c "$machine/var/log/apt/history.log" >"$machine/var/log/apt/history.log.1.gz"
    : >"$machine/var/log/apt/history.log"
}
links_of() {
    (cd "$machine" && find etc -type l -printf '%p -> %l %C@\n' | sort)
}

# The case's machine is set up; setup.sh runs on it. disabled: the servers it must disable.
run_setup() {
    local name=$1 disabled=$2 log=$work/$1.log out=$work/$1.out said server unit
    local failed_before=$failures calls
    # Every unit on the machine is running.
    (cd "$machine/lib/systemd/system" && ls) >"$machine/run/units-running"
    links_of >"$work/links.before"
    cp "$machine/run/units-running" "$work/running.before"
    : >"$log"
    if ! CVR_SETUP_ROOT=$machine FAKE_LOG=$log PATH=$bin:$PATH \
        bash "$root/scripts/setup.sh" test >"$out" 2>&1; then
        fail "$name: setup.sh failed: $(tr '\n' ' ' <"$out")"
    fi
    links_of >"$work/links.after"
    # Nothing stopped, started or masked; nothing running that was not, nothing stopped that was.
    if grep -E "$starts_or_stops" "$log" | sed "s/^/FAILED: $name: setup.sh ran: /" | grep .; then
        failures=$((failures + 1))
    fi
    cmp -s "$work/running.before" "$machine/run/units-running" ||
        fail "$name: the units running changed: $(diff "$work/running.before" "$machine/run/units-running" | grep '^[<>]' | tr '\n' ' ')"
    # Every link of a service but the servers' setup.sh disables is as it was (target and change
    # time); those servers have no boot link left.
    local pattern="^$"
    for server in $disabled; do pattern+="|/([SK][0-9][0-9])?$server(\.service)? "; done
    diff <(grep -vE "$pattern" "$work/links.before") <(grep -vE "$pattern" "$work/links.after") \
        >"$work/links.diff" || fail "$name: links changed: $(grep '^[<>]' "$work/links.diff" | tr '\n' ' ')"
    for server in $disabled; do
        if grep -E "\.wants/$server\.service |/rc[S2345]\.d/S[0-9][0-9]$server " "$work/links.after" |
            sed "s/^/FAILED: $name: $server is still enabled: /" | grep .; then
            failures=$((failures + 1))
        fi
    done
    # One line names the servers disabled; where none, no line about services at all.
    said=$(sed -n 's/^setup: disabled at boot: \([^(]*\) (.*/\1/p' "$out" | xargs -n1 | sort | xargs)
    if [[ $said != "$(printf '%s\n' $disabled | sort | xargs)" ]]; then
        fail "$name: setup.sh said it disabled '$said', not '$disabled': $(tr '\n' ' ' <"$out")"
    fi
    if [[ -z $disabled ]] && grep -v '^setup: installing ' "$out" | grep -q .; then
        fail "$name: setup.sh said, with nothing to change: $(tr '\n' ' ' <"$out")"
    fi
    # An upgrade of a disabled server keeps it disabled: its postinst, with Debian's helper.
    for server in $disabled; do
        unit=$server.service
        owner env DPKG_ROOT="$machine" DPKG_MAINTSCRIPT_PACKAGE=$server sh -c '
            deb-systemd-helper unmask "$1" >/dev/null
            if deb-systemd-helper --quiet was-enabled "$1"; then
                deb-systemd-helper enable "$1" >/dev/null
            else
                deb-systemd-helper update-state "$1" >/dev/null
            fi' upgrade "$unit"
        [[ $server == prosody ]] && owner update-rc.d prosody defaults
        compgen -G "$machine/etc/systemd/system/*.wants/$unit" >/dev/null &&
            fail "$name: an upgrade of $server enabled $unit again"
        compgen -G "$machine/etc/rc[2345].d/S[0-9][0-9]$server" >/dev/null &&
            fail "$name: an upgrade of $server enabled its init script again"
    done
    calls=$(grep -vE '^(apt-get|unshare) ' "$log" | sort -u | sed -z 's/\n/; /g; s/; $//')
    ((failures > failed_before)) || echo "ok: $name (setup.sh's service calls: ${calls:-none})"
}

# firewall
new_machine firewall
earlier_install
earlier_disable
owner systemctl enable nftables.service
run_setup firewall ""
owner systemctl is-enabled nftables.service >/dev/null || fail "firewall: the owner's nftables is not enabled"

# installs, and a second run
new_machine installs
run_setup installs "prosody coturn"
grep -q "^apt-get .*install .*prosody" "$work/installs.log" || fail "installs: setup.sh installed nothing"
[[ -e $machine/usr/sbin/policy-rc.d ]] && fail "installs: setup.sh left its policy-rc.d placeholder"
run_setup installs-again ""

# mend
new_machine mend
earlier_install
rotate_history
run_setup mend "prosody coturn"
grep -q "still running, not stopped: .*prosody.service" "$work/mend.out" ||
    fail "mend: the line does not say that prosody still runs: $(tr '\n' ' ' <"$work/mend.out")"

# re-enabled
new_machine re-enabled
earlier_install
earlier_disable
owner update-rc.d prosody enable
run_setup re-enabled ""

# reinstalled
new_machine reinstalled
earlier_install
rotate_history
owner apt-get purge -y prosody
owner apt-get install -y prosody
run_setup reinstalled "coturn"

((failures == 0))
