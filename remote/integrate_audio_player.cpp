/*
 * Plays the session's sound: run() is the thread body that reads packages, drops late ones,
 * decodes them as CELT and feeds the result to Core Audio or waveOut. init() must come first,
 * because it opens the decoder, picks the output and notes whether packages come from a socket or
 * the peer-to-peer channel. The readers leave m_frame pointing into m_receive,
 * get_valid_audio_data() turns that into samples, and the two output loops pull from it at the
 * pace of the device. A sample rate of 0 means no sound format: nothing is opened and run() just
 * empties the connection.
 */
#include "remote/integrate_audio_player.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/celt/celt.h"
#include "core/log.h"
#include "core/scoped_win.h"
#include "core/os_helpers.h"
#include "remote/av_clock.h"
#include "remote/session.h"

using cvr::remote::AudioFrameSpan;

namespace {

// Method names for the log messages; kRead is shared by both package readers.
const char kRealInit[] = "integrate_audio_player::real_audio_init";
const char kClientInit[] = "integrate_audio_player::audioclient_init";
const char kWaveInit[] = "integrate_audio_player::wave_init";
const char kCreateClient[] = "integrate_audio_player::CreateAudioClient";
const char kRead[] = "integrate_audio_player::read_audio_data";
const char kValid[] = "integrate_audio_player::get_valid_audio_data";
const char kClientRun[] = "integrate_audio_player::audioclient_run";
const char kWaveRun[] = "integrate_audio_player::wave_run";
const char kEmptyRun[] = "integrate_audio_player::empty_audio_run";
const char kRun[] = "integrate_audio_player::run";

constexpr REFERENCE_TIME kBufferDuration = 10000000;  // 1 s in 100-ns units
// The length of wave_run's ring of buffers, and so the most frames queued on the wave device: with
// frames of 480 samples at 48000 Hz, 100 buffers hold one second.
constexpr int kWaveHeaders = 100;
// The drain loop waits this long after a failed receive rather than spinning on a broken link.
// The audio connection's receive time-out: how often a read that waits looks at the stop
// request (under Wine a receive blocked on a socket another thread shuts down is not woken).
constexpr DWORD kStopPollMs = 100;
constexpr DWORD kDrainRetryMs = 100;
constexpr DWORD kEmptyReadWaitMs = 5;

// {0000xxxx-0000-0010-8000-00aa00389b71}: the wave format sub-types of WAVEFORMATEXTENSIBLE.
bool IsWaveSubType(const GUID& guid, unsigned long tag) {
    static const unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    return guid.Data1 == tag && guid.Data2 == 0x0000 && guid.Data3 == 0x0010 &&
           memcmp(guid.Data4, kTail, sizeof kTail) == 0;
}

// The mix format as a sample layout; false when it is neither float nor integer PCM.
bool LayoutOf(const WAVEFORMATEX* format, cvr::remote::SampleLayout* layout) {
    layout->channels = format->nChannels;
    layout->containerBits = format->wBitsPerSample;
    layout->validBits = format->wBitsPerSample;
    unsigned long tag = format->wFormatTag;
    // The longer structure may be read only when cbSize announces its extra 22 bytes (40 less 18).
    // An unknown sub-type leaves the tag at WAVE_FORMAT_EXTENSIBLE, which the test below refuses.
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        format->cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        layout->validBits = ext->Samples.wValidBitsPerSample;
        if (IsWaveSubType(ext->SubFormat, WAVE_FORMAT_IEEE_FLOAT)) {
            tag = WAVE_FORMAT_IEEE_FLOAT;
        } else if (IsWaveSubType(ext->SubFormat, WAVE_FORMAT_PCM)) {
            tag = WAVE_FORMAT_PCM;
        }
    }
    if (tag != WAVE_FORMAT_IEEE_FLOAT && tag != WAVE_FORMAT_PCM) {
        return false;
    }
    layout->isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    // The layout's frame size must equal the device's block size, because audioclient_run converts
    // straight into a device buffer measured in such blocks.
    return cvr::remote::SampleLayoutSupported(*layout) &&
           cvr::remote::SampleLayoutFrameBytes(*layout) == format->nBlockAlign;
}

}  // namespace

integrate_audio_player::integrate_audio_player() = default;

integrate_audio_player::~integrate_audio_player() {
    // The decoder and the output belong to the thread while it runs: stop it first.
    if (!is_stopping()) {
        request_stop();
    } else {
        stop();
    }
    release_output();
    free_wave_block();
    m_decoder.Close();
    // Balances the one successful CoInitialize of CreateAudioClient. It comes after
    // release_output, since the COM objects have to be released before the apartment closes.
    if (m_comInitialised) {
        CoUninitialize();
    }
}

void integrate_audio_player::init_values(int framesPerPackage, bool videoTimestamps,
                                         socket_stream* audioSocket) {
    m_framesPerPackage = framesPerPackage;
    m_videoTimestamps = videoTimestamps;
    m_audioSocket = audioSocket;
    // No socket means that the sound comes through nt_recv; the readers and in_time choose their
    // way by this flag.
    m_peerToPeer = audioSocket == nullptr;
    if (m_audioSocket != nullptr) {
        m_audioSocket->set_timeout(kStopPollMs);
    }
}

// Expects the announced format in g_facts. Without one it still succeeds, so that the thread runs
// and keeps emptying the connection; neither a decoder nor an output is opened then.
bool integrate_audio_player::init(int framesPerPackage, bool videoTimestamps,
                                  socket_stream* audioSocket) {
    if (g_facts.audioFormat.sampleRate == 0) {
        m_sampleRate = 0;
        init_values(framesPerPackage, videoTimestamps, audioSocket);
        return true;
    }
    return real_audio_init(framesPerPackage, videoTimestamps, audioSocket);
}

// Opens the decoder, then the output that was asked for. False means that the decoder or the
// output could not be opened; what was opened until then is left to the destructor.
bool integrate_audio_player::real_audio_init(int framesPerPackage, bool videoTimestamps,
                                             socket_stream* audioSocket) {
    // The session keeps the format in host byte order whichever transport announced it.
    m_sampleRate = static_cast<int>(g_facts.audioFormat.sampleRate);
    m_frameSize = g_facts.audioFormat.frameSize;
    init_values(framesPerPackage, videoTimestamps, audioSocket);
    m_arrival.Reset();
    // A second frame left pending would point into a buffer of the earlier stream.
    m_secondPending = false;

    switch (m_requestedOutput) {
        case Output::kCoreAudio:
            m_coreAudio = true;
            break;
        case Output::kWaveOut:
            m_coreAudio = false;
            break;
        case Output::kAuto:
            m_coreAudio = IsSupportAudioClient();
            break;
    }

    int stage = 0;
    // `stage` tells which of the decoder's two set-up steps failed; 1 is the creation of the mode.
    const int error = m_decoder.Open(m_sampleRate, m_frameSize, &stage);
    if (error != CELT_OK) {
        g_logManager.Print(cvr::kLogNormal,
                           stage == 1
                               ? "(%s) Audio_decoder init +: celt_mode_create fail: err[0x%X]"
                               : "(%s) Audio_decoder init +: celt_decoder_create fail: "
                                 "err[0x%X]",
                           kRealInit, static_cast<unsigned>(error));
        // The library's own words, with the format the streamer announced.
        CVR_LOG_AT(cvr::kLogNormal, kRealInit, "CELT: %s (%d Hz, %d samples a frame)",
                   celt_strerror(error), m_sampleRate, m_frameSize);
        return false;
    }
    CVR_LOG_AT(cvr::kLogNormal, kRealInit, "Audio_decoder init -");
    if (!m_coreAudio) {
        return wave_init();
    }
    // Cleared before the attempt, because audioclient_init sets them just for a rate failure; an
    // old value would send some other failure to waveOut.
    m_rateNotAdjustable = false;
    m_rateFailure[0] = '\0';
    if (audioclient_init()) {
        return true;
    }
    // A system without the clock-adjustment service (Wine's has none) or one that refuses the
    // rate still plays the stream at its own rate through waveOut, unless Core Audio was asked
    // for: sound through waveOut rather than a session that ends for want of it.
    if (m_rateNotAdjustable && m_requestedOutput == Output::kAuto) {
        CVR_LOG_AT(cvr::kLogNormal, kRealInit,
                   "Core Audio cannot play %d Hz (the device mixes at %u Hz): %s; waveOut plays "
                   "the sound instead",
                   m_sampleRate, static_cast<unsigned>(m_mixRate), m_rateFailure);
        // Has to change before wave_init and the thread's start: run, get_valid_audio_data and
        // release_output all follow this flag, and it decides between float and 16-bit decoding.
        m_coreAudio = false;
        return wave_init();
    }
    return false;
}

bool integrate_audio_player::audioclient_init() {
    CVR_LOG_AT(cvr::kLogNormal, kClientInit, "init +");
    const bool ok = CreateAudioClient();
    if (!ok) {
        CVR_LOG_AT(cvr::kLogNormal, kClientInit, "CreateAudioClient fail");
    }
    CVR_LOG_AT(cvr::kLogNormal, kClientInit, "init -");
    return ok;
}

// Builds the chain from enumerator to device, client and render service, each made from the one
// before. On failure after CoInitialize, whatever exists already is released, and
// m_rateNotAdjustable tells real_audio_init whether the stream's rate was the reason.
bool integrate_audio_player::CreateAudioClient() {
    HRESULT hr = CoInitialize(nullptr);
    // A thread already in the multithreaded apartment can use the objects as well.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
        CVR_LOG_AT(cvr::kLogNormal, kCreateClient, "CoInitialize fail, err[0x%X]",
                   static_cast<unsigned>(hr));
        return false;
    }
    // S_FALSE (already initialised on this thread) counts as success and needs its CoUninitialize
    // too; RPC_E_CHANGED_MODE does not, and leaves the flag false.
    m_comInitialised = SUCCEEDED(hr);
    // Each format passed here must take the method name and the code, in that order.
    auto fail = [this](const char* format, HRESULT code) {
        g_logManager.Print(cvr::kLogNormal, format, kCreateClient, static_cast<unsigned>(code));
        release_core_audio();
        return false;
    };
    hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                          __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&m_enumerator));
    if (FAILED(hr)) {
        return fail("(%s) CoCreateInstance fail, err[0x%X]", hr);
    }
    hr = m_enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &m_device);
    if (FAILED(hr)) {
        return fail("(%s) GetDefaultAudioEndpoint fail, err[0x%X]", hr);
    }
    hr = m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                            reinterpret_cast<void**>(&m_client));
    if (FAILED(hr)) {
        return fail("(%s) Activate fail, err[0x%X]", hr);
    }
    hr = m_client->GetMixFormat(&m_mixFormat);
    if (FAILED(hr)) {
        return fail("(%s) GetMixFormat fail, err[0x%X]", hr);
    }
    if (!LayoutOf(m_mixFormat, &m_layout)) {
        return fail("(%s) GetMixFormat fail, err[0x%X]", AUDCLNT_E_UNSUPPORTED_FORMAT);
    }
    // The rate-adjust flag can be given only at Initialize, and the clock-adjustment service asked
    // for below depends on it, so the support is looked up first.
    const bool rateAdjust = IsSupportSetSampleRate();
    hr = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                              rateAdjust ? AUDCLNT_STREAMFLAGS_RATEADJUST : 0, kBufferDuration, 0,
                              m_mixFormat, nullptr);
    if (FAILED(hr)) {
        return fail("(%s) Initialize fail, err[0x%X]", hr);
    }
    hr = m_client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&m_render));
    if (FAILED(hr)) {
        return fail("(%s) GetService for render client fail, err[0x%X]", hr);
    }
    // Copied now because release_core_audio frees m_mixFormat, while real_audio_init still logs
    // this rate after a failure.
    m_mixRate = m_mixFormat->nSamplesPerSec;
    // Equal rates need no clock adjustment. A 44100 Hz stream on a device that mixes at 48000 Hz
    // does: the client is told that its samples run at 44100 Hz, and the system converts them.
    if (static_cast<DWORD>(m_sampleRate) != m_mixFormat->nSamplesPerSec) {
        if (rateAdjust) {
            CVR_LOG_AT(cvr::kLogNormal, kCreateClient, "OS can support set audio sample rate");
            hr = m_client->GetService(__uuidof(IAudioClockAdjustment),
                                      reinterpret_cast<void**>(&m_clockAdjustment));
            if (FAILED(hr)) {
                m_rateNotAdjustable = true;
                snprintf(m_rateFailure, sizeof m_rateFailure,
                         "GetService for clock adjustment fail, err[0x%X]",
                         static_cast<unsigned>(hr));
                return fail("(%s) GetService for clock adjustment fail, err[0x%X]", hr);
            }
            CVR_LOG_AT(cvr::kLogNormal, kCreateClient,
                       "Set Audio sample rate according to the server");
            hr = m_clockAdjustment->SetSampleRate(static_cast<float>(m_sampleRate));
            if (FAILED(hr)) {
                g_logManager.Print(cvr::kLogNormal,
                                   hr == E_INVALIDARG ? "(%s) Sample rate is out of the range"
                                   : hr == AUDCLNT_E_NOT_INITIALIZED
                                       ? "(%s) Audio stream initialize failed"
                                       : "(%s) Sample rate set error",
                                   kCreateClient);
                release_core_audio();
                // Lets real_audio_init fall back to waveOut, as after the failed GetService above.
                m_rateNotAdjustable = true;
                snprintf(m_rateFailure, sizeof m_rateFailure, "SetSampleRate fail, err[0x%X]",
                         static_cast<unsigned>(hr));
                return false;
            }
            CVR_LOG_AT(cvr::kLogNormal, kCreateClient, "Set Audio sample rate successful");
        } else {
            CVR_LOG_AT(cvr::kLogNormal, kCreateClient, "OS can not support set audio sample rate");
        }
    }
    return true;
}

// Opens the default wave device for 16-bit stereo at the stream's own rate. A sample pair takes 4
// bytes, so 44100 Hz gives 176400 bytes a second and a frame of 512 samples needs a buffer of 2048
// bytes.
bool integrate_audio_player::wave_init() {
    CVR_LOG_AT(cvr::kLogNormal, kWaveInit, "init +");
    m_waveFormat = {};
    m_waveFormat.wFormatTag = WAVE_FORMAT_PCM;
    m_waveFormat.nChannels = 2;
    m_waveFormat.wBitsPerSample = 16;
    m_waveFormat.nBlockAlign = 4;
    m_waveFormat.nSamplesPerSec = static_cast<DWORD>(m_sampleRate);
    m_waveFormat.nAvgBytesPerSec = static_cast<DWORD>(m_sampleRate) * 4;
    m_bufferBytes = m_frameSize * 4;
    // With CALLBACK_NULL the device reports no finished buffer; wave_run finds out by trying to
    // unprepare the header.
    const MMRESULT result =
        waveOutOpen(&m_waveOut, WAVE_MAPPER, &m_waveFormat, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        // Null marks the device as not open for wave_run and release_output.
        m_waveOut = nullptr;
        CVR_LOG_AT(cvr::kLogNormal, kWaveInit, "open wave device fail: err[0X%X]",
                   static_cast<unsigned>(result));
        return false;
    }
    CVR_LOG_AT(cvr::kLogNormal, kWaveInit, "init -");
    return true;
}

// True on the thread's own stop request or once the running session has an exit code. The play
// loops and the socket reads end on either; empty_audio_run's loop tests the stop request alone.
bool integrate_audio_player::stopping() const {
    return is_stopping() || RunningExitCode() != 0;
}

// Reads one package from the socket: a header of fixed size, then as many bytes as it announces.
// True with a null m_frame means an empty package; false means a stop, a failed receive or a
// length that does not fit.
bool integrate_audio_player::read_tcp_package() {
    m_frame = nullptr;
    m_frameLength = 0;
    if (m_audioSocket == nullptr) {
        return false;
    }
    // The reads wait in slices of kStopPollMs and end at the first quiet slice after a stop;
    // a package that arrives in parts across slices is read whole.
    socket_stream::StopCheck stop;
    stop.stopped = [](void* self) {
        return static_cast<integrate_audio_player*>(self)->stopping();
    };
    stop.context = this;
    uint8_t header[cvr::remote::kAudioHeaderSize];
    if (m_audioSocket->recv_until_stopped(header, sizeof header, stop) !=
        static_cast<int>(sizeof header)) {
        CVR_LOG_AT(cvr::kLogNormal, kRead, "Control_manager read_audio_data error: [0x%X]",
                   static_cast<unsigned>(WSAGetLastError()));
        return false;
    }
    const cvr::remote::AudioPackageHeader package = cvr::remote::DecodeAudioPackageHeader(header);
    // The length comes from the connection and decides how much is written into m_receive, so it
    // is tested before the body is read; a length equal to the buffer's size still fits.
    if (package.length > sizeof m_receive) {
        CVR_LOG_AT(cvr::kLogNormal, kRead, "Control_manager read_audio_data error: [0x%X]",
                   package.length);
        return false;
    }
    // Kept for in_time, which judges the package after this method has returned.
    m_lastTimestamp = package.timestamp;
    if (package.length != 0) {
        if (m_audioSocket->recv_until_stopped(m_receive, static_cast<int>(package.length), stop) !=
            static_cast<int>(package.length)) {
            CVR_LOG_AT(cvr::kLogNormal, kRead, "Control_manager read_audio_data error: [0x%X]",
                       static_cast<unsigned>(WSAGetLastError()));
            return false;
        }
        // Points into the receive buffer, so the frame has to be decoded before the next read
        // overwrites it.
        m_frame = m_receive;
        m_frameLength = package.length;
    }
    return true;
}

// Hands out one frame a call, though a package may carry two. With two frames of 60 and 58 bytes,
// the first call receives the package and returns the 60 bytes, and the second returns the 58
// without receiving.
bool integrate_audio_player::read_p2p_package() {
    m_frame = nullptr;
    m_frameLength = 0;
    // Tested before nt_recv, because the pending frame still lies in m_receive and a new package
    // would overwrite it.
    if (m_framesPerPackage == 2 && m_secondPending) {
        m_secondPending = false;
        m_frame = m_receive + m_second.offset;
        m_frameLength = m_second.length;
        return true;
    }
    const int got = nt_recv(CHANNEL_SOUND, m_receive, sizeof m_receive);
    if (got < 0) {
        return false;
    }
    // Nothing to play is no failure: m_frame stays null, and get_valid_audio_data waits a little
    // before it asks again.
    if (got == 0) {
        m_secondPending = false;
        if (m_framesPerPackage == 2) {
            memset(m_receive, 0, sizeof m_receive);
        }
        return true;
    }
    AudioFrameSpan frames[2];
    int count = 0;
    // Caps the reported size at the buffer's, so that the split works on bytes that are really
    // there.
    const size_t size =
        static_cast<size_t>(got) < sizeof m_receive ? static_cast<size_t>(got) : sizeof m_receive;
    if (!cvr::remote::SplitP2PAudioPackage(m_receive, size, m_framesPerPackage, frames, &count)) {
        // Inner lengths that do not fit the package: nothing of it is played.
        ++m_packagesRejected;
        CVR_LOG_AT(cvr::kLogNormal, kRead, "bad audio package: size[0x%X]",
                   static_cast<unsigned>(size));
        return true;
    }
    if (count >= 1) {
        m_frame = m_receive + frames[0].offset;
        m_frameLength = frames[0].length;
    }
    if (count == 2) {
        // Only the offset and length are kept; the bytes stay in m_receive for the next call.
        m_second = frames[1];
        m_secondPending = true;
    }
    return true;
}

// Reads from the transport chosen in init_values. Success does not promise a frame: callers have
// to test m_frame and m_frameLength.
bool integrate_audio_player::read_audio_data() {
    const bool ok = m_peerToPeer ? read_p2p_package() : read_tcp_package();
    if (!ok && m_sampleRate == 0) {
        m_frame = nullptr;
        m_frameLength = 0;
        return true;  // draining: a failed receive is an empty success
    }
    return ok;
}

// Decides whether the package just read is still worth playing. The peer-to-peer reader sets no
// timestamp, so its frames all pass; socket packages are held against the video's presentation
// time or, without video timestamps, against their own arrival times.
bool integrate_audio_player::in_time() {
    if (m_peerToPeer) {
        return true;
    }
    if (m_videoTimestamps) {
        return cvr::remote::AudioInTimeWithVideo(m_lastTimestamp,
                                                 static_cast<uint32_t>(g_avClock.presentationTime));
    }
    // m_clock, when set, stands in for the system's millisecond clock.
    const DWORD now = m_clock ? m_clock() : timeGetTime();
    return m_arrival.InTime(now, m_lastTimestamp);
}

// Loops until one frame is decoded and returns its compressed length, not a sample count; 0 means
// a stop or a failed read. For Core Audio the samples stay in the decoder's scratch buffer and
// `pcm` may be null; for waveOut `pcm` must hold m_frameSize * 4 bytes.
int integrate_audio_player::get_valid_audio_data(int16_t* pcm) {
    for (;;) {
        if (!read_audio_data()) {
            return 0;
        }
        if (m_frame == nullptr || m_frameLength == 0) {
            if (stopping()) {
                return 0;
            }
            // Nothing arrived (an empty package or a drained read): wait before asking again.
            Sleep(kEmptyReadWaitMs);
            continue;
        }
        // A late frame is dropped before decoding and the next one is read at once, without the
        // pause above, so a backlog is worked off quickly.
        if (!in_time()) {
            ++m_packagesDropped;
            g_logManager.Print(
                1, "(%s) Audio_decoder loop +: audio video not synchronous, discard package",
                kValid);
            continue;
        }
        if (m_coreAudio) {
            const int rc = m_decoder.DecodeFloat(m_frame, m_frameLength);
            if (rc != CELT_OK) {
                ++m_decodeFailures;
                CVR_LOG_AT(cvr::kLogNormal, kValid,
                           "Audio_decoder loop +: celt_decode_float fail: err[0x%X]",
                           static_cast<unsigned>(rc));
                continue;
            }
            const float* stereo = m_decoder.scratch();
            // Left and right samples alternate, hence twice the frame size. The sum of squares
            // becomes the level that run() logs.
            for (int i = 0; i < m_frameSize * 2; ++i) {
                m_soundEnergy += double(stereo[i]) * stereo[i];
            }
            // The tap gets the decoded frame in one form, float here and 16-bit on the waveOut
            // path, with null for the other.
            if (m_tap != nullptr) {
                m_tap(m_tapContext, stereo, nullptr, m_frameSize);
            }
        } else {
            const int rc = m_decoder.Decode16(m_frame, m_frameLength, pcm);
            if (rc != CELT_OK) {
                ++m_decodeFailures;
                CVR_LOG_AT(cvr::kLogNormal, kValid,
                           "Audio_decoder loop +: celt_decode fail: err[0x%X]",
                           static_cast<unsigned>(rc));
                continue;
            }
            for (int i = 0; i < m_frameSize * 2; ++i) {
                // Scaled to the range of the float path, so both outputs log comparable levels: a
                // sample of 16384 becomes 0.5 and adds 0.25.
                const double sample = pcm[i] / 32768.0;
                m_soundEnergy += sample * sample;
            }
            if (m_tap != nullptr) {
                m_tap(m_tapContext, nullptr, pcm, m_frameSize);
            }
        }
        // Cannot be 0 here, since empty frames were passed over above; the callers rely on that to
        // tell a frame from the end.
        return static_cast<int>(m_frameLength);
    }
}

// The thread's body: drains when there is no sound format, else plays through the chosen output
// until that loop ends, and then logs a summary.
void integrate_audio_player::run() {
    if (m_sampleRate == 0) {
        empty_audio_run();
        return;
    }
    m_soundEnergy = 0.0;
    if (m_coreAudio) {
        audioclient_run();
    } else {
        wave_run();
    }
    // What the session's sound came to: the frames played, their level (the mean power of both
    // channels against full scale) and what was left out.
    const long samples = m_framesPlayed.load();  // per channel
    // Two channels were summed for each counted sample, hence the factor 2. A steady half-scale
    // signal gives a power of 0.25, which is logged as -6.0 dBFS; with no power at all the line
    // shows -200.
    const double power = samples > 0 ? m_soundEnergy / (2.0 * double(samples)) : 0.0;
    CVR_LOG_AT(cvr::kLogNormal, kRun,
               "sound: %ld frames of %d samples at %d Hz played, level %.1f dBFS; %ld packages "
               "late, %ld rejected, %ld frames undecodable",
               samples / (m_frameSize > 0 ? m_frameSize : 1), m_frameSize, m_sampleRate,
               power > 0.0 ? 10.0 * std::log10(power) : -200.0, m_packagesDropped.load(),
               m_packagesRejected.load(), m_decodeFailures.load());
}

// Keeps the device's buffer filled: it sleeps for a twentieth of the buffer's length, then writes
// whole frames while there is room. A failure of the device or the connection ends the session
// through the exit code; a requested stop does not.
void integrate_audio_player::audioclient_run() {
    bool failed = false;
    if (m_client == nullptr || m_render == nullptr || m_mixFormat == nullptr) {
        failed = true;
    }
    UINT32 bufferFrames = 0;
    HRESULT hr = S_OK;
    if (!failed) {
        hr = m_client->GetBufferSize(&bufferFrames);
        if (FAILED(hr)) {
            CVR_LOG_AT(cvr::kLogNormal, kClientRun, "GetBufferSize fail, err[0x%X]",
                       static_cast<unsigned>(hr));
            failed = true;
        }
    }
    // The buffer's length in 100-ns units. 48000 frames at 48000 Hz give 10000000; divided by
    // 10000 that is 1000 ms, and a twentieth makes a nap of 50 ms.
    const unsigned long long duration =
        failed ? 0 : bufferFrames * 10000000ULL / m_mixFormat->nSamplesPerSec;
    DWORD nap = static_cast<DWORD>(duration / 10000 / 20);
    // A very short buffer would round down to Sleep(0) and keep the processor busy.
    if (nap == 0) {
        nap = 1;
    }
    bool started = false;
    if (!failed) {
        hr = m_client->Start();
        if (FAILED(hr)) {
            CVR_LOG_AT(cvr::kLogNormal, kClientRun, "Start playback fail, err[0x%X]",
                       static_cast<unsigned>(hr));
            failed = true;
        } else {
            started = true;
        }
    }
    const UINT32 frameSize = static_cast<UINT32>(m_frameSize);
    while (!failed && !stopping()) {
        Sleep(nap);
        UINT32 padding = 0;
        hr = m_client->GetCurrentPadding(&padding);
        if (FAILED(hr)) {
            failed = true;
            break;
        }
        // Padding is what the device has yet to play; the rest of the buffer can be written.
        UINT32 available = bufferFrames - padding;
        // Strictly greater, so a gap of exactly one frame waits for the next round. With 1000 free
        // and frames of 512, one frame is written and 488 stay free.
        while (available > frameSize) {
            if (stopping()) {
                break;
            }
            BYTE* buffer = nullptr;
            // A buffer that was handed out must go back through ReleaseBuffer before the next
            // GetBuffer, which is why the path without a frame releases it as well.
            hr = m_render->GetBuffer(frameSize, &buffer);
            if (FAILED(hr)) {
                CVR_LOG_AT(cvr::kLogNormal, kClientRun,
                           "GetBuffer for render client fail, err[0x%X]",
                           static_cast<unsigned>(hr));
                failed = true;
                break;
            }
            if (get_valid_audio_data(nullptr) == 0) {
                // Leave the buffer silent; a lost connection after a stop request is the
                // session ending, not a failure.
                m_render->ReleaseBuffer(frameSize, AUDCLNT_BUFFERFLAGS_SILENT);
                // Read again after the call: no frame without a stop means that the connection
                // failed. Either way the outer loop ends too, through `failed` or stopping().
                failed = !stopping();
                break;
            }
            // Decoded into the scratch buffer, written in the device's own layout.
            cvr::remote::ConvertStereoFloat(m_decoder.scratch(), frameSize, m_layout, buffer);
            hr = m_render->ReleaseBuffer(frameSize, 0);
            if (FAILED(hr)) {
                CVR_LOG_AT(cvr::kLogNormal, kClientRun,
                           "ReleaseBuffer for render client fail, err[0x%X]",
                           static_cast<unsigned>(hr));
                failed = true;
                break;
            }
            m_framesPlayed += static_cast<long>(frameSize);
            available -= frameSize;
        }
    }
    // One more nap lets some of the queued sound play before the stop. After a failure
    // release_core_audio stops the client instead.
    if (started && !failed) {
        Sleep(nap);
        hr = m_client->Stop();
        if (FAILED(hr)) {
            CVR_LOG_AT(cvr::kLogNormal, kClientRun, "Stop playback fail, err[0x%X]",
                       static_cast<unsigned>(hr));
        }
    }
    release_core_audio();
    if (failed) {
        // Covers device errors as well as a lost connection; both end the session with the same
        // code.
        SetRunningExitCode(cvr::kExitConnectionLost);
    }
}

// Plays through a ring of kWaveHeaders buffers: each round takes back the oldest header, decodes a
// frame straight into its memory and queues it. The device and the block are released here before
// the thread ends.
void integrate_audio_player::wave_run() {
    const size_t headerBytes = sizeof(WAVEHDR) * kWaveHeaders;
    const size_t bufferBytes = static_cast<size_t>(m_bufferBytes);
    // Each buffer must hold a whole decoded frame, because get_valid_audio_data is not told its
    // size.
    if (m_bufferBytes < m_frameSize * 4 || m_frameSize <= 0) {
        CVR_LOG_AT(cvr::kLogNormal, kWaveRun, "allocate audio buffer fail");
        release_output();
        return;
    }
    // One block holds the headers, then their sample buffers; with 2048-byte buffers, number 3
    // starts 6144 bytes after the headers. Zeroed memory matters: clear flags mean that a header
    // is not prepared yet.
    m_waveBlock = static_cast<uint8_t*>(calloc(1, headerBytes + bufferBytes * kWaveHeaders));
    if (m_waveBlock == nullptr) {
        CVR_LOG_AT(cvr::kLogNormal, kWaveRun, "allocate audio buffer fail");
        release_output();
        return;
    }
    auto* headers = reinterpret_cast<WAVEHDR*>(m_waveBlock);
    for (int i = 0; i < kWaveHeaders; ++i) {
        headers[i].lpData = reinterpret_cast<LPSTR>(m_waveBlock + headerBytes + bufferBytes * i);
        headers[i].dwBufferLength = static_cast<DWORD>(m_frameSize * 4);
    }
    auto unprepare = [this](WAVEHDR* header) {
        // Bounded: a device that never finishes a buffer is reset after 10 s. When the session
        // ends the device is reset at once, so a deep queue never outlasts the thread's join.
        for (int tries = 0; tries < 100; ++tries) {
            if (stopping()) {
                break;
            }
            // Any answer but "still playing" ends the wait, errors included.
            if (waveOutUnprepareHeader(m_waveOut, header, sizeof(WAVEHDR)) != WAVERR_STILLPLAYING) {
                return;
            }
            Sleep(100);
        }
        // Resetting hands back every queued buffer, not just this one, after which the header can
        // be unprepared.
        waveOutReset(m_waveOut);
        waveOutUnprepareHeader(m_waveOut, header, sizeof(WAVEHDR));
    };
    int i = 0;
    while (!stopping() && m_waveOut != nullptr) {
        WAVEHDR* header = &headers[i];
        // True from the second turn of the ring on. Waiting here for the device to finish the
        // buffer is what holds the loop to the playing speed once all headers are queued.
        if (header->dwFlags & WHDR_PREPARED) {
            unprepare(header);
        }
        MMRESULT result = waveOutPrepareHeader(m_waveOut, header, sizeof(WAVEHDR));
        if (result != MMSYSERR_NOERROR) {
            CVR_LOG_AT(cvr::kLogNormal, kWaveRun, "waveOutPrepareHeader fail: err[0X%X]",
                       static_cast<unsigned>(result));
            break;
        }
        // On 0 the header stays prepared but unqueued; the clean-up below takes it back.
        if (get_valid_audio_data(reinterpret_cast<int16_t*>(header->lpData)) == 0) {
            break;
        }
        result = waveOutWrite(m_waveOut, header, sizeof(WAVEHDR));
        if (result != MMSYSERR_NOERROR) {
            CVR_LOG_AT(cvr::kLogNormal, kWaveRun, "waveOutWrite fail: err[0X%X]",
                       static_cast<unsigned>(result));
            break;
        }
        m_framesPlayed += m_frameSize;
        i = (i + 1) % kWaveHeaders;
    }
    if (m_waveOut != nullptr) {
        if (stopping()) {
            waveOutReset(m_waveOut);  // every queued buffer is marked done at once
        }
        // Without a stop, unprepare waits for the queued buffers, so sound already decoded is
        // played out.
        for (int h = 0; h < kWaveHeaders; ++h) {
            if (headers[h].dwFlags & WHDR_PREPARED) {
                unprepare(&headers[h]);
            }
        }
    }
    // Comes after the headers are taken back, as the device reads its samples from this block.
    free_wave_block();
    release_output();
}

// Keeps the connection from filling up when there is no format to play. It calls the readers
// directly, because read_audio_data would report a failed receive as success at rate 0 and the
// pause would be lost.
void integrate_audio_player::empty_audio_run() {
    CVR_LOG_AT(cvr::kLogNormal, kEmptyRun, "mail loop +");
    // What it reads is thrown away; a failed read (the session ending) is tried again after
    // kDrainRetryMs until the stop.
    while (!is_stopping()) {
        const bool received = m_peerToPeer ? read_p2p_package() : read_tcp_package();
        if (!received) {
            Sleep(kDrainRetryMs);
        }
    }
    CVR_LOG_AT(cvr::kLogNormal, kEmptyRun, "mail loop -");
}

// Copes with a chain built only in part, as CreateAudioClient calls it after a failure at any
// step. The client is stopped before its services go, and the mix format is returned to the COM
// allocator it came from.
void integrate_audio_player::release_core_audio() {
    if (m_client != nullptr) {
        m_client->Stop();
    }
    if (m_mixFormat != nullptr) {
        CoTaskMemFree(m_mixFormat);
        m_mixFormat = nullptr;
    }
    SafeRelease(m_clockAdjustment);
    SafeRelease(m_render);
    SafeRelease(m_client);
    SafeRelease(m_device);
    SafeRelease(m_enumerator);
}

void integrate_audio_player::free_wave_block() {
    free(m_waveBlock);
    // Nulled because several paths free the block: wave_run, stop_player and the destructor; a
    // repeated call then does nothing.
    m_waveBlock = nullptr;
}

void integrate_audio_player::release_output() {
    if (m_coreAudio) {
        release_core_audio();
    } else if (m_waveOut != nullptr) {
        // waveOutClose refuses while buffers are queued, so the reset has to come first.
        waveOutReset(m_waveOut);
        waveOutClose(m_waveOut);
        m_waveOut = nullptr;
    }
}

// Asks the thread to stop and waits through stop(). On true, run() has done its own clean-up; on
// false it may not have got that far, so the output is released here, and the wave block after it,
// once the device no longer uses its buffers.
bool integrate_audio_player::stop_player() {
    set_stop_request();
    if (!stop()) {
        release_output();
        // A thread ended while it held the wave block never freed it.
        free_wave_block();
        return false;
    }
    return true;
}
