/*
 * Checks the text form of socket addresses and the way a channel proxy stands in for an
 * implementation that arrives later. The address test is a table of inputs with their parsed
 * parts. The proxy test sets options before any implementation exists, attaches a fake one, then
 * sends calls down through the proxy and raises signals from below. The fake records what reaches
 * it and the watcher records what comes out on top, so both directions are compared in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/jingle/portable/socketaddress.h"
#include "compat/jingle/portable/transportchannel.h"

using cricket::TransportChannel;
using cricket::TransportChannelImpl;
using cricket::TransportChannelProxy;
using talk_base::Socket;
using talk_base::SocketAddress;

namespace {

TEST(SocketAddressText, ParsesAndPrints) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint32_t ip;
        int port;
        const char* printed;
    } cases[] = {
        {"10.1.2.3:3478", true, "", 0x0A010203, 3478, "10.1.2.3:3478"},
        {"stun.example.net:19302", true, "stun.example.net", 0, 19302, "stun.example.net:19302"},
        {"0.0.0.0:0", true, "", 0, 0, "0.0.0.0:0"},
        {"1.2.3.256:80", true, "1.2.3.256", 0, 80, "1.2.3.256:80"},
        {"10.0.0.1", false, "", 0, 0, ""},
        {"10.0.0.1:65536", false, "", 0, 0, ""},
        {"10.0.0.1:8a", false, "", 0, 0, ""},
        {":80", false, "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SocketAddress address;
        ASSERT_EQ(c.ok, address.FromString(c.text));
        if (!c.ok) {
            // A refused text leaves the address nil, and the remaining columns of such a row are
            // not looked at.
            EXPECT_TRUE(address.IsNil());
            continue;
        }
        EXPECT_EQ(c.host, address.hostname());
        EXPECT_EQ(c.ip, address.ip());
        EXPECT_EQ(c.port, address.port());
        EXPECT_EQ(c.printed, address.ToString());
    }
}

// An implementation that records what reaches it and lets the test raise its signals.
class FakeImpl : public TransportChannelImpl {
public:
    FakeImpl() : TransportChannelImpl("data", "Common session") {}
    int SendPacket(const char* data, size_t len) override {
        sent.emplace_back(data, len);
        return static_cast<int>(len);
    }
    int SetOption(Socket::Option opt, int value) override {
        options.emplace_back(opt, value);
        return 0;
    }
    // A fixed, recognisable value, so the test can tell that the proxy passed the question on.
    int GetError() override { return Socket::kErrorWouldBlock; }
    void Connect() override {}
    void Reset() override {}
    void OnSignalingReady() override {}
    void OnCandidate(const cricket::Candidate&) override {}
    void BecomeWritable() { set_writable(true); }

    std::vector<std::string> sent;
    std::vector<std::pair<Socket::Option, int>> options;
};

// Connected to the proxy and not to the fake, so an entry here proves that the signal was
// forwarded.
struct ProxyWatcher : sigslot::has_slots<> {
    std::vector<std::string> events;
    // Reads the state from the channel passed in, so that channel must be updated before the
    // signal is raised.
    void OnWritable(TransportChannel* c) { events.push_back(c->writable() ? "writable" : "not"); }
    void OnPacket(TransportChannel*, const char* d, size_t n) {
        events.push_back("packet " + std::string(d, n));
    }
    void OnRoute(TransportChannel*, const SocketAddress& a) {
        events.push_back("route " + a.ToString());
    }
    void OnText(std::string text) { events.push_back("text " + text); }
};

TEST(TransportChannelProxy, QueuesOptionsAndForwardsEverySignal) {
    TransportChannelProxy proxy("data", "Common session");
    ProxyWatcher watcher;
    proxy.SignalWritableState.connect(&watcher, &ProxyWatcher::OnWritable);
    proxy.SignalReadPacket.connect(&watcher, &ProxyWatcher::OnPacket);
    proxy.SignalRouteChange.connect(&watcher, &ProxyWatcher::OnRoute);
    proxy.SignalConnectionText.connect(&watcher, &ProxyWatcher::OnText);

    // There is no implementation yet: the proxy reports success and keeps the option.
    EXPECT_EQ(0, proxy.SetOption(Socket::OPT_DONTFRAGMENT, 1));
    EXPECT_EQ(0, proxy.SetOption(Socket::OPT_RCVBUF, 65536));
    FakeImpl impl;
    // Attaching replays the kept options in the order they were set.
    proxy.SetImplementation(&impl);
    ASSERT_EQ(2u, impl.options.size());
    EXPECT_EQ(Socket::OPT_DONTFRAGMENT, impl.options[0].first);
    EXPECT_EQ(Socket::OPT_RCVBUF, impl.options[1].first);
    EXPECT_EQ(65536, impl.options[1].second);
    // From now on options go straight through, which makes this the third one.
    proxy.SetOption(Socket::OPT_SNDBUF, 7);
    EXPECT_EQ(3u, impl.options.size());

    EXPECT_EQ(3, proxy.SendPacket("abc", 3));
    EXPECT_EQ(Socket::kErrorWouldBlock, proxy.GetError());
    // Changes the state of the fake only; the proxy has to take it over and raise its own signal
    // once.
    impl.BecomeWritable();
    EXPECT_TRUE(proxy.writable());
    impl.SignalReadPacket(&impl, "xy", 2);
    impl.SignalRouteChange(&impl, SocketAddress(0x7F000001, 5000));
    impl.SignalConnectionText("data:local:127.0.0.1:4000 -> data:local:127.0.0.1:5000");
    EXPECT_EQ((std::vector<std::string>{"writable", "packet xy", "route 127.0.0.1:5000",
                                        "text data:local:127.0.0.1:4000 -> "
                                        "data:local:127.0.0.1:5000"}),
              watcher.events);
    // The two constructor strings print in swapped order.
    EXPECT_EQ("Channel[Common session|data|-W]", proxy.ToString());
}

}  // namespace
