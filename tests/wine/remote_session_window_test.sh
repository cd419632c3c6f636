#!/usr/bin/env bash
# Starts the test streamers the session window test connects to, runs the Wine test (its views
# at the streamer's own size a second time inside a Wine virtual desktop) and stops them again.
# Arguments: the test program (.exe.so) and the streamer.
set -uo pipefail
source "$(dirname "$0")/streamers.sh"
streamers_init session_window 24000 "$2"
start_streamer 0 --password abc --caps 0x2 --h264 800x600
start_streamer 3 --password abc --busy 99
start_streamer 6 --password abc --caps 0x2 --h264 800x600 --fault close-mid-frame:4
start_streamer 9 --password abc --caps 0x2 --h264 800x600 --fault oversize:3
start_streamer 12 --fault garbage-reply
start_streamer 15 --password abc --caps 0x2 --h264 800x600 --fault stall-frame:3
start_streamer 18 --fault stall-hello
start_streamer 21 --password abc --caps 0x2
start_streamer 24 --password abc --caps 0x2 --h264 800x600 --audio-rate 16000 --audio-frame 320 \
    --audio-fixture
# 24: a sound format the CELT library refuses (16 kHz; its frames are fixture bytes)
start_streamer 27 --password abc --caps 0x12 --h264 800x600
# 27: with the command connections (it answers the cursor question)
start_streamer 30 --password abc --caps 0x2 --h264 800x600 --fault stall-audio-format
# 30: accepts the sound connection and never sends its format
start_streamer 33 --password abc --caps 0x2 --native 1920x1080 --h264 1920x1080
# 33: names a size larger than the screen as its own
run_with_streamers "$1"
status=$?
# The views at the streamer's own size again inside a Wine virtual desktop, as the headless runs
# start the client.
echo "---- again inside a Wine virtual desktop: the views at the streamer's own size"
CVR_WINE_TEST_DESKTOP=1280x1024 run_with_streamers "$1" --gtest_filter='*NativeSizeViews*' ||
    status=1
exit "$status"
