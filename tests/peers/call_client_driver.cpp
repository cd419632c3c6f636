// The client's internet layer driven natively, for the namespace tests: the session facade
// logs in to the account (the XMPP connection goes to the server address given, whatever host
// name the login asks for), and the driver waits until the roster reports the streamer, another
// resource of the same account whose device-status version starts with the streamer's name.
// Every login event and roster call is logged, one line each; the tests read the lines.
//
//   cvr_test_call_client --server ADDRESS:PORT --account USER@DOMAIN --password W --ca FILE
//                        --streamer-name NAME [--log FILE] [--wait SECONDS]
//                        [--call-then-logout yes | --send-control FILE]
// Lines: "event ID CODE", "roster SHOW JID CAPS", "sees JID", "logged out"; "FAILED: why" and
// exit code 1 when a step does not happen within the wait.
// --call-then-logout: once the streamer is seen, the driver binds the call client as the
// application does, places the call and waits until its channels are up, starts a reader that waits
// in nt_recv on the control channel (the streamer sends nothing before the client's hello), and
// logs out under it. Lines "call up", "reader waiting", then "reader woken: R" (R the receive's
// result) and "binding empty" once a receive after the logout finds no call client.
// --send-control: once the call is up (bound and placed as above), the driver says the session's
// hello on the control channel as the session does (nt_send, nt_recv), switches the process's
// channel cipher as the reply says, and hands two control messages to the facade's SendData:
// Ctrl+Alt+Del {66, 0, 1} and a mouse move {10, 0, 0x00400020}; it logs out once FILE exists
// (the streamer has read them). Lines "call up", "hello accepted, cipher C, ...", "sent control
// 66 0 1" and "sent control 10 0 4194336".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/jingle/portable/tlssession.h"
#include "core/portable/channel_key.h"
#include "remote/portable/session_wire.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/portable/deskshare.h"
#include "tests/native/xmpp_test_support.h"
#include "tests/peers/session_player.h"

namespace {

struct Options {
    std::string server_address = "127.0.0.1";
    int server_port = 5222;
    std::string account, password, ca, streamer_name = "Streamer", log;
    int wait = 90;
    bool call_then_logout = false;
    std::string send_control;  // the file that ends the --send-control step
} o;

FILE* g_log = stdout;
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<int, int>> g_events;
std::string g_streamer;  // the streamer's full JID, once seen

void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_lock);
    fprintf(g_log, "%s\n", line.c_str());
    fflush(g_log);
}

int Fail(const std::string& why) {
    Log("FAILED: " + why);
    return 1;
}

// The login's connection goes to the test server over the namespaces' link.
class ServerTransport : public PosixTransport {
public:
    bool Connect(const std::string&, int) override {
        return PosixTransport::Connect(o.server_address, o.server_port);
    }
};
buzz::StreamTransport* MakeTransport() {
    return new ServerTransport;
}

void OnEvent(CVR_DeskShare*, nt_event e) {
    Log("event " + std::to_string(e.words[1]) + " " + std::to_string(e.words[2]));
    std::lock_guard<std::mutex> lock(g_lock);
    g_events.push_back({e.words[1], e.words[2]});
    g_changed.notify_all();
}

nt_context g_context;

void OnRoster(nt_context*, int show, const char* jid, const char* caps, const char*) {
    Log("roster " + std::to_string(show) + " " + jid + " " + caps);
    const std::string bare = std::string(jid).substr(0, std::string(jid).find('/'));
    const bool same_account = bare == o.account;
    const bool other_resource = std::string(jid) != g_context.full_jid;
    if (show != 0 && same_account && other_resource &&
        std::string(caps).compare(0, o.streamer_name.size(), o.streamer_name) == 0) {
        std::lock_guard<std::mutex> lock(g_lock);
        g_streamer = jid;
        g_changed.notify_all();
    }
}

bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(g_lock);
    return g_changed.wait_for(lock, std::chrono::seconds(o.wait), done);
}

bool g_logged_out = false;

// Polls `done` every 10 ms for up to the wait.
bool PollFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.wait);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The media channels of the call that carry data, one bit per channel type, as the binding's
// channel-state callback reports them.
std::atomic<int> g_channels_up{0};
constexpr int kMediaChannels = (1 << CHANNEL_CONTROL) | (1 << CHANNEL_VIDEO) | (1 << CHANNEL_SOUND);

void OnChannelState(CVR_CallClient*, int type, int state, int) {
    if (type < 0 || type > 3) {
        return;
    }
    if (state == NT_CHANNEL_UP) {
        g_channels_up.fetch_or(1 << type);
    } else if (state == NT_CHANNEL_GONE) {
        g_channels_up.fetch_and(~(1 << type));
    }
}

// The call placed through the facade and bound as the application binds it; 0 once it is up, 1
// (logged) otherwise. As the application does, the call counts as up once the binding's callback
// has reported the control, video and sound channels: before that a receive finds no stream.
int PlaceCall(CVR_DeskShare* facade, const std::string& streamer) {
    CVR_CallClient* client = facade->call_client();
    if (!client) {
        return Fail("the login has no call client");
    }
    nt_bind_call_client(client);
    if (nt_call_binding* binding = nt_binding_pointer()) {
        binding->channel_state = &OnChannelState;
    }
    facade->Call(streamer);
    if (!PollFor([] { return (g_channels_up.load() & kMediaChannels) == kMediaChannels; })) {
        return Fail("the call's channels did not come up within " + std::to_string(o.wait) + " s");
    }
    Log("call up");
    return 0;
}

// The call is placed through the facade and a reader waits inside the call client's engine
// while the login ends under it; the logout must wake it and leave the binding empty. 0 or 1.
int CallThenLogout(CVR_DeskShare* facade, const std::string& streamer) {
    if (PlaceCall(facade, streamer) != 0) {
        return 1;
    }
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    std::thread reader([&] {
        char buffer[64];
        result = nt_recv(CHANNEL_CONTROL, buffer, sizeof(buffer));
        done = true;
    });
    const bool inside = PollFor([] { return nt_binding_users().load() > 0; });
    if (inside) {
        Log("reader waiting");
    }
    facade->Logout();
    g_logged_out = true;
    Log("logged out");
    if (!PollFor([&] { return done.load(); })) {
        Fail("the reader was not woken within " + std::to_string(o.wait) + " s of the logout");
        fflush(nullptr);
        _exit(1);  // the reader cannot be joined
    }
    reader.join();
    Log("reader woken: " + std::to_string(result.load()));
    char buffer[4];
    if (nt_recv(CHANNEL_CONTROL, buffer, sizeof(buffer)) != -2) {
        return Fail("a receive after the logout still found a call client");
    }
    Log("binding empty");
    return inside ? 0 : Fail("the reader never entered the call client");
}

// The hello on the call, then control messages through the facade's SendData; the streamer's
// end reads them back (its log). 0 or 1.
int SendControlThroughTheFacade(CVR_DeskShare* facade, const std::string& streamer) {
    if (PlaceCall(facade, streamer) != 0) {
        return 1;
    }
    std::string failure;
    if (!cvr::peers::SayClientHello([](int type, const void* bytes,
                                       size_t size) { return nt_send(type, bytes, int(size)) > 0; },
                                    [](int type, void* out, size_t size) {
                                        return nt_recv(type, out, int(size)) == int(size);
                                    },
                                    &TheControlCipher(), &Log, &failure)) {
        return Fail("the hello: " + failure);
    }
    const cvr::ControlMsg messages[] = {{cvr::kCtlCtrlAltDel, 0, 1},
                                        {cvr::kCtlMouseMove, 0, 0x00400020}};
    for (const cvr::ControlMsg& m : messages) {
        // The facade takes a block of the C heap and frees it.
        auto* block = static_cast<uint8_t*>(malloc(cvr::kControlMsgSize));
        if (!block) {
            return Fail("no memory for a control message");
        }
        cvr::EncodeControlMsg(m, block);
        const int sent = facade->SendData(CHANNEL_CONTROL, block, int(cvr::kControlMsgSize));
        if (sent != 1) {
            return Fail("SendData gave " + std::to_string(sent));
        }
        Log("sent control " + std::to_string(m.type) + " " + std::to_string(m.value1) + " " +
            std::to_string(m.value2));
    }
    if (!PollFor([] {
            struct stat st;
            return stat(o.send_control.c_str(), &st) == 0;
        })) {
        return Fail("nobody said the messages arrived within " + std::to_string(o.wait) + " s");
    }
    return 0;
}

bool HasEvent(int id) {
    for (const auto& e : g_events) {
        if (e.first == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--server") {
            const size_t colon = v.rfind(':');
            o.server_address = v.substr(0, colon);
            o.server_port = colon == std::string::npos ? 5222 : atoi(v.c_str() + colon + 1);
        } else if (a == "--account") {
            o.account = v;
        } else if (a == "--password") {
            o.password = v;
        } else if (a == "--ca") {
            o.ca = v;
        } else if (a == "--streamer-name") {
            o.streamer_name = v;
        } else if (a == "--log") {
            o.log = v;
        } else if (a == "--wait") {
            o.wait = atoi(v.c_str());
        } else if (a == "--call-then-logout") {
            o.call_then_logout = v == "yes";
        } else if (a == "--send-control") {
            o.send_control = v;
        } else {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (argc % 2 != 1 || o.account.empty()) {
        fprintf(stderr, "usage: see the head of call_client_driver.cpp\n");
        return 2;
    }
    if (!o.log.empty() && !(g_log = fopen(o.log.c_str(), "a"))) {
        return 2;
    }
    JoinableThreads::Install();
    // Both ends of a call hold the same channel key setting.
    if (!cvr::LoadChannelKeyFromEnvironment()) {
        return Fail("the channel key setting is not 32 printable characters");
    }
    if (!o.ca.empty()) {
        talk_base::SetTrustedAuthorityFile(o.ca);
    }
    CVR_DeskShare::SetTransportFactory(&MakeTransport);
    memset(&g_context, 0, sizeof(g_context));
    snprintf(g_context.account, sizeof(g_context.account), "%s", o.account.c_str());
    snprintf(g_context.device_name, sizeof(g_context.device_name), "client");
    g_context.event_callback = &OnEvent;
    g_context.roster_callback = &OnRoster;
    CVR_DeskShare facade(&g_context);
    g_context.facade = &facade;

    int status = 0;
    if (!facade.Login(o.account, o.password, "windows", "RemoteClient", "", "0.0")) {
        status = Fail("the login did not start");
    } else if (!WaitFor([] { return HasEvent(NT_EVENT_LOGGED_IN) || HasEvent(NT_EVENT_CLOSED); }) ||
               !HasEvent(NT_EVENT_LOGGED_IN)) {
        status = Fail("the login did not open within " + std::to_string(o.wait) + " s");
    } else if (!WaitFor([] { return !g_streamer.empty(); })) {
        status = Fail("the streamer " + o.streamer_name + " never showed in the roster within " +
                      std::to_string(o.wait) + " s");
    } else {
        std::string streamer;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            streamer = g_streamer;
        }
        Log("sees " + streamer);
        if (o.call_then_logout) {
            status = CallThenLogout(&facade, streamer);
        } else if (!o.send_control.empty()) {
            status = SendControlThroughTheFacade(&facade, streamer);
        }
    }
    if (!g_logged_out) {
        facade.Logout();
        Log("logged out");
    }
    // Every thread of the login has ended before the process does.
    if (!JoinableThreads::JoinAll(30)) {
        status = Fail(std::to_string(JoinableThreads::running()) +
                      " threads still running 30 s after the logout");
    }
    return status;
}
