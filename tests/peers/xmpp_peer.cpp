// A streamer computer's XMPP side, for tests: logs in to an account as another resource,
// publishes the device-status presence and answers address-list requests of the account's
// other computers with the addresses it is given. It writes "ready <full JID>" to its log once
// the presence is out, and logs out when the quit file appears (or after its lifetime).
//
//   cvr_test_xmpp_peer --server-port P --domain D --user U --password W --ca FILE
//                      --name NAME --address A.B.C.D --port N [--quit FILE] [--log FILE]
//                      [--lifetime SECONDS] [--server-address A.B.C.D] [--resource R]
// --server-address: the server's address (loopback when not given), for a server in another
// network namespace. --resource: the resource asked for at login (else the server assigns one);
// a streamer's carries its version, "NAME:0001:...", which the client reads from the JID.
//                      [--serve-call [--no-answer | --libjingle-answer] [--plain-control]
//                      [--sound-frames 1|2]] [--call JID [--frames N] [--hang-up FILE]
//                      [--answer-timeout MS]] [--initiate JID]
// The address list holds one local entry (ptype 0) with the ports N, N+1 and N+2.
// The call roles (tests/peers/call_roles.h): --serve-call answers calls as the streamer and
// serves the session (--no-answer: never answers; --libjingle-answer: writes its session
// messages as a libjingle 0.4 answerer does; --plain-control: its hello reply leaves the channel
// cipher off, so control messages come plain; --sound-frames 2: two sound frames a package,
// announced by the hello reply); --call places a call to JID as the client,
// plays the session, hangs up once FILE exists and checks everything is released (with
// --answer-timeout the peer is expected not to answer); --initiate sends one initiate to JID
// and expects a refusal. The program ends when the call or initiate role is done (exit code 0
// when it went as expected).
#include <arpa/inet.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "compat/jingle/portable/tlssession.h"
#include "compat/jingle/portable/xmlelement.h"
#include "core/portable/channel_key.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/portable/xmpppump.h"
#include "session/cvr/query/portable/upnp_tasks.h"
#include "tests/native/xmpp_test_support.h"
#include "tests/peers/call_roles.h"

namespace {

struct Options {
    int server_port = 5222;
    std::string server_address;
    std::string domain = cvr::kAccountDomain, user, password, ca, name = "Streamer";
    std::string address = "127.0.0.1", quit, log, resource;
    int port = 6783;
    int lifetime = 240;
    cvr::peers::CallRoleOptions call;
} o;

FILE* g_log = stdout;

void Log(const std::string& line) {
    fprintf(g_log, "%s\n", line.c_str());
    fflush(g_log);
}

// Answers every request with the configured address.
struct Answers : buzz::UpnpTaskCallback {
    std::vector<UpnpAddressEntry> list;
    uint32_t mask = 0;
    void OnResponse(const std::vector<UpnpAddressEntry>&, uint32_t) override {}
    void ClearInTask() override {}
    void SetMask(uint32_t flag) override { mask = flag; }
    void RecheckAdapters(int) override {}
    void SendResponse(buzz::XmppTaskParentInterface* parent, const buzz::Jid& peer, int kind,
                      const std::string& requestId) override {
        buzz::UpnpOutTask* out = new buzz::UpnpOutTask(parent, list, kind, mask);
        // The answer carries an id of its own, as a streamer's does.
        (void)requestId;
        out->Send(peer, true, out->task_id());
        out->Start();
        Log("answered " + peer.Str() + " kind " + std::to_string(kind));
    }
};

// The connection goes to the server's address whatever host name the login asks for.
class ServerTransport : public PosixTransport {
public:
    bool Connect(const std::string& host, int port) override {
        return PosixTransport::Connect(o.server_address.empty() ? host : o.server_address, port);
    }
};

bool Exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--server-port")
            o.server_port = atoi(v.c_str());
        else if (a == "--server-address")
            o.server_address = v;
        else if (a == "--domain")
            o.domain = v;
        else if (a == "--user")
            o.user = v;
        else if (a == "--password")
            o.password = v;
        else if (a == "--ca")
            o.ca = v;
        else if (a == "--name")
            o.name = v;
        else if (a == "--address")
            o.address = v;
        else if (a == "--port")
            o.port = atoi(v.c_str());
        else if (a == "--quit")
            o.quit = v;
        else if (a == "--log")
            o.log = v;
        else if (a == "--lifetime")
            o.lifetime = atoi(v.c_str());
        else if (a == "--resource")
            o.resource = v;
        else if (a == "--serve-call" || a == "--no-answer" || a == "--libjingle-answer" ||
                 a == "--plain-control") {
            o.call.role = "serve";
            o.call.answer = o.call.answer && a != "--no-answer";
            o.call.libjingle_answer = o.call.libjingle_answer || a == "--libjingle-answer";
            o.call.plain_control = o.call.plain_control || a == "--plain-control";
            continue;  // no value
        } else if (a == "--call" || a == "--initiate") {
            o.call.role = a.substr(2);
            o.call.peer = v;
        } else if (a == "--frames")
            o.call.frames = atoi(v.c_str());
        else if (a == "--sound-frames")
            o.call.sound_frames = atoi(v.c_str());
        else if (a == "--hang-up")
            o.call.hang_up_file = v;
        else if (a == "--answer-timeout")
            o.call.answer_timeout_ms = atoi(v.c_str());
        else {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
        ++i;
    }
    if (!o.log.empty()) {
        g_log = fopen(o.log.c_str(), "a");
        if (!g_log) {
            return 2;
        }
    }
    JoinableThreads::Install();
    if (!cvr::LoadChannelKeyFromEnvironment()) {
        Log("FAILED: the channel key setting is not 32 printable characters");
        return 2;
    }
    // The session layer's lines (refusals, errors) go to the log too.
    talk_base::SetLibraryLogSink([](talk_base::LoggingSeverity, const std::string& tag,
                                    const std::string& text) { Log("log " + tag + " " + text); });
    talk_base::Thread thread;
    thread.WrapCurrent();
    if (!o.ca.empty()) {
        talk_base::SetTrustedAuthorityFile(o.ca);
    }
    XmppPump pump;
    buzz::XmppClientSettings s;
    s.set_user(o.user);
    s.set_host(o.domain);
    s.set_pass(o.password);
    if (!o.resource.empty()) {
        s.set_resource(o.resource);
    }
    s.set_use_tls(true);
    // prosody plays the provider's server here, which gets none of the service's extensions.
    s.set_server(cvr::kProviderXmppHost, o.server_port);
    pump.Login(s, new buzz::XmppSocket(new ServerTransport, true), nullptr);
    if (!RunUntil(
            &thread,
            [&] {
                return pump.state() == buzz::XmppEngine::STATE_OPEN ||
                       pump.state() == buzz::XmppEngine::STATE_CLOSED;
            },
            90) ||
        pump.state() != buzz::XmppEngine::STATE_OPEN) {
        Log("login failed, error " + std::to_string(pump.client()->GetError(nullptr)));
        return 1;
    }
    Answers answers;
    UpnpAddressEntry e;
    uint32_t networkOrder = 0;
    if (!buzz::ParseStrictIPv4(o.address, &networkOrder)) {
        Log("bad address " + o.address);
        return 2;
    }
    e.entry.address = ntohl(networkOrder);
    e.entry.ptype = 0;
    e.entry.pversion = 1;
    for (int k = 0; k < 3; ++k) {
        e.entry.ports[k] = static_cast<uint16_t>(o.port + k);
    }
    answers.list.push_back(e);
    buzz::UpnpInTask* serving = new buzz::UpnpInTask(pump.client(), 0);
    serving->SetCallback(&answers);
    serving->Start();

    // The device-status presence, written here as a streamer writes it rather than by the
    // client's own writer: the caps node is the provider's client node on its web host, spelled
    // out, and the caps version is the computer's name followed by its 32-character identity.
    const std::string identity = "0123456789abcdef0123456789abcdef";
    {
        buzz::XmlElement presence(buzz::QName("jabber:client", "presence"));
        auto* caps = new buzz::XmlElement(buzz::QName("http://jabber.org/protocol/caps", "c"));
        const std::pair<const char*, std::string> attributes[] = {
            {"node", "http://www.google.com/xmpp/client/caps"},
            {"devicetype", "pc"},
            {"devicename", o.name},
            {"ver", o.name + identity},
            {"ip", o.address},
            {"upnp", "false"},
            {"ext", "share-v1"},
        };
        for (const auto& a : attributes) {
            caps->AddAttr(buzz::QName("", a.first), a.second);
        }
        presence.AddElement(caps);
        pump.client()->SendStanza(&presence);
    }
    thread.ProcessMessages(200);
    Log("ready " + pump.client()->jid().Str());

    int status = 0;
    std::unique_ptr<cvr::peers::CallRole> role;
    if (!o.call.role.empty()) {
        o.call.address = o.address;
        role = std::make_unique<cvr::peers::CallRole>(o.call, pump.client(), &Log);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.lifetime);
    while (pump.state() == buzz::XmppEngine::STATE_OPEN && !Exists(o.quit) &&
           std::chrono::steady_clock::now() < end) {
        thread.ProcessMessages(20);
        if (role && !role->Step() && o.call.role != "serve") {
            status = role->ok() ? 0 : 1;
            break;
        }
    }
    if (role && o.call.role != "serve" && std::chrono::steady_clock::now() >= end) {
        Log("FAILED: the " + o.call.role + " role did not end within the lifetime");
        status = 1;
    }
    // The call's objects go on this thread, before the XMPP client they send through.
    role.reset();
    serving->SetCallback(nullptr);  // the answers end before the client does
    pump.Disconnect();
    thread.ProcessMessages(100);
    Log("logged out");
    if (!JoinableThreads::JoinAll(30)) {
        Log("FAILED: threads still running 30 s after the logout");
        status = 1;
    }
    return status;
}
