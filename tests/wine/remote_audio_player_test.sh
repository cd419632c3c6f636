#!/usr/bin/env bash
# Starts the test streamers the audio player test needs, runs the Wine test against them and
# stops them again. Arguments: the test program (.exe.so) and the streamer.
set -uo pipefail
source "$(dirname "$0")/streamers.sh"
streamers_init audio 21000 "$2" --password abc --caps 0
# Sound of a working mode (48000/480, 50 packages of 160 bytes): a 1 kHz sine, the same for the
# injected clock, and a chord for waveOut; no sound at all, and a rate the library refuses.
start_streamer 0 --audio-signal 1000
start_streamer 3
start_streamer 6 --audio-signal 440,554.37,659.26
start_streamer 9 --audio-rate 0
start_streamer 12 --audio-rate 16000 --audio-frame 320 --audio-fixture
# Three seconds of sound at once (a deep waveOut queue), and a rate other than the mix rate.
start_streamer 15 --audio-packages 300
start_streamer 18 --audio-rate 32000 --audio-frame 256 --audio-signal 1000
# Frames of random bytes (a foreign or broken sender), and 44.1 kHz (another rate Core Audio
# cannot play under Wine).
start_streamer 21 --audio-random
start_streamer 24 --audio-rate 44100 --audio-frame 512 --audio-signal 1000
run_with_streamers "$1"
