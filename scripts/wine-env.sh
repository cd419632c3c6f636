# Sourced by the scripts that run Winelib programs: where Wine is, which prefix it uses, and the
# home and sound its programs get. With it come the helpers every such script uses: processes
# named by pid and start time (processes.sh), the prefix's Wine server (wine-server.sh) and the
# runs of one prefix side by side (prefix-runs.sh).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CVR_BUILD_DIR:-$root/build}
export PATH=/usr/lib/wine:$PATH
export WINELOADER=/usr/lib/wine/wine64
# The prefix is the one the script the user started chose and exported (the run scripts from
# their own settings, such as CVR_WINEPREFIX; test.sh its test prefix): a WINEPREFIX the user
# keeps for other Wine programs never reaches here through them. scripts/wine-prefix.sh makes or
# updates only a prefix of ours.
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# X clients find the display's cookie through XAUTHORITY, which must outlive the HOME below.
if [[ -z "${XAUTHORITY:-}" && -f "${HOME:-/nonexistent}/.Xauthority" ]]; then
    export XAUTHORITY=$HOME/.Xauthority
fi
# The programs run with a home of the scripts' own, so that nothing Wine or its libraries keep in
# a home (caches, settings, the menus and file types Wine's menu builder writes) reaches the
# user's: the XDG folders a user may have exported are that home's too. Their sound goes to
# ALSA's null device (no one listens to a headless run or a test), unless the run calls
# users_sound (scripts/sound.sh).
# The user's own (kept once: this file is sourced again by the scripts a run starts).
if [[ -z ${CVR_USER_HOME+set} ]]; then
    export CVR_USER_HOME=${HOME:-} CVR_USER_ALSA_CONFIG_PATH=${ALSA_CONFIG_PATH:-}
    export CVR_USER_CONFIG=${XDG_CONFIG_HOME:-${HOME:-}/.config}
fi
export HOME=$build/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
alsa_system_config=/usr/share/alsa/alsa.conf
export ALSA_CONFIG_PATH=$alsa_system_config:$root/scripts/alsa-null.conf

source "$root/scripts/processes.sh"
source "$root/scripts/wine-server.sh"
source "$root/scripts/prefix-runs.sh"
