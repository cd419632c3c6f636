# Sourced by the tests that run cvrwinclt against the test streamer: what the client's audio
# player says about a session's sound when its thread ends (its log line "sound: N frames of F
# samples at R Hz played, level L dBFS; ... late, ... rejected, U frames undecodable").
#
# client_sound_check LOG MIN_FRAMES: true when the last such line of LOG says at least MIN_FRAMES
# frames were played, none was undecodable, and the level is that of the test streamer's own
# sound (a 440 Hz sine of amplitude 8000: -15.3 dBFS, within 1.5 dB). Prints the line, or why not.
client_sound_check() {
    local log=$1 min=$2 line
    line=$(grep -ao "sound: [0-9]* frames of .* frames undecodable" "$log" 2>/dev/null | tail -1)
    if [[ -z $line ]]; then
        echo "no sound line in $log"
        return 1
    fi
    echo "$line"
    local re='^sound: ([0-9]+) frames of [0-9]+ samples at [0-9]+ Hz played, level (-?[0-9.]+) dBFS; .* ([0-9]+) frames undecodable$'
    [[ $line =~ $re ]] || { echo "the sound line does not read"; return 1; }
    local frames=${BASH_REMATCH[1]} level=${BASH_REMATCH[2]} undecodable=${BASH_REMATCH[3]}
    ((frames >= min)) || { echo "$frames frames played, fewer than $min"; return 1; }
    ((undecodable == 0)) || { echo "$undecodable frames undecodable"; return 1; }
    awk -v l="$level" 'BEGIN { exit !(l >= -16.8 && l <= -13.8) }' ||
        { echo "level $level dBFS, not the streamer's -15.3 dBFS"; return 1; }
}
