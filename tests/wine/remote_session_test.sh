#!/usr/bin/env bash
# Starts one test streamer per behaviour, runs the Wine session test against them and stops them
# again. Arguments: the test program (.exe.so) and the streamer.
set -uo pipefail
source "$(dirname "$0")/streamers.sh"
streamers_init session 22000 "$2"
start_streamer 0 --password abc --native 1920x1080 --caps 0x12
start_streamer 3 --password abc --busy 99
start_streamer 6 --password abc --caps 0x2 --fault close-mid-frame:10
start_streamer 9 --password abc --caps 0x2 --fault oversize:5
start_streamer 12 --fault garbage-reply
start_streamer 15 --password abc --caps 0x2 --fault stall-frame:3
start_streamer 18 --fault stall-hello
start_streamer 21 --password abc --caps 0x12 --h264 320x240
run_with_streamers "$1"
