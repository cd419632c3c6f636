// The call client's calls: the Jingle machinery made at sign-on, placing, accepting and hanging
// up calls, and the report of every session state to the application.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/call.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "session/cvr/media/portable/session_manager.h"
#include "session/cvr/media/portable/session_manager_task.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "session/cvr/portable/call_client.h"
#include "session/cvr/portable/media_engine_view.h"

namespace {
const char kLogTag[] = "CVR_CallClient";
}  // namespace

// The manager was built on plain pointers to the allocator and the worker, so both must still
// exist while it is destroyed. The worker is stopped last, and its unique_ptr then deletes the
// stopped thread.
CallSessionObjects::~CallSessionObjects() {
    manager.reset();
    allocator.reset();
    if (worker) {
        worker->Stop();
    }
}

// Takes ownership at once: a second call before the sign-on deletes the engine kept from the
// first.
void CVR_CallClientImpl::SetMediaEngine(cricket::MediaEngine* engine) {
    pending_engine_.reset(engine);
}

// Null before the sign-on, after EndCalls, and when the engine is not a CVR_MediaEngine, so
// callers have to test it.
cricket::SessionMediaEngine* CVR_CallClientImpl::MediaEngine() const {
    return published_view_.load();
}

cricket::SessionManager* CVR_CallClientImpl::session_manager() const {
    return jingle_ ? jingle_->manager.get() : nullptr;
}

void CVR_CallClientImpl::InitSession() {
    // TakeSessionObjects leaves jingle_ null, so the media client is tested as well.
    if (jingle_ || media_client_) {
        return;  // one sign-on per login
    }
    jingle_.reset(new CallSessionObjects);
    jingle_->worker.reset(new talk_base::Thread);
    if (!jingle_->worker->Start()) {
        talk_base::TaggedLogMessage(talk_base::LS_ERROR, kLogTag,
                                    "the worker thread did not start: no calls this login");
    }
    // The peer-to-peer layer finds the local networks itself: there is no network manager.
    jingle_->allocator.reset(new cricket::HttpPortAllocator("cvr"));
    // Connected before StartJingleInfo sends the query, so that the answer cannot come before the
    // allocator listens.
    SignalJingleInfo.connect(jingle_->allocator.get(), &cricket::HttpPortAllocator::OnJingleInfo);
    jingle_->manager.reset(MakeSessionManager(jingle_->allocator.get(), jingle_->worker.get()));
    jingle_->manager->SignalRequestSignaling.connect(this, &CVR_CallClientImpl::OnRequestSignaling);
    jingle_->manager->OnSignalingReady();

    StartJingleInfo();

    session_task_ = new cricket::SessionManagerTask(xmpp_, jingle_->manager.get());
    session_task_->EnableOutgoingMessages();
    session_task_->Start();

    // release() gives up the ownership before the engine is passed on below. Left in
    // pending_engine_, it would be deleted a second time.
    cricket::MediaEngine* engine =
        pending_engine_ ? pending_engine_.release() : cricket::MediaEngine::Create();
    engine_ = engine;
    // Another kind of engine gets no view: MediaEngine() then stays null and SendControl sends
    // nothing.
    if (auto* media = dynamic_cast<cricket::CVR_MediaEngine*>(engine)) {
        engine_view_.reset(new CVR_MediaEngineView(media));
    }
    media_client_.reset(
        new cricket::MediaSessionClient(xmpp_->jid(), jingle_->manager.get(), engine));
    media_client_->SignalCallCreate.connect(this, &CVR_CallClientImpl::OnCallCreate);
    media_client_->SignalCallDestroy.connect(this, &CVR_CallClientImpl::OnCallDestroy);
    // Published last, so a thread that sees the view finds the media client already built and its
    // slots connected.
    published_view_.store(engine_view_.get());
}

cricket::SessionManager* CVR_CallClientImpl::MakeSessionManager(
    cricket::HttpPortAllocator* allocator, talk_base::Thread* worker) {
    return new cricket::SessionManager(allocator, worker);
}

void CVR_CallClientImpl::OnRequestSignaling() {
    if (jingle_ && jingle_->manager) {
        jingle_->manager->OnSignalingReady();
    }
}

void CVR_CallClientImpl::EndCalls() {
    // The session code stops reaching the engine before it goes with the channel manager.
    published_view_.store(nullptr);
    media_client_.reset();
    engine_view_.reset();
    // These plain pointers own nothing and would dangle now. With call_ null, a later HangUp,
    // AddStream or RemoveStream does nothing, and the zero count below makes IsCallUp answer 0.
    engine_ = nullptr;
    call_ = nullptr;
    audio_session_ = nullptr;
    local_renderer_.reset();
    remote_renderer_.reset();
    sessions_in_progress_.clear();
    sessions_up_.store(0);
}

void CVR_CallClientImpl::CallPeer(const std::string& jid, bool video) {
    const buzz::Jid wanted(jid);
    buzz::Jid found;
    {
        std::lock_guard<std::mutex> lock(roster_lock_);
        for (const auto& entry : roster_) {
            if (entry.second.jid == wanted) {
                found = entry.second.jid;
                break;
            }
        }
    }
    // The JID was copied out under the roster lock, and the call is placed after the lock is
    // released, so the session code never runs under it. Without a match the JID is still the
    // empty, invalid one.
    if (found.IsValid()) {
        PlaceCall(found, video, false);
    }
}

void CVR_CallClientImpl::PlaceCall(const buzz::Jid& jid, bool video, bool second) {
    if (!media_client_) {
        return;  // not signed on
    }
    // One call carries four sessions to the same peer, and only the first is kept, because
    // AddStream and RemoveStream need it. While a call exists, the arguments are ignored and the
    // existing call just gets the focus again.
    if (call_ == nullptr) {
        call_ = media_client_->CreateCall(video, second);
        audio_session_ = call_->InitiateSession(jid, cricket::NS_JINGLE_RTP);
        call_->InitiateSession(jid, cricket::NS_SESSION_RV);
        call_->InitiateSession(jid, cricket::NS_SESSION_DC);
        call_->InitiateSession(jid, std::string(cricket::NS_COMMON_SESSION) + ":data");
    }
    media_client_->SetFocus(call_);
}

// OnSessionState hears only of calls connected here. The renderers are made for video calls alone,
// and a new video call replaces those of the one before.
void CVR_CallClientImpl::OnCallCreate(cricket::CVR_Call* call) {
    call->SignalSessionState.connect(this, &CVR_CallClientImpl::OnSessionState);
    if (call->video()) {
        local_renderer_.reset(new NullRenderer("local"));
        remote_renderer_.reset(new NullRenderer("remote"));
    }
}

void CVR_CallClientImpl::OnCallDestroy(cricket::CVR_Call* call) {
    // A call that HangUp has already let go may be destroyed after the next one was placed. Its
    // end must not clear the newer call's pointers and renderers.
    if (call == call_) {
        remote_renderer_.reset();
        local_renderer_.reset();
        call_ = nullptr;
        audio_session_ = nullptr;
    }
}

int CVR_CallClientImpl::ChannelKind(const std::string& session_type) {
    if (session_type == cricket::NS_JINGLE_RTP) {
        return CHANNEL_SOUND;
    }
    if (session_type == cricket::NS_SESSION_RV) {
        return CHANNEL_VIDEO;
    }
    if (session_type == cricket::NS_COMMON_SESSION) {
        return CHANNEL_DATA;
    }
    return CHANNEL_CONTROL;  // NS_SESSION_DC and any other
}

void CVR_CallClientImpl::OnSessionState(cricket::CVR_Call* call, cricket::Session* session,
                                        cricket::Session::State state) {
    if (state == cricket::Session::STATE_RECEIVEDINITIATE) {
        // An incoming session is accepted at once, without asking the application. call_ has to be
        // set first, since Accept only notes the peer's name while it is null. If accepting
        // changes the state straight away, that nested report reaches the application before this
        // one.
        call_ = call;
        const cricket::SessionDescription* offer = session->remote_description();
        if (offer && !offer->contents().empty() &&
            offer->contents().front().type == cricket::NS_JINGLE_RTP) {
            audio_session_ = session;
        }
        Accept(session);
    }
    // Whether a session of the current call carries data now.
    if (state == cricket::Session::STATE_INPROGRESS) {
        // A set, not a counter, because a session can pass through several ending states and must
        // be taken off only once. With two sessions in progress the count is 2; when one reports
        // SENTTERMINATE and then DEINIT it drops to 1 and stays there, so IsCallUp still answers
        // 1.
        sessions_in_progress_.insert(session);
    } else if (state == cricket::Session::STATE_DEINIT ||
               state == cricket::Session::STATE_SENTTERMINATE ||
               state == cricket::Session::STATE_RECEIVEDTERMINATE ||
               state == cricket::Session::STATE_SENTREJECT ||
               state == cricket::Session::STATE_RECEIVEDREJECT) {
        sessions_in_progress_.erase(session);
    }
    sessions_up_.store(static_cast<int>(sessions_in_progress_.size()));

    nt_call_binding* binding = nt_binding_pointer().load();
    // Only the client that is currently bound reports. The callback is loaded once into a local,
    // so clearing it on another thread between the test and the call cannot lead to a null call.
    if (binding && binding->call_client == this) {
        if (nt_channel_state_callback callback = binding->channel_state.load()) {
            callback(this, ChannelKind(session->session_type()), static_cast<int>(state), 0);
        }
    }
}

void CVR_CallClientImpl::Accept(cricket::Session* session) {
    remote_jid_ = session->remote_name();
    if (call_) {
        call_->AcceptSession(session);
        media_client_->SetFocus(call_);
    }
}

// Refuses the first session of the call only. call_ is left set until OnCallDestroy or HangUp
// clears it.
void CVR_CallClientImpl::Reject() {
    if (call_ && !call_->sessions().empty()) {
        call_->RejectSession(call_->sessions().front());
    }
}

bool cvr::ParseVolumeText(const std::string& text, int* out) {
    // c_str() would end at an embedded zero byte, and "12" followed by one and more text would
    // pass as 12.
    if (text.empty() || text.find('\0') != std::string::npos) {
        return false;
    }
    // strtol does not clear errno on success, so an old ERANGE would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The int limits matter where long is wider: 3000000000 fits a 64-bit long without ERANGE but
    // is refused here. For "12abc" end stops at the 'a', and for "7 " at the trailing space, so
    // both are refused, while " 7" passes.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN ||
        value > INT_MAX) {
        return false;
    }
    // strtol takes a sign or white space alone as no number: end stays at the start then.
    *out = int(value);
    return true;
}

void CVR_CallClientImpl::SetVolume(const std::string& text) {
    int level = 0;
    if (!cvr::ParseVolumeText(text, &level)) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kLogTag,
                                    "volume \"" + text + "\" is not a number: unchanged");
        return;
    }
    // Before the sign-on there is no media client, so every number is refused.
    if (!media_client_ || !media_client_->SetOutputVolume(level)) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kLogTag,
                                    "volume " + std::to_string(level) + " refused: unchanged");
    }
}

void CVR_CallClientImpl::HangUp() {
    if (call_ == nullptr) {
        return;
    }
    call_->Terminate();
    // Wakes a thread that waits in WaitQueryResult, though no answer has come. If nobody waits,
    // ConsumeStaleQuerySignal can take the signal away before the next query.
    query_event_->Set();
    call_ = nullptr;
    audio_session_ = nullptr;
}

bool CVR_CallClientImpl::SendControl(const void* data, int length) {
    // Through the control channel the call already has: a new one would take the engine's
    // control entry from the connected channel.
    if (media_client_ && engine_view_ && data && length > 0) {
        // SendData gets its own copy, so the caller may reuse its buffer on return. The block is
        // not freed here after the hand-over.
        void* block = malloc(static_cast<size_t>(length));
        if (block) {
            memcpy(block, data, static_cast<size_t>(length));
            engine_view_->SendData(CHANNEL_CONTROL, block, length);
        }
    }
    // Also the result when nothing was sent: no engine view, null data, a length of zero or less,
    // or no memory.
    return true;
}

void CVR_CallClientImpl::AddStream(uint32_t sound_ssrc, uint32_t video_ssrc) {
    // An SSRC of 0 means no stream of that kind: 1234 and 0 are passed on, two zeros do nothing.
    // Both streams go under the audio session, the video one too.
    if ((sound_ssrc != 0 || video_ssrc != 0) && call_) {
        call_->AddStream(audio_session_, sound_ssrc, video_ssrc);
    }
}

void CVR_CallClientImpl::RemoveStream(uint32_t sound_ssrc, uint32_t video_ssrc) {
    if ((sound_ssrc != 0 || video_ssrc != 0) && call_) {
        call_->RemoveStream(audio_session_, sound_ssrc, video_ssrc);
    }
}

void CVR_CallClientImpl::Quit() {
    // Ends the message loop of the calling thread, whichever that is; a thread without a
    // talk_base::Thread is left alone.
    if (talk_base::Thread* thread = talk_base::Thread::Current()) {
        thread->Quit();
    }
}

// Only the extended-away state shows the peer's own text. Unknown values count as offline.
std::string CVR_CallClientImpl::DescribeStatus(int show, const std::string& status) {
    switch (show) {
        case buzz::Status::SHOW_XA:
            return status;
        case buzz::Status::SHOW_AWAY:
            return "away";
        case buzz::Status::SHOW_DND:
            return "do not disturb";
        case buzz::Status::SHOW_ONLINE:
            return "online";
        case buzz::Status::SHOW_CHAT:
            return "ready to chat";
        default:
            return "offline";
    }
}

std::string CVR_CallClientImpl::ErrorText(int error) {
    // The error number is the index, so the order of the texts must not change. 4 gives the "not
    // authorized" text, 0 an empty one, and 11, one past the end, "Unknown error".
    static const char* const texts[] = {
        "",
        "Malformed XML or encoding error",
        "XMPP stream error",
        "XMPP version error",
        "User is not authorized (Check your username and password)",
        "TLS could not be negotiated",
        "Authentication could not be negotiated",
        "Resource or session binding could not be negotiated",
        "Connection closed by output handler.",
        "Closed by </stream:stream>",
        "Socket error",
    };
    if (error >= 0 && error < static_cast<int>(sizeof(texts) / sizeof(texts[0]))) {
        return texts[error];
    }
    return "Unknown error";
}
