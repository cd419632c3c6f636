// The audio player: receives the streamer's CELT frames (TCP audio connection or the sound
// channel of a peer-to-peer call), drops packages that come too late for the picture, decodes the
// rest and plays them through Core Audio (shared mode, the device's mix format) or waveOut
// (16-bit stereo). With no audio format it only drains the incoming packages.
//
// One player per session: the set-up creates it and calls init on the main thread (which also
// creates the output), StartAudioPlayer starts its thread, StopAudioPlayer stops it and
// CloseSession deletes it.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdint>

#include "core/socket_stream.h"
#include "core/thread.h"
#include "remote/portable/audio_package.h"

class integrate_audio_player : public thread {
public:
    enum class Output { kAuto, kCoreAudio, kWaveOut };
    using Clock = DWORD (*)();

    integrate_audio_player();
    // Stops the thread (unless a stop was already requested), then destroys the decoder.
    ~integrate_audio_player() override;

    // With the session's sample rate at 0 only stores the values; otherwise real_audio_init.
    bool init(int framesPerPackage, bool videoTimestamps, socket_stream* audioSocket);
    // Only stores the three values (peer-to-peer when there is no socket).
    void init_values(int framesPerPackage, bool videoTimestamps, socket_stream* audioSocket);
    bool real_audio_init(int framesPerPackage, bool videoTimestamps, socket_stream* audioSocket);
    void set_buffer_bytes(int bytes) { m_bufferBytes = bytes; }
    // Gives up the output of the kind in use (after a forced stop).
    void release_output();
    // Asks the thread to stop, waits 800 ms, ends it forcibly and releases the output when it
    // did not stop in time.
    // True when the thread ended on its own (it is ended forcibly otherwise).
    bool stop_player();

    // Before init: the output to use (automatic: Core Audio where the system has it) and the
    // clock of the late-package rule (timeGetTime by default).
    void set_output(Output output) { m_requestedOutput = output; }
    void set_clock(Clock clock) { m_clock = clock; }

    bool core_audio() const { return m_coreAudio; }
    bool peer_to_peer() const { return m_peerToPeer; }
    int sample_rate() const { return m_sampleRate; }
    int frame_size() const { return m_frameSize; }
    // Frames (samples per channel) handed to the output, packages dropped as late, packages
    // whose inner lengths did not fit, and frames the decoder refused or failed.
    long frames_played() const { return m_framesPlayed.load(); }
    long packages_dropped() const { return m_packagesDropped.load(); }
    long packages_rejected() const { return m_packagesRejected.load(); }
    long decode_failures() const { return m_decodeFailures.load(); }

    // Sees each decoded frame on the player's thread, as it goes to the output: frame size
    // stereo samples, float for Core Audio (pcm null) or 16-bit for waveOut (stereo null). Set
    // before the thread starts; for watching what a session plays.
    using DecodedTap = void (*)(void* context, const float* stereo, const int16_t* pcm, int frames);
    void set_decoded_tap(DecodedTap tap, void* context) {
        m_tap = tap;
        m_tapContext = context;
    }

protected:
    void run() override;

private:
    bool audioclient_init();
    bool CreateAudioClient();
    bool wave_init();
    // The next frame into m_frame/m_frameLength; false on a read failure.
    bool read_audio_data();
    bool read_tcp_package();
    bool read_p2p_package();
    bool in_time();
    // Decodes the next valid frame into the scratch buffer (Core Audio) or pcm (waveOut);
    // the package length, 0 on a failure.
    int get_valid_audio_data(int16_t* pcm);
    void audioclient_run();
    void wave_run();
    void empty_audio_run();
    void release_core_audio();
    void free_wave_block();
    bool stopping() const;

    socket_stream* m_audioSocket = nullptr;
    bool m_peerToPeer = false;
    int m_framesPerPackage = 1;
    bool m_videoTimestamps = false;
    int m_sampleRate = 48000;
    int m_frameSize = 0;
    int m_bufferBytes = 3840;
    bool m_coreAudio = false;
    // Core Audio could not play the stream's rate (no clock adjustment, or it refused the rate):
    // the step that failed and its result, and the device's mix rate, for the log.
    bool m_rateNotAdjustable = false;
    char m_rateFailure[96] = {};
    DWORD m_mixRate = 0;
    Output m_requestedOutput = Output::kAuto;
    Clock m_clock = nullptr;
    DecodedTap m_tap = nullptr;
    void* m_tapContext = nullptr;

    cvr::remote::AudioFrameDecoder m_decoder;
    uint8_t m_receive[cvr::remote::kAudioReceiveBuffer] = {};
    const uint8_t* m_frame = nullptr;
    size_t m_frameLength = 0;
    uint32_t m_lastTimestamp = 0;
    cvr::remote::AudioArrivalClock m_arrival;
    bool m_secondPending = false;
    cvr::remote::AudioFrameSpan m_second;

    IMMDeviceEnumerator* m_enumerator = nullptr;
    IMMDevice* m_device = nullptr;
    IAudioClient* m_client = nullptr;
    IAudioRenderClient* m_render = nullptr;
    IAudioClockAdjustment* m_clockAdjustment = nullptr;
    WAVEFORMATEX* m_mixFormat = nullptr;
    cvr::remote::SampleLayout m_layout;
    bool m_comInitialised = false;

    HWAVEOUT m_waveOut = nullptr;
    WAVEFORMATEX m_waveFormat = {};
    uint8_t* m_waveBlock = nullptr;

    std::atomic<long> m_framesPlayed{0};
    std::atomic<long> m_packagesDropped{0};
    std::atomic<long> m_packagesRejected{0};
    std::atomic<long> m_decodeFailures{0};
    // The sum of the squared samples played (full scale 1), on the player's thread.
    double m_soundEnergy = 0.0;
};
