// One side of the two-namespace transport test: four transport channels ("rtp", "rvideo",
// "control", "data") over libnice, candidates exchanged as text lines over a TCP signalling
// connection, then our pseudo-TCP on the "data" channel carrying framed, enciphered chunks.
//   p2p_peer offer LOCAL_IP PEER_IP PORT BYTES    connects to PEER_IP:PORT, sends BYTES
//   p2p_peer answer LOCAL_IP - PORT BYTES         listens on LOCAL_IP:PORT, receives BYTES
// Prints "writable <name> <connection text>" per channel, "names ok", "sent N"/"received N
// bytes intact" and "closed"; exits 0 when everything held, 1 with a reason otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/multichannel.h"
#include "session/cvr/media/portable/pseudotcp.h"
#include "session/cvr/p2p/portable/p2ptransportchannel.h"

using cricket::Candidate;
using cricket::P2PTransportChannel;
using cricket::PseudoTcp;

namespace {

const char* const kNames[] = {"rtp", "rvideo", "control", "data"};
const int kChunk = 4000;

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
char StreamByte(uint64_t i) { return static_cast<char>((i * 2654435761u) >> 13); }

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

uint32_t NowMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Our pseudo-TCP over one transport channel, driven on the worker thread.
class Stream : public cricket::IPseudoTcpNotify, public sigslot::has_slots<> {
public:
    Stream(talk_base::Thread* worker, P2PTransportChannel* channel)
        : worker_(worker), channel_(channel), tcp_(this, 0, nullptr) {
        channel_->SignalReadPacket.connect(this, &Stream::OnPacket);
    }
    ~Stream() override { worker_->Clear(&clock_); }
    void Connect() {
        tcp_.Connect();
        Clock();
    }
    // Worker thread only.
    PseudoTcp& tcp() { return tcp_; }
    std::function<void()> on_readable, on_writeable;
    std::atomic<bool> open{false}, closed{false};

    void OnTcpOpen(PseudoTcp*) override {
        open = true;
        if (on_writeable) on_writeable();
    }
    void OnTcpReadable(PseudoTcp*) override {
        if (on_readable) on_readable();
    }
    void OnTcpWriteable(PseudoTcp*) override {
        if (on_writeable) on_writeable();
    }
    void OnTcpClosed(PseudoTcp*, uint32_t) override { closed = true; }
    WriteResult TcpWritePacket(PseudoTcp*, const char* data, size_t len) override {
        int sent = channel_->SendPacket(data, len);
        if (sent >= 0 || channel_->GetError() == talk_base::Socket::kErrorWouldBlock)
            return WR_SUCCESS;
        return channel_->GetError() == talk_base::Socket::kErrorMessageSize ? WR_TOO_LARGE : WR_FAIL;
    }
    void OnPacket(cricket::TransportChannel*, const char* data, size_t len) {
        tcp_.NotifyPacket(data, len);
        Clock();
    }
    void Clock() {
        long timeout = 0;
        worker_->Clear(&clock_);
        if (tcp_.GetNextClock(NowMs(), timeout)) {
            worker_->PostDelayed(static_cast<int>(timeout < 0 ? 0 : timeout), &clock_);
        }
    }

private:
    struct ClockHandler : talk_base::MessageHandler {
        explicit ClockHandler(Stream* s) : self(s) {}
        Stream* self;
        void OnMessage(talk_base::Message*) override {
            self->tcp_.NotifyClock(NowMs());
            self->Clock();
        }
    };
    talk_base::Thread* worker_;
    P2PTransportChannel* channel_;
    PseudoTcp tcp_;
    ClockHandler clock_{this};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return Fail("usage: p2p_peer offer|answer LOCAL_IP PEER_IP PORT BYTES");
    const bool offer = std::string(argv[1]) == "offer";
    const std::string local_ip = argv[2], peer_ip = argv[3];
    const int port = std::atoi(argv[4]);
    const uint64_t total = std::strtoull(argv[5], nullptr, 10);
    talk_base::SetThreadStarter(&PlainStarter);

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
        if (sig < 0) return Fail("no signalling connection to " + peer_ip);
    } else {
        inet_pton(AF_INET, local_ip.c_str(), &a.sin_addr);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listener, 1) != 0)
            return Fail("cannot listen for signalling");
        std::printf("listening\n");
        std::fflush(stdout);
        timeval limit{60, 0};
        setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sig = accept(listener, nullptr, nullptr);
        if (sig < 0) return Fail("no signalling connection came");
        close(listener);
    }
    std::mutex sig_mutex;
    auto signal_line = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(sig_mutex);
        std::string l = line + "\n";
        send(sig, l.data(), l.size(), MSG_NOSIGNAL);
    };

    cricket::NiceNetwork network;
    talk_base::Thread worker;
    if (!network.Start() || !worker.Start()) return Fail("threads");

    std::map<std::string, std::unique_ptr<P2PTransportChannel>> channels;
    std::mutex state_mutex;
    std::condition_variable state_cv;
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> writable;
    std::atomic<int> misnamed{0};
    bool peer_done = false;

    struct Watch : sigslot::has_slots<> {
        std::function<void(cricket::TransportChannel*)> on_writable;
        std::function<void(cricket::TransportChannelImpl*, const Candidate&)> on_candidate;
        std::function<void(std::string)> on_text;
        void W(cricket::TransportChannel* c) { on_writable(c); }
        void C(cricket::TransportChannelImpl* c, const Candidate& cand) { on_candidate(c, cand); }
        void T(std::string t) { on_text(t); }
        void R(cricket::TransportChannelImpl* c) { c->OnSignalingReady(); }
    };
    std::vector<std::unique_ptr<Watch>> watches;
    Send(&worker, [&] {
        for (const char* name : kNames) {
            cricket::P2PTransportOptions options;
            options.local_addresses = {local_ip};
            options.controlling = offer;
            auto channel = std::make_unique<P2PTransportChannel>(name, "Common session", &worker,
                                                                 &network, options);
            auto watch = std::make_unique<Watch>();
            std::string n = name;
            watch->on_writable = [&, n](cricket::TransportChannel* c) {
                std::lock_guard<std::mutex> lock(state_mutex);
                writable[n] = c->writable();
                state_cv.notify_all();
            };
            watch->on_candidate = [&](cricket::TransportChannelImpl*, const Candidate& c) {
                signal_line("cand " + c.name() + " " + c.type() + " " + c.address().ToString() +
                            " " + c.username() + " " + (c.password().empty() ? "-" : c.password()));
            };
            watch->on_text = [&, n](std::string t) {
                std::lock_guard<std::mutex> lock(state_mutex);
                texts[n] = t;
                state_cv.notify_all();
            };
            channel->SignalWritableState.connect(watch.get(), &Watch::W);
            channel->SignalCandidateReady.connect(watch.get(), &Watch::C);
            channel->SignalConnectionText.connect(watch.get(), &Watch::T);
            channel->SignalRequestSignaling.connect(watch.get(), &Watch::R);
            channels[name] = std::move(channel);
            watches.push_back(std::move(watch));
        }
        for (auto& c : channels) c.second->Connect();
    });

    // Reads signalling lines and hands the candidates to their channels on the worker.
    std::thread reader([&] {
        std::string pending;
        char buffer[2048];
        for (;;) {
            ssize_t n = recv(sig, buffer, sizeof(buffer), 0);
            if (n <= 0) return;
            pending.append(buffer, static_cast<size_t>(n));
            size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::istringstream line(pending.substr(0, eol));
                pending.erase(0, eol + 1);
                std::string word, name, type, address, user, pass;
                line >> word >> name >> type >> address >> user >> pass;
                if (word == "done") {
                    std::lock_guard<std::mutex> lock(state_mutex);
                    peer_done = true;
                    state_cv.notify_all();
                    continue;
                }
                if (word != "cand") continue;
                Candidate c;
                c.set_name(name);
                c.set_type(type);
                talk_base::SocketAddress addr;
                addr.FromString(address);
                c.set_address(addr);
                c.set_username(user);
                c.set_password(pass == "-" ? "" : pass);
                Post(&worker, [&, c] {
                    auto it = channels.find(c.name());
                    if (it == channels.end()) {
                        ++misnamed;
                        return;
                    }
                    it->second->OnCandidate(c);
                });
            }
        }
    });
    reader.detach();

    {
        std::unique_lock<std::mutex> lock(state_mutex);
        bool all = state_cv.wait_for(lock, std::chrono::seconds(60), [&] {
            if (texts.size() < 4) return false;
            for (const char* name : kNames)
                if (!writable[name]) return false;
            return true;
        });
        if (!all) return Fail("not every channel turned writable with a route within 60 s");
        for (const char* name : kNames) std::printf("writable %s %s\n", name, texts[name].c_str());
    }
    if (misnamed != 0) return Fail("a candidate named no channel of ours");
    for (const char* name : kNames) {
        // Each route names its own channel on both ends.
        // (The route text shows "rtp" as "audio".)
        std::string expect = std::string(std::strcmp(name, "rtp") == 0 ? "audio" : name) + ":";
        const std::string& t = texts[name];
        if (t.find(expect) != 0 || t.find(" -> " + expect) == std::string::npos)
            return Fail(std::string("the route of ") + name + " does not carry its name: " + t);
    }
    std::printf("names ok\n");
    std::fflush(stdout);

    // 10 MB through our pseudo-TCP on "data": frames on sub-stream 3, each payload enciphered.
    ControlCipher cipher(cvr::kChannelKey);
    std::unique_ptr<Stream> stream;
    std::mutex done_mutex;
    std::condition_variable done_cv;
    uint64_t moved = 0;
    bool intact = true, broken = false;
    std::vector<char> outgoing;  // framed bytes not yet taken by the connection
    size_t outgoing_at = 0;
    uint64_t produced = 0;
    cricket::DataChannelRemap remap([&] {
        std::lock_guard<std::mutex> lock(done_mutex);
        broken = true;
        done_cv.notify_all();
    });
    struct Sink : cricket::CVR_CallBackAdapt {
        std::function<void(const uint8_t*, int)> fn;
        void OnData() override { fn(static_cast<const uint8_t*>(data_), len_); }
    } sink;
    sink.fn = [&](const uint8_t* data, int len) {
        std::vector<char> plain(static_cast<size_t>(len));
        int plain_len = len;
        if (cipher.Decrypt(data, len, cvr::kChannelKey, ControlCipher::kKeyLength, plain.data(),
                           &plain_len) != 1) {
            intact = false;
            return;
        }
        std::lock_guard<std::mutex> lock(done_mutex);
        for (int i = 0; i < plain_len; ++i)
            if (plain[static_cast<size_t>(i)] != StreamByte(moved + static_cast<uint64_t>(i))) intact = false;
        moved += static_cast<uint64_t>(plain_len);
        done_cv.notify_all();
    };
    remap.RegisterCallback(cricket::kSubstreamData, &sink);

    Send(&worker, [&] {
        stream = std::make_unique<Stream>(&worker, channels["data"].get());
        stream->on_readable = [&] {
            char buffer[16384];
            int n;
            while ((n = stream->tcp().Recv(buffer, sizeof(buffer))) > 0) remap.Feed(buffer, n);
        };
        stream->on_writeable = [&] {
            if (!offer) return;
            for (;;) {
                if (outgoing_at == outgoing.size()) {
                    if (produced >= total) return;
                    int len = static_cast<int>(std::min<uint64_t>(kChunk, total - produced));
                    std::vector<char> plain(static_cast<size_t>(len));
                    for (int i = 0; i < len; ++i) plain[static_cast<size_t>(i)] = StreamByte(produced + static_cast<uint64_t>(i));
                    std::vector<char> secret(static_cast<size_t>(len) + 16);
                    int secret_len = static_cast<int>(secret.size());
                    cipher.Encrypt(plain.data(), len, cvr::kChannelKey, ControlCipher::kKeyLength,
                                   secret.data(), &secret_len);
                    int frame_len = 0;
                    uint8_t* frame = cricket::MakeMultiChannelFrame(cricket::kSubstreamData,
                                                                    secret.data(), secret_len, &frame_len);
                    outgoing.assign(frame, frame + frame_len);
                    free(frame);
                    outgoing_at = 0;
                    produced += static_cast<uint64_t>(len);
                }
                int sent = stream->tcp().Send(outgoing.data() + outgoing_at, outgoing.size() - outgoing_at);
                if (sent <= 0) return;
                outgoing_at += static_cast<size_t>(sent);
            }
        };
        if (offer) stream->Connect();
        else stream->Clock();
    });

    if (offer) {
        // The sender is done when the peer says it has every byte intact.
        std::unique_lock<std::mutex> lock(state_mutex);
        if (!state_cv.wait_for(lock, std::chrono::seconds(240), [&] { return peer_done; }))
            return Fail("the peer did not confirm the bytes within 240 s");
        std::printf("sent %llu, peer confirmed\n", static_cast<unsigned long long>(total));
    } else {
        std::unique_lock<std::mutex> lock(done_mutex);
        bool done = done_cv.wait_for(lock, std::chrono::seconds(240),
                                     [&] { return moved >= total || broken || !intact; });
        if (!done) return Fail("received only " + std::to_string(moved) + " bytes within 240 s");
        if (broken) return Fail("the framing broke");
        if (!intact) return Fail("the bytes differ from what was sent");
        std::printf("received %llu bytes intact\n", static_cast<unsigned long long>(moved));
        signal_line("done");
    }
    std::fflush(stdout);

    // Close: the stream, then the transport channels (each destroyed on the worker).
    Send(&worker, [&] {
        stream->tcp().Close(true);
        stream.reset();
        channels.clear();
    });
    std::printf("closed\n");
    std::fflush(stdout);
    worker.Stop();
    network.Stop();
    shutdown(sig, SHUT_RDWR);
    return 0;
}
