#!/usr/bin/env bash
# Makes the Wine prefix the programs and tests run in (once; again when this script changes):
# Wine's Tahoma (with a bold stand-in) in the Fonts folder, Arial and Calibri replaced by
# metric-compatible fonts, ALSA's null device as the sound output, and Direct3D drawing on the
# thread that presents (see below).
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
stamp=$WINEPREFIX/.cvr-prefix
want=$(sha1sum "$0" | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    exit 0
fi

mkdir -p "$HOME"
cat > "$HOME/.asoundrc" <<'ASOUND'
pcm.!default { type null }
ctl.!default { type null }
ASOUND

rm -rf "$WINEPREFIX"
echo "wine-prefix: creating $WINEPREFIX"
wine64 wineboot -i >/dev/null 2>&1
wineserver -w

fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
# Wine's regular Tahoma. Its bold file carries the regular outlines (it is bold only in its small
# bitmap sizes), and without a bold face Wine emboldens the regular outlines, which spaces bold
# text loosely; so the bold face is a real bold renamed to Tahoma (scripts/bold_tahoma.py).
cp /usr/share/wine/fonts/tahoma.ttf "$fonts/"
/usr/bin/python3 "$(dirname "$0")/bold_tahoma.py" \
    /usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf "$fonts/tahomabd.ttf"
# The caption buttons of a virtual desktop's frames are glyphs of Marlett.
cp /usr/share/wine/fonts/marlett.ttf "$fonts/"

# Direct3D: Wine's own drawing thread ("csmt") shares the X connection of window changes; an X
# error on it while a window moves or resizes (the session window going full screen with its
# bars) can lock both in Xlib for good: the picture stops and the window takes no more input.
# Drawing on the presenting thread keeps the two apart.
reg=$WINEPREFIX/drive_c/cvr-prefix.reg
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
wine64 regedit /S 'C:\cvr-prefix.reg' >/dev/null 2>&1
wineserver -w
rm -f "$reg"
echo "$want" > "$stamp"
