// cvr_test_streamer: a scriptable streamer for the client's tests. It answers the discovery
// probe (UDP datagram and TCP form), the hello, accepts the control, video, command and audio
// connections, answers frame requests with numbered frames, PINGs and round-trip probes, and
// can inject faults. Its record code is its own, written from the protocol tables: it does not
// share the client's parsers, so a fault on either side shows up as a disagreement.
//
// Every event goes to the log file (one line each), which the tests read back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/peer_bytes.h"
#include "tests/peers/streamer_media.h"

namespace {

// ---- byte order (the test peers' own) -----------------------------------------------------

using cvr::peers::GetBE16;
using cvr::peers::GetLE16;
using cvr::peers::GetLE32;
using cvr::peers::PutBE16;
using cvr::peers::PutBE32;
using cvr::peers::PutLE32;

// ---- options -------------------------------------------------------------------------------

struct Options {
    std::string bind = "0.0.0.0";
    int port = 6783;
    bool udp = false;
    std::string udpBind = "0.0.0.0";
    std::string name = "test-streamer";
    std::string id = "000102030405060708090a0b0c0d0e0f";
    bool probeContent = false;  // TCP probe reply carries the id in a content block
    std::string password;
    int status = -1;  // forced hello status
    int busy = 0;     // hellos answered "busy" before one is accepted
    uint32_t caps = 0x12;
    uint16_t platform = 5;
    uint16_t nativeWidth = 0;
    uint16_t nativeHeight = 0;
    uint8_t channelFlags = 0;
    int frames = -1;  // frames served per session, -1 unlimited
    std::string fault;
    int faultAfter = 0;
    std::string logPath;
    uint32_t audioRate = 48000;
    uint16_t audioFrame = 480;
    int audioPackages = 50;     // packages sent per session after the format; -1 ("all"):
                                // sound all through the session, as a streamer sends it
    bool audioFixture = false;  // fixture frames instead of CELT frames
    bool audioRandom = false;   // frames of random bytes (a foreign or broken sender)
    AudioTestSignal audioSignal;
    int lifetime = 300;  // seconds until the streamer ends on its own
    int videoWidth = 0;  // with --h264 WxH: real H.264 frames of that size
    int videoHeight = 0;
    bool grain = false;     // the test pattern with moving grain
    int cycle = 0;          // frames encoded in advance and repeated (0: each frame encoded anew)
    int fps = 0;            // frames per second at most (0: one per token, as fast as asked)
    bool logTimes = false;  // each token and frame line ends with the monotonic clock in us
};

Options g_options;
std::mutex g_logLock;
FILE* g_log = nullptr;
std::atomic<int> g_busyLeft{0};
std::atomic<bool> g_markNextFrame{false};

void Log(const char* format, ...) {
    std::lock_guard<std::mutex> lock(g_logLock);
    va_list args;
    va_start(args, format);
    FILE* out = g_log != nullptr ? g_log : stderr;
    vfprintf(out, format, args);
    fputc('\n', out);
    fflush(out);
    va_end(args);
}

// The monotonic clock in microseconds, for the timed log (--log-times).
long long NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t NowMs() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- sockets -------------------------------------------------------------------------------

bool SendAll(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, 0);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

int Listen(const std::string& address, int port, int type) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (type == SOCK_DGRAM) {
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    }
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A streamer sends each record as soon as it is written: no record waits for the peer's delayed
// acknowledgement of the one before.
int AcceptNoDelay(int listener) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    return fd;
}

// Sends a record's head and body in one call, as one burst on the wire, straight from where they
// lie: a frame is not copied on its way out (a copy of a large frame costs the time the peer
// waits for it).
bool SendRecord(int fd, const uint8_t* head, size_t headSize, const std::vector<uint8_t>& body) {
    iovec parts[2] = {{const_cast<uint8_t*>(head), headSize},
                      {const_cast<uint8_t*>(body.data()), body.size()}};
    iovec* part = parts;
    size_t left = 2;
    while (left > 0) {
        msghdr message = {};
        message.msg_iov = part;
        message.msg_iovlen = left;
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        // A send cut short (a signal, a time-out) goes on where it stopped.
        while (left > 0 && size_t(n) >= part->iov_len) {
            n -= ssize_t(part->iov_len);
            ++part;
            --left;
        }
        if (left > 0) {
            part->iov_base = static_cast<uint8_t*>(part->iov_base) + n;
            part->iov_len -= size_t(n);
        }
    }
    return true;
}

// Sleeps until the peer closes the connection (or the streamer's lifetime ends).
void StallUntilClosed(int fd) {
    uint8_t sink[256];
    while (recv(fd, sink, sizeof(sink), 0) > 0) {
    }
}

// ---- discovery -----------------------------------------------------------------------------

// The 104-byte answer: type 0, length 100, name at 12, id flag at 76, id at 80.
void BuildProbeAnswer(uint8_t out[104]) {
    memset(out, 0, 104);
    PutBE16(out + 0, 0);
    PutBE16(out + 2, 100);
    PutBE16(out + 8, g_options.platform);
    memcpy(out + 12, g_options.name.data(), std::min<size_t>(64, g_options.name.size()));
    PutBE32(out + 76, 1);
    for (size_t i = 0; i < 16 && 2 * i + 1 < g_options.id.size(); ++i) {
        out[80 + i] = uint8_t(strtoul(g_options.id.substr(2 * i, 2).c_str(), nullptr, 16));
    }
}

void UdpResponder(int fd) {
    for (;;) {
        uint8_t probe[64];
        sockaddr_in from = {};
        socklen_t fromLength = sizeof(from);
        const ssize_t n =
            recvfrom(fd, probe, sizeof(probe), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        if (n != 12 || GetBE16(probe) != 1) {
            Log("probe udp ignored from %s size %zd", text, n);
            continue;
        }
        Log("probe udp from %s", text);
        uint8_t answer[104];
        BuildProbeAnswer(answer);
        sendto(fd, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

void AnswerTcpProbe(int fd) {
    uint8_t answer[104];
    BuildProbeAnswer(answer);
    if (!g_options.probeContent) {
        SendAll(fd, answer, sizeof(answer));
        return;
    }
    // Head and the first 72 bytes of the body (up to offset 76), then the content block.
    PutBE16(answer + 2, 72);
    answer[10] |= 1;
    uint8_t block[4 + 16];
    PutBE32(block, 16);
    memcpy(block + 4, answer + 80, 16);
    SendAll(fd, answer, 76);
    SendAll(fd, block, sizeof(block));
}

// ---- hello ---------------------------------------------------------------------------------

struct Session {
    std::mutex lock;
    std::vector<int> fds;  // every connection of the current session
    int commandIn = -1;    // the streamer's replies go here
    int accepted = 0;      // connections taken on the channel port
};
Session g_session;

void AnswerHello(int fd, const uint8_t header[200]) {
    std::string hex;
    char byte[3];
    for (int i = 0; i < 200; ++i) {
        snprintf(byte, sizeof(byte), "%02x", header[i]);
        hex += byte;
    }
    Log("hello %s", hex.c_str());

    if (g_options.fault == "stall-hello") {
        Log("fault stall-hello");
        StallUntilClosed(fd);
        return;
    }
    uint8_t reply[200] = {};
    if (g_options.fault == "garbage-reply") {
        for (int i = 0; i < 200; ++i) {
            reply[i] = uint8_t(0x47 + i * 31);
        }
        Log("fault garbage-reply");
        SendAll(fd, reply, sizeof(reply));
        return;
    }
    uint8_t digest[20];
    SHA1(reinterpret_cast<const unsigned char*>(g_options.password.data()),
         g_options.password.size(), digest);
    int status = memcmp(digest, header + 4, 20) == 0 ? 0 : 1;
    if (g_options.status >= 0) {
        status = g_options.status;
    } else if (status == 0 && g_busyLeft.load() > 0) {
        g_busyLeft.fetch_sub(1);
        status = 2;
    }
    PutBE16(reply + 0, 0);
    PutBE16(reply + 2, 40);
    reply[4] = uint8_t(status);
    reply[5] = g_options.channelFlags;
    PutBE16(reply + 6, g_options.platform);
    PutBE32(reply + 28, g_options.caps);
    PutBE32(reply + 32, 0x00020001);
    PutBE32(reply + 36, 0x00640000);
    PutBE32(reply + 40, uint32_t(g_options.nativeWidth) << 16 | g_options.nativeHeight);
    if (status == 0) {
        // The session's channel connections come next, control first. A client that closed its
        // last session between two of them must not shift the pairing of every later session.
        std::lock_guard<std::mutex> lock(g_session.lock);
        g_session.accepted = 0;
        g_session.fds.clear();
        g_session.commandIn = -1;
    }
    Log("hello-reply status %d", status);
    SendAll(fd, reply, 44);
}

void HelloConnection(int fd) {
    uint8_t head[4];
    if (!RecvAll(fd, head, 4)) {
        close(fd);
        return;
    }
    const uint16_t type = GetBE16(head);
    const uint16_t length = GetBE16(head + 2);
    uint8_t message[200] = {};
    memcpy(message, head, 4);
    if (length > 196 || !RecvAll(fd, message + 4, length)) {
        Log("hello-port bad message type %u length %u", type, length);
        close(fd);
        return;
    }
    if (type == 1) {
        Log("probe tcp");
        AnswerTcpProbe(fd);
    } else if (type == 2 && length == 196) {
        AnswerHello(fd, message);
    } else {
        Log("hello-port unknown type %u", type);
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// ---- session connections -------------------------------------------------------------------

void CloseSession() {
    std::lock_guard<std::mutex> lock(g_session.lock);
    for (int fd : g_session.fds) {
        shutdown(fd, SHUT_RDWR);
    }
}

void ControlConnection(int fd) {
    uint8_t msg[12];
    while (RecvAll(fd, msg, sizeof(msg))) {
        Log("control %u %u %u", GetLE32(msg), GetLE32(msg + 4), GetLE32(msg + 8));
    }
    Log("closed control");
}

void CommandConnection(int fd) {
    uint8_t msg[64];
    while (RecvAll(fd, msg, sizeof(msg))) {
        const uint16_t id = GetLE16(msg + 2);
        const uint32_t p0 = GetLE32(msg + 4);
        Log("command %u %u", id, p0);
        uint8_t reply[64] = {};
        int replyTo = -1;
        {
            std::lock_guard<std::mutex> lock(g_session.lock);
            replyTo = g_session.commandIn;
        }
        if (id == 0) {
            g_markNextFrame = true;
        } else if (id == 1) {
            reply[2] = 1;
            PutLE32(reply + 4, p0);  // echo the send time
            SendAll(replyTo, reply, sizeof(reply));
        } else if (id == 4) {
            reply[2] = 4;
            PutLE32(reply + 4, 1);
            SendAll(replyTo, reply, sizeof(reply));
        }
    }
    Log("closed command-out");
}

void VideoConnection(int fd) {
    const bool timestamps = (g_options.caps & 0x2) != 0;
    uint32_t frame = 0;
    uint8_t token[4];
    // With a frame rate, frame n leaves no earlier than n frame times after the first.
    const auto first = std::chrono::steady_clock::now();
    while (RecvAll(fd, token, sizeof(token))) {
        if (g_options.fps > 0) {
            std::this_thread::sleep_until(
                first + std::chrono::microseconds(int64_t(frame) * 1000000 / g_options.fps));
        }
        if (g_options.logTimes) {
            Log("token %08x at %lld", GetLE32(token), NowUs());
        } else {
            Log("token %08x", GetLE32(token));
        }
        if (g_options.frames >= 0 && int(frame) >= g_options.frames) {
            Log("frames done");
            StallUntilClosed(fd);
            break;
        }
        const bool faultNow = !g_options.fault.empty() && int(frame) == g_options.faultAfter;
        if (faultNow && g_options.fault == "stall-frame") {
            Log("fault stall-frame");
            StallUntilClosed(fd);
            break;
        }
        // Frames encoded in advance go out from where they are kept.
        std::vector<uint8_t> made;
        const std::vector<uint8_t>* stored = StoredTestFrame(frame);
        if (!stored) {
            made = MakeTestFrame(frame);
        }
        const std::vector<uint8_t>& body = stored ? *stored : made;
        uint8_t header[8];
        PutLE32(header, uint32_t(body.size()));
        if (faultNow && g_options.fault == "oversize") {
            PutLE32(header, 0x100001);
            Log("fault oversize");
        }
        uint32_t stamp = NowMs() & ~1u;
        if (g_markNextFrame.exchange(false)) {
            stamp |= 1;
        }
        PutLE32(header + 4, stamp);
        const size_t headSize = timestamps ? 8 : 4;
        if (faultNow && g_options.fault == "close-mid-frame") {
            SendAll(fd, header, headSize);
            SendAll(fd, body.data(), body.size() / 2);
            Log("fault close-mid-frame");
            CloseSession();
            break;
        }
        if (!SendRecord(fd, header, headSize, body)) {
            break;
        }
        if (g_options.logTimes) {
            Log("frame %u sent at %lld", frame, NowUs());
        } else {
            Log("frame %u", frame);
        }
        ++frame;
    }
    Log("closed video");
}

void AudioConnection(int fd) {
    if (g_options.fault == "stall-audio-format") {
        Log("fault stall-audio-format");
        StallUntilClosed(fd);
        return;
    }
    uint8_t format[8];
    PutBE32(format, g_options.audioRate);
    PutBE16(format + 4, 2);
    PutBE16(format + 6, g_options.audioFrame);
    if (!SendAll(fd, format, sizeof(format))) {
        return;
    }
    Log("audio format %u %u", g_options.audioRate, g_options.audioFrame);
    // Each session's sound from the start of the signal, with an encoder of its own (sessions
    // may overlap). One package per 10 ms; sent all through the session, a line every 100
    // packages says how many went.
    TestAudioEncoder sound;
    if (!g_options.audioFixture && !g_options.audioRandom && g_options.audioRate != 0 &&
        !sound.Open(int(g_options.audioRate), g_options.audioFrame, g_options.audioSignal)) {
        return;
    }
    // Random frames: the same bytes in every session (a fixed seed), --audio-bytes long.
    std::mt19937 random(20240611);
    const bool allSession = g_options.audioPackages < 0;
    for (int i = 0; allSession || i < g_options.audioPackages; ++i) {
        std::vector<uint8_t> frame;
        if (g_options.audioRandom) {
            frame.resize(size_t(std::max(g_options.audioSignal.frameBytes, 2)));
            for (uint8_t& b : frame) {
                b = uint8_t(random());
            }
        } else {
            frame = sound.Frame(uint32_t(i));
        }
        uint8_t header[8];
        PutLE32(header, uint32_t(frame.size()));
        PutLE32(header + 4, NowMs());
        if (!SendRecord(fd, header, sizeof(header), frame)) {
            break;
        }
        if (allSession && (i + 1) % 100 == 0) {
            Log("audio sent %d", i + 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    StallUntilClosed(fd);
    Log("closed audio");
}

void Track(int fd) {
    std::lock_guard<std::mutex> lock(g_session.lock);
    g_session.fds.push_back(fd);
}

void ChannelAccept(int listener) {
    for (;;) {
        const int fd = AcceptNoDelay(listener);
        if (fd < 0) {
            return;
        }
        int order;
        {
            std::lock_guard<std::mutex> lock(g_session.lock);
            const int perSession = (g_options.caps & 0x10) != 0 ? 4 : 2;
            if (g_session.accepted % perSession == 0) {
                g_session.fds.clear();  // a new session begins
                g_session.commandIn = -1;
            }
            order = g_session.accepted % perSession;
            g_session.accepted += 1;
            g_session.fds.push_back(fd);
        }
        switch (order) {
            case 0:
                Log("connect control");
                std::thread(ControlConnection, fd).detach();
                break;
            case 1:
                Log("connect video");
                std::thread(VideoConnection, fd).detach();
                break;
            case 2: {
                Log("connect command-in");
                std::lock_guard<std::mutex> lock(g_session.lock);
                g_session.commandIn = fd;
                break;
            }
            default:
                Log("connect command-out");
                std::thread(CommandConnection, fd).detach();
                break;
        }
    }
}

void AudioAccept(int listener) {
    for (;;) {
        const int fd = AcceptNoDelay(listener);
        if (fd < 0) {
            return;
        }
        Log("connect audio");
        Track(fd);
        std::thread(AudioConnection, fd).detach();
    }
}

bool ParseOptions(int argc, char** argv) {
    Options& o = g_options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--bind") {
            o.bind = next();
        } else if (arg == "--port") {
            o.port = atoi(next().c_str());
        } else if (arg == "--udp") {
            o.udp = true;
        } else if (arg == "--udp-bind") {
            o.udpBind = next();
        } else if (arg == "--name") {
            o.name = next();
        } else if (arg == "--id") {
            o.id = next();
        } else if (arg == "--probe-content") {
            o.probeContent = true;
        } else if (arg == "--password") {
            o.password = next();
        } else if (arg == "--status") {
            o.status = atoi(next().c_str());
        } else if (arg == "--busy") {
            o.busy = atoi(next().c_str());
        } else if (arg == "--caps") {
            o.caps = uint32_t(strtoul(next().c_str(), nullptr, 0));
        } else if (arg == "--platform") {
            o.platform = uint16_t(atoi(next().c_str()));
        } else if (arg == "--native") {
            const std::string size = next();
            o.nativeWidth = uint16_t(atoi(size.c_str()));
            const size_t x = size.find('x');
            o.nativeHeight = x == std::string::npos ? 0 : uint16_t(atoi(size.c_str() + x + 1));
        } else if (arg == "--channel-flags") {
            o.channelFlags = uint8_t(strtoul(next().c_str(), nullptr, 0));
        } else if (arg == "--frames") {
            o.frames = atoi(next().c_str());
        } else if (arg == "--fault") {
            const std::string faultText = next();
            const size_t colon = faultText.find(':');
            o.fault = faultText.substr(0, colon);
            o.faultAfter = colon == std::string::npos ? 0 : atoi(faultText.c_str() + colon + 1);
        } else if (arg == "--log") {
            o.logPath = next();
        } else if (arg == "--audio-rate") {
            o.audioRate = uint32_t(atoi(next().c_str()));
        } else if (arg == "--audio-frame") {
            o.audioFrame = uint16_t(atoi(next().c_str()));
        } else if (arg == "--audio-signal") {
            // Tones in Hz, comma-separated: "1000" is a sine, "440,554,659" a chord.
            o.audioSignal.hertz.clear();
            const std::string list = next();
            for (size_t at = 0; at < list.size();) {
                o.audioSignal.hertz.push_back(atof(list.c_str() + at));
                const size_t comma = list.find(',', at);
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else if (arg == "--audio-bytes") {
            o.audioSignal.frameBytes = atoi(next().c_str());
        } else if (arg == "--audio-fixture") {
            o.audioFixture = true;
        } else if (arg == "--audio-random") {
            o.audioRandom = true;
        } else if (arg == "--audio-packages") {
            const std::string count = next();
            o.audioPackages = count == "all" ? -1 : atoi(count.c_str());
        } else if (arg == "--h264") {
            const std::string size = next();
            o.videoWidth = atoi(size.c_str());
            const size_t x = size.find('x');
            o.videoHeight = x == std::string::npos ? 0 : atoi(size.c_str() + x + 1);
        } else if (arg == "--grain") {
            o.grain = true;
        } else if (arg == "--cycle") {
            o.cycle = atoi(next().c_str());
        } else if (arg == "--log-times") {
            o.logTimes = true;
        } else if (arg == "--fps") {
            o.fps = atoi(next().c_str());
        } else if (arg == "--lifetime") {
            o.lifetime = atoi(next().c_str());
        } else {
            fprintf(stderr, "cvr_test_streamer: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (!ParseOptions(argc, argv)) {
        return 2;
    }
    if (!g_options.logPath.empty()) {
        g_log = fopen(g_options.logPath.c_str(), "a");
    }
    g_busyLeft = g_options.busy;
    const int hello = Listen(g_options.bind, g_options.port, SOCK_STREAM);
    const int channel = Listen(g_options.bind, g_options.port + 1, SOCK_STREAM);
    const int audio = Listen(g_options.bind, g_options.port + 2, SOCK_STREAM);
    if (hello < 0 || channel < 0 || audio < 0) {
        fprintf(stderr, "cvr_test_streamer: cannot listen on %s:%d..%d\n", g_options.bind.c_str(),
                g_options.port, g_options.port + 2);
        return 1;
    }
    if (g_options.videoWidth > 0 && !UseH264Frames(g_options.videoWidth, g_options.videoHeight,
                                                   g_options.grain, g_options.cycle)) {
        return 1;
    }
    // A rate of 0 announces a session without sound; a mode the library refuses ends the
    // streamer here (each session encodes with an encoder of its own).
    if (!g_options.audioFixture && !g_options.audioRandom && g_options.audioRate != 0 &&
        !TestAudioEncoder().Open(int(g_options.audioRate), g_options.audioFrame,
                                 g_options.audioSignal)) {
        return 1;
    }
    if (g_options.udp) {
        const int udp = Listen(g_options.udpBind, 6783, SOCK_DGRAM);
        if (udp < 0) {
            fprintf(stderr, "cvr_test_streamer: cannot bind UDP %s:6783\n",
                    g_options.udpBind.c_str());
            return 1;
        }
        std::thread(UdpResponder, udp).detach();
    }
    std::thread(ChannelAccept, channel).detach();
    std::thread(AudioAccept, audio).detach();
    // The lifetime bound: nothing a test starts outlives it.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(g_options.lifetime));
        Log("lifetime over");
        _exit(0);
    }).detach();
    Log("ready %s:%d", g_options.bind.c_str(), g_options.port);
    for (;;) {
        const int fd = AcceptNoDelay(hello);
        if (fd < 0) {
            continue;
        }
        std::thread(HelloConnection, fd).detach();
    }
}
