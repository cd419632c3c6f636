#include "tests/peers/call_roles.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/portable/channel_key.h"
#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/xmlelement.h"
#include "core/portable/sha1.h"
#include "session/cvr/media/portable/call.h"
#include "session/cvr/media/portable/channel_manager.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "session/cvr/media/portable/session_manager.h"
#include "session/cvr/media/portable/session_manager_task.h"
#include "session/cvr/portable/xmppclient.h"
#include "tests/peers/engine_streamer.h"
#include "tests/peers/session_player.h"
#include "tests/peers/streamer_session_client.h"

namespace cvr::peers {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 160, kHeight = 128;
// How long the streamer's end may take to wake its readers and release its channels once its
// call has gone: generous for a loaded machine.
constexpr int kReleaseBoundMs = 30000;

bool Exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

int SinceMs(Clock::time_point start) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The session types of a placed call, in the order the client places them.
const std::vector<std::string>& CallTypes() {
    static const std::vector<std::string> types = {
        cricket::NS_JINGLE_RTP, cricket::NS_SESSION_RV, cricket::NS_SESSION_DC,
        std::string(cricket::NS_COMMON_SESSION) + ":data"};
    return types;
}

// The sound frames the streamer sends: small fixture frames carrying their number.
std::vector<uint8_t> SoundFrame(uint32_t number) {
    std::vector<uint8_t> frame(60, uint8_t(number));
    return frame;
}

// The session manager's task, which tells when the client's task tree has deleted it. The flag
// is shared: a role whose objects are left to the process's end is gone before its task.
class WatchedTask : public cricket::SessionManagerTask {
public:
    WatchedTask(buzz::XmppTaskParentInterface* parent, cricket::SessionManager* manager,
                std::shared_ptr<bool> gone)
        : SessionManagerTask(parent, manager), gone_(std::move(gone)) {}
    ~WatchedTask() override { *gone_ = true; }
    void Send(const buzz::XmlElement* stanza) { SendStanza(stanza); }

private:
    std::shared_ptr<bool> gone_;
};

// libjingle 0.4's session namespace (talk/p2p/base/constants.cc).
const char kLibjingleSession[] = "http://www.google.com/session";

// A candidate as libjingle 0.4 writes it in its compatibility mode (p2ptransport.cc
// TranslateCandidate, renamed to the session namespace by session.cc
// OnTransportSendMessage): name, address, port, preference, username, protocol, generation,
// then password, type and network only when not empty; the preference as a stream writes a
// float ("1", "0.9").
buzz::XmlElement* LibjingleCandidate(const buzz::XmlElement* ours) {
    auto* c = new buzz::XmlElement(buzz::QName(kLibjingleSession, "candidate"));
    auto attr = [&](const char* name) { return ours->Attr(buzz::QName("", name)); };
    std::ostringstream preference;
    preference << std::strtof(attr("preference").c_str(), nullptr);
    c->AddAttr(buzz::QName("", "name"), attr("name"));
    c->AddAttr(buzz::QName("", "address"), attr("address"));
    c->AddAttr(buzz::QName("", "port"), attr("port"));
    c->AddAttr(buzz::QName("", "preference"), preference.str());
    c->AddAttr(buzz::QName("", "username"), attr("username"));
    c->AddAttr(buzz::QName("", "protocol"), attr("protocol"));
    c->AddAttr(buzz::QName("", "generation"), attr("generation"));
    for (const char* optional : {"password", "type", "network"})
        if (!attr(optional).empty())
            c->AddAttr(buzz::QName("", optional), attr(optional));
    return c;
}

}  // namespace

struct CallRole::Impl : sigslot::has_slots<> {
    CallRoleOptions o;
    buzz::XmppClient* client;
    std::function<void(const std::string&)> log;
    talk_base::Thread worker;
    std::unique_ptr<cricket::SessionManager> manager;
    WatchedTask* task = nullptr;  // owned by the client's task tree
    std::shared_ptr<bool> task_gone = std::make_shared<bool>(false);
    ControlCipher cipher;
    cricket::CVR_MediaEngine* engine = nullptr;  // owned by the channel manager
    std::unique_ptr<cricket::MediaSessionClient> sessions;
    cricket::CVR_Call* call = nullptr;
    std::set<std::string> up;  // session types in progress
    bool started = false, call_up = false, call_gone = false, hung_up = false, done = false;
    bool good = false;
    Clock::time_point start = Clock::now(), hang_up_time;
    std::unique_ptr<EngineStreamer> streamer;
    std::thread player;
    std::atomic<int> played{0};  // 1 ok, -1 failed
    std::string play_failure;
    bool stalled_ = false;
    std::set<std::string> accepted_;  // serve, libjingle's answers: sessions accepted
    bool stuck_ = false;              // serve: a session's reader never left
    bool ending_ = false;             // serve: the call has gone, its streamer is being stopped
    Clock::time_point end_time_;

    Impl(const CallRoleOptions& options, buzz::XmppClient* c,
         std::function<void(const std::string&)> l)
        : o(options), client(c), log(std::move(l)), cipher(ChannelKey().c_str()) {
        worker.Start();
        manager = std::make_unique<cricket::SessionManager>(nullptr, &worker);
        if (!o.address.empty()) {
            manager->set_local_addresses({o.address});
        }
        manager->SignalRequestSignaling.connect(this, &Impl::OnRequestSignaling);
        manager->OnSignalingReady();
        task = new WatchedTask(client, manager.get(), task_gone);
        if (o.role == "serve" && o.libjingle_answer) {
            manager->SignalOutgoingMessage.connect(this, &Impl::SendAsLibjingle);
        } else {
            task->EnableOutgoingMessages();
        }
        task->Start();
        engine = new cricket::CVR_MediaEngine(o.role == "serve", &cipher);
        if (o.role != "serve") {
            // The client's end enciphers its control messages under the key of its own JID.
            const std::string own = client->jid().Str();
            cipher.SetKey(own.data(), int(own.size()));
        }
        // The streamer's end reads the client's sound session as a sound session; the client's
        // end is the client's own class.
        if (o.role == "serve") {
            sessions =
                std::make_unique<StreamerSessionClient>(client->jid(), manager.get(), engine);
        } else {
            sessions =
                std::make_unique<cricket::MediaSessionClient>(client->jid(), manager.get(), engine);
        }
        if (o.answer_timeout_ms > 0) {
            sessions->set_answer_timeout_ms(o.answer_timeout_ms);
        }
        sessions->SignalCallCreate.connect(this, &Impl::OnCallCreate);
        sessions->SignalCallDestroy.connect(this, &Impl::OnCallDestroy);
    }
    ~Impl() override {
        if (player.joinable()) {
            player.join();
        }
        streamer.reset();
        if (stuck_) {
            // The stuck reader uses the engine, which the session client's end would delete.
            log("the call's objects are left to the process's end");
            sessions.release();
            manager.release();
            return;
        }
        sessions.reset();
        // The task refers to the manager until the client's task tree has deleted it.
        task->Abort();
        for (int i = 0; i < 250 && !*task_gone; ++i) {
            talk_base::Thread::Current()->ProcessMessages(20);
        }
        if (*task_gone) {
            manager.reset();
        } else {
            log("FAILED: the session manager's task was not deleted within 5 s");
            manager.release();  // left to the process's end rather than used after its end
        }
        worker.Stop();
    }

    void OnRequestSignaling() { manager->OnSignalingReady(); }

    // The streamer's session messages, written out by hand as libjingle 0.4 writes an
    // answerer's (session.cc SendSessionMessage and SendAcknowledgementMessage): what the
    // session says, in that library's shapes and in the order it sends them to a caller that
    // offered no transport (compatibility mode): the result, the accept, then candidates. Each
    // message sent is logged ("libjingle sends accept"); one that library would not send in
    // that mode fails the role.
    void SendAsLibjingle(cricket::SessionManager*, const buzz::XmlElement* ours) {
        if (ours->Attr(buzz::QN_TYPE) != buzz::STR_SET) {
            // Results and errors: the library's acknowledgement is an empty result; its errors
            // (sessionmanager.cc CreateErrorMessage) are the manager's shape already.
            if (ours->Attr(buzz::QN_TYPE) == buzz::STR_RESULT) {
                buzz::XmlElement ack(buzz::QN_IQ);
                ack.SetAttr(buzz::QN_TO, ours->Attr(buzz::QN_TO));
                ack.SetAttr(buzz::QN_ID, ours->Attr(buzz::QN_ID));
                ack.SetAttr(buzz::QN_TYPE, "result");
                task->Send(&ack);
            } else {
                task->Send(ours);
            }
            return;
        }
        const buzz::XmlElement* body = ours->FirstElement();
        const std::string action = body ? body->Attr(buzz::QN_TYPE) : std::string();
        buzz::XmlElement iq(buzz::QN_IQ);
        iq.SetAttr(buzz::QN_TO, ours->Attr(buzz::QN_TO));
        iq.SetAttr(buzz::QN_TYPE, buzz::STR_SET);
        iq.SetAttr(buzz::QN_ID, ours->Attr(buzz::QN_ID));  // the XMPP layer's id
        auto* session = new buzz::XmlElement(buzz::QName(kLibjingleSession, "session"), true);
        session->AddAttr(buzz::QN_TYPE, action);
        session->AddAttr(buzz::QN_ID, body->Attr(buzz::QN_ID));
        session->AddAttr(buzz::QName("", "initiator"), body->Attr(buzz::QName("", "initiator")));
        iq.AddElement(session);
        const std::string sid = body->Attr(buzz::QN_ID);
        if (action == "accept") {
            accepted_.insert(sid);
            for (const buzz::XmlElement* e = body->FirstElement(); e; e = body->NextElement(e))
                if (e->Name().LocalPart() == "description")
                    session->AddElement(new buzz::XmlElement(*e));
        } else if (action == "candidates") {
            if (!accepted_.count(sid)) {
                log("FAILED: candidates of session " + sid + " before its accept");
                Finish(false);
            }
            for (const buzz::XmlElement* e = body->FirstElement(); e; e = body->NextElement(e))
                session->AddElement(LibjingleCandidate(e));
        } else if (action != "reject" && action != "terminate") {
            log("FAILED: libjingle 0.4 in compatibility mode sends no " + action);
            Finish(false);
            return;
        }
        log("libjingle sends " + action);
        task->Send(&iq);
    }
    void OnCallCreate(cricket::CVR_Call* c) {
        c->SignalSessionState.connect(this, &Impl::OnState);
        call = c;
        call_gone = false;
    }
    void OnCallDestroy(cricket::CVR_Call* c) {
        if (c == call) {
            call = nullptr;
            call_gone = true;
            log("call destroyed after " + std::to_string(SinceMs(start)) + " ms");
        }
    }
    void OnState(cricket::CVR_Call* c, cricket::Session* session, cricket::Session::State state) {
        log("session " + session->session_type() + " from " + session->remote_name() + " state " +
            std::to_string(int(state)));
        if (state == cricket::Session::STATE_RECEIVEDINITIATE && o.role == "serve") {
            if (o.answer) {
                // The streamer deciphers the control messages under the key of the caller's
                // full JID (the session client admits one caller at a time).
                const std::string caller = session->remote_name();
                cipher.SetKey(caller.data(), int(caller.size()));
                c->AcceptSession(session);
                sessions->SetFocus(c);
            } else {
                log("not answering " + session->session_type());
            }
        } else if (state == cricket::Session::STATE_INPROGRESS) {
            up.insert(session->session_type());
        } else if (state == cricket::Session::STATE_DEINIT) {
            up.erase(session->session_type());
        } else if (state == cricket::Session::STATE_RECEIVEDREJECT && o.role == "initiate") {
            log("rejected by " + session->remote_name());
            Finish(true);
        } else if (state == cricket::Session::STATE_RECEIVEDACCEPT && o.role == "initiate") {
            log("FAILED: " + session->remote_name() + " accepted a session from a third JID");
            Finish(false);
        }
    }
    // The sessions of the channels that carry the hello, frames and commands.
    bool ChannelsUp() const {
        return up.count(cricket::NS_SESSION_DC) && up.count(cricket::NS_SESSION_RV) &&
               up.count(cricket::NS_COMMON_SESSION);
    }
    bool SoundUp() const { return up.count(cricket::NS_JINGLE_RTP) != 0; }
    void Finish(bool ok) {
        done = true;
        good = ok;
    }

    bool Step() {
        if (done) {
            return false;
        }
        if (o.role == "serve") {
            Serve();
        } else if (o.role == "call") {
            Call();
        } else if (o.role == "initiate") {
            Initiate();
        }
        return !done;
    }

    void Serve() {
        if (!streamer && call && ChannelsUp()) {
            CallStreamerScript script;
            script.password_digest.resize(20);
            if (!SHA1Digest(reinterpret_cast<const unsigned char*>("abc"), 3,
                            script.password_digest.data())) {
                log("FAILED: the password's digest cannot be made");
                Finish(false);
                return;
            }
            script.channel_flags = o.plain_control ? 0x00 : 0x01;
            script.caps = 0x12;
            streamer = std::make_unique<EngineStreamer>(
                engine, &cipher, script, EngineStreamer::TestPatternFrames(kWidth, kHeight), log,
                &SoundFrame);
            streamer->Start();
            log("serving");
        }
        if (streamer && call_gone) {
            // The readers are woken, and the channels released, by the close of each channel's
            // stream, whose last steps run as messages on this thread: it keeps running them
            // between these checks instead of waiting here.
            if (!ending_) {
                ending_ = true;
                end_time_ = Clock::now();
                streamer->Stop();
            }
            const std::string counts = std::to_string(engine->live_channels()) +
                                       " engine channels live and " +
                                       std::to_string(LayerChannels()) + " channel-layer channels";
            const bool released = engine->live_channels() == 0 && LayerChannels() == 0;
            if (streamer->ReadersEnded() && released) {
                streamer->Join();
                streamer.reset();
                ending_ = false;
                log("call ended, " + counts + " after " + std::to_string(SinceMs(end_time_)) +
                    " ms");
            } else if (SinceMs(end_time_) > kReleaseBoundMs) {
                ending_ = false;
                if (streamer->ReadersEnded()) {
                    streamer->Join();
                    streamer.reset();
                    log("FAILED: the served session's channels were not released: call ended, " +
                        counts + " after " + std::to_string(kReleaseBoundMs) + " ms");
                } else {
                    // A reader still inside a receive holds its channel: it is left to the
                    // process's end rather than freed under it.
                    log("FAILED: a reader of the served session was not woken by the call's end; " +
                        counts + " after " + std::to_string(kReleaseBoundMs) + " ms");
                    streamer.release();
                    stuck_ = true;
                }
            }
        }
    }
    // The sound, video and control channels the channel layer still holds.
    size_t LayerChannels() const {
        cricket::ChannelManager* channels = sessions->channel_manager();
        return channels->sound_channels() + channels->video_channels() +
               channels->control_channels();
    }

    void Call() {
        if (!started) {
            started = true;
            const buzz::Jid peer(o.peer);
            call = sessions->CreateCall(false, false);
            sessions->OnCallPlaced(peer);
            for (const std::string& type : CallTypes()) {
                if (!call->InitiateSession(peer, type)) {
                    log("FAILED: no session of type " + type);
                }
            }
            sessions->SetFocus(call);
            log("call placed to " + o.peer);
            return;
        }
        if (!call_up && call && ChannelsUp() && SoundUp()) {
            call_up = true;
            log("call up after " + std::to_string(SinceMs(start)) + " ms");
            // Each channel's route as its transport named it.
            for (int type : {cricket::CHANNEL_CONTROL, cricket::CHANNEL_VIDEO,
                             cricket::CHANNEL_SOUND, cricket::CHANNEL_DATA}) {
                cricket::ChannelInfo info{};
                if (engine->GetChannelInfo(type, &info))
                    log("route " + std::to_string(type) + " " + info.connection_text);
            }
            player = std::thread([this] {
                std::string failure;
                // The session with its sound: three sound packages after the frames.
                bool ok = PlayClientSession(engine, &cipher, uint32_t(o.frames), kWidth, kHeight,
                                            true, log, &failure);
                play_failure = failure;
                played = ok ? 1 : -1;
            });
            return;
        }
        if (!call_up) {
            if (call_gone) {
                log("call ended without an answer after " + std::to_string(SinceMs(start)) + " ms");
                Finish(o.answer_timeout_ms > 0);
            } else if (SinceMs(start) > 120000) {
                std::string missing;
                for (const std::string& type : CallTypes()) {
                    const std::string session = type.substr(0, type.find(':'));
                    if (!up.count(session)) {
                        missing += " " + session;
                    }
                }
                log("FAILED: the call was not up within 120 s; not in progress:" + missing);
                Finish(false);
            }
            return;
        }
        if (!hung_up) {
            // A session that stalls is ended by the hang-up, which wakes its reads.
            const bool stalled = played == 0 && SinceMs(start) > 90000;
            if ((played == 0 && !stalled) ||
                (played == 1 && !o.hang_up_file.empty() && !Exists(o.hang_up_file))) {
                return;
            }
            if (stalled) {
                stalled_ = true;
                log("FAILED: the session did not finish within 90 s of the call");
            } else if (played < 0) {
                log("FAILED: " + play_failure);
            } else {
                log("played");
            }
            hung_up = true;
            hang_up_time = Clock::now();
            if (call) {
                call->Terminate();
            }
            log("hung up");
            return;
        }
        const bool released = call_gone && engine->live_channels() == 0 && LayerChannels() == 0;
        if (released) {
            if (player.joinable()) {
                player.join();
            }
            log("released: the call, every channel and every engine entry");
            Finish(played == 1 && !stalled_);
        } else if (SinceMs(hang_up_time) > 30000) {
            log("FAILED: 30 s after the hang-up: call " + std::string(call_gone ? "gone" : "left") +
                ", " + std::to_string(engine->live_channels()) + " engine channels, " +
                std::to_string(LayerChannels()) + " channel-layer channels");
            Finish(false);
        }
    }

    void Initiate() {
        if (!started) {
            started = true;
            call = sessions->CreateCall(false, false);
            if (!call->InitiateSession(buzz::Jid(o.peer), cricket::NS_SESSION_DC)) {
                log("FAILED: no session made");
                Finish(false);
                return;
            }
            log("initiated " + std::string(cricket::NS_SESSION_DC) + " to " + o.peer);
        } else if (SinceMs(start) > 30000) {
            log("FAILED: no answer to the initiate within 30 s");
            Finish(false);
        } else if (call_gone) {
            // An IQ error also ends the session: a refusal of another form.
            log("rejected by " + o.peer + " (the session ended)");
            Finish(true);
        }
    }
};

CallRole::CallRole(const CallRoleOptions& options, buzz::XmppClient* client,
                   std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(options, client, std::move(log))) {}

CallRole::~CallRole() = default;

bool CallRole::Step() {
    return impl_->Step();
}

bool CallRole::ok() const {
    return impl_->good;
}

}  // namespace cvr::peers
