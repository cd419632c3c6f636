# Sourced by the scripts that show our programs (screenshots, client runs, the demo): the same
# start for all of them. The calling script sets `root` (the project folder) first.
#
#   enter_private_run NAME PREFIX "$@"
#       Outside the namespaces: installs what is missing, builds, and runs the calling script
#       again inside a private network and mount namespace (loopback only), with WINEPREFIX=PREFIX when PREFIX is not empty. Inside
#       (CVR_IN_NAMESPACE set) it returns at once. CVR_NO_BUILD=1 skips installing and building.
#   begin_private_run NAME
#       Inside: the Wine environment and the Xvfb helpers, the clean-up on exit (the function
#       `also_on_exit` when the script defines one, then this prefix's wineserver and our Xvfb),
#       loopback up and the Wine prefix made. Every failure stops with one line saying why.
#   private_display NAME on|off
#       Inside: starts our Xvfb and turns Wine's virtual desktop on (frames and captions drawn)
#       or off.
enter_private_run() {
    local name=$1 prefix=$2
    shift 2
    [[ -n "${CVR_IN_NAMESPACE:-}" ]] && return 0
    if [[ -z "${CVR_NO_BUILD:-}" ]]; then
        bash "$root/scripts/setup.sh" || { echo "$name: installing packages failed" >&2; exit 1; }
        bash "$root/scripts/build.sh" || { echo "$name: the build failed" >&2; exit 1; }
    fi
    export CVR_IN_NAMESPACE=1 CVR_PRIVATE_MOUNTS=1
    [[ -n "$prefix" ]] && export WINEPREFIX=$prefix
    if [[ $(id -u) -eq 0 ]]; then
        exec unshare --net --mount bash "$0" "$@"
    fi
    exec unshare --net --mount --map-root-user bash "$0" "$@"
}

private_run_cleanup() {
    if declare -F also_on_exit >/dev/null; then
        also_on_exit || true
    fi
    wineserver -k 2>/dev/null || true
    stop_xvfb
}

begin_private_run() {
    local name=$1
    source "$root/scripts/wine-env.sh"
    source "$root/scripts/xvfb.sh"
    trap private_run_cleanup EXIT
    ip link set lo up || { echo "$name: cannot bring up loopback in the private namespace" >&2; exit 1; }
    bash "$root/scripts/wine-prefix.sh" || { echo "$name: making the Wine prefix $WINEPREFIX failed" >&2; exit 1; }
}

private_display() {
    local name=$1 desktop=$2
    start_xvfb || { echo "$name: Xvfb did not start" >&2; exit 1; }
    wine_virtual_desktop "$desktop"
}
