#!/usr/bin/env bash
# Starts the test streamers whose frames the video player test plays, runs the Wine test and
# stops them again. Arguments: the test program (.exe.so) and the streamer.
set -uo pipefail
source "$(dirname "$0")/streamers.sh"
streamers_init video 20000 "$2" --password abc --caps 0x2 --audio-rate 0
start_streamer 0 --h264 320x240 --caps 0x12  # with command connections: round-trip probes
start_streamer 3
start_streamer 6 --h264 320x240
run_with_streamers "$1"
