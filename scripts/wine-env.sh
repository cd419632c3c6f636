# Sourced by the scripts that run Winelib programs: where Wine is and which prefix it uses.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CVR_BUILD_DIR:-$root/build}
export PATH=/usr/lib/wine:$PATH
export WINELOADER=/usr/lib/wine/wine64
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# X clients find the display's cookie through XAUTHORITY, which must outlive the HOME below.
if [[ -z "${XAUTHORITY:-}" && -f "${HOME:-/nonexistent}/.Xauthority" ]]; then
    export XAUTHORITY=$HOME/.Xauthority
fi
# ALSA reads ~/.asoundrc: the prefix's home sends the default device to the null device.
export HOME=$build/home
