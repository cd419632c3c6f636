// The client's internet layer driven natively, for the namespace tests: the session facade
// logs in to the account (the XMPP connection goes to the server address given, whatever host
// name the login asks for), and the driver waits until the roster reports the streamer, another
// resource of the same account whose device-status version starts with the streamer's name.
// Every login event and roster call is logged, one line each; the tests read the lines.
//
//   cvr_test_call_client --server ADDRESS:PORT --account USER@DOMAIN --password W --ca FILE
//                        --streamer-name NAME [--log FILE] [--wait SECONDS]
// Lines: "event ID CODE", "roster SHOW JID CAPS", "sees JID", "logged out"; "FAILED: why" and
// exit code 1 when a step does not happen within the wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/jingle/portable/tlssession.h"
#include "session/cvr/portable/deskshare.h"
#include "tests/native/xmpp_test_support.h"

namespace {

struct Options {
    std::string server_address = "127.0.0.1";
    int server_port = 5222;
    std::string account, password, ca, streamer_name = "Streamer", log;
    int wait = 90;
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
    }
    facade.Logout();
    Log("logged out");
    // Every thread of the login has ended before the process does.
    if (!JoinableThreads::JoinAll(30)) {
        status = Fail(std::to_string(JoinableThreads::running()) +
                      " threads still running 30 s after the logout");
    }
    return status;
}
