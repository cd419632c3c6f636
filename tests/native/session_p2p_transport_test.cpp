// The peer-to-peer transport channel on loopback: two channels of ours, or one of ours and a
// plain socket that speaks to it with STUN messages written out by hand from the session
// library's port.cc and p2ptransportchannel.cc.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/jingle/portable/timeutils.h"
#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/media/portable/gingle_message.h"
#include "session/cvr/p2p/portable/basicportallocator.h"
#include "session/cvr/p2p/portable/network.h"
#include "session/cvr/p2p/portable/p2ptransportchannel.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"
#include "tests/native/plain_udp.h"

using cricket::Candidate;
using cricket::P2PTransportChannel;
using cricket::UnknownAddressWait;
using talk_base::SocketAddress;

namespace {

Candidate MakeCandidate(const std::string& name, const std::string& type, const char* ip,
                        int port) {
    Candidate c;
    c.set_name(name);
    c.set_type(type);
    c.set_address(SocketAddress(ip, port));
    return c;
}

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
        Candidate local = MakeCandidate(c.local_name, "local", "10.0.0.1", 4000);
        Candidate remote = MakeCandidate(c.remote_name, "stun", "198.51.100.7", 5000);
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
    // Parked checks are bounded: one beyond the bound is refused at once.
    ScriptedChecks checks;
    UnknownAddressWait wait(&checks);
    UnknownAddressWait::Request request;
    request.remote_username = "nobody";
    for (size_t i = 0; i < UnknownAddressWait::kMaxParked + 1; ++i)
        wait.Park(request);
    EXPECT_EQ(UnknownAddressWait::kMaxParked, wait.parked());
    ASSERT_EQ(1u, checks.answers.size());
    EXPECT_EQ(UnknownAddressWait::kStaleCredentials, checks.answers[0].second);
}

class P2PLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        ASSERT_TRUE(worker_.Start());
    }
    void TearDown() override {
        RunOn(&worker_, [this] {
            a_.reset();
            b_.reset();
        });
        worker_.Stop();
    }

    // Makes both channels on the worker; B's candidates reach A after `delay_to_a_ms`. B
    // makes its ports on `b_addresses` when given, else on A's addresses.
    void MakePair(int delay_to_a_ms,
                  const std::vector<std::string>& local_addresses = {"127.0.0.1"},
                  const std::vector<std::string>& b_addresses = {}) {
        RunOn(&worker_, [this, delay_to_a_ms, local_addresses, b_addresses] {
            a_.reset(new P2PTransportChannel("data", "Common session", &allocator_));
            a_->set_local_addresses(local_addresses);
            b_.reset(new P2PTransportChannel("data", "Common session", &allocator_));
            b_->set_local_addresses(b_addresses.empty() ? local_addresses : b_addresses);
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
        // When set, changes each candidate before it is handed on (as a peer announces it);
        // returning false keeps it back.
        std::function<bool(Candidate*)> rewrite;
        void OnRequest(cricket::TransportChannelImpl* channel) { channel->OnSignalingReady(); }
        void OnCandidate(cricket::TransportChannelImpl*, const Candidate& announced) {
            Candidate c = announced;
            if (rewrite && !rewrite(&c))
                return;
            {
                std::lock_guard<std::mutex> lock(seen_mutex);
                seen.push_back(c.protocol() + " " + c.address().ToString());
            }
            if (delay_ms == 0) {
                if (P2PTransportChannel* to = target())
                    to->OnCandidate(c);
            } else {
                worker->PostDelayed(delay_ms, this, 0,
                                    new talk_base::TypedMessageData<Candidate>(c));
            }
        }
        void OnMessage(talk_base::Message* msg) override {
            auto* data = static_cast<talk_base::TypedMessageData<Candidate>*>(msg->pdata);
            if (target())
                target()->OnCandidate(data->data());
            delete data;
        }
    };

    // B offers A only its TCP candidate, in the form the peers' library writes it into a
    // session message.
    void OfferOnlyTcpFromB() {
        forward_b_to_a_.rewrite = [](Candidate* candidate) {
            if (candidate->protocol() != "tcp")
                return false;
            // Through the candidate element of a libjingle session message.
            const std::string element =
                "<candidate xmlns='http://www.google.com/transport/p2p' name='data' address='" +
                candidate->address().IPAsString() + "' port='" +
                std::to_string(candidate->address().port()) + "' preference='0.8' username='" +
                candidate->username() + "' protocol='tcp' generation='0' password='" +
                candidate->password() + "' type='local' network='lo'/>";
            std::unique_ptr<buzz::XmlElement> parsed(buzz::ParseXml(element));
            std::string why;
            if (!parsed || !cricket::ParseGingleCandidate(parsed.get(), candidate, &why)) {
                ADD_FAILURE() << "the candidate element does not parse: " << why;
                return false;
            }
            return true;
        };
    }

    talk_base::Thread worker_;
    cricket::BasicPortAllocator allocator_{nullptr};
    std::unique_ptr<P2PTransportChannel> a_, b_;
    ChannelRecorder ra_, rb_;
    Forwarder forward_a_to_b_, forward_b_to_a_;
};

TEST_F(P2PLoopback, TurnsWritableBothEndsAndCarriesBytesBothWays) {
    LogCapture log;
    MakePair(0);
    ExpectWritableBothEnds();
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 10, [this] { return !ra_.texts.empty(); }));
    ASSERT_TRUE(WaitFor(rb_.mutex, rb_.changed, 10, [this] { return !rb_.texts.empty(); }));
    // Sent from this thread, as the channels' users send.
    const std::string to_b = "from A to B", to_a = "from B to A";
    ASSERT_EQ(int(to_b.size()), a_->SendPacket(to_b.data(), to_b.size()));
    ASSERT_EQ(int(to_a.size()), b_->SendPacket(to_a.data(), to_a.size()));
    ASSERT_TRUE(WaitFor(rb_.mutex, rb_.changed, 10, [&] { return rb_.received == to_b; }));
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 10, [&] { return ra_.received == to_a; }));
    {
        std::lock_guard<std::mutex> lock(ra_.mutex);
        ASSERT_EQ(1u, ra_.texts.size()) << "the text goes out once per best connection";
        // Both ends host UDP candidates on 127.0.0.1, the ports' own addresses.
        EXPECT_EQ(0u, ra_.texts[0].find("data:local:127.0.0.1:")) << ra_.texts[0];
        EXPECT_NE(std::string::npos, ra_.texts[0].find(" -> data:local:127.0.0.1:"));
    }
    std::string best;
    RunOn(&worker_, [&] { best = a_->best_route(); });
    {
        std::lock_guard<std::mutex> lock(ra_.mutex);
        EXPECT_EQ(ra_.texts[0], best);
    }
    // The lines of candidate handling and of the text.
    EXPECT_GE(
        LogCapture::CountContaining("OnCandidatesReady() candidates[0], (data:local:127.0.0.1:"),
        2u);
    EXPECT_GE(LogCapture::CountContaining("RememberRemoteCandidate(data:local:127.0.0.1:"), 2u);
    EXPECT_GE(LogCapture::CountContaining(best), 1u);
}

TEST_F(P2PLoopback, OnlyIPv4CandidatesAreAnnounced) {
    MakePair(0, {"::1", "127.0.0.1"});
    ExpectWritableBothEnds();
    for (Forwarder* f : {&forward_a_to_b_, &forward_b_to_a_}) {
        std::lock_guard<std::mutex> lock(f->seen_mutex);
        ASSERT_FALSE(f->seen.empty());
        for (const std::string& address : f->seen) {
            EXPECT_NE(std::string::npos, address.find(" 127.0.0.1:")) << address;
        }
    }
}

// What a connection monitor polls: each connection with both ends, its states and the bytes it
// sent and received; nothing before there is a connection.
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
        const cricket::ConnectionInfo* best = nullptr;
        for (const cricket::ConnectionInfo& info : infos) {
            EXPECT_TRUE(info.new_connection);
            if (info.best_connection) {
                EXPECT_EQ(nullptr, best) << "one best connection";
                best = &info;
            }
        }
        ASSERT_NE(nullptr, best);
        EXPECT_TRUE(best->writable);
        EXPECT_TRUE(best->readable);
        EXPECT_FALSE(best->timeout);
        EXPECT_EQ(best->sent_total_bytes, 1000u);
        EXPECT_GT(best->rtt, 0u);
        EXPECT_LT(best->rtt, 3000u) << "measured, not the first estimate";
        EXPECT_EQ(best->local_candidate.address().ip(), 0x7F000001u);
        EXPECT_EQ(best->remote_candidate.address().ip(), 0x7F000001u);
        EXPECT_NE(best->local_candidate.address().port(), best->remote_candidate.address().port());
        EXPECT_EQ(best->local_candidate.type(), "local");
        EXPECT_EQ(best->local_candidate.protocol(), "udp");
        // Reported once as new.
        ASSERT_TRUE(a_->GetConnectionInfos(&infos));
        for (const cricket::ConnectionInfo& info : infos) {
            EXPECT_FALSE(info.new_connection);
            EXPECT_EQ(info.sent_bytes_second, 0u) << "no second has passed since the first report";
        }
        cricket::ConnectionInfos received;
        ASSERT_TRUE(b_->GetConnectionInfos(&received));
        size_t total = 0;
        for (const cricket::ConnectionInfo& info : received)
            total += info.recv_total_bytes;
        EXPECT_EQ(total, 1000u);
        P2PTransportChannel lone("data", "Common session", &allocator_);
        cricket::ConnectionInfos none(2);
        EXPECT_FALSE(lone.GetConnectionInfos(&none));
        EXPECT_TRUE(none.empty());
    });
}

TEST_F(P2PLoopback, SendingWithoutABestConnectionWouldBlock) {
    MakePair(0);
    // Before any check could have finished: no best connection yet on a fresh channel.
    RunOn(&worker_, [this] {
        P2PTransportChannel lone("data", "Common session", &allocator_);
        EXPECT_EQ(-1, lone.SendPacket("x", 1));
        EXPECT_EQ(talk_base::Socket::kErrorWouldBlock, lone.GetError());
    });
    ExpectWritableBothEnds();
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 10, [this] { return !ra_.texts.empty(); }));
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
    // The parked checks are answered at their next look, which may come after the checks that
    // the connection made from the late candidates answered already.
    EXPECT_TRUE(Eventually(
        [] { return LogCapture::CountContaining("OnUnknownAddress(data:127.0.0.1:") >= 1; }, 10))
        << "no check from an unknown address was parked";
    for (const std::string& line : LogCapture::Lines()) {
        if (line.find("OnUnknownAddress(") == 0) {
            EXPECT_NE(std::string::npos, line.find("CreateConnections ok, send binding ok msg."))
                << line;
        }
    }
    std::string text = "after a late start";
    ASSERT_TRUE(WaitFor(rb_.mutex, rb_.changed, 10, [this] { return !rb_.texts.empty(); }));
    ASSERT_EQ(static_cast<int>(text.size()), b_->SendPacket(text.data(), text.size()));
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 10, [&] { return ra_.received == text; }));
}

// libjingle's port preferences (basicportallocator.cc: PREF_LOCAL_UDP 1.0, PREF_LOCAL_STUN 0.9,
// PREF_LOCAL_TCP 0.8, PREF_RELAY 0.5, to which a relay entry adds its own: 0.0 for the primary
// relay, -0.2 for a backup one). Our ports announce them as a libjingle peer does.
TEST(CandidatePreference, AsLibjingleAnnouncesItsPorts) {
    struct Local {
        const char* port;
        float preference;
        float expected;
    } locals[] = {
        {"UDPPort", cricket::PREF_LOCAL_UDP, 1.0f},
        {"StunPort", cricket::PREF_LOCAL_STUN, 0.9f},
        {"TCPPort", cricket::PREF_LOCAL_TCP, 0.8f},
        {"RelayPort", cricket::PREF_RELAY, 0.5f},
    };
    for (const Local& l : locals) {
        SCOPED_TRACE(l.port);
        EXPECT_FLOAT_EQ(l.expected, l.preference);
    }
}

// libjingle ranks connections by the product of the two ends' preferences
// (p2ptransportchannel.cc, CompareConnectionCandidates): from one local candidate, the peer's
// candidate with the higher announced preference wins whatever its address, and one announced
// with 0 ranks last. B makes its ports on two addresses and announces them as a libjingle peer
// announces two of its ports; A's best connection goes to the more preferred one.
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
        {"anything over a candidate announced with 0",
         {"local", 0.0f},
         {"relay", 0.3f},
         "data:relay:127.0.0.3:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forward_b_to_a_.rewrite = [c](Candidate* candidate) {
            const Announced& as =
                candidate->address().IPAsString() == "127.0.0.2" ? c.at_2 : c.at_3;
            candidate->set_type(as.type);
            candidate->set_preference(as.preference);
            return true;
        };
        const std::string wanted = std::string(" -> ") + c.best;
        ra_.Reset();
        rb_.Reset();
        MakePair(0, {"127.0.0.1"}, {"127.0.0.2", "127.0.0.3"});
        ExpectWritableBothEnds();
        // The first connection that answers may be the best for a while; both answer soon.
        std::string route;
        ASSERT_TRUE(Eventually(
            [&] {
                RunOn(&worker_, [&] { route = a_->best_route(); });
                return route.find(wanted) != std::string::npos;
            },
            20))
            << route;
        RunOn(&worker_, [this] {
            a_.reset();
            b_.reset();
        });
    }
}

// A libjingle peer's TCP and SSL-TCP candidates are for its TCP ports; a UDP port makes no
// connection to them (udpport.cc, UDPPort::CreateConnection: "udp" only; tcpport.cc takes
// "tcp" and "ssltcp"), and a check from the address of such a candidate is not answered by a
// connection of the UDP port either: the connection it would make is the TCP candidate's (its
// protocol), so the answer is 500 "SERVER ERROR". B makes its UDP ports on two addresses; A
// hears of 127.0.0.2 as a UDP relay candidate and of 127.0.0.3 as a TCP candidate preferred to
// it: A's route goes to 127.0.0.2.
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
        LogCapture log;
        forward_b_to_a_.rewrite = [c](Candidate* candidate) {
            if (candidate->protocol() != "udp")
                return false;  // only B's UDP ports, each announced as below
            if (candidate->address().IPAsString() == "127.0.0.3") {
                candidate->set_protocol(c.protocol);
                candidate->set_type(c.type);
                candidate->set_preference(c.preference);
            } else {
                candidate->set_type("relay");
                candidate->set_preference(0.5f);
            }
            return true;
        };
        ra_.Reset();
        rb_.Reset();
        MakePair(0, {"127.0.0.1"}, {"127.0.0.2", "127.0.0.3"});
        ExpectWritableBothEnds();
        ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 20, [&] { return !ra_.texts.empty(); }));
        {
            std::lock_guard<std::mutex> lock(ra_.mutex);
            for (const std::string& text : ra_.texts) {
                EXPECT_NE(std::string::npos, text.find(" -> data:relay:127.0.0.2:")) << text;
                EXPECT_EQ(std::string::npos, text.find("127.0.0.3")) << text;
            }
        }
        ASSERT_TRUE(Eventually(
            [] {
                return LogCapture::CountContaining(
                           "), CreateConnections error, send binding error msg.") > 0;
            },
            20))
            << "B's checks from 127.0.0.3 were not answered 500";
        RunOn(&worker_, [&] {
            // Both candidates are remembered as announced (and B's check from 127.0.0.3 added
            // none of another protocol).
            for (const Candidate& known : a_->remote_candidates())
                EXPECT_EQ(known.address().IPAsString() == "127.0.0.3" ? c.protocol : "udp",
                          known.protocol());
            a_.reset();
            b_.reset();
        });
    }
}

// A peer that offers only a TCP candidate, in the form the peers' library writes it into a
// session message, is reached over TCP: this side's TCP port connects to it, and the packets
// go framed both ways.
TEST_F(P2PLoopback, APeerOfferingOnlyATcpCandidateIsReachedOverTcp) {
    OfferOnlyTcpFromB();
    MakePair(0);
    ExpectWritableBothEnds();
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 20, [&] { return !ra_.texts.empty(); }));
    RunOn(&worker_, [&] {
        for (P2PTransportChannel* channel : {a_.get(), b_.get()}) {
            cricket::Connection* best = channel->best_connection();
            ASSERT_NE(nullptr, best);
            EXPECT_EQ("tcp", best->local_candidate().protocol());
            EXPECT_EQ("tcp", best->remote_candidate().protocol());
        }
    });
    ASSERT_TRUE(WaitFor(rb_.mutex, rb_.changed, 20, [&] { return !rb_.texts.empty(); }));
    const std::string to_b(1200, 'b'), to_a = "over TCP";
    ASSERT_EQ(int(to_b.size()), a_->SendPacket(to_b.data(), to_b.size()));
    ASSERT_EQ(int(to_a.size()), b_->SendPacket(to_a.data(), to_a.size()));
    ASSERT_TRUE(WaitFor(rb_.mutex, rb_.changed, 10, [&] { return rb_.received == to_b; }));
    ASSERT_TRUE(WaitFor(ra_.mutex, ra_.changed, 10, [&] { return ra_.received == to_a; }));
    std::lock_guard<std::mutex> lock(forward_b_to_a_.seen_mutex);
    ASSERT_EQ(1u, forward_b_to_a_.seen.size());
    EXPECT_EQ(0u, forward_b_to_a_.seen[0].find("tcp 127.0.0.1:"));
}

// The channel's users send from threads of their own while the worker closes the TCP
// connection under them: the peer goes, its end of the connection closes, and this side's
// socket reads the end of the stream and is closed on the worker, between the sends. They go
// on through it all and end as the channel's would-block or a failure of the closed connection,
// never as a send on a descriptor that the socket gave up (EBADF).
TEST_F(P2PLoopback, SendsFromAnotherThreadGoOnWhileTheWorkerClosesTheTcpConnection) {
    OfferOnlyTcpFromB();
    MakePair(0);
    ExpectWritableBothEnds();
    RunOn(&worker_, [&] {
        cricket::Connection* best = a_->best_connection();
        ASSERT_NE(nullptr, best);
        EXPECT_EQ("tcp", best->local_candidate().protocol());
    });
    std::atomic<int> sent{0}, bad_descriptor{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const std::string packet(300, 'p');
        while (!stop) {
            if (a_->SendPacket(packet.data(), packet.size()) > 0)
                ++sent;
            else if (a_->GetError() == EBADF)
                ++bad_descriptor;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    RunOn(&worker_, [&] { b_.reset(); });
    const bool unwritable = WaitFor(ra_.mutex, ra_.changed, 20, [&] { return !ra_.writable; });
    stop = true;
    sender.join();
    ASSERT_TRUE(unwritable) << "A stayed writable after its peer went";
    EXPECT_GE(sent, 50);
    EXPECT_EQ(0, bad_descriptor) << "sends went to a descriptor the socket gave up";
}

// ---- Checks from an unknown address, on a test clock ----

class UnknownAddress : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        ASSERT_TRUE(worker_.Start());
        RunOn(&worker_, [this] {
            channel_.reset(new P2PTransportChannel("data", "Common session", &allocator_));
            channel_->set_local_addresses({"127.0.0.1"});
            channel_->SignalCandidateReady.connect(&watch_, &Watch::OnCandidate);
            channel_->SignalRequestSignaling.connect(&watch_, &Watch::OnRequest);
            channel_->Connect();
        });
        ASSERT_TRUE(Eventually(
            [&] {
                Settle();
                std::lock_guard<std::mutex> lock(watch_.mutex);
                return !watch_.ours.empty();
            },
            20));
        std::lock_guard<std::mutex> lock(watch_.mutex);
        ours_ = watch_.ours[0];
    }
    void TearDown() override {
        RunOn(&worker_, [this] { channel_.reset(); });
        worker_.Stop();
    }
    void Settle() { ::Settle(&worker_); }
    // A check of the plain socket to our candidate, its user name our fragment and `theirs`.
    std::string Check(const std::string& id, const std::string& theirs) {
        std::string bytes = std::string("\x00\x01\x00\x24", 4) + id +
                            std::string("\x00\x06\x00\x20", 4) + ours_.username() + theirs;
        peer_.SendTo(bytes, ours_.address());
        return bytes;
    }
    // Moves the clock on in steps of 10 ms until the peer gets an answer or `limit` ms passed;
    // the answer, with the milliseconds it took in `after`.
    std::string AnswerWithin(int64_t limit, int64_t* after,
                             const std::function<void(int64_t)>& at_each = nullptr) {
        const int64_t start = TestClockScope::now();
        for (;;) {
            Settle();
            std::string got = peer_.Receive(0);
            if (!got.empty()) {
                *after = TestClockScope::now() - start;
                return got;
            }
            if (TestClockScope::now() - start >= limit)
                return std::string();
            TestClockScope::Advance(10);
            if (at_each)
                at_each(TestClockScope::now() - start);
        }
    }

    struct Watch : sigslot::has_slots<> {
        std::mutex mutex;
        std::vector<Candidate> ours;
        void OnRequest(cricket::TransportChannelImpl* c) { c->OnSignalingReady(); }
        void OnCandidate(cricket::TransportChannelImpl*, const Candidate& c) {
            std::lock_guard<std::mutex> lock(mutex);
            ours.push_back(c);
        }
    } watch_;
    TestClockScope clock_{7000000};
    talk_base::Thread worker_;
    cricket::BasicPortAllocator allocator_{nullptr};
    std::unique_ptr<P2PTransportChannel> channel_;
    Candidate ours_;
    PlainUdp peer_;
};

TEST_F(UnknownAddress, ACheckNoCandidateNamesIsAnswered430AfterThirtyLooks) {
    LogCapture log;
    const std::string id = "StaleCredential1";
    Check(id, "NobodyKnowsMe016");
    int64_t after = -1;
    const std::string answer = AnswerWithin(3000, &after);
    // 29 more looks 50 ms apart after the first.
    EXPECT_EQ(1450, after);
    EXPECT_EQ(std::string("\x01\x11\x00\x3d", 4) + id + std::string("\x00\x06\x00\x20", 4) +
                  ours_.username() + "NobodyKnowsMe016" +
                  std::string("\x00\x09\x00\x15\x00\x00\x01\xae", 8) + "STALE CREDENTIALS",
              answer);
    const std::string line = "OnUnknownAddress(data:127.0.0.1:" + std::to_string(peer_.port()) +
                             "), no candidate matching, send binding error msg.";
    EXPECT_EQ(1u, LogCapture::CountContaining(line));
}

TEST_F(UnknownAddress, ACheckWhoseCandidateArrivesAtTheTenthLookIsAnsweredThen) {
    LogCapture log;
    const std::string id = "ArrivesLate00016";
    Check(id, "LateCandidate016");
    Candidate late;
    late.set_name("data");
    late.set_type("local");
    late.set_protocol("udp");
    late.set_address(SocketAddress("127.0.0.5", 40000));
    late.set_username("LateCandidate016");
    late.set_password("LatePassword0016");
    late.set_preference(1.0f);
    int64_t after = -1;
    // The looks fall at 0, 50, ..., 450 ms (the tenth); the candidate comes at 420 ms.
    const std::string answer = AnswerWithin(3000, &after, [&](int64_t at) {
        if (at == 420)
            RunOn(&worker_, [&] { channel_->OnCandidate(late); });
    });
    EXPECT_EQ(450, after);
    std::string expected = std::string("\x01\x01\x00\x30", 4) + id +
                           std::string("\x00\x06\x00\x20", 4) + ours_.username() +
                           "LateCandidate016" + std::string("\x00\x01\x00\x08\x00\x01", 6);
    expected += char(peer_.port() >> 8);
    expected += char(peer_.port() & 0xff);
    expected += std::string("\x7f\x00\x00\x01", 4);
    EXPECT_EQ(expected, answer);
    EXPECT_EQ(1u, LogCapture::CountContaining(
                      "OnUnknownAddress(data:127.0.0.1:" + std::to_string(peer_.port()) +
                      "), CreateConnections ok, send binding ok msg."));
    // The connection to the check's address carries the late candidate's type and credentials.
    RunOn(&worker_, [&] {
        bool found = false;
        for (cricket::Connection* c : channel_->connections()) {
            if (c->remote_candidate().address() == SocketAddress("127.0.0.1", peer_.port())) {
                found = true;
                EXPECT_EQ("LateCandidate016", c->remote_candidate().username());
                EXPECT_EQ(cricket::Connection::STATE_READABLE, c->read_state());
            }
        }
        EXPECT_TRUE(found);
    });
}

// A remote candidate at 0.0.0.0 or at port 0 is refused with a log line: a ping to 0.0.0.0 goes
// to this computer (here: to the plain socket, which a candidate at 127.0.0.1 names as well). A
// check that a port reports from 0.0.0.0 (as a relay may claim a source) makes no connection and
// gets no answer either.
TEST_F(UnknownAddress, RemoteCandidatesAtAnUnspecifiedAddressAreRefused) {
    LogCapture log;
    auto candidate = [](const char* ip, int port, const std::string& user) {
        Candidate c = MakeCandidate("data", "local", ip, port);
        c.set_protocol("udp");
        c.set_username(user);
        c.set_password("Password00000016");
        c.set_preference(1.0f);
        return c;
    };
    const Candidate zero = candidate("0.0.0.0", peer_.port(), "ZeroAddress00016");
    const Candidate no_port = candidate("127.0.0.1", 0, "ZeroPortNumber16");
    const Candidate good = candidate("127.0.0.1", peer_.port(), "GoodAddress00016");
    RunOn(&worker_, [&] {
        channel_->OnCandidate(zero);
        channel_->OnCandidate(no_port);
        channel_->OnCandidate(good);
    });
    // Pinging runs (the good candidate is pinged three times); no ping names the others.
    int good_pings = 0, other_pings = 0;
    for (int64_t waited = 0; good_pings < 3 && waited < 10000; waited += 10) {
        Settle();
        for (std::string got = peer_.Receive(0); !got.empty(); got = peer_.Receive(0)) {
            if (got.find("GoodAddress00016") != std::string::npos)
                ++good_pings;
            else
                ++other_pings;
        }
        TestClockScope::Advance(10);
    }
    EXPECT_GE(good_pings, 3);
    EXPECT_EQ(0, other_pings);
    const SocketAddress from_zero("0.0.0.0", peer_.port());
    RunOn(&worker_, [&] {
        ASSERT_EQ(1u, channel_->remote_candidates().size());
        EXPECT_EQ(good.address().ToString(), channel_->remote_candidates()[0].address().ToString());
        ASSERT_EQ(1u, channel_->connections().size());
        EXPECT_EQ(good.address().ToString(),
                  channel_->connections()[0]->remote_candidate().address().ToString());
        // A check from 0.0.0.0 in the good candidate's name.
        cricket::Port* port = channel_->connections()[0]->port();
        cricket::StunMessage check;
        check.SetType(cricket::STUN_BINDING_REQUEST);
        port->SignalUnknownAddress(port, from_zero, check, "GoodAddress00016");
    });
    Settle();
    RunOn(&worker_, [&] {
        EXPECT_EQ(1u, channel_->remote_candidates().size());
        for (cricket::Connection* c : channel_->connections())
            EXPECT_NE(from_zero.ToString(), c->remote_candidate().address().ToString());
    });
    EXPECT_EQ(1u, LogCapture::CountContaining(
                      "OnCandidate(data:local:0.0.0.0:" + std::to_string(peer_.port()) +
                      "), unspecified address, candidate refused."));
    EXPECT_EQ(1u, LogCapture::CountContaining(
                      "OnCandidate(data:local:127.0.0.1:0), unspecified address, candidate "
                      "refused."));
    EXPECT_EQ(1u, LogCapture::CountContaining(
                      "OnUnknownAddress(data:0.0.0.0:" + std::to_string(peer_.port()) +
                      "), unspecified address, check dropped."));
}

// The peer allocated again, and its newer candidate (a higher generation, a user name of its
// own) is at the address of an older candidate's connection, as a relay's one relayed address
// is for each of its sessions: a connection to the newer candidate replaces the older one's at
// once. Its pings name the newer candidate, and the peer's check in the newer candidate's name
// is answered with a binding response (the older one's connection answered it 400, and both
// ends sat on the dead route until the channel's next allocation, 20 s on). A candidate of the
// same generation or an older one at that address changes nothing (libjingle's "attempt to
// change a remote candidate").
TEST_F(UnknownAddress, ANewerCandidateAtAnAddressReplacesTheOlderOnesConnection) {
    LogCapture log;
    auto candidate = [&](const std::string& user, uint32_t generation) {
        Candidate c = MakeCandidate("data", "relay", "127.0.0.1", peer_.port());
        c.set_protocol("udp");
        c.set_username(user);
        c.set_password("Password00000016");
        c.set_preference(0.5f);
        c.set_generation(generation);
        return c;
    };
    // The user names that the channel's pings of the next `ms` carry (the clock moved on).
    auto pinged = [&](int64_t ms) {
        std::vector<std::string> users;
        for (int64_t waited = 0; waited < ms; waited += 10) {
            Settle();
            for (std::string got = peer_.Receive(0); !got.empty(); got = peer_.Receive(0)) {
                if (got.size() >= 56 && got.compare(0, 2, std::string("\x00\x01", 2)) == 0)
                    users.push_back(got.substr(24, 16));
            }
            TestClockScope::Advance(10);
        }
        return users;
    };
    // The remote candidates' user names of the channel's connections.
    auto connected_users = [&] {
        std::vector<std::string> users;
        RunOn(&worker_, [&] {
            for (cricket::Connection* c : channel_->connections())
                users.push_back(c->remote_candidate().username());
        });
        return users;
    };
    const std::vector<std::string> old_only{"OldSessionUser16"}, new_only{"NewSessionUser16"};
    RunOn(&worker_, [&] { channel_->OnCandidate(candidate("OldSessionUser16", 0)); });
    std::vector<std::string> users = pinged(200);
    ASSERT_FALSE(users.empty()) << "no pings";
    EXPECT_EQ(old_only, std::vector<std::string>(users.begin(), users.begin() + 1));
    EXPECT_EQ(old_only, connected_users());

    RunOn(&worker_, [&] { channel_->OnCandidate(candidate("NewSessionUser16", 1)); });
    Settle();
    EXPECT_EQ(new_only, connected_users());
    // (The pings sent before.)
    while (!peer_.Receive(0).empty()) {
    }
    users = pinged(300);
    ASSERT_FALSE(users.empty()) << "no pings of the newer candidate";
    EXPECT_EQ(users.size(), size_t(std::count(users.begin(), users.end(), "NewSessionUser16")))
        << "a ping named the older candidate";
    // The peer's check in the newer candidate's name: a binding response.
    const std::string id = "NewerCandidate16";
    Check(id, "NewSessionUser16");
    std::string answer;
    for (int64_t waited = 0; answer.empty() && waited < 2000; waited += 10) {
        Settle();
        for (std::string got = peer_.Receive(0); !got.empty(); got = peer_.Receive(0)) {
            if (got.size() >= 20 && got.substr(4, 16) == id)
                answer = got;
        }
        TestClockScope::Advance(10);
    }
    ASSERT_GE(answer.size(), 2u) << "the check was not answered";
    EXPECT_EQ(std::string("\x01\x01", 2), answer.substr(0, 2)) << "not a binding response";

    // The same generation again with another user name, and the older one: nothing changes.
    RunOn(&worker_, [&] {
        channel_->OnCandidate(candidate("SameGeneration16", 1));
        channel_->OnCandidate(candidate("OldSessionUser16", 0));
    });
    Settle();
    EXPECT_EQ(new_only, connected_users());
}

// ---- Allocation rounds that fail ----

// 127.0.0.1 as this computer's one network, and how often the allocation looked for networks.
class CountedNetworks : public talk_base::NetworkManager {
public:
    std::atomic<int> looks{0};

protected:
    bool ListAdapters(std::vector<std::pair<std::string, uint32_t>>* adapters) override {
        ++looks;
        adapters->assign(1, {"lo-test", 0x7F000001u});
        return true;
    }
};

// A TCP port on 127.0.0.1 that takes no connection: its queue is full (a backlog of none, and
// a connection of its own waits in it), so the system drops a connect's packets, and the
// connect waits until the system gives it up (two minutes and more), as through a network that
// drops them.
class DeafTcpPort {
public:
    DeafTcpPort() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(listener_, 0) == 0 &&
              getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) == 0;
        port_ = ntohs(a.sin_port);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        ok_ = ok_ && connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~DeafTcpPort() {
        close(filler_);
        close(listener_);
    }
    bool ok() const { return ok_; }
    SocketAddress address() const { return SocketAddress("127.0.0.1", port_); }

private:
    int listener_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
};

// The process's open descriptors.
size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

// A channel whose peer cannot be reached (its UDP candidate answers nothing, its TCP candidate
// takes no connection) allocates again and again: when all its connections have timed out (as
// libjingle's channel does), at the latest every 20 s. What a round made goes once the round has
// failed: its connections time out (the TCP connection attempt too, 15 s after it was made: it
// is never pinged, and it used to stay until the system gave the connect up, its TCP port with
// it, two descriptors a round), its ports go when their 30 s have passed, and it looks for new
// networks no more (four looks a second for each round that had failed, before). From the
// second round on (the first has no round before it), each round is as the one before it: the
// most descriptors and connections while it lasts, and the looks in its tenth second.
TEST(FailedRounds, ARoundThatFailedLeavesNoPortConnectionOrLookBehind) {
    InstallPlainThreadStarter();
    TestClockScope clock(7400000);
    LogCapture log;
    DeafTcpPort deaf;
    ASSERT_TRUE(deaf.ok());
    PlainUdp silent;
    CountedNetworks networks;
    cricket::BasicPortAllocator allocator(&networks);
    talk_base::Thread worker;
    ASSERT_TRUE(worker.Start());
    struct Signals : sigslot::has_slots<> {
        std::atomic<int> rounds{0};
        void OnRequest(cricket::TransportChannelImpl* c) {
            ++rounds;
            c->OnSignalingReady();
        }
    } signals;
    std::unique_ptr<P2PTransportChannel> channel;
    RunOn(&worker, [&] {
        channel.reset(new P2PTransportChannel("data", "Common session", &allocator));
        channel->SignalRequestSignaling.connect(&signals, &Signals::OnRequest);
        channel->Connect();
        Candidate udp = MakeCandidate("data", "local", "127.0.0.1", silent.port());
        udp.set_username("PeerFragment0001");
        udp.set_password("PeerPassword0016");
        udp.set_preference(1.0f);
        Candidate tcp = MakeCandidate("data", "local", "127.0.0.1", deaf.address().port());
        tcp.set_protocol("tcp");
        tcp.set_username("PeerFragment0002");
        tcp.set_password("PeerPassword0016");
        tcp.set_preference(0.8f);
        channel->OnCandidate(udp);
        channel->OnCandidate(tcp);
    });
    struct Round {
        size_t descriptors = 0;
        size_t connections = 0;
        int looks = 0;
    };
    std::vector<Round> rounds;
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(round, signals.rounds.load());
        const int64_t start = TestClockScope::now();
        Round r;
        int looks_at_nine = 0;
        // The channel's clock in steps of its pings while it is not writable, until the next
        // round (at most its 20 s period).
        while (signals.rounds.load() == round) {
            const int64_t at = TestClockScope::now() - start;
            ASSERT_LE(at, 20000) << "no new round within the channel's period";
            if (at == 9000)
                looks_at_nine = networks.looks.load();
            if (at == 10000)
                r.looks = networks.looks.load() - looks_at_nine;
            r.descriptors = std::max(r.descriptors, OpenDescriptors());
            RunOn(&worker,
                  [&] { r.connections = std::max(r.connections, channel->connections().size()); });
            TestClockScope::Advance(50);
            ASSERT_TRUE(Settle(&worker));
        }
        rounds.push_back(r);
    }
    EXPECT_EQ(6u, LogCapture::CountContaining("allocation phase Tcp")) << "a TCP port a round";
    for (size_t i = 2; i < rounds.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i + 1) + " against round 2");
        EXPECT_EQ(rounds[1].descriptors, rounds[i].descriptors);
        EXPECT_EQ(rounds[1].connections, rounds[i].connections);
        EXPECT_EQ(rounds[1].looks, rounds[i].looks);
    }
    EXPECT_EQ(4, rounds[1].looks);
    RunOn(&worker, [&] { channel.reset(); });
    worker.Stop();
}

}  // namespace
