# Sourced by the scripts that show our programs (screenshots, client runs, the demo): the same
# start for all of them. The calling script sets `root` (the project folder) first.
#
#   enter_private_run NAME PREFIX "$@"
#       Outside the namespaces: checks what the run needs, installs what is missing, builds, and
#       runs the calling script again inside a private mount namespace and, unless the script
#       chose the machine's network, a private network namespace (loopback only), with
#       WINEPREFIX=PREFIX. Inside (CVR_IN_NAMESPACE set) it returns at once. Before anything is
#       installed, built or made it refuses a PREFIX that is not a path from /, a file or a
#       folder these scripts did not make (scripts/wine-prefix.sh), and with CVR_NO_BUILD=1
#       (neither install nor build) a missing tool or build product, each with one line naming
#       it and the command that makes it. It installs what running the programs needs
#       (scripts/setup.sh run) when the script builds `programs`, else what the tests need. What
#       the script may set first:
#         private_run_build     what scripts/build.sh builds (e.g. `programs`); else everything
#         private_run_needs     the files under the build folder the run uses (the build's
#                               products), checked after the build
#         private_run_tools     commands the run uses beyond Wine, unshare, ip and Xvfb's
#         private_run_setting   the setting that chooses PREFIX (e.g. CVR_WINEPREFIX), for the
#                               message that refuses it
#         private_run_network   `host`: the machine's network (no network namespace; an Xvfb of
#                               the run then takes only clients with its cookie); else isolated
#         private_run_check     a function given the script's arguments after the build, before
#                               the namespaces: it says why the run cannot go on and fails, or
#                               succeeds
#   begin_private_run NAME
#       Inside: the Wine environment (scripts/wine-env.sh, with the runs of one prefix side by
#       side, scripts/prefix-runs.sh), the sound (scripts/sound.sh) and the Xvfb helpers, the
#       clean-up on exit (the function `also_on_exit` when the script defines one, the program
#       started by start_program, the run's leaving of the prefix, leave_prefix: the prefix's
#       wineserver when no other run uses it, and our Xvfb), loopback up, what runs of the
#       prefix that were killed left ended (end_dead_runs), the run registered in the prefix and
#       the Wine prefix made; runs_beside names the other runs of the prefix then. Every failure
#       stops with one line saying why. INT and TERM end the script through the same clean-up,
#       with status 130 or 143.
#   private_display NAME on|off
#       Inside: starts our Xvfb and turns Wine's virtual desktop on (frames and captions drawn)
#       or off (run_desktop: left as it is while another run uses the prefix).
#   The program itself (start_program, wait_program, close_program ...) is scripts/program.sh's,
#   and processes by pid (stop_children, interruptible ...) scripts/processes.sh's: both come
#   with this file.
source "$root/scripts/processes.sh"
source "$root/scripts/program.sh"
private_run_name=""
stop_signal=""
wine_server_dirs_before=""
runs_beside=""

enter_private_run() {
    local name=$1 prefix=$2
    shift 2
    [[ -n "${CVR_IN_NAMESPACE:-}" ]] && return 0
    local build=${CVR_BUILD_DIR:-$root/build}
    local build_command="bash scripts/build.sh${private_run_build[*]+ ${private_run_build[*]}}"
    # A relative place would be taken from wherever the script is started, and a quoted ~ is not
    # the home folder: a folder named "~" made here is a trap for a later rm -rf ~.
    if [[ $prefix != /* ]]; then
        local setting=${private_run_setting:-CVR_WINEPREFIX} why example
        if [[ $prefix == \~* ]]; then
            why="a quoted ~ is not the home folder"
            example="\$HOME/${prefix#\~/}"
            # Never a path with ~ in it: that is the trap.
            [[ $prefix == \~/?* && ${prefix#\~/} != *\~* ]] || example="\$HOME/prefixes/client"
        else
            why="a relative path is taken from wherever the script is started"
            example="\$PWD/${prefix#./}"
            [[ $prefix != *\~* ]] || example="\$PWD/prefixes/client"
        fi
        echo "$name: $setting=$prefix is not a path from / ($why), so nothing is made. To run," \
             "name the folder from /, e.g. $setting=$example." >&2
        exit 1
    fi
    prefix=$(realpath -m "$prefix")
    WINEPREFIX=$prefix CVR_PREFIX_CALLER=$name bash "$root/scripts/wine-prefix.sh" --check \
        ${private_run_setting:+"$private_run_setting"} || exit 1
    if [[ -z "${CVR_NO_BUILD:-}" ]]; then
        # A run of the programs alone installs what they need; a run of the tests' programs (the
        # screenshots) what the tests need.
        local use=test
        [[ "${private_run_build[0]:-}" == programs ]] && use=run
        bash "$root/scripts/setup.sh" "$use" || { echo "$name: installing packages failed" >&2; exit 1; }
        bash "$root/scripts/build.sh" ${private_run_build[@]+"${private_run_build[@]}"} ||
            { echo "$name: the build failed" >&2; exit 1; }
    else
        local tool
        for tool in /usr/lib/wine/wine64 unshare ip Xvfb xauth xwininfo import \
            ${private_run_tools[@]+"${private_run_tools[@]}"}; do
            command -v "$tool" >/dev/null ||
                { echo "$name: $tool is not installed; bash scripts/setup.sh installs it" >&2; exit 1; }
        done
    fi
    local need
    for need in ${private_run_needs[@]+"${private_run_needs[@]}"}; do
        [[ -e "$build/$need" ]] && continue
        if [[ -n "${CVR_NO_BUILD:-}" ]]; then
            echo "$name: $build/$need is not built; $build_command builds it" \
                 "(or run without CVR_NO_BUILD=1, which builds first)" >&2
        else
            echo "$name: the build did not make $build/$need" >&2
        fi
        exit 1
    done
    if declare -F private_run_check >/dev/null; then
        private_run_check "$@" || exit 1
    fi
    export CVR_IN_NAMESPACE=1 CVR_PRIVATE_MOUNTS=1 WINEPREFIX=$prefix
    export CVR_RUN_NETWORK=isolated
    local unshare=(unshare --net --mount)
    if [[ "${private_run_network:-}" == host ]]; then
        CVR_RUN_NETWORK=host
        unshare=(unshare --mount)
    fi
    [[ $(id -u) -eq 0 ]] || unshare+=(--map-root-user)
    exec "${unshare[@]}" bash "$0" "$@"
}

# The clean-up on exit. It never stops part-way (errexit is off in it: an ended wineserver or a
# bound that runs out is not a failure of the run), each step is bounded, and the script's
# status stays the run's own.
private_run_cleanup() {
    local status=$?
    set +e
    trap '' INT TERM
    # A step of the set-up that still runs (making the prefix) ends first: it removes what it
    # made half.
    if [[ -n "${interruptible_pid:-}" ]]; then
        stop_children 20 "$interruptible_pid"
    fi
    if declare -F also_on_exit >/dev/null; then
        also_on_exit || true
    fi
    [[ -n "$program_pid" ]] && close_program
    # The prefix's wineserver goes with the run, unless another run of the prefix still uses it,
    # and with it the server folder a run made.
    leave_prefix "$private_run_name" "$([[ -z "$wine_server_dirs_before" ]] && echo made)"
    stop_xvfb
    case "$stop_signal" in
        INT) status=130 ;;
        TERM) status=143 ;;
    esac
    exit "$status"
}

private_run_signal() {
    if [[ -n "$stop_signal" ]]; then
        # A second Ctrl+C: no more waiting for the program.
        echo "$private_run_name: ending what this run started in $WINEPREFIX" >&2
        end_run_programs
    else
        # Said at once: what follows (closing the program, ending Wine) takes a moment.
        echo "$private_run_name: stopping ($([[ $1 == INT ]] && echo Ctrl+C || echo "$1"))" >&2
    fi
    stop_signal=$1
    # Without a program to close, the script ends here (through the clean-up on exit).
    [[ -z "$program_pid" ]] && exit 1
    return 0
}

begin_private_run() {
    local name=$1
    private_run_name=$name
    source "$root/scripts/wine-env.sh"
    source "$root/scripts/sound.sh"
    source "$root/scripts/xvfb.sh"
    CVR_RUN_ID=$(run_id $$)
    export CVR_RUN_ID
    trap private_run_cleanup EXIT
    trap 'private_run_signal INT' INT
    trap 'private_run_signal TERM' TERM
    if [[ "${CVR_RUN_NETWORK:-}" != host ]]; then
        ip link set lo up || { echo "$name: cannot bring up loopback in the private namespace" >&2; exit 1; }
    fi
    end_dead_runs "$name"
    # Registered before its first Wine step: a run of the prefix that ends meanwhile leaves the
    # server to this one (a new prefix: once it is made).
    join_prefix "$name"
    wine_server_dirs_before=$(wine_server_dirs)
    CVR_PREFIX_CALLER=$name interruptible bash "$root/scripts/wine-prefix.sh" \
        ${private_run_setting:+"$private_run_setting"} ||
        { echo "$name: making the Wine prefix $WINEPREFIX failed" >&2; exit 1; }
    join_prefix "$name"
    [[ -n $wine_server_dirs_before ]] || mark_server_folder
    runs_beside=$(prefix_runs_beside)
}

# run_desktop on|off: Wine's virtual desktop on (our own Xvfb) or off (the user's display) for
# the programs of this run. The setting takes effect when the prefix's server starts its
# desktop: with another run of the prefix going on, its desktop stays as it is (changing the
# setting would wait for that run's end, and would change it under that run).
run_desktop() {
    if [[ -n $runs_beside ]]; then
        echo "$private_run_name: $WINEPREFIX is in use by $(echo "$runs_beside" | paste -sd,)" \
             "beside this run; its Wine desktop stays as that run has it"
        return 0
    fi
    interruptible wine_virtual_desktop "$1"
}

private_display() {
    local name=$1 desktop=$2
    start_xvfb || { echo "$name: Xvfb did not start" >&2; exit 1; }
    export CVR_RUN_DISPLAY=private
    run_desktop "$desktop"
}
