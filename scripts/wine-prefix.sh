#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX the programs and tests run in, or brings one it made up to
# date: Wine's Tahoma (with a bold stand-in) in the Fonts folder, Arial and Calibri replaced by
# metric-compatible fonts, ALSA as Wine's sound driver, and Direct3D drawing on the thread that
# presents (see below).
#   wine-prefix.sh [--check] [SETTING]
# A prefix is made only where nothing exists yet: it is made in a new folder beside its place and
# moved there once complete, marked as ours by the file .cvr-prefix (the set-up it has). A prefix
# of ours whose set-up is older is brought up to date in place, so what the programs saved in it
# (computers, passwords, settings) stays. Any other folder, and a file, is refused and left as
# it is. --check only says whether the place can be used (nothing is made or changed); SETTING
# names the setting that chooses another place (e.g. CVR_WINEPREFIX), for the message;
# CVR_PREFIX_CALLER the script its lines begin with (default wine-prefix).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
check_only=""
if [[ "${1:-}" == --check ]]; then
    check_only=1
    shift
fi
setting=${1:-}
me=${CVR_PREFIX_CALLER:-wine-prefix}
prefix=$WINEPREFIX
stamp=$prefix/.cvr-prefix
# The set-up: this script and the bold face it builds.
want=$(cat "$here/wine-prefix.sh" "$here/bold_tahoma.py" | sha1sum | cut -d' ' -f1)

refuse() {
    local how="choose another build folder with CVR_BUILD_DIR"
    [[ -n "$setting" ]] && how="name a folder that does not exist yet with $setting=/path/to/folder"
    echo "$me: $prefix $1, so it is left as it is. To run, $how." >&2
    exit 1
}
if [[ -L "$prefix" || -e "$prefix" ]]; then
    [[ -d "$prefix" ]] || refuse "is not a folder"
    [[ -f "$stamp" ]] || refuse "is a folder these scripts did not make (it has no .cvr-prefix)"
fi
[[ -n "$check_only" ]] && exit 0
# The scripts' home held the null sound device as its ALSA settings once; that is chosen per run
# now (scripts/wine-env.sh), and a run at the user's display must not find it there.
if [[ -f "$HOME/.asoundrc" ]] &&
    [[ "$(cat "$HOME/.asoundrc")" == $'pcm.!default { type null }\nctl.!default { type null }' ]]; then
    rm -f "$HOME/.asoundrc"
fi
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    exit 0
fi
mkdir -p "$HOME"

# set_up: what the prefix at $WINEPREFIX gets on top of Wine's own, made or brought up to date.
set_up() {
    local fonts=$WINEPREFIX/drive_c/windows/Fonts
    mkdir -p "$fonts"
    # Wine's regular Tahoma. Its bold file carries the regular outlines (it is bold only in its
    # small bitmap sizes), and without a bold face Wine emboldens the regular outlines, which
    # spaces bold text loosely; so the bold face is a real bold renamed to Tahoma
    # (scripts/bold_tahoma.py).
    cp /usr/share/wine/fonts/tahoma.ttf "$fonts/"
    /usr/bin/python3 "$here/bold_tahoma.py" \
        /usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf "$fonts/tahomabd.ttf"
    # The caption buttons of a virtual desktop's frames are glyphs of Marlett.
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/"

    # Direct3D: Wine's own drawing thread ("csmt") shares the X connection of window changes; an
    # X error on it while a window moves or resizes (the session window going full screen with
    # its bars) can lock both in Xlib for good: the picture stops and the window takes no more
    # input. Drawing on the presenting thread keeps the two apart. regedit sets these values and
    # leaves every other one as it is.
    local reg=$WINEPREFIX/drive_c/cvr-prefix.reg
    cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="Liberation Sans"
"Calibri"="Carlito"
"Times New Roman"="Liberation Serif"
"Courier New"="Liberation Mono"

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"="alsa"
"Graphics"="x11"

[HKEY_CURRENT_USER\Software\Wine\Direct3D]
"csmt"=dword:00000000
REG
    interruptible wine64 regedit /S 'C:\cvr-prefix.reg' >/dev/null 2>&1
    # The server writes the registry to its files when it ends. A program of another run may
    # keep a server of the prefix going: it writes them then, so the wait is bounded.
    interruptible timeout 30 wineserver -w 2>/dev/null || true
    rm -f "$reg"
    echo "$want" > "$WINEPREFIX/.cvr-prefix"
}

if [[ -f "$stamp" ]]; then
    # Ours, of an older set-up. Two runs that start together bring it up to date one after the
    # other.
    exec 8<"$stamp"
    flock 8
    [[ "$(cat "$stamp")" == "$want" ]] && exit 0
    echo "$me: bringing the Wine prefix $prefix up to date (what the programs saved in it stays)"
    set_up
    exit 0
fi

# A new prefix, made beside its place and moved there whole: an interrupted making leaves no
# half-made prefix, and the place is taken only when it is still free.
parent=$(dirname "$prefix")
mkdir -p "$parent"
new=$(mktemp -d "$parent/.$(basename "$prefix").cvr-new.XXXXXX")
chmod 755 "$new"
dirs_before=$(WINEPREFIX=$new wine_server_dirs)
end_new() {  # never fails: the making's own status stays
    local status=$?
    if [[ -d "$new" ]]; then
        WINEPREFIX=$new end_wine_server 20 "$([[ -z "$dirs_before" ]] && echo made)"
        rm -rf "$new"
    fi
    exit "$status"
}
trap end_new EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "$me: creating the Wine prefix $prefix"
WINEPREFIX=$new
# Each step is waited for so that a Ctrl+C ends the making at once (the traps above).
interruptible wine64 wineboot -i >/dev/null 2>&1
interruptible wineserver -w
set_up
interruptible wineserver -w
WINEPREFIX=$prefix
if mv -T "$new" "$prefix" 2>/dev/null; then
    exit 0
fi
# Another run made it meanwhile (or something else took the place): this one goes.
[[ -f "$stamp" ]] && exit 0
refuse "was taken by something else while the prefix was made"
