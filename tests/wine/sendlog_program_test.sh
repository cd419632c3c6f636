#!/usr/bin/env bash
# Runs the log sender's test against the real CvrSendLog in three folders of its own: one with the
# recording MAPI32.DLL stand-in beside it, one without any MAPI32.DLL, one with Wine's own. The
# mailto: scheme is handed to a recording stand-in in a throwaway copy of the Wine prefix, so the
# project's prefix is left as it is; a recording shell script stands for the desktop's mail
# program. Argument: the test program (.exe.so).
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/wine-env.sh"
wine_build=$(cd "$(dirname "$exe")/../.." && pwd)
stand_ins=$wine_build/tests/stand_ins
sender=$wine_build/bin/CvrSendLog.exe.so
start_prefix_copy sendlog
for file in "$sender" "$stand_ins/MAPI32.DLL" "$stand_ins/recorder.exe"; do
    [[ -f $file ]] || { echo "sendlog_program_test: $file is missing" >&2; exit 1; }
done
mkdir -p "$work/with mapi" "$work/plain" "$work/wine"
cp "$sender" "$stand_ins/MAPI32.DLL" "$work/with mapi/" &&
    cp "$sender" "$work/plain/CvrSendLogNoMapi.exe.so" && cp "$sender" "$work/wine/" &&
    cp "$stand_ins/recorder.exe" "$work/" || exit 1
# A mail program of the desktop: writes down what it was started with.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$work/mailer.txt" >"$work/mailer.sh" &&
    chmod +x "$work/mailer.sh" || exit 1
cp -a "$WINEPREFIX" "$copy" || exit 1

# A Unix path as Wine's Z: drive shows it.
zpath() { printf 'Z:%s' "${1//\//\\}"; }

export WINEPREFIX=$copy
handler="\"$(zpath "$work/recorder.exe")\" \"%1\""
timeout 60 "$WINELOADER" reg add 'HKCR\mailto\shell\open\command' /ve /d "$handler" /f \
    >/dev/null 2>&1 || { echo "sendlog_program_test: could not register the mailto handler" >&2; exit 1; }
timeout 20 wineserver -w

# Wine prefers its own mapi32 to a DLL beside the program; Windows takes the one beside it. The
# copy without a DLL beside it has mapi32 switched off (Wine's own would open a mailto: link
# itself and report success). Set in the registry: a variable's value does not reach a child.
timeout 60 "$WINELOADER" reg add 'HKCU\Software\Wine\DllOverrides' /v mapi32 /d native,builtin /f \
    >/dev/null 2>&1 &&
    timeout 60 "$WINELOADER" reg add 'HKCU\Software\Wine\AppDefaults\CvrSendLogNoMapi.exe\DllOverrides' \
        /v mapi32 /d '' /f >/dev/null 2>&1 ||
    { echo "sendlog_program_test: could not set the mapi32 overrides" >&2; exit 1; }
timeout 20 wineserver -w
export CVR_SENDLOG_WITH_MAPI=$(zpath "$work/with mapi/CvrSendLog.exe.so")
# The copy in "wine" has neither a MAPI32.DLL beside it nor an override of its own: Wine's own
# mapi32, with Wine's own mail client behind it, which hands mail to the desktop's mail program.
export CVR_SENDLOG_WINE=$(zpath "$work/wine/CvrSendLog.exe.so")
export CVR_DESKTOP_MAILER=$work/mailer.sh
export CVR_SENDLOG_PLAIN=$(zpath "$work/plain/CvrSendLogNoMapi.exe.so")
export CVR_SENDLOG_WORK=$(zpath "$work")
bash "$root/scripts/wine-test.sh" "$exe"
