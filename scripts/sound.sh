# Sourced (by scripts/private-run.sh): where a run's sound goes. scripts/wine-env.sh sends it to
# ALSA's null device (no one listens to a headless run or a test); a run at the user's own
# display calls users_sound.
#
# users_sound: the sound goes where the user's other programs' sound goes: ALSA as the user set
# it up (the system's settings, a PulseAudio or PipeWire default among them, then the user's own
# files, which ALSA reads from their home), and PulseAudio's client settings and cookie from
# their home; a sound server's socket is found in their XDG_RUNTIME_DIR. Nothing in their home is
# written.
users_sound() {
    local config=${CVR_USER_ALSA_CONFIG_PATH:-$alsa_system_config} file
    local user_config=$CVR_USER_CONFIG
    for file in "$CVR_USER_HOME/.asoundrc" "$user_config/alsa/asoundrc"; do
        [[ -n $CVR_USER_HOME && -r $file ]] && config+=":$file"
    done
    export ALSA_CONFIG_PATH=$config
    if [[ -z ${PULSE_COOKIE:-} && -r $user_config/pulse/cookie ]]; then
        export PULSE_COOKIE=$user_config/pulse/cookie
    fi
    if [[ -z ${PULSE_CLIENTCONFIG:-} && -r $user_config/pulse/client.conf ]]; then
        export PULSE_CLIENTCONFIG=$user_config/pulse/client.conf
    fi
}
