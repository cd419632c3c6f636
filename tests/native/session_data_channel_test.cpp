// Data channels over pseudo-TCP channels over an in-memory transport: two media engines, each
// with its own session threads, move framed and enciphered bytes both ways (byte-exact, over
// lossless and lossy links), the video-receive channel's exact reads, the path-MTU and
// connection-text reports, and the teardown that ends in the engine releasing a channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/multichannel.h"
#include "session/cvr/media/portable/pseudotcp_channel.h"
#include "tests/native/fake_transport.h"

using namespace cricket;
using fake_p2p::FakeNetwork;
using fake_p2p::FakeSession;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

bool WaitUntil(const std::function<bool()>& done, int limit_ms) {
    const auto end = steady_clock::now() + milliseconds(limit_ms);
    while (!done()) {
        if (steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

std::vector<uint8_t> Pattern(uint32_t seed, size_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = uint8_t(x >> 24);
    }
    return bytes;
}

void* Copy(const uint8_t* data, int len) {
    void* block = std::malloc(size_t(len));
    std::memcpy(block, data, size_t(len));
    return block;
}

// Sends through the engine, waiting for room while the send list refuses (it frees the block
// each time, so each attempt sends a fresh copy). False when the list stayed full too long.
bool SendAll(CVR_MediaEngine& engine, int type, const std::vector<uint8_t>& bytes, int chunk,
             int limit_ms) {
    const auto end = steady_clock::now() + milliseconds(limit_ms);
    for (size_t at = 0; at < bytes.size();) {
        int len = int(std::min<size_t>(size_t(chunk), bytes.size() - at));
        if (engine.SendData(type, Copy(bytes.data() + at, len), len) > 0) {
            at += size_t(len);
            continue;
        }
        if (steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Reads exactly n bytes in reads of `chunk`; what arrived (shorter when a read gave up).
std::vector<uint8_t> ReceiveAll(CVR_MediaEngine& engine, int type, size_t n, int chunk) {
    std::vector<uint8_t> got(n);
    size_t at = 0;
    while (at < n) {
        int len = int(std::min<size_t>(size_t(chunk), n - at));
        if (engine.ReceiveData(type, got.data() + at, len) != len) {
            break;
        }
        at += size_t(len);
    }
    got.resize(at);
    return got;
}

struct CountingCallback : CVR_CallBackAdapt {
    void OnData() override {
        last_value = value_;
        calls.fetch_add(1);
    }
    std::atomic<int> calls{0};
    std::atomic<int> last_value{0};
};

// One side of a call: its session (threads and transports) and its media engine.
struct Side {
    Side(FakeNetwork* network, int index, bool host)
        : session(network, index, index == 0), cipher(cvr::kChannelKey), engine(host, &cipher) {
        cipher.SetFlags(true, false, false);
    }
    ControlMediaChannel* Open(const std::string& name) {
        ControlMediaChannel* channel = engine.CreateDataChannel(name);
        channel->Connect(&session, session.signaling_thread(), name);
        return channel;
    }
    FakeSession session;
    ControlCipher cipher;
    CVR_MediaEngine engine;
};

// Two sides joined by one in-memory network. At the end every channel is torn down the way a
// session's end does it, and each engine must have released them all.
struct Call {
    explicit Call(const fake_p2p::LinkConditions& conditions = {}, bool a_host = false)
        : network(conditions), a(&network, 0, a_host), b(&network, 1, false) {
        network.Attach(&a.session, &b.session);
    }
    ~Call() {
        for (Side* side : {&a, &b}) {
            for (const auto& made : opened) {
                if (made.first == side && side->session.Find(made.second)) {
                    side->session.DestroyChannel(made.second, made.second);
                }
            }
        }
        for (const auto& made : opened) {
            made.first->engine.DestroyChannel(made.channel_ref);
        }
        for (Side* side : {&a, &b}) {
            EXPECT_TRUE(WaitUntil([&] { return side->engine.live_channels() == 0; }, 20000))
                << "a channel was never released after its transport went";
        }
    }
    ControlMediaChannel* Open(Side& side, const std::string& name) {
        ControlMediaChannel* channel = side.Open(name);
        opened.push_back({&side, name, channel});
        return channel;
    }

    struct Made {
        Side* first;
        std::string second;
        CVR_BaseChannel* channel_ref;
    };
    FakeNetwork network;
    Side a, b;
    std::vector<Made> opened;
};

bool Established(ControlMediaChannel* channel) {
    PseudoTcpChannel* tcp = static_cast<CVR_DataChannel*>(channel)->pseudo_tcp();
    return tcp && tcp->GetState() == talk_base::SS_OPEN;
}

TEST(DataChannels, ConnectMakesTheTransportAndOpensTheStream) {
    Call call;
    ControlMediaChannel* a = call.Open(call.a, "data");
    ControlMediaChannel* b = call.Open(call.b, "data");
    ASSERT_TRUE(WaitUntil([&] { return Established(a) && Established(b); }, 10000))
        << "the pseudo-TCP connection never opened over the in-memory transport";
    fake_p2p::FakeTransportChannel* transport = call.a.session.Find("data");
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->options_[talk_base::Socket::OPT_DONTFRAGMENT], 1);
    // The transport channel carries the content's name: the peer's candidates name it so.
    EXPECT_EQ("data", transport->name());
    // A second Connect of the pseudo-TCP channel changes nothing.
    EXPECT_FALSE(static_cast<CVR_DataChannel*>(a)->pseudo_tcp()->Connect("data"));
    // The connected stream holds one reference beside the creation's.
    EXPECT_EQ(a->refcount(), 2);
}

// A transport that is writable before the pseudo-TCP channel listens to it (its writable
// signal went to nobody) still gets its connection opened.
TEST(DataChannels, TransportWritableBeforeTheChannelListensStillConnects) {
    Call call;
    call.a.session.writable_on_creation_ = true;
    call.b.session.writable_on_creation_ = true;
    ControlMediaChannel* a = call.Open(call.a, "data");
    ControlMediaChannel* b = call.Open(call.b, "data");
    ASSERT_TRUE(WaitUntil([&] { return Established(a) && Established(b); }, 20000))
        << "the initiator never connected over a transport that was writable from the start";
}

// Several megabytes of sub-stream 3 each way at once, and enciphered control messages each
// way, over links with and without loss; every byte arrives, in order.
TEST(DataChannels, MoveFramedAndEncipheredBytesBothWays) {
    struct Case {
        const char* name;
        double loss;
        double duplicate;
        size_t bytes;
    };
    const Case cases[] = {
        {"lossless", 0, 0, 4 << 20},
        {"2% loss", 0.02, 0, 1 << 20},
        {"3% loss, 1% duplicated", 0.03, 0.01, 512 << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_p2p::LinkConditions link;
        link.loss = c.loss;
        link.duplicate = c.duplicate;
        Call call(link);
        call.Open(call.a, "data");
        call.Open(call.b, "data");
        call.Open(call.a, "control");
        call.Open(call.b, "control");

        const std::vector<uint8_t> ab = Pattern(1, c.bytes), ba = Pattern(2, c.bytes);
        const int limit = 120000;
        auto send_ab = std::async(std::launch::async, [&] {
            return SendAll(call.a.engine, CHANNEL_DATA, ab, 8000, limit);
        });
        auto send_ba = std::async(std::launch::async, [&] {
            return SendAll(call.b.engine, CHANNEL_DATA, ba, 5000, limit);
        });
        auto recv_b = std::async(std::launch::async, [&] {
            return ReceiveAll(call.b.engine, CHANNEL_DATA, ab.size(), 7000);
        });
        auto recv_a = std::async(std::launch::async, [&] {
            return ReceiveAll(call.a.engine, CHANNEL_DATA, ba.size(), 3000);
        });

        // Control messages: 12 bytes, enciphered and framed under sub-stream 0.
        const int kMessages = 50;
        std::vector<std::vector<uint8_t>> sent_ab, sent_ba;
        std::vector<int> lens_ab, lens_ba;
        for (int i = 0; i < kMessages; ++i) {
            for (int dir = 0; dir < 2; ++dir) {
                Side& from = dir == 0 ? call.a : call.b;
                std::vector<uint8_t> message = Pattern(100 + uint32_t(i * 2 + dir), 12);
                int len = from.engine.SendData(CHANNEL_CONTROL, Copy(message.data(), 12), 12);
                ASSERT_GT(len, 12) << "control message " << i << " refused";
                (dir == 0 ? sent_ab : sent_ba).push_back(message);
                (dir == 0 ? lens_ab : lens_ba).push_back(len);
            }
        }
        for (int dir = 0; dir < 2; ++dir) {
            Side& to = dir == 0 ? call.b : call.a;
            Side& from = dir == 0 ? call.a : call.b;
            for (int i = 0; i < kMessages; ++i) {
                int enciphered = (dir == 0 ? lens_ab : lens_ba)[size_t(i)];
                std::vector<uint8_t> frame(size_t(kMultiChannelHeaderSize + enciphered));
                ASSERT_EQ(to.engine.ReceiveData(CHANNEL_CONTROL, frame.data(), int(frame.size())),
                          int(frame.size()));
                uint8_t header[kMultiChannelHeaderSize];
                WriteMultiChannelHeader(header, kSubstreamControl, uint32_t(enciphered));
                ASSERT_EQ(0, std::memcmp(frame.data(), header, sizeof header)) << "message " << i;
                uint8_t plain[64];
                int plain_len = sizeof plain;
                ASSERT_EQ(1, from.cipher.Decrypt(frame.data() + kMultiChannelHeaderSize, enciphered,
                                                 cvr::kChannelKey, ControlCipher::kKeyLength, plain,
                                                 &plain_len));
                const auto& want = (dir == 0 ? sent_ab : sent_ba)[size_t(i)];
                ASSERT_EQ(plain_len, 12);
                EXPECT_EQ(0, std::memcmp(plain, want.data(), 12)) << "message " << i;
            }
        }

        ASSERT_TRUE(send_ab.get()) << "a's send list stayed full";
        ASSERT_TRUE(send_ba.get()) << "b's send list stayed full";
        std::vector<uint8_t> got_b = recv_b.get(), got_a = recv_a.get();
        ASSERT_EQ(got_b.size(), ab.size());
        ASSERT_EQ(got_a.size(), ba.size());
        EXPECT_TRUE(got_b == ab) << "bytes a->b differ";
        EXPECT_TRUE(got_a == ba) << "bytes b->a differ";
        if (c.loss > 0) {
            EXPECT_GT(call.network.lost(), 0u);
        }
        ChannelInfo info;
        ASSERT_TRUE(call.a.engine.GetChannelInfo(CHANNEL_DATA, &info));
        EXPECT_GT(info.bytes_sent, int32_t(c.bytes));
    }
}

// The session ends on one side: its transport channel goes, the connection is closed, the
// worker hears the close once, a blocked reader returns 0, and the engine deletes the channel
// once the channel layer has let go too.
TEST(DataChannels, TransportGoneClosesTheChannelAndTheEngineReleasesIt) {
    Call call;
    ControlMediaChannel* a = call.Open(call.a, "control");
    call.Open(call.b, "control");
    ASSERT_TRUE(WaitUntil([&] { return Established(a); }, 10000));

    // Part of a read arrives; the rest never will.
    uint8_t partial[120];
    std::memset(partial, 0x5a, sizeof partial);
    ASSERT_EQ(call.b.engine.SendData(CHANNEL_CONTROL, Copy(partial, 120), 120), 120);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t buf[200];
        return call.a.engine.ReceiveData(CHANNEL_CONTROL, buf, 200);
    });
    ASSERT_TRUE(WaitUntil(
        [&] {
            ChannelInfo info;
            return call.a.engine.GetChannelInfo(CHANNEL_CONTROL, &info) &&
                   info.bytes_received >= 120;
        },
        10000));
    EXPECT_EQ(reader.wait_for(milliseconds(0)), std::future_status::timeout)
        << "a read of 200 returned with 120 bytes arrived";

    EXPECT_EQ(call.a.engine.live_channels(), 1u);
    call.a.session.DestroyChannel("control", "control");
    ASSERT_EQ(reader.wait_for(milliseconds(20000)), std::future_status::ready)
        << "the blocked read never ended after the transport went";
    EXPECT_EQ(reader.get(), 0);
    // The close message released the stream's reference; the creation's is the channel layer's.
    ASSERT_TRUE(WaitUntil([&] { return a->refcount() == 1; }, 20000));
    call.a.engine.DestroyChannel(a);
    EXPECT_EQ(call.a.engine.live_channels(), 0u);
    call.opened.erase(call.opened.begin());
}

TEST(DataChannels, FramesQueuedBeforeConnectAreDropped) {
    Call call;
    ControlMediaChannel* a = call.a.engine.CreateDataChannel("control");
    uint8_t early[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(a->Write(Copy(early, 5), 5), 5);
    EXPECT_EQ(static_cast<CVR_DataChannel*>(a)->queued(false), 1u);
    a->Connect(&call.a.session, call.a.session.signaling_thread(), "control");
    call.opened.push_back({&call.a, "control", a});
    call.Open(call.b, "control");
    uint8_t late[3] = {7, 8, 9};
    ASSERT_EQ(a->Write(Copy(late, 3), 3), 3);
    uint8_t got[3] = {};
    ASSERT_EQ(call.b.engine.ReceiveData(CHANNEL_CONTROL, got, 3), 3);
    EXPECT_EQ(0, std::memcmp(got, late, 3));
}

// The client's video-receive channel reads exactly what it asks for, across partial arrivals,
// and returns 0 when the connection closes in between.
TEST(DataChannels, VideoReceiveReadsExactLengths) {
    Call call({}, /*a_host=*/true);
    ControlMediaChannel* sender = call.Open(call.a, "rvideo");
    call.Open(call.b, "rvideo");
    ASSERT_NE(nullptr, call.b.session.Find("rvideo"));
    EXPECT_EQ("rvideo", call.b.session.Find("rvideo")->name());
    const std::vector<uint8_t> bytes = Pattern(9, 1000);
    auto reader = std::async(std::launch::async, [&] {
        std::vector<uint8_t> buf(1000);
        int n = call.b.engine.ReceiveData(CHANNEL_VIDEO, buf.data(), 1000);
        buf.resize(size_t(std::max(n, 0)));
        return buf;
    });
    for (int part = 0; part < 4; ++part) {
        ASSERT_EQ(sender->Write(Copy(bytes.data() + part * 250, 250), 250), 250);
    }
    ASSERT_EQ(reader.wait_for(milliseconds(20000)), std::future_status::ready);
    EXPECT_TRUE(reader.get() == bytes);

    // Its own Write never sends.
    ControlMediaChannel* receiver =
        static_cast<ControlMediaChannel*>(call.opened.back().channel_ref);
    EXPECT_EQ(receiver->Write(Copy(bytes.data(), 10), 10), 0);

    auto blocked = std::async(std::launch::async, [&] {
        uint8_t buf[1000];
        return call.b.engine.ReceiveData(CHANNEL_VIDEO, buf, 1000);
    });
    ASSERT_EQ(sender->Write(Copy(bytes.data(), 300), 300), 300);
    ASSERT_TRUE(WaitUntil(
        [&] {
            ChannelInfo info;
            return call.b.engine.GetChannelInfo(CHANNEL_VIDEO, &info) && info.bytes_received >= 300;
        },
        10000));
    call.b.session.DestroyChannel("rvideo", "rvideo");
    ASSERT_EQ(blocked.wait_for(milliseconds(20000)), std::future_status::ready)
        << "the video read never ended after its transport went";
    EXPECT_EQ(blocked.get(), 0);
}

bool FakeProbe(const talk_base::SocketAddress& remote, uint16_t* mtu) {
    if (remote.ToString() == "192.0.2.7:4000") {
        *mtu = 1280;
        return true;
    }
    return false;  // unreachable
}

TEST(DataChannels, RouteChangeReportsTheProbedMtuAndTheConnectionText) {
    SetPathMtuProbe(&FakeProbe);
    Call call;
    ControlMediaChannel* a = call.Open(call.a, "control");
    call.Open(call.b, "control");
    ASSERT_TRUE(WaitUntil([&] { return Established(a); }, 10000));
    CountingCallback mtu;
    a->SetMtuCallback(&mtu);
    EXPECT_EQ(mtu.calls.load(), 0) << "no MTU is known yet";

    PseudoTcp* tcp = static_cast<CVR_DataChannel*>(a)->pseudo_tcp()->tcp();
    call.a.session.ChangeRoute("control", "198.51.100.9:1");  // the probe fails
    call.a.session.ChangeRoute("control", "192.0.2.7:4000");
    ASSERT_TRUE(WaitUntil([&] { return mtu.calls.load() > 0; }, 10000));
    EXPECT_EQ(mtu.calls.load(), 1) << "the unreachable route must not report an MTU";
    EXPECT_EQ(mtu.last_value.load(), 1280);
    EXPECT_EQ(tcp->mtu_advice(), 1280);

    // Set again after the MTU is known: delivered at once.
    CountingCallback late;
    a->SetMtuCallback(&late);
    EXPECT_EQ(late.calls.load(), 1);
    EXPECT_EQ(late.last_value.load(), 1280);

    const std::string text(200, 'r');
    call.a.session.SendConnectionText("control", text);
    ASSERT_TRUE(WaitUntil(
        [&] {
            ChannelInfo info;
            return call.a.engine.GetChannelInfo(CHANNEL_CONTROL, &info) &&
                   info.connection_text[0] == 'r';
        },
        10000));
    ChannelInfo info;
    ASSERT_TRUE(call.a.engine.GetChannelInfo(CHANNEL_CONTROL, &info));
    EXPECT_EQ(std::strlen(info.connection_text), 127u);
    a->SetMtuCallback(nullptr);
    SetPathMtuProbe(nullptr);
}

TEST(DataChannels, WithoutAProbeTheMtuStaysAt1492) {
    SetPathMtuProbe(nullptr);
    Call call;
    ControlMediaChannel* a = call.Open(call.a, "control");
    call.Open(call.b, "control");
    ASSERT_TRUE(WaitUntil([&] { return Established(a); }, 10000));
    CountingCallback mtu;
    a->SetMtuCallback(&mtu);
    call.a.session.ChangeRoute("control", "192.0.2.7:4000");
    // The route change is handled on the worker before this round trip returns.
    call.a.session.SendConnectionText("control", "after");
    ASSERT_TRUE(WaitUntil(
        [&] {
            ChannelInfo info;
            return call.a.engine.GetChannelInfo(CHANNEL_CONTROL, &info) &&
                   std::string(info.connection_text) == "after";
        },
        10000));
    EXPECT_EQ(mtu.calls.load(), 0);
    EXPECT_EQ(static_cast<CVR_DataChannel*>(a)->pseudo_tcp()->tcp()->mtu_advice(), 1492);
    a->SetMtuCallback(nullptr);
}

}  // namespace
