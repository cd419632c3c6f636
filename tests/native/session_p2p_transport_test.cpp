#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/cvr/p2p/portable/p2ptransportchannel.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"

using cricket::Candidate;
using cricket::P2PTransportChannel;
using cricket::P2PTransportOptions;
using cricket::RouteEnd;
using cricket::UnknownAddressWait;
using talk_base::SocketAddress;

namespace {

TEST(ConnectionText, NamesBothEndsAndShowsRtpAsAudio) {
    struct Case {
        const char* local_name;
        const char* remote_name;
        const char* text;
    } cases[] = {
        {"rtp", "rtp", "audio:local:10.0.0.1:4000 -> audio:stun:198.51.100.7:5000"},
        {"data", "data", "data:local:10.0.0.1:4000 -> data:stun:198.51.100.7:5000"},
        {"rtp", "video_rtp", "audio:local:10.0.0.1:4000 -> video_rtp:stun:198.51.100.7:5000"},
    };
    for (const Case& c : cases) {
        RouteEnd local{c.local_name, "local", SocketAddress("10.0.0.1", 4000)};
        RouteEnd remote{c.remote_name, "stun", SocketAddress("198.51.100.7", 5000)};
        EXPECT_EQ(c.text, cricket::DescribeRoute(local, remote));
    }
}

// The parked checks with a scripted set of known users.
struct ScriptedChecks : UnknownAddressWait::Checks {
    std::vector<std::string> users;
    bool create_ok = true;
    std::vector<std::pair<int, UnknownAddressWait::Answer>> answers;  // (looks, answer)
    bool HasRemoteUser(const std::string& u) override {
        for (const std::string& known : users)
            if (known == u)
                return true;
        return false;
    }
    bool CreateConnections(const UnknownAddressWait::Request&) override { return create_ok; }
    void Answered(const UnknownAddressWait::Request& r, UnknownAddressWait::Answer a) override {
        answers.emplace_back(r.looks, a);
    }
};

TEST(UnknownAddressWait, AnswersWhenTheUserArrivesOrRefusesAfterThirtyLooks) {
    struct Case {
        const char* name;
        int arrives_at_look;  // 0: never
        bool create_ok;
        int looks;
        UnknownAddressWait::Answer answer;
    } cases[] = {
        {"known at once", 1, true, 1, UnknownAddressWait::kBindingOk},
        {"arrives at the 7th look", 7, true, 7, UnknownAddressWait::kBindingOk},
        {"arrives at the last look", 30, true, 30, UnknownAddressWait::kBindingOk},
        {"never arrives", 0, true, 30, UnknownAddressWait::kStaleCredentials},
        {"connections fail", 3, false, 3, UnknownAddressWait::kServerError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChecks checks;
        checks.create_ok = c.create_ok;
        UnknownAddressWait wait(&checks);
        UnknownAddressWait::Request request;
        request.port_name = "data";
        request.source = SocketAddress("10.0.0.9", 7000);
        request.remote_username = "peer-user";
        if (c.arrives_at_look == 1)
            checks.users.push_back("someone-else");
        if (c.arrives_at_look == 1)
            checks.users.push_back("peer-user");
        bool parked = wait.Park(request);
        int timer_rounds = 0;
        while (parked) {
            ASSERT_LT(timer_rounds, 100) << "the wait never ends";
            ++timer_rounds;
            if (c.arrives_at_look == timer_rounds + 1)
                checks.users.push_back("peer-user");
            parked = wait.Look();
        }
        ASSERT_EQ(1u, checks.answers.size());
        EXPECT_EQ(c.looks, checks.answers[0].first);
        EXPECT_EQ(c.answer, checks.answers[0].second);
        EXPECT_EQ(0u, wait.parked());
        // Every look after the first comes from one timer round, kLookIntervalMs apart.
        EXPECT_EQ(c.looks - 1, timer_rounds);
    }
    EXPECT_EQ(1450, (UnknownAddressWait::kMaxLooks - 1) * UnknownAddressWait::kLookIntervalMs);
}

class P2PLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        ASSERT_TRUE(network_.Start());
        ASSERT_TRUE(worker_.Start());
    }
    void TearDown() override {
        RunOn(&worker_, [this] {
            a_.reset();
            b_.reset();
        });
        worker_.Stop();
        network_.Stop();
    }

    // Makes both channels on the worker; B's candidates reach A after `delay_to_a_ms`. B
    // gathers on `b_addresses` when given, else on A's addresses.
    void MakePair(int delay_to_a_ms,
                  const std::vector<std::string>& local_addresses = {"127.0.0.1"},
                  const std::vector<std::string>& b_addresses = {}) {
        RunOn(&worker_, [this, delay_to_a_ms, local_addresses, b_addresses] {
            P2PTransportOptions options;
            options.local_addresses = local_addresses;
            options.controlling = true;
            a_.reset(
                new P2PTransportChannel("data", "Common session", &worker_, &network_, options));
            options.controlling = false;
            if (!b_addresses.empty())
                options.local_addresses = b_addresses;
            b_.reset(
                new P2PTransportChannel("data", "Common session", &worker_, &network_, options));
            ra_.Attach(a_.get());
            rb_.Attach(b_.get());
            forward_a_to_b_.target = [this] { return b_.get(); };
            forward_b_to_a_.target = [this] { return a_.get(); };
            forward_b_to_a_.delay_ms = delay_to_a_ms;
            forward_b_to_a_.worker = &worker_;
            a_->SignalCandidateReady.connect(&forward_a_to_b_, &Forwarder::OnCandidate);
            b_->SignalCandidateReady.connect(&forward_b_to_a_, &Forwarder::OnCandidate);
            a_->SignalRequestSignaling.connect(&forward_a_to_b_, &Forwarder::OnRequest);
            b_->SignalRequestSignaling.connect(&forward_b_to_a_, &Forwarder::OnRequest);
            a_->Connect();
            b_->Connect();
        });
    }

    void ExpectWritableBothEnds() {
        ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 20, [this] { return ra_.writable; }))
            << "A never turned writable";
        ASSERT_TRUE(WaitFor(rb_.mutex, rb_.changed, 20, [this] { return rb_.writable; }))
            << "B never turned writable";
    }

    // Hands candidates to the other side, at once or after a delay (as late signalling).
    struct Forwarder : sigslot::has_slots<>, talk_base::MessageHandler {
        std::function<P2PTransportChannel*()> target;
        std::mutex seen_mutex;
        std::vector<std::string> seen;  // the addresses of the candidates handed on
        int delay_ms = 0;
        talk_base::Thread* worker = nullptr;
        // When set, changes each candidate before it is handed on (as a peer announces it).
        std::function<void(Candidate*)> rewrite;
        void OnRequest(cricket::TransportChannelImpl* channel) { channel->OnSignalingReady(); }
        void OnCandidate(cricket::TransportChannelImpl*, const Candidate& announced) {
            Candidate c = announced;
            if (rewrite)
                rewrite(&c);
            {
                std::lock_guard<std::mutex> lock(seen_mutex);
                seen.push_back(c.address().ToString());
            }
            if (delay_ms == 0)
                target()->OnCandidate(c);
            else
                worker->PostDelayed(delay_ms, this, 0,
                                    new talk_base::TypedMessageData<Candidate>(c));
        }
        void OnMessage(talk_base::Message* msg) override {
            auto* data = static_cast<talk_base::TypedMessageData<Candidate>*>(msg->pdata);
            if (target())
                target()->OnCandidate(data->data());
            delete data;
        }
    };

    cricket::NiceNetwork network_;
    talk_base::Thread worker_;
    std::unique_ptr<P2PTransportChannel> a_, b_;
    ChannelRecorder ra_, rb_;
    Forwarder forward_a_to_b_, forward_b_to_a_;
};

TEST_F(P2PLoopback, TurnsWritableBothEndsAndCarriesBytesBothWays) {
    LogCapture log;
    MakePair(0);
    ExpectWritableBothEnds();

    // The route text comes once per side, naming loopback host candidates both ends.
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 10, [this] { return !ra_.texts.empty(); }));
    {
        std::lock_guard<std::mutex> lock(ra_.mutex);
        ASSERT_EQ(1u, ra_.texts.size());
        EXPECT_EQ(0u, ra_.texts[0].find("data:local:127.0.0.1:")) << ra_.texts[0];
        EXPECT_NE(std::string::npos, ra_.texts[0].find(" -> data:local:127.0.0.1:"));
    }
    EXPECT_GE(
        LogCapture::CountContaining("OnCandidatesReady() candidates[0], (data:local:127.0.0.1:"),
        2u);
    EXPECT_GE(LogCapture::CountContaining("RememberRemoteCandidate(data:local:127.0.0.1:"), 2u);

    // Packets each way, sent from this (non-worker) thread.
    std::string from_a, from_b;
    for (int i = 0; i < 50; ++i) {
        std::string pa =
            "a" + std::to_string(i) + std::string(900, static_cast<char>('A' + i % 26));
        std::string pb = "b" + std::to_string(i) + std::string(40, static_cast<char>('a' + i % 26));
        ASSERT_EQ(static_cast<int>(pa.size()), a_->SendPacket(pa.data(), pa.size()));
        ASSERT_EQ(static_cast<int>(pb.size()), b_->SendPacket(pb.data(), pb.size()));
        from_a += pa;
        from_b += pb;
    }
    ASSERT_TRUE(
        WaitFor(rb_.mutex, rb_.changed, 10, [&] { return rb_.received.size() >= from_a.size(); }))
        << "B got " << rb_.received.size() << " of " << from_a.size() << " bytes";
    ASSERT_TRUE(
        WaitFor(ra_.mutex, ra_.changed, 10, [&] { return ra_.received.size() >= from_b.size(); }));
    std::lock_guard<std::mutex> la(ra_.mutex), lb(rb_.mutex);
    EXPECT_EQ(from_a, rb_.received);
    EXPECT_EQ(from_b, ra_.received);
}

TEST_F(P2PLoopback, OnlyIPv4CandidatesAreAnnounced) {
    // An IPv6 address beside the IPv4 one: the session messages could not carry its
    // candidates (a peer refuses the whole message), so none is announced.
    MakePair(0, {"::1", "127.0.0.1"});
    ExpectWritableBothEnds();
    for (Forwarder* f : {&forward_a_to_b_, &forward_b_to_a_}) {
        std::lock_guard<std::mutex> lock(f->seen_mutex);
        ASSERT_FALSE(f->seen.empty());
        for (const std::string& address : f->seen) {
            EXPECT_EQ(0u, address.find("127.0.0.1:")) << address;
        }
    }
}

// What a connection monitor polls: the best connection with both ends and the bytes each side
// sent and received; nothing before a best connection exists.
TEST_F(P2PLoopback, ConnectionInfosNameTheBestConnectionAndCountItsBytes) {
    MakePair(0);
    ExpectWritableBothEnds();
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 10, [this] { return !ra_.texts.empty(); }))
        << "A never chose a best connection";
    const std::string packet(100, 'p');
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(100, a_->SendPacket(packet.data(), packet.size()));
    }
    ASSERT_TRUE(WaitFor(rb_.mutex, rb_.changed, 10, [&] { return rb_.received.size() >= 1000; }))
        << "B got " << rb_.received.size() << " of 1000 bytes";
    RunOn(&worker_, [this] {
        cricket::ConnectionInfos infos;
        ASSERT_TRUE(a_->GetConnectionInfos(&infos));
        ASSERT_EQ(infos.size(), 1u);
        const cricket::ConnectionInfo& info = infos[0];
        EXPECT_TRUE(info.best_connection);
        EXPECT_TRUE(info.writable);
        EXPECT_TRUE(info.readable);
        EXPECT_TRUE(info.new_connection);
        EXPECT_EQ(info.sent_total_bytes, 1000u);
        EXPECT_EQ(info.local_candidate.address().ip(), 0x7F000001u);
        EXPECT_EQ(info.remote_candidate.address().ip(), 0x7F000001u);
        EXPECT_NE(info.local_candidate.address().port(), info.remote_candidate.address().port());
        EXPECT_EQ(info.local_candidate.type(), "local");
        // Reported once as new.
        ASSERT_TRUE(a_->GetConnectionInfos(&infos));
        EXPECT_FALSE(infos[0].new_connection);
        EXPECT_EQ(infos[0].sent_bytes_second, 0u) << "nothing was sent since the last report";
        cricket::ConnectionInfos received;
        ASSERT_TRUE(b_->GetConnectionInfos(&received));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].recv_total_bytes, 1000u);
        P2PTransportOptions options;
        options.local_addresses = {"127.0.0.1"};
        P2PTransportChannel lone("data", "Common session", &worker_, &network_, options);
        cricket::ConnectionInfos none(2);
        EXPECT_FALSE(lone.GetConnectionInfos(&none));
        EXPECT_TRUE(none.empty());
    });
}

TEST_F(P2PLoopback, SendingWithoutABestConnectionWouldBlock) {
    MakePair(0);
    // Before any check could have finished: no best connection yet on a fresh channel.
    RunOn(&worker_, [this] {
        P2PTransportOptions options;
        options.local_addresses = {"127.0.0.1"};
        P2PTransportChannel lone("data", "Common session", &worker_, &network_, options);
        EXPECT_EQ(-1, lone.SendPacket("x", 1));
        EXPECT_EQ(talk_base::Socket::kErrorWouldBlock, lone.GetError());
    });
    ExpectWritableBothEnds();
    std::string big(70000, 'x');
    EXPECT_EQ(-1, a_->SendPacket(big.data(), big.size()));
    EXPECT_EQ(talk_base::Socket::kErrorMessageSize, a_->GetError());
}

TEST_F(P2PLoopback, ChecksBeforeTheCandidatesArriveAreAnsweredLater) {
    LogCapture log;
    // A hears of B's candidates 600 ms late: B's checks reach A from an address A does not
    // know yet; A answers them once the candidates are there, with no sleep on its worker.
    MakePair(600);
    ExpectWritableBothEnds();
    EXPECT_GE(LogCapture::CountContaining("OnUnknownAddress(data:127.0.0.1:"), 1u)
        << "no check from an unknown address was parked";
    for (const std::string& line : LogCapture::Lines()) {
        if (line.find("OnUnknownAddress(") == 0) {
            EXPECT_NE(std::string::npos, line.find("CreateConnections ok, send binding ok msg."))
                << line;
        }
    }
    std::string text = "after a late start";
    ASSERT_EQ(static_cast<int>(text.size()), b_->SendPacket(text.data(), text.size()));
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 10, [&] { return ra_.received == text; }));
}

// libjingle's port preferences: what a libjingle peer announces for each kind of candidate
// (0.4 talk/p2p/client/basicportallocator.cc: PREF_LOCAL_UDP 1.0, PREF_LOCAL_STUN 0.9,
// PREF_LOCAL_TCP 0.8, PREF_RELAY 0.5 plus RELAY_PRIMARY_PREF_MODIFIER 0.0 or
// RELAY_BACKUP_PREF_MODIFIER -0.2). This side announces its own UDP candidates with the same
// numbers, and ranks a peer's by the preference it announced, on the agent's scale
// (thousandths); a candidate without one ranks as its type, one announced with 0 last.
TEST(CandidatePreference, AsLibjingleAnnouncesItsPorts) {
    struct Local {
        const char* type;
        float preference;
    } locals[] = {
        {"local", 1.0f},  // UDPPort, PREF_LOCAL_UDP
        {"stun", 0.9f},   // StunPort, PREF_LOCAL_STUN
        {"relay", 0.5f},  // RelayPort of the primary relay, PREF_RELAY + 0.0
    };
    for (const Local& l : locals) {
        SCOPED_TRACE(l.type);
        EXPECT_FLOAT_EQ(l.preference, cricket::LocalCandidatePreference(l.type));
    }

    struct Remote {
        const char* what;
        const char* type;
        float preference;  // below 0: the attribute was absent
        uint32_t priority;
    } remotes[] = {
        {"UDPPort", "local", 1.0f, 1000},
        {"StunPort", "stun", 0.9f, 900},
        {"RelayPort, primary relay", "relay", 0.5f, 500},
        {"RelayPort, backup relay", "relay", 0.3f, 300},
        {"a host candidate without a preference", "local", -1, 1000},
        {"a reflexive candidate without a preference", "stun", -1, 900},
        {"a relay candidate without a preference", "relay", -1, 500},
        // libjingle's product of the two ends' preferences is 0 whatever this side's is: last.
        {"a host candidate announced with preference 0", "local", 0, 0},
        {"a reflexive candidate announced with preference 0", "stun", 0, 0},
    };
    for (const Remote& r : remotes) {
        SCOPED_TRACE(r.what);
        Candidate c;
        c.set_type(r.type);
        if (r.preference >= 0)
            c.set_preference(r.preference);
        EXPECT_EQ(r.priority, cricket::RemoteCandidatePriority(c));
    }
}

// libjingle ranks connections by the product of the two ends' preferences
// (0.4 talk/p2p/base/p2ptransportchannel.cc, CompareConnectionCandidates): from one local
// candidate, the peer's candidate with the higher announced preference wins whatever its
// address. B gathers on two addresses and announces them as a libjingle peer announces two of
// its ports; A's best connection goes to the more preferred one.
TEST_F(P2PLoopback, TheBestConnectionGoesToThePeersMostPreferredCandidate) {
    struct Announced {
        const char* type;
        float preference;
    };
    struct Case {
        const char* name;
        Announced at_2, at_3;  // what B announces for 127.0.0.2 and 127.0.0.3
        const char* best;      // the remote end of A's best connection
    } cases[] = {
        {"UDP port over relay port", {"local", 1.0f}, {"relay", 0.5f}, "data:local:127.0.0.2:"},
        {"STUN port over relay port", {"relay", 0.5f}, {"stun", 0.9f}, "data:stun:127.0.0.3:"},
        {"UDP port over STUN port", {"stun", 0.9f}, {"local", 1.0f}, "data:local:127.0.0.3:"},
        {"primary relay over backup relay",
         {"relay", 0.3f},
         {"relay", 0.5f},
         "data:relay:127.0.0.3:"},
        {"primary relay over backup relay, the other way",
         {"relay", 0.5f},
         {"relay", 0.3f},
         "data:relay:127.0.0.2:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forward_b_to_a_.rewrite = [c](Candidate* candidate) {
            const Announced& as =
                candidate->address().IPAsString() == "127.0.0.2" ? c.at_2 : c.at_3;
            candidate->set_type(as.type);
            candidate->set_preference(as.preference);
        };
        const std::string wanted = std::string(" -> ") + c.best;
        std::string route;
        // The agent may take a connection that answered first before the better one answers
        // too: wait (bounded) for the best one. On a busy machine the better pair's checks can
        // run out before it answers (seen once in a loaded run): such a round says nothing about
        // the ranking, so a fresh pair tries again, three rounds at most.
        for (int round = 0; round < 3 && route.find(wanted) == std::string::npos; ++round) {
            ra_.Reset();
            rb_.Reset();
            MakePair(0, {"127.0.0.1"}, {"127.0.0.2", "127.0.0.3"});
            ExpectWritableBothEnds();
            for (int i = 0; i < 200; ++i) {
                RunOn(&worker_, [&] { route = a_->best_route(); });
                if (route.find(wanted) != std::string::npos)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            RunOn(&worker_, [this] {
                a_.reset();
                b_.reset();
            });
        }
        EXPECT_NE(std::string::npos, route.find(wanted)) << route;
    }
}

// A libjingle peer's TCP and SSL-TCP candidates are for its TCP ports; a UDP port makes no
// connection to them (0.4 talk/p2p/base/udpport.cc, UDPPort::CreateConnection: "udp" only;
// tcpport.cc takes "tcp" and "ssltcp"). B gathers on two addresses; A hears of 127.0.0.2 as a
// UDP relay candidate and of 127.0.0.3 as a TCP candidate preferred to it. A's agent never gets
// the TCP one: A's connections go to 127.0.0.2 as announced, or to 127.0.0.3 only as an end
// learned from B's checks (shown as "stun"), never as the TCP candidate's type.
TEST_F(P2PLoopback, ATcpCandidateIsNotTakenForAUdpOne) {
    struct Case {
        const char* protocol;
        const char* type;
        float preference;
    } cases[] = {
        {"tcp", "local", 0.8f},     // TCPPort, PREF_LOCAL_TCP
        {"ssltcp", "relay", 0.5f},  // RelayPort's SSL-TCP address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        forward_b_to_a_.rewrite = [c](Candidate* candidate) {
            if (candidate->address().IPAsString() == "127.0.0.3") {
                candidate->set_protocol(c.protocol);
                candidate->set_type(c.type);
                candidate->set_preference(c.preference);
            } else {
                candidate->set_type("relay");
                candidate->set_preference(0.5f);
            }
        };
        ra_.Reset();
        rb_.Reset();
        MakePair(0, {"127.0.0.1"}, {"127.0.0.2", "127.0.0.3"});
        ExpectWritableBothEnds();
        // B's checks from 127.0.0.3 make A learn that address; its connection there is the
        // best one (the agent ranks a learned end above the relay candidate).
        const std::string learned = " -> data:stun:127.0.0.3:";
        ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 20, [&] {
            return !ra_.texts.empty() && ra_.texts.back().find(learned) != std::string::npos;
        })) << "A's connection never went to the address B checked from";
        {
            std::lock_guard<std::mutex> lock(ra_.mutex);
            const std::string taken = std::string(":") + c.type + ":127.0.0.3:";
            for (const std::string& text : ra_.texts)
                EXPECT_EQ(std::string::npos, text.find(taken)) << text;
        }
        RunOn(&worker_, [&] {
            // Both candidates are remembered as announced.
            ASSERT_EQ(2u, a_->remote_candidates().size());
            for (const Candidate& known : a_->remote_candidates())
                EXPECT_EQ(known.address().IPAsString() == "127.0.0.3" ? c.protocol : "udp",
                          known.protocol());
            a_.reset();
            b_.reset();
        });
    }
}

}  // namespace
