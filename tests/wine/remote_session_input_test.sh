#!/usr/bin/env bash
# Starts the test streamers the input test sends its control records to, runs the Wine test
# (with keyhook.dll beside it on Wine's DLL path, and the waiting stand-in program), runs its
# tool-bar presses again inside a Wine virtual desktop, and stops the streamers.
# Arguments: the test program (.exe.so) and the streamer.
set -uo pipefail
source "$(dirname "$0")/streamers.sh"
export WINEDLLPATH="$(dirname "$1")${WINEDLLPATH:+:$WINEDLLPATH}"
# The program the on-screen keyboard test puts in the system folder as the keyboard.
export CVR_WAITING_PROGRAM="$(cd "$(dirname "$1")/../stand_ins" && pwd)/waiting.exe"
streamers_init session_input 25000 "$2"
start_streamer 0 --password abc --caps 0x2 --h264 800x600 --lifetime 900
start_streamer 3 --password abc --caps 0x2 --h264 800x600 --platform 3 --lifetime 900
start_streamer 6 --password abc --caps 0x2 --native 1920x1080 --h264 1920x1080 --cycle 30 \
    --lifetime 900
run_with_streamers "$1"
status=$?
# The presses on the tool bars with the real pointer, and the right-hand keys of the display's
# keyboard, again inside a Wine virtual desktop, as the headless runs start the client: there
# Wine raises a window that takes the focus over the windows it owns.
echo "---- again inside a Wine virtual desktop: the tool bars and the right-hand keys"
CVR_WINE_TEST_DESKTOP=1280x1024 CVR_WINE_TEST_LIMIT=240 run_with_streamers "$1" \
    --gtest_filter='*ToolBarOpenedAndClosed*:*BarPresses*:*SizeButtonPresses*:*RightHandKeys*' ||
    status=1
exit "$status"
