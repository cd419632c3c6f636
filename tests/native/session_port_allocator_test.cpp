// The allocation of a channel's ports in libjingle's phases (basicportallocator.cc): the UDP
// phase at once (the UDP port, and the STUN port when a STUN server is named), then, once the
// peer's candidates are in (StartGetAllPorts), relay after 1 s, TCP after 2 s and SSL-TCP after
// 3 s; a later session runs at once every phase up to the one that once gave a writable
// connection. Run on a test clock, with real sockets on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/p2p/portable/basicportallocator.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"

using cricket::Candidate;
using talk_base::SocketAddress;

namespace {

// The candidates a session hands on, with the test clock's time of each.
struct Gathered : sigslot::has_slots<> {
    std::mutex mutex;
    std::vector<std::pair<int64_t, Candidate>> candidates;
    int ports_ready = 0;
    void OnCandidates(cricket::PortAllocatorSession*, const std::vector<Candidate>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Candidate& c : list)
            candidates.emplace_back(TestClockScope::now(), c);
    }
    void OnPort(cricket::PortAllocatorSession*, cricket::Port*) {
        std::lock_guard<std::mutex> lock(mutex);
        ++ports_ready;
    }
    // "type/protocol@ms" for each candidate, ms after `start`.
    std::vector<std::string> Seen(int64_t start) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& c : candidates)
            out.push_back(c.second.type() + "/" + c.second.protocol() + "@" +
                          std::to_string(c.first - start));
        return out;
    }
};

class PhasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        ASSERT_TRUE(worker_.Start());
    }
    void TearDown() override {
        RunOn(&worker_, [this] { sessions_.clear(); });
        worker_.Stop();
    }
    void Settle() { ::Settle(&worker_); }
    // Moves the test clock on by `ms` in steps of 50 ms, letting the worker run at each.
    void Advance(int64_t ms) {
        for (int64_t done = 0; done < ms; done += 50) {
            TestClockScope::Advance(50);
            Settle();
        }
    }
    cricket::BasicPortAllocatorSession* Start(cricket::BasicPortAllocator* allocator,
                                              Gathered* gathered) {
        cricket::BasicPortAllocatorSession* session = nullptr;
        RunOn(&worker_, [&] {
            session = static_cast<cricket::BasicPortAllocatorSession*>(
                allocator->CreateSession("data", "Common session"));
            sessions_.emplace_back(session);
            session->set_local_addresses({"127.0.0.1"});
            session->SignalCandidatesReady.connect(gathered, &Gathered::OnCandidates);
            session->SignalPortReady.connect(gathered, &Gathered::OnPort);
            session->GetInitialPorts();
        });
        Settle();
        return session;
    }

    TestClockScope clock_{9000000};
    talk_base::Thread worker_;
    std::vector<std::unique_ptr<cricket::PortAllocatorSession>> sessions_;
};

TEST_F(PhasesTest, UdpAtOnceTheOthersASecondApartOnceThePeerIsThere) {
    cricket::BasicPortAllocator allocator(nullptr);
    Gathered gathered;
    const int64_t start = TestClockScope::now();
    cricket::BasicPortAllocatorSession* session = Start(&allocator, &gathered);
    EXPECT_EQ((std::vector<std::string>{"local/udp@0"}), gathered.Seen(start));
    // Nothing more until the peer's candidates are in.
    Advance(5000);
    EXPECT_EQ(1u, gathered.Seen(start).size());
    const int64_t all = TestClockScope::now();
    RunOn(&worker_, [&] { session->StartGetAllPorts(); });
    Advance(4000);
    std::vector<std::string> seen = gathered.Seen(all);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("local/tcp@2000", seen[1]) << "the TCP phase is the third, 2 s after the start";
    std::lock_guard<std::mutex> lock(gathered.mutex);
    const Candidate& udp = gathered.candidates[0].second;
    const Candidate& tcp = gathered.candidates[1].second;
    EXPECT_EQ(1.0f, udp.preference());
    EXPECT_EQ(0.8f, tcp.preference());
    EXPECT_EQ("data", tcp.name());
    EXPECT_EQ("127.0.0.1", tcp.address().IPAsString());
    EXPECT_NE(udp.username(), tcp.username()) << "each port its own credentials";
    EXPECT_EQ(2, gathered.ports_ready);
}

TEST_F(PhasesTest, APhaseThatGaveAWritableConnectionRunsAtOnceLater) {
    cricket::BasicPortAllocator allocator(nullptr);
    allocator.AddWritablePhase(2);  // TCP
    Gathered gathered;
    const int64_t start = TestClockScope::now();
    Start(&allocator, &gathered);
    EXPECT_EQ((std::vector<std::string>{"local/udp@0", "local/tcp@0"}), gathered.Seen(start));
}

TEST_F(PhasesTest, ANamedStunServerGivesAStunPortInTheFirstPhase) {
    // A server that never answers: the port is made and asks, but has no candidate.
    cricket::BasicPortAllocator allocator(nullptr, SocketAddress("127.0.0.1", 9));
    Gathered gathered;
    cricket::BasicPortAllocatorSession* session = Start(&allocator, &gathered);
    std::vector<std::string> types;
    RunOn(&worker_, [&] {
        for (cricket::Port* port : session->ports())
            types.push_back(port->type());
    });
    EXPECT_EQ((std::vector<std::string>{"local", "stun"}), types);
    EXPECT_EQ(1, gathered.ports_ready);
}

TEST_F(PhasesTest, TheHttpAllocatorAllocatesFromItsOneConfiguration) {
    struct Failing : cricket::RelayRequester {
        cricket::HttpResult Get(const Request&) override { return cricket::HttpResult(); }
    } failing;
    cricket::HttpPortAllocator allocator("cvr");
    allocator.set_requester(&failing);
    allocator.SetRelayHosts({"relay.cvr.invalid"});
    allocator.SetStunHosts({});
    Gathered gathered;
    const int64_t start = TestClockScope::now();
    Start(&allocator, &gathered);
    // The relay request runs on a thread of its own; its failure comes back to the worker.
    ASSERT_TRUE(Eventually(
        [&] {
            Settle();
            return !gathered.Seen(start).empty();
        },
        30));
    std::vector<std::string> seen = gathered.Seen(start);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0u, seen[0].find("local/udp@")) << seen[0];
}

}  // namespace
