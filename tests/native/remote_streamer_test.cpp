// The test streamer against the client's own record code, over loopback: the two were written
// apart, so each checks the other.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "compat/celt/celt.h"
#include "core/portable/byte_order.h"
#include "remote/portable/discovery_wire.h"
#include "remote/portable/session_wire.h"

namespace {

using namespace cvr;

class Streamer {
public:
    // Test cases run as parallel processes in one network namespace: each takes ports from its
    // own slice of a band below the ephemeral range, and moves on when a streamer cannot listen.
    explicit Streamer(std::vector<std::string> args) {
        args.insert(args.begin(), {CVR_STREAMER_PATH, "--bind", "127.0.0.1", "--port", "", "--log",
                                   "", "--lifetime", "60"});
        const int slot = next_++ % 3;
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = 23000 + int((getpid() + attempt * 131) % 900) * 9 + slot * 3;
            log_ = "/tmp/cvr_streamer_test_" + std::to_string(getpid()) + "_" +
                   std::to_string(port_) + ".log";
            unlink(log_.c_str());
            args[4] = std::to_string(port_);
            args[6] = log_;
            switch (Start(args)) {
                case Outcome::kReady:
                    return;
                case Outcome::kNeverReady:
                    ADD_FAILURE() << "the streamer on port " << port_
                                  << " did not report ready within " << kReadyWaitMs / 1000
                                  << " s; its log:\n"
                                  << Log();
                    return;
                case Outcome::kEnded:
                    break;
            }
            unlink(log_.c_str());
        }
        ADD_FAILURE() << "no streamer could listen after 20 port choices";
    }
    ~Streamer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unlink(log_.c_str());
    }
    int port() const { return port_; }
    std::string Log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // A loaded machine may take long to start a process; a streamer that never gets there fails
    // the test with its log rather than letting it connect to nothing.
    static constexpr int kReadyWaitMs = 60000;
    enum class Outcome { kReady, kEnded, kNeverReady };

    // Starts the streamer and waits until it reports ready. kEnded when it ended first (its
    // ports were taken).
    Outcome Start(std::vector<std::string>& args) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Log().find("ready") != std::string::npos) {
                return Outcome::kReady;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return Outcome::kEnded;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Outcome::kNeverReady;
    }

    static inline int next_ = 0;
    int port_;
    pid_t pid_;
    std::string log_;
};

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool RecvAll(int fd, uint8_t* p, size_t size) {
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

// One hello; returns the out-status and the parsed reply.
int Hello(int port, const char* password, ServerResponse* response) {
    ServerHeader fields;
    SHA1(reinterpret_cast<const unsigned char*>(password), strlen(password), fields.digest);
    fields.width = 1024;
    fields.height = 768;
    uint8_t header[kServerHeaderSize];
    BuildServerHeader(fields, header);
    const int fd = Connect(port);
    if (fd < 0) {
        return -1;
    }
    send(fd, header, sizeof(header), MSG_NOSIGNAL);
    uint8_t reply[200] = {};
    int status = 3;
    ResponseHead head;
    if (RecvAll(fd, reply, 4) && ParseResponseHead(reply, 4, &head) &&
        head.length <= kResponseMaxBody && RecvAll(fd, reply + 4, head.length)) {
        status = ParseServerResponse(reply, 4 + head.length, response);
    }
    close(fd);
    return status;
}

TEST(TestStreamer, TcpProbeRepliesInBothForms) {
    for (bool content : {false, true}) {
        std::vector<std::string> args = {"--name", "bench-pc"};
        if (content) {
            args.push_back("--probe-content");
        }
        Streamer streamer(args);
        const int fd = Connect(streamer.port());
        ASSERT_GE(fd, 0);
        uint8_t probe[kProbePackageSize];
        BuildProbePackage(probe);
        send(fd, probe, sizeof(probe), MSG_NOSIGNAL);
        TcpProbeReply reply;
        std::vector<uint8_t> chunk;
        while (!reply.Complete() && !reply.Failed()) {
            chunk.resize(reply.Needed());
            ASSERT_TRUE(RecvAll(fd, chunk.data(), chunk.size()));
            reply.Feed(chunk.data(), chunk.size());
        }
        close(fd);
        ProbeServerRecord record = {};
        ASSERT_TRUE(reply.Fill(&record)) << content;
        EXPECT_STREQ(record.name, "bench-pc");
        EXPECT_STREQ(record.id, "000102030405060708090a0b0c0d0e0f");
    }
}

TEST(TestStreamer, HelloStatusesAndHeaderBytes) {
    Streamer streamer({"--password", "abc", "--native", "1920x1080", "--busy", "1"});
    ServerResponse response;
    EXPECT_EQ(Hello(streamer.port(), "abc", &response), 5);  // busy once
    EXPECT_EQ(Hello(streamer.port(), "wrong", &response), 4);
    EXPECT_EQ(Hello(streamer.port(), "abc", &response), 0);
    EXPECT_EQ(response.nativeWidth, 1920);
    EXPECT_EQ(response.nativeHeight, 1080);
    EXPECT_EQ(response.capabilities, 0x12u);
    // The digest of "abc" as the streamer received it.
    EXPECT_NE(streamer.Log().find("hello 000200c4a9993e364706816aba3e25717850c26c9cd0d89d"),
              std::string::npos);
}

TEST(TestStreamer, GarbageReplyFailsTheHello) {
    Streamer streamer({"--fault", "garbage-reply"});
    ServerResponse response;
    EXPECT_EQ(Hello(streamer.port(), "", &response), 3);
}

// A streamer's video connection, opened after its control connection as the client opens them,
// that asks for each frame with a token: the first token, then the next-frame token.
class VideoConnection {
public:
    explicit VideoConnection(int port) : control_(Connect(port + 1)), video_(Connect(port + 1)) {
        EncodeToken(kFirstFrameToken, token_);
    }
    ~VideoConnection() { Close(); }
    int fd() const { return video_; }
    // Sends the token that asks for the next frame.
    void SendToken() {
        send(video_, token_, sizeof(token_), MSG_NOSIGNAL);
        EncodeToken(kNextFrameToken, token_);
    }
    // Reads one frame as it is framed on the wire: its 8-byte head, then `body`.
    void ReadFrame(std::vector<uint8_t>* body) {
        uint8_t header[8];
        ASSERT_TRUE(RecvAll(video_, header, sizeof(header)));
        TcpFrameHeader parsed;
        ASSERT_EQ(ParseTcpFrameHeader(header, sizeof(header), true, &parsed),
                  FrameHeaderResult::kOk);
        body->resize(parsed.length);
        ASSERT_TRUE(RecvAll(video_, body->data(), body->size()));
    }
    void Close() {
        for (int* fd : {&video_, &control_}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }

private:
    int control_, video_;
    uint8_t token_[kTokenSize];
};

TEST(TestStreamer, FramesFollowTokens) {
    Streamer streamer({"--caps", "0x2"});
    VideoConnection video(streamer.port());
    ASSERT_GE(video.fd(), 0);
    for (uint32_t frame = 0; frame < 5; ++frame) {
        video.SendToken();
        std::vector<uint8_t> body;
        ASSERT_NO_FATAL_FAILURE(video.ReadFrame(&body));
        ASSERT_GE(body.size(), 8u);
        EXPECT_EQ(LoadLE32(body.data() + 4), frame);
    }
    video.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(streamer.Log().find("token 12340001\nframe 0\ntoken 12340000\nframe 1"),
              std::string::npos);
}

// Each frame leaves the streamer as one burst, as a real streamer sends it: head and body in one
// send, no Nagle hold-back. With the head sent alone, the first bytes the client can read are the
// eight of the head, and the body waits for the client's acknowledgement. Both kinds of frame:
// fixture bodies made per frame, and H.264 frames encoded in advance, which go out from where
// they are kept (frames small enough to travel as one segment over loopback).
TEST(TestStreamer, EachFrameArrivesAsOneBurst) {
    const std::vector<std::string> cases[] = {
        {"--caps", "0x2"},
        {"--caps", "0x2", "--h264", "320x240", "--cycle", "4"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 2 ? "frames encoded in advance" : "fixture frames");
        Streamer streamer(args);
        VideoConnection video(streamer.port());
        ASSERT_GE(video.fd(), 0);
        for (uint32_t frame = 0; frame < 20; ++frame) {
            video.SendToken();
            pollfd readable = {video.fd(), POLLIN, 0};
            ASSERT_EQ(poll(&readable, 1, 30000), 1) << "frame " << frame << " never came";
            int available = 0;
            ASSERT_EQ(ioctl(video.fd(), FIONREAD, &available), 0);
            std::vector<uint8_t> body;
            ASSERT_NO_FATAL_FAILURE(video.ReadFrame(&body));
            EXPECT_EQ(size_t(available), 8 + body.size())
                << "frame " << frame << ": only part of it was readable when it arrived";
        }
    }
}

TEST(TestStreamer, RealH264Frames) {
    Streamer streamer({"--h264", "320x240"});
    VideoConnection video(streamer.port());
    ASSERT_GE(video.fd(), 0);
    video.SendToken();
    uint8_t header[4];
    ASSERT_TRUE(RecvAll(video.fd(), header, sizeof(header)));
    std::vector<uint8_t> body(LoadLE32(header));
    ASSERT_GT(body.size(), 4u);
    ASSERT_TRUE(RecvAll(video.fd(), body.data(), body.size()));
    // An annex-B access unit of a key picture: it carries a sequence parameter set.
    bool sps = false;
    for (size_t i = 0; i + 3 < body.size(); ++i) {
        sps = sps ||
              (body[i] == 0 && body[i + 1] == 0 && body[i + 2] == 1 && (body[i + 3] & 0x1F) == 7);
    }
    EXPECT_TRUE(sps) << std::hex << int(body[0]) << " " << int(body[1]) << " " << int(body[2])
                     << " " << int(body[3]) << " " << int(body[4]);
}

// The audio connection: the format, then packages of CELT frames that decode to the streamer's
// tone; --audio-fixture keeps the small fixture frames.
TEST(TestStreamer, AudioPackagesCarryCeltFrames) {
    struct Case {
        std::vector<std::string> args;
        bool celt;
    } cases[] = {
        {{}, true},
        {{"--audio-frame", "960"}, true},
        {{"--audio-fixture"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--audio-packages", "8"});
        Streamer streamer(args);
        const int audio = Connect(streamer.port() + 2);
        ASSERT_GE(audio, 0);
        uint8_t format[kAudioFormatPackageSize];
        ASSERT_TRUE(RecvAll(audio, format, sizeof(format)));
        const AudioFormat parsed = DecodeAudioFormatPackage(format);
        ASSERT_EQ(parsed.sampleRate, 48000u);
        CELTMode* mode = celt_mode_create(48000, parsed.frameSize, nullptr);
        ASSERT_NE(mode, nullptr);
        CELTDecoder* decoder = celt_decoder_create(mode, 2, nullptr);
        ASSERT_NE(decoder, nullptr);
        double energy = 0;
        for (int package = 0; package < 8; ++package) {
            uint8_t header[kAudioPackageHeaderSize];
            ASSERT_TRUE(RecvAll(audio, header, sizeof(header)));
            std::vector<uint8_t> frame(LoadLE32(header));
            ASSERT_GT(frame.size(), 0u);
            ASSERT_LE(frame.size(), size_t(kMaxAudioFrame));
            ASSERT_TRUE(RecvAll(audio, frame.data(), frame.size()));
            if (!c.celt) {
                EXPECT_EQ(frame.size(), 60u);
                continue;
            }
            std::vector<celt_int16> pcm(size_t(parsed.frameSize) * 2);
            ASSERT_EQ(celt_decode(decoder, frame.data(), int(frame.size()), pcm.data()), CELT_OK);
            for (celt_int16 v : pcm) {
                energy += double(v) * v;
            }
        }
        if (c.celt) {
            // A tone of amplitude 8000 has a mean square near 3.2e7; silence or noise would not.
            const double mean = energy / (8.0 * parsed.frameSize * 2);
            EXPECT_GT(mean, 1.0e7);
            EXPECT_LT(mean, 6.0e7);
        }
        celt_decoder_destroy(decoder);
        celt_mode_destroy(mode);
        close(audio);
    }
}

}  // namespace
