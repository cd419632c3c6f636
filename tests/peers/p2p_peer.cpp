// One side of the two-namespace transport test: a session of four peer-to-peer transport
// channels ("rtp", "rvideo", "control", "data"), candidates exchanged as text lines over a TCP
// signalling connection. "rtp" stays a bare transport channel; the other three carry the media
// engine's data channels over pseudo-TCP channels. The offering side (the session's initiator
// and the engine's host end) sends BYTES on sub-stream 3 of "data" (framed) and control
// messages enciphered with the channel key setting (CVR_CHANNEL_KEY, else the build's); the
// answering side checks both. Then each side closes "data" and shows its engine entry released.
//   p2p_peer offer LOCAL_IP PEER_IP PORT BYTES    connects to PEER_IP:PORT, sends BYTES
//   p2p_peer answer LOCAL_IP - PORT BYTES         listens on LOCAL_IP:PORT, receives BYTES
// With CVR_TEST_STUN_SERVER=HOST:PORT set (an address or a host name), the channels gather from
// that STUN server too. With CVR_TEST_RELAY_SESSION=HOST:PORT set, the channels' port allocator
// is the client's (HTTP relay sessions): each channel asks "GET /create_session" of HOST:PORT
// (CVR_TEST_RELAY_TOKEN, when set, is the relay token of its headers) and gathers a relay port
// from the answer. With CVR_TEST_SIGNAL_PROTOCOLS set (say "tcp"), only candidates of the
// protocols it names go to the peer. Lines "log <text>" give the transport's log.
// Signalling lines: "cand <name> <type> <address> <user> <password> [<protocol> [<preference>
// [<generation>]]]" (without a protocol a candidate is UDP, without a preference it has none,
// without a generation it is of generation 0; the client's session messages carry it too).
// Prints "candidate <name> <type> <address> <preference>" (then " <protocol>" when it is not
// UDP) for each candidate of its own it announces, "transport <name> <protocol>" for each
// channel's best connection once writable,
// "writable <name> <connection text>" per channel, "engine <name> <text>", "names ok",
// "sent N"/"received N bytes intact", "released data, ..." and "closed"; exits 0 when
// everything held, 1 with a reason otherwise.
//
// With "datagrams" after BYTES, all four channels stay bare transport channels and carry the
// datagram test of tests/peers/datagram_exchange.h instead (BYTES datagrams each way on each,
// every one checked and acknowledged; "datagrams <name> ..." per channel, then "closed"): the
// form of the test that a foreign peer (tests/peers/nice_peer.cpp) speaks too. With
// CVR_TEST_DATAGRAM_PACE_MS=N set, datagram K of each channel is first sent no sooner than K * N
// ms after the first, so that the exchange lasts while a test breaks the route under it; with
// CVR_TEST_DATAGRAM_SECONDS=N, the exchange may take N s instead of 120 (a route broken longer).
//
// With "session" after BYTES, the channels carry a remote-desktop session instead of the bytes:
// the offering side serves it as a streamer does (tests/peers/engine_streamer.h: hello reply
// with the cipher switched on, AuthAndConn, H.264 frames of the test pattern, command replies)
// and logs every record it receives; the answering side plays the client with the client's own
// record code: the hello with the password "abc", BYTES frames requested and each decoded and
// its frame number read from the picture, two commands and their replies, a key message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/portable/channel_key.h"
#include "core/portable/product_settings.h"
#include "core/portable/sha1.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/channel_session.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/multichannel.h"
#include "session/cvr/p2p/portable/basicportallocator.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "session/cvr/p2p/portable/network.h"
#include "session/cvr/p2p/portable/p2ptransportchannel.h"
#include "tests/peers/datagram_exchange.h"
#include "tests/peers/engine_streamer.h"
#include "tests/peers/session_player.h"

using cricket::Candidate;
using cricket::P2PTransportChannel;

namespace {

const char* const kNames[] = {"rtp", "rvideo", "control", "data"};
const int kChunk = 4000;
const int kSessionWidth = 160, kSessionHeight = 128;

bool PlainStarter(void (*entry)(void*), void* arg) {
    std::thread(entry, arg).detach();
    return true;
}

int Fail(const std::string& why) {
    std::printf("FAILED: %s\n", why.c_str());
    std::fflush(stdout);
    _exit(1);
}

// The byte at position i of the test stream.
char StreamByte(uint64_t i) {
    return static_cast<char>((i * 2654435761u) >> 13);
}

struct Runner : talk_base::MessageHandler {
    void OnMessage(talk_base::Message* msg) override {
        static_cast<talk_base::TypedMessageData<std::function<void()>>*>(msg->pdata)->data()();
        delete msg->pdata;
    }
};
Runner g_runner;
void Post(talk_base::Thread* t, std::function<void()> fn, int delay = 0) {
    auto* data = new talk_base::TypedMessageData<std::function<void()>>(fn);
    if (delay > 0)
        t->PostDelayed(delay, &g_runner, 0, data);
    else
        t->Post(&g_runner, 0, data);
}
void Send(talk_base::Thread* t, std::function<void()> fn) {
    t->Send(&g_runner, 0, new talk_base::TypedMessageData<std::function<void()>>(fn));
}

// The Jingle session of one side as the byte channels see it: its threads, and one peer-to-peer
// transport channel per content name, made and destroyed on the worker thread (where their
// signals fire and their ports live). Candidates go out as signalling lines and come in through
// Deliver.
class PeerSession : public cricket::Session {
public:
    struct Watch : sigslot::has_slots<> {
        std::function<void(cricket::TransportChannel*)> on_writable;
        std::function<void(const Candidate&)> on_candidate;
        std::function<void(std::string)> on_text;
        void W(cricket::TransportChannel* c) { on_writable(c); }
        void C(cricket::TransportChannelImpl*, const Candidate& c) { on_candidate(c); }
        void T(std::string t) { on_text(t); }
        void R(cricket::TransportChannelImpl* c) { c->OnSignalingReady(); }
    };

    PeerSession(bool initiator, const std::string& local_ip, cricket::PortAllocator* allocator)
        : initiator_(initiator), local_ip_(local_ip), allocator_(allocator) {}
    ~PeerSession() override {
        // Any channel left goes on the worker, before the threads stop.
        Send(&worker_, [&] { channels_.clear(); });
        worker_.Stop();
        signaling_.Stop();
    }
    bool Start() { return signaling_.Start() && worker_.Start(); }

    talk_base::Thread* signaling_thread() override { return &signaling_; }
    talk_base::Thread* worker_thread() override { return &worker_; }
    bool initiator() const override { return initiator_; }

    cricket::TransportChannel* CreateChannel(const std::string& content,
                                             const std::string&) override {
        cricket::TransportChannel* made = nullptr;
        Send(&worker_, [&] { made = Make(content); });
        return made;
    }
    void DestroyChannel(const std::string& content, const std::string&) override {
        Send(&worker_, [&] {
            auto it = channels_.find(content);
            if (it == channels_.end())
                return;
            it->second->SignalDestroyed(it->second.get());
            channels_.erase(it);
            ++destroyed_;
        });
    }
    // Worker thread: the protocol of the channel's best connection (empty: none).
    std::string BestProtocol(const std::string& content) {
        auto it = channels_.find(content);
        if (it == channels_.end() || !it->second->best_connection())
            return std::string();
        return it->second->best_connection()->local_candidate().protocol();
    }
    // Worker thread.
    void Deliver(const Candidate& c) {
        auto it = channels_.find(c.name());
        if (it == channels_.end()) {
            ++misnamed_;
            return;
        }
        it->second->OnCandidate(c);
    }

    std::function<void(const Candidate&)> on_candidate;
    std::function<void(const std::string&, bool)> on_writable;
    std::function<void(const std::string&, const std::string&)> on_text;
    std::atomic<int> misnamed_{0};
    std::atomic<int> destroyed_{0};

private:
    // Worker thread: the channel and its watch, connected before the channel starts.
    cricket::TransportChannel* Make(const std::string& content) {
        if (channels_.count(content))
            return nullptr;
        auto channel = std::make_unique<P2PTransportChannel>(content, "Common session", allocator_);
        channel->set_local_addresses({local_ip_});
        auto watch = std::make_unique<Watch>();
        watch->on_writable = [this, content](cricket::TransportChannel* c) {
            on_writable(content, c->writable());
        };
        watch->on_candidate = [this](const Candidate& c) { on_candidate(c); };
        watch->on_text = [this, content](std::string t) { on_text(content, t); };
        channel->SignalWritableState.connect(watch.get(), &Watch::W);
        channel->SignalCandidateReady.connect(watch.get(), &Watch::C);
        channel->SignalConnectionText.connect(watch.get(), &Watch::T);
        channel->SignalRequestSignaling.connect(watch.get(), &Watch::R);
        channel->Connect();
        cricket::TransportChannel* made = channel.get();
        channels_[content] = std::move(channel);
        watches_.push_back(std::move(watch));
        return made;
    }

    bool initiator_;
    std::string local_ip_;
    cricket::PortAllocator* allocator_;
    talk_base::Thread signaling_, worker_;
    std::map<std::string, std::unique_ptr<P2PTransportChannel>> channels_;  // worker thread
    std::vector<std::unique_ptr<Watch>> watches_;
};

bool WaitFor(std::mutex& mutex, std::condition_variable& cv, int seconds,
             const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(seconds), done);
}

// Polls a condition that has no notification of its own (the engine's registry), bounded.
bool PollFor(int seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The byte test: BYTES on sub-stream 3 of "data" (framed), and control messages enciphered
// with the channel key (the cipher on), through the engine as the session uses it.
void MoveBytes(bool offer, cricket::CVR_MediaEngine* engine, ControlCipher* cipher_pointer,
               const std::string& key, uint64_t total, const std::function<bool()>& peer_done,
               const std::function<void(const std::string&)>& signal_line) {
    ControlCipher& cipher = *cipher_pointer;
    const int kControlMessages = 40;
    if (offer) {
        uint64_t produced = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        for (int i = 0; i < kControlMessages;) {
            void* block = std::malloc(12);
            for (int b = 0; b < 12; ++b)
                static_cast<char*>(block)[b] = StreamByte(uint64_t(i * 12 + b));
            if (engine->SendData(cricket::CHANNEL_CONTROL, block, 12) == 28) {
                ++i;
            } else if (std::chrono::steady_clock::now() > end) {
                Fail("the control channel refused its messages for 240 s");
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        while (produced < total) {
            int len = static_cast<int>(std::min<uint64_t>(kChunk, total - produced));
            char* block = static_cast<char*>(std::malloc(static_cast<size_t>(len)));
            for (int i = 0; i < len; ++i)
                block[i] = StreamByte(produced + static_cast<uint64_t>(i));
            if (engine->SendData(cricket::CHANNEL_DATA, block, len) == len) {
                produced += static_cast<uint64_t>(len);
            } else if (std::chrono::steady_clock::now() > end) {
                Fail("the data channel's send list stayed full; sent " + std::to_string(produced));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        std::printf("sent %llu\n", static_cast<unsigned long long>(total));
        std::fflush(stdout);
        if (!peer_done())
            Fail("the peer did not confirm the bytes within 240 s");
        std::printf("peer confirmed\n");
    } else {
        // Each control message: the 8-byte header (sub-stream 0, length 28), then its 28 bytes.
        for (int i = 0; i < kControlMessages; ++i) {
            uint8_t frame[36];
            if (engine->ReceiveData(cricket::CHANNEL_CONTROL, frame, 36) != 36)
                Fail("control message " + std::to_string(i) + " never arrived whole");
            uint8_t header[cricket::kMultiChannelHeaderSize];
            cricket::WriteMultiChannelHeader(header, cricket::kSubstreamControl, 28);
            if (std::memcmp(frame, header, sizeof header) != 0)
                Fail("control message " + std::to_string(i) + " has a wrong header");
            char plain[64];
            int plain_len = sizeof plain;
            if (cipher.Decrypt(frame + 8, 28, key.data(), ControlCipher::kKeyLength, plain,
                               &plain_len) != 1 ||
                plain_len != 12)
                Fail("control message " + std::to_string(i) + " does not decipher");
            for (int b = 0; b < 12; ++b)
                if (plain[b] != StreamByte(uint64_t(i * 12 + b)))
                    Fail("control message " + std::to_string(i) + " deciphers to other bytes");
        }
        std::printf("control %d messages deciphered\n", kControlMessages);
        std::vector<char> got(
            16384);  // within the sub-stream buffer: exact reads wait for it whole
        uint64_t moved = 0;
        while (moved < total) {
            int len = static_cast<int>(std::min<uint64_t>(got.size(), total - moved));
            int n = engine->ReceiveData(cricket::CHANNEL_DATA, got.data(), len);
            if (n != len)
                Fail("the data channel ended after " + std::to_string(moved) + " bytes");
            for (int i = 0; i < n; ++i)
                if (got[static_cast<size_t>(i)] != StreamByte(moved + static_cast<uint64_t>(i)))
                    Fail("byte " + std::to_string(moved + static_cast<uint64_t>(i)) + " differs");
            moved += static_cast<uint64_t>(n);
        }
        std::printf("received %llu bytes intact\n", static_cast<unsigned long long>(moved));
        signal_line("done");
    }
}

// The streamer's end of a session: the hello of the password "abc", the cipher switched on by
// the reply, H.264 pictures of the test pattern.
std::unique_ptr<cvr::peers::EngineStreamer> ServeSession(cricket::CVR_MediaEngine* engine,
                                                         ControlCipher* cipher) {
    cvr::peers::CallStreamerScript script;
    script.password_digest.resize(20);
    if (!SHA1Digest(reinterpret_cast<const unsigned char*>("abc"), 3,
                    script.password_digest.data()))
        Fail("the password's digest cannot be made");
    script.channel_flags = 0x01;
    script.caps = 0x12;
    auto frames = cvr::peers::EngineStreamer::TestPatternFrames(kSessionWidth, kSessionHeight);
    if (!frames)
        Fail("the H.264 encoder did not open");
    auto log = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    auto served = std::make_unique<cvr::peers::EngineStreamer>(engine, cipher, script, frames, log);
    served->Start();
    return served;
}

// The datagram test on the four bare channels: each channel's exchange lives on the worker
// thread (where its packets arrive); a tick there sends what is due. Ends when every datagram
// of both sides went through (the peer says "done"), or fails after `seconds` or as soon as the
// peer has left (`peer_left`: its signalling closed).
struct DatagramSide : sigslot::has_slots<> {
    std::map<cricket::TransportChannel*, std::unique_ptr<cvr::peers::DatagramExchange>> exchanges;
    std::mutex mutex;
    std::condition_variable cv;
    bool all_done = false;  // under mutex
    bool stopped = false;   // worker thread

    void OnPacket(cricket::TransportChannel* channel, const char* data, size_t len) {
        auto it = exchanges.find(channel);
        if (it == exchanges.end())
            return;
        std::string ack = it->second->OnDatagram(data, len);
        if (!ack.empty())
            channel->SendPacket(ack.data(), ack.size());
    }
    // Worker thread; posts itself again until stopped.
    static void Tick(talk_base::Thread* worker, std::shared_ptr<DatagramSide> side) {
        if (side->stopped)
            return;
        const auto now = cvr::peers::DatagramExchange::Clock::now();
        bool done = true;
        for (auto& e : side->exchanges) {
            for (int number : e.second->Due(now)) {
                const std::string d = e.second->Data(number);
                if (e.first->SendPacket(d.data(), d.size()) == int(d.size()))
                    e.second->Sent(number, now);
            }
            done = done && e.second->done();
        }
        {
            std::lock_guard<std::mutex> lock(side->mutex);
            side->all_done = done;
            side->cv.notify_all();
        }
        Post(
            worker, [worker, side] { Tick(worker, side); }, 20);
    }
};

void ExchangeDatagrams(PeerSession* session,
                       const std::map<std::string, cricket::TransportChannel*>& bare, bool offer,
                       int count, int pace_ms, int seconds, const std::function<bool()>& peer_done,
                       const std::function<bool()>& peer_left,
                       const std::function<void(const std::string&)>& signal_line) {
    talk_base::Thread* worker = session->worker_thread();
    auto side = std::make_shared<DatagramSide>();
    Send(worker, [&] {
        for (const auto& b : bare) {
            side->exchanges[b.second] = std::make_unique<cvr::peers::DatagramExchange>(
                b.first, offer, count, false, pace_ms);
            b.second->SignalReadPacket.connect(side.get(), &DatagramSide::OnPacket);
        }
    });
    Post(worker, [worker, side] { DatagramSide::Tick(worker, side); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool finished = false, left = false;
    while (!(finished = WaitFor(side->mutex, side->cv, 1, [&] { return side->all_done; })) &&
           !(left = peer_left()) && std::chrono::steady_clock::now() < deadline) {
    }
    if (finished)
        signal_line("done");
    const bool peer_finished = finished && peer_done();
    std::vector<std::string> summaries;
    int bad = 0;
    Send(worker, [&] {
        // A tick still posted finds the side stopped and leaves the channels alone.
        side->stopped = true;
        for (const auto& b : bare) {
            b.second->SignalReadPacket.disconnect(side.get());
            summaries.push_back(side->exchanges[b.second]->Summary());
            bad += side->exchanges[b.second]->bad();
        }
    });
    for (const std::string& line : summaries)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (left)
        Fail("the peer left before the datagrams all went through");
    if (!finished)
        Fail("the datagrams did not all go through within " + std::to_string(seconds) + " s");
    if (bad != 0)
        Fail("bad datagrams arrived");
    if (!peer_finished)
        Fail("the peer did not finish its datagrams within " + std::to_string(seconds) + " s");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 7 ? argv[6] : "";
    if (argc != 6 && !(argc == 7 && (mode == "session" || mode == "datagrams")))
        return Fail("usage: p2p_peer offer|answer LOCAL_IP PEER_IP PORT BYTES [session|datagrams]");
    const bool session_mode = mode == "session";
    const bool datagram_mode = mode == "datagrams";
    const bool offer = std::string(argv[1]) == "offer";
    const std::string local_ip = argv[2], peer_ip = argv[3];
    const int port = std::atoi(argv[4]);
    const uint64_t total = std::strtoull(argv[5], nullptr, 10);
    talk_base::SetThreadStarter(&PlainStarter);
    // The channel key setting, as both sides hold it.
    if (!cvr::LoadChannelKeyFromEnvironment())
        return Fail(std::string("the ") + cvr::kChannelKeyVariable +
                    " setting is not 32 printable characters");
    const std::string key = cvr::ChannelKey();
    talk_base::SocketAddress stun_server;
    if (const char* stun = std::getenv("CVR_TEST_STUN_SERVER")) {
        if (!stun_server.FromString(stun) || stun_server.IsNil() || stun_server.port() == 0)
            return Fail(std::string("the STUN server setting is not HOST:PORT: ") + stun);
        std::printf("stun server %s\n", stun_server.ToString().c_str());
    }
    talk_base::SocketAddress relay_sessions;
    if (const char* relay = std::getenv("CVR_TEST_RELAY_SESSION")) {
        if (!relay_sessions.FromString(relay) || relay_sessions.IsNil() ||
            relay_sessions.port() == 0)
            return Fail(std::string("the relay session setting is not HOST:PORT: ") + relay);
        std::printf("relay sessions %s\n", relay);
    }
    std::string signal_protocols;
    if (const char* protocols = std::getenv("CVR_TEST_SIGNAL_PROTOCOLS"))
        signal_protocols = protocols;
    // The transport's log, as lines of this program's output.
    talk_base::SetLibraryLogSink(
        [](talk_base::LoggingSeverity, const std::string& tag, const std::string& text) {
            std::printf("log (%s) %s\n", tag.c_str(), text.c_str());
            std::fflush(stdout);
        });
    std::printf("channel key %s\n", key == cvr::kChannelKey ? "default" : "from the setting");

    // Signalling: one TCP connection, text lines.
    int sig = -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (offer) {
        inet_pton(AF_INET, peer_ip.c_str(), &a.sin_addr);
        for (int i = 0; i < 300 && sig < 0; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
                sig = fd;
            } else {
                close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (sig < 0)
            return Fail("no signalling connection to " + peer_ip);
    } else {
        inet_pton(AF_INET, local_ip.c_str(), &a.sin_addr);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            listen(listener, 1) != 0)
            return Fail("cannot listen for signalling");
        std::printf("listening\n");
        std::fflush(stdout);
        timeval limit{60, 0};
        setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sig = accept(listener, nullptr, nullptr);
        if (sig < 0)
            return Fail("no signalling connection came");
        close(listener);
    }
    std::mutex sig_mutex;
    auto signal_line = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(sig_mutex);
        std::string l = line + "\n";
        send(sig, l.data(), l.size(), MSG_NOSIGNAL);
    };

    std::mutex state_mutex;
    std::condition_variable state_cv;
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> writable;
    std::map<std::string, int> peer_said;  // signalling words from the peer

    talk_base::BasicNetworkManager networks;
    std::unique_ptr<cricket::BasicPortAllocator> allocator;
    if (!relay_sessions.IsNil()) {
        // The client's allocator: a relay session over HTTP per channel, the STUN server (if
        // any) beside it.
        auto http = std::make_unique<cricket::HttpPortAllocator>(&networks, "cvr");
        http->SetRelayHosts({relay_sessions.hostname().empty() ? relay_sessions.IPAsString()
                                                               : relay_sessions.hostname()});
        http->set_relay_port(relay_sessions.port());
        http->SetStunHosts(stun_server.IsNil()
                               ? std::vector<talk_base::SocketAddress>()
                               : std::vector<talk_base::SocketAddress>{stun_server});
        const char* token = std::getenv("CVR_TEST_RELAY_TOKEN");
        http->SetRelayToken(token ? token : "");
        allocator = std::move(http);
    } else {
        allocator.reset(new cricket::BasicPortAllocator(&networks, stun_server));
    }
    auto session = std::make_unique<PeerSession>(offer, local_ip, allocator.get());
    session->on_candidate = [&](const Candidate& c) {
        if (!signal_protocols.empty() &&
            (" " + signal_protocols + " ").find(" " + c.protocol() + " ") == std::string::npos)
            return;
        std::printf("candidate %s %s %s %g%s\n", c.name().c_str(), c.type().c_str(),
                    c.address().ToString().c_str(), static_cast<double>(c.preference()),
                    c.protocol() == "udp" ? "" : (" " + c.protocol()).c_str());
        std::fflush(stdout);
        char preference[32];
        std::snprintf(preference, sizeof preference, "%g", static_cast<double>(c.preference()));
        signal_line("cand " + c.name() + " " + c.type() + " " + c.address().ToString() + " " +
                    c.username() + " " + (c.password().empty() ? "-" : c.password()) + " " +
                    c.protocol() + " " + preference + " " + std::to_string(c.generation()));
    };
    session->on_writable = [&](const std::string& name, bool w) {
        std::lock_guard<std::mutex> lock(state_mutex);
        writable[name] = w;
        state_cv.notify_all();
    };
    session->on_text = [&](const std::string& name, const std::string& t) {
        std::lock_guard<std::mutex> lock(state_mutex);
        texts[name] = t;
        state_cv.notify_all();
    };
    if (!session->Start())
        return Fail("session threads");

    // The media engine of this side: the offering side is the streamer's (host) end. Its
    // cipher holds the channel key setting; the cipher is on.
    ControlCipher cipher(key.c_str());
    // A session switches the cipher on with the hello reply; the byte test has it on throughout.
    cipher.SetFlags(!session_mode, false, false);
    auto engine = std::make_unique<cricket::CVR_MediaEngine>(offer, &cipher);
    // "rtp" is a bare transport channel here (the sound channel is not this test's); the other
    // three are the engine's channels, each over a pseudo-TCP channel on its own transport.
    // The datagram test keeps all four bare.
    std::map<std::string, cricket::TransportChannel*> bare;
    for (const char* name : kNames) {
        if (!datagram_mode && std::strcmp(name, "rtp") != 0)
            continue;
        bare[name] = session->CreateChannel(name, name);
        if (!bare[name])
            return Fail(std::string("no ") + name + " transport");
    }
    std::map<std::string, cricket::ControlMediaChannel*> made;
    for (const char* name : {"rvideo", "control", "data"}) {
        if (datagram_mode)
            break;
        made[name] = engine->CreateDataChannel(name);
        if (!made[name])
            return Fail(std::string("the engine made no ") + name + " channel");
        made[name]->Connect(session.get(), session->signaling_thread(), name);
    }
    const size_t live_at_start = engine->live_channels();

    // Reads signalling lines and hands the candidates to their channels on the worker.
    std::thread reader([&] {
        std::string pending;
        char buffer[2048];
        for (;;) {
            ssize_t n = recv(sig, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                std::lock_guard<std::mutex> lock(state_mutex);
                peer_said["closed"] += 1;  // the peer closed the signalling connection
                state_cv.notify_all();
                return;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::istringstream line(pending.substr(0, eol));
                pending.erase(0, eol + 1);
                std::string word, name, type, address, user, pass, protocol, preference, generation;
                line >> word >> name >> type >> address >> user >> pass >> protocol >> preference >>
                    generation;
                if (word != "cand") {
                    std::lock_guard<std::mutex> lock(state_mutex);
                    peer_said[word] += 1;
                    state_cv.notify_all();
                    continue;
                }
                Candidate c;
                c.set_name(name);
                c.set_type(type);
                talk_base::SocketAddress addr;
                addr.FromString(address);
                c.set_address(addr);
                c.set_username(user);
                c.set_password(pass == "-" ? "" : pass);
                c.set_protocol(protocol.empty() ? "udp" : protocol);
                if (!preference.empty())
                    c.set_preference(std::strtof(preference.c_str(), nullptr));
                if (!generation.empty())
                    c.set_generation(uint32_t(std::strtoul(generation.c_str(), nullptr, 10)));
                PeerSession* s = session.get();
                Post(s->worker_thread(), [s, c] { s->Deliver(c); });
            }
        }
    });
    // The reader ends when the signalling closes; it is joined before what it touches goes.

    // Bounded; a peer that has left (its signalling closed) ends the wait at once.
    bool all_writable = false;
    WaitFor(state_mutex, state_cv, 60, [&] {
        all_writable = texts.size() >= 4;
        for (const char* name : kNames)
            all_writable = all_writable && writable[name];
        return all_writable || peer_said["closed"] > 0;
    });
    if (!all_writable) {
        std::lock_guard<std::mutex> lock(state_mutex);
        return Fail(peer_said["closed"] > 0
                        ? "the peer left before every channel turned writable with a route"
                        : "not every channel turned writable with a route within 60 s");
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        for (const char* name : kNames)
            std::printf("writable %s %s\n", name, texts[name].c_str());
    }
    for (const char* name : kNames) {
        std::string protocol;
        Send(session->worker_thread(), [&] { protocol = session->BestProtocol(name); });
        std::printf("transport %s %s\n", name, protocol.c_str());
    }
    if (session->misnamed_ != 0)
        return Fail("a candidate named no channel of ours");
    // Each route names its own channel on both ends, and the engine's channels carry it in
    // their statistics. (The route text shows "rtp" as "audio".)
    const std::pair<const char*, int> engine_types[] = {{"rvideo", cricket::CHANNEL_VIDEO},
                                                        {"control", cricket::CHANNEL_CONTROL},
                                                        {"data", cricket::CHANNEL_DATA}};
    for (const char* name : kNames) {
        std::string expect = std::string(std::strcmp(name, "rtp") == 0 ? "audio" : name) + ":";
        std::string t;
        {
            std::lock_guard<std::mutex> lock(state_mutex);
            t = texts[name];
        }
        if (t.find(expect) != 0 || t.find(" -> " + expect) == std::string::npos)
            return Fail(std::string("the route of ") + name + " does not carry its name: " + t);
        for (const auto& et : engine_types) {
            if (datagram_mode || std::strcmp(et.first, name) != 0)
                continue;
            cricket::ChannelInfo info{};
            if (!PollFor(30, [&] {
                    return engine->GetChannelInfo(et.second, &info) && t == info.connection_text;
                }))
                return Fail(std::string("the engine's ") + name +
                            " channel never showed its route");
            std::printf("engine %s %s\n", name, info.connection_text);
        }
    }
    std::printf("names ok\n");
    std::fflush(stdout);

    // The end of every mode: the signalling closes and its reader ends (it hands candidates to
    // the session and notes the peer's words in this function's state), then the engine, the
    // session go, in that order.
    auto close_all = [&] {
        shutdown(sig, SHUT_RDWR);
        reader.join();
        engine.reset();
        session.reset();
        std::printf("closed\n");
        std::fflush(stdout);
        return 0;
    };
    if (datagram_mode) {
        const char* pace = std::getenv("CVR_TEST_DATAGRAM_PACE_MS");
        const char* limit = std::getenv("CVR_TEST_DATAGRAM_SECONDS");
        const int seconds = limit && std::atoi(limit) > 0 ? std::atoi(limit) : 120;
        ExchangeDatagrams(
            session.get(), bare, offer, static_cast<int>(total), pace ? std::atoi(pace) : 0,
            seconds,
            [&] {
                bool done = false;
                WaitFor(state_mutex, state_cv, seconds, [&] {
                    done = peer_said["done"] > 0;
                    return done || peer_said["closed"] > 0;
                });
                return done;
            },
            [&] {
                std::lock_guard<std::mutex> lock(state_mutex);
                return peer_said["closed"] > 0;
            },
            signal_line);
        // The offering side closes first; the answering side waits for that close, which tells
        // it that its "done" arrived (closed before, its socket could still hold that line
        // unsent, and a line the peer sends later would reset the connection and lose it).
        if (!offer && !WaitFor(state_mutex, state_cv, 30, [&] { return peer_said["closed"] > 0; }))
            return Fail("the offering side did not close the signalling within 30 s");
        for (const auto& b : bare)
            session->DestroyChannel(b.first, b.first);
        return close_all();
    }

    std::unique_ptr<cvr::peers::EngineStreamer> served;
    if (session_mode && offer) {
        served = ServeSession(engine.get(), &cipher);
        if (!WaitFor(state_mutex, state_cv, 240, [&] { return peer_said["done"] > 0; }))
            return Fail("the client side did not finish its session within 240 s");
        std::printf("served\n");
    } else if (session_mode) {
        std::string failure;
        if (!cvr::peers::PlayClientSession(
                engine.get(), &cipher, uint32_t(total), kSessionWidth, kSessionHeight, false,
                [](const std::string& line) {
                    std::printf("%s\n", line.c_str());
                    std::fflush(stdout);
                },
                &failure))
            return Fail(failure);
        signal_line("done");
    } else {
        MoveBytes(
            offer, engine.get(), &cipher, key, total,
            [&] {
                return WaitFor(state_mutex, state_cv, 240, [&] { return peer_said["done"] > 0; });
            },
            signal_line);
    }
    std::fflush(stdout);

    // Close "data" the way a session's end does: its transport goes, the stream closes, the
    // creation's reference is dropped; the engine's entry for it is released, the others live.
    cricket::ControlMediaChannel* data = made["data"];
    session->DestroyChannel("data", "data");
    if (!PollFor(30, [&] { return data->refcount() == 1; }))
        return Fail("the closed stream never let go of the data channel");
    engine->DestroyChannel(data);
    cricket::ChannelInfo info{};
    if (engine->GetChannelInfo(cricket::CHANNEL_DATA, &info))
        return Fail("the engine still has an entry for the closed data channel");
    if (engine->live_channels() != live_at_start - 1 ||
        !engine->GetChannelInfo(cricket::CHANNEL_CONTROL, &info) ||
        !engine->GetChannelInfo(cricket::CHANNEL_VIDEO, &info))
        return Fail("closing data changed the other channels");
    std::printf("released data, %zu channels still live\n", engine->live_channels());
    std::fflush(stdout);
    signal_line("released");
    if (!WaitFor(state_mutex, state_cv, 60, [&] { return peer_said["released"] > 0; }))
        return Fail("the peer never released its data channel");

    // The rest goes the same way, then the engine and the session.
    for (const char* name : {"rvideo", "control"}) {
        session->DestroyChannel(name, name);
        engine->DestroyChannel(made[name]);
    }
    if (!PollFor(30, [&] { return engine->live_channels() == 0; }))
        return Fail("a channel was never released after its transport went");
    served.reset();  // its readers left when their channels closed
    return close_all();
}
