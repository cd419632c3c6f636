/*
 * Holds the sessions of one call and the sound, video and control channels made for them, keyed by
 * session id. Sessions enter through InitiateSession or IncomingSession, AddSession makes their
 * channels, and RemoveSession gives these back and posts a check that destroys the call once it is
 * empty. Session signals pass through the call's slots, which update the waiting list and repeat
 * them with the call as sender. Outgoing sessions whose channels failed stay in unwatched_,
 * without slots. DestroyCall deletes the object, so no member may be touched after it.
 */
#include "session/cvr/media/portable/call.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/channel_manager.h"
#include "session/cvr/media/portable/control_channel.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "session/cvr/media/portable/rtp_channel.h"

namespace cricket {

namespace {

template <class T>
T* Find(const std::map<std::string, T*>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

// Removes the entry and hands the pointer to the caller, who must then destroy the channel or
// store it in another map.
template <class T>
T* Take(std::map<std::string, T*>* map, const std::string& key) {
    auto it = map->find(key);
    if (it == map->end()) {
        return nullptr;
    }
    T* value = it->second;
    map->erase(it);
    return value;
}

// A random id, the key of the session client's call map.
uint32_t NewCallId() {
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    // The generator is shared by the whole process and is not thread-safe by itself.
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<uint32_t>(generator());
}

}  // namespace

CVR_Call::CVR_Call(MediaSessionClient* session_client, bool video, bool second)
    : id_(NewCallId()), session_client_(session_client), video_(video), second_(second) {}

CVR_Call::~CVR_Call() {
    while (!sessions_.empty()) {
        Session* session = sessions_.front();
        // Removal comes first because it needs the session's id and gives back its channels while
        // the session still exists. It also shortens sessions_, which ends the loop.
        RemoveSession(session);
        session_client_->session_manager()->DestroySession(session);
    }
    // Sessions the call never took still name it in the session client: they go with it.
    while (!unwatched_.empty()) {
        Session* session = unwatched_.begin()->second;
        unwatched_.erase(unwatched_.begin());
        session_client_->session_manager()->DestroySession(session);
    }
    if (talk_base::Thread* thread = message_thread()) {
        // The removals above posted auto-destroy checks to this object; they must not be delivered
        // once it is gone.
        thread->Clear(this);
    }
}

talk_base::Thread* CVR_Call::message_thread() const {
    // The calling thread's own queue is preferred and the signaling thread is the fallback. A
    // Clear therefore reaches a message only when it runs on the thread whose queue holds it.
    talk_base::Thread* current = talk_base::Thread::Current();
    return current ? current : session_client_->session_manager()->signaling_thread();
}

void CVR_Call::ClearTerminateCall() {
    if (talk_base::Thread* thread = message_thread()) {
        thread->Clear(this, MSG_TERMINATECALL);
    }
}

Session* CVR_Call::InitiateSession(const buzz::Jid& to, const std::string& type) {
    std::string session_type = type;
    std::string channel_name;
    // For a common session the text after the first colon names the channel, or the whole type
    // when it has no colon; the session itself gets the plain common type.
    if (type.find(NS_COMMON_SESSION) != std::string::npos) {
        const size_t colon = type.find(':');
        channel_name = colon == std::string::npos ? type : type.substr(colon + 1);
        session_type = NS_COMMON_SESSION;
    }
    SessionDescription* offer = session_client_->CreateOffer(session_type, video_, channel_name);
    Session* session = session_client_->CreateSession(this, session_type);
    if (session == nullptr) {
        // Without a session nobody takes the offer over, so it is released here.
        delete offer;
        return nullptr;
    }
    session_client_->OnCallPlaced(to);
    // A session of the call is watched, so its answer ends the wait. One whose channels could
    // not be made is not, and no answer makes it usable: the time-out ends the call for it.
    if (!AddSession(session, offer)) {
        unwatched_[session->id()] = session;
    }
    // Entered before Initiate, so that a state reported during that call already finds the entry
    // and can remove it.
    unanswered_[session->id()] = session;
    session->Initiate(to.Str(), offer);
    ClearTerminateCall();
    if (session_client_->answer_timeout_ms() > 0) {
        if (talk_base::Thread* thread = message_thread()) {
            // The message carries the id and not the pointer: the session may be gone when the
            // time is up, and an id missing from unanswered_ is then simply ignored.
            thread->PostDelayed(session_client_->answer_timeout_ms(), this, MSG_ANSWERTIMEOUT,
                                new talk_base::TypedMessageData<std::string>(session->id()));
        }
    }
    return session;
}

void CVR_Call::IncomingSession(Session* session, const SessionDescription* offer) {
    AddSession(session, offer);
    ConnectControlChannel(session);
    // The state is reported by hand, after the channels were set up, because OnSessionState drops
    // it.
    SignalSessionState(this, session, Session::STATE_RECEIVEDINITIATE);
}

void CVR_Call::AcceptSession(Session* session) {
    // has_session compares pointers without following them, so a session that is not in this call
    // is ignored here and in the two methods below.
    if (has_session(session)) {
        session->Accept(session_client_->CreateAnswer(session->remote_description()));
    }
}

void CVR_Call::RejectSession(Session* session) {
    if (has_session(session)) {
        session->Reject();
    }
}

void CVR_Call::TerminateSession(Session* session) {
    if (has_session(session)) {
        session->Terminate();
    }
}

void CVR_Call::Terminate() {
    // Works on a copy, since ending a session can call back into the call and change sessions_.
    // Sessions in unwatched_ are not reached from here.
    const std::vector<Session*> sessions = sessions_;
    for (Session* session : sessions) {
        TerminateSession(session);
    }
}

bool CVR_Call::AddSession(Session* session, const SessionDescription* description) {
    ChannelManager* manager = session_client_->channel_manager();
    const std::string& id = session->id();
    // A failure does not stop the method at once: the remaining channels are still tried, and the
    // block after them gives back whatever was made.
    bool success = true;
    SoundChannel* sound = nullptr;
    VideoChannel* video = nullptr;
    std::vector<ControlChannel*> controls;

    if (const ContentInfo* content = FindFirstMediaContent(description, MEDIA_TYPE_AUDIO)) {
        // The sound channel has to be made first, because the video channel is given it on
        // creation.
        sound = manager->CreateSoundChannel(session, content->name, false);
        success = success && sound != nullptr;
    }
    if (const ContentInfo* content = FindFirstMediaContent(description, MEDIA_TYPE_VIDEO)) {
        video = manager->CreateVideoChannel(session, content->name, true, sound);
        success = success && video != nullptr;
    }
    ControlChannel* control = nullptr;
    if (FindFirstMediaContent(description, MEDIA_TYPE_CONTROL)) {
        control = manager->CreateControlChannel(session, "control");
        success = success && control != nullptr;
        if (control) {
            controls.push_back(control);
        }
    }
    if (FindFirstMediaContent(description, MEDIA_TYPE_RVIDEO)) {
        ControlChannel* made = manager->CreateControlChannel(session, "rvideo");
        success = success && made != nullptr;
        if (made) {
            controls.push_back(made);
        }
    }
    VideoChannel* pvideo = nullptr;
    if (FindFirstMediaContent(description, MEDIA_TYPE_PVIDEO)) {
        pvideo = manager->CreateVideoChannel(session, "pvideo", true, nullptr);
        success = success && pvideo != nullptr;
    }
    if (FindFirstMediaContent(description, MEDIA_TYPE_COMMON)) {
        ControlChannel* made = manager->CreateControlChannel(session, "data");
        success = success && made != nullptr;
        if (made) {
            controls.push_back(made);
        }
    }

    if (!success) {
        // Nothing of a failed session stays behind: the channels it made go back now rather
        // than at the channel manager's end, where they would hold their engine entries.
        talk_base::TaggedLogMessage(talk_base::LS_ERROR, "CVR_Call",
                                    "session " + id + ": a channel could not be made");
        // Released in the opposite order of their making, so the video channel goes before the
        // sound channel it was given.
        if (pvideo) {
            manager->DestroyVideoChannel(pvideo);
        }
        if (video) {
            manager->DestroyVideoChannel(video);
        }
        for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
            manager->DestroyControlChannel(*it);
        }
        if (sound) {
            manager->DestroySoundChannel(sound);
        }
        return false;
    }

    // One channel of each map per session: a video channel and a pvideo one in one session
    // would share the entry, as would two control channels; the last one made is kept there
    // and the others are released.
    if (sound) {
        sound_channels_[id] = sound;
    }
    // With both kinds offered, the pvideo channel takes the entry and the plain video channel is
    // destroyed.
    if (video && pvideo) {
        manager->DestroyVideoChannel(video);
        video = nullptr;
    }
    if (VideoChannel* kept = pvideo ? pvideo : video) {
        video_channels_[id] = kept;
    }
    // They were added in the order control, rvideo, data. With all three offered, the first two
    // are destroyed and "data" stays.
    while (controls.size() > 1) {
        manager->DestroyControlChannel(controls.front());
        controls.erase(controls.begin());
    }
    if (!controls.empty()) {
        control_channels_[id] = controls.front();
    }
    // The maps and sessions_ are filled before the signal, so its listeners can already look up
    // the new session's channels.
    WatchSession(session);
    SignalAddSession(this, session);
    return true;
}

void CVR_Call::WatchSession(Session* session) {
    sessions_.push_back(session);
    session->SignalState.connect(this, &CVR_Call::OnSessionState);
    session->SignalError.connect(this, &CVR_Call::OnSessionError);
    session->SignalReceivedTerminateReason.connect(this, &CVR_Call::OnReceivedTerminateReason);
}

void CVR_Call::RemoveSession(Session* session) {
    auto it = std::find(sessions_.begin(), sessions_.end(), session);
    if (it == sessions_.end()) {
        // A session the call never took: forget it, and end the call if nothing else is left.
        if (unwatched_.erase(session->id()) != 0) {
            unanswered_.erase(session->id());
            if (talk_base::Thread* thread = message_thread()) {
                thread->Post(this, MSG_CHECKAUTODESTROY);
            }
        }
        return;
    }
    sessions_.erase(it);
    // A copy, so the key stays valid through the channel teardown and does not depend on the
    // session object.
    const std::string id = session->id();
    unanswered_.erase(id);
    ChannelManager* manager = session_client_->channel_manager();
    // Each channel leaves its map before it is destroyed, so a lookup made during the teardown
    // does not find a dying channel. Video goes before sound, as in AddSession's clean-up.
    if (VideoChannel* video = Take(&video_channels_, id)) {
        manager->DestroyVideoChannel(video);
    }
    if (ControlChannel* control = Take(&control_channels_, id)) {
        manager->DestroyControlChannel(control);
    }
    if (SoundChannel* sound = Take(&sound_channels_, id)) {
        manager->DestroySoundChannel(sound);
    }
    SignalRemoveSession(this, session);
    if (talk_base::Thread* thread = message_thread()) {
        // Posted instead of checked here: the check may delete the call while the caller, such as
        // the destructor's loop, is still using it.
        thread->Post(this, MSG_CHECKAUTODESTROY);
    }
}

void CVR_Call::ConnectControlChannel(Session* session) {
    if (ControlChannel* control = Find(control_channels_, session->id())) {
        control->Connect();
    }
}

void CVR_Call::OnSessionState(Session* session, Session::State state) {
    if (state == Session::STATE_RECEIVEDINITIATE) {
        // A received session joins the call while it reports this state, and IncomingSession
        // passes it on once; the same report reaching the call's own slot is not a second.
        return;
    }
    // Any state other than the sent initiate ends the wait for an answer, a local termination
    // included.
    if (state != Session::STATE_SENTINITIATE) {
        unanswered_.erase(session->id());
    }
    if (state == Session::STATE_RECEIVEDACCEPT) {
        // An outgoing session connects its control channel only now that the peer has accepted; an
        // incoming one did so in IncomingSession.
        ConnectControlChannel(session);
    } else if (state == Session::STATE_RECEIVEDREJECT ||
               state == Session::STATE_RECEIVEDTERMINATE) {
        ClearTerminateCall();
    }
    SignalSessionState(this, session, state);
}

void CVR_Call::OnSessionError(Session* session, Session::Error error) {
    ClearTerminateCall();
    SignalSessionError(this, session, error);
}

void CVR_Call::OnReceivedTerminateReason(Session* session, const std::string& reason) {
    ClearTerminateCall();
    SignalReceivedTerminateReason(this, session, reason);
}

void CVR_Call::OnMessage(talk_base::Message* msg) {
    switch (msg->message_id) {
        case MSG_CHECKAUTODESTROY:
            // Several checks may be queued, one for each removal. The first that finds both
            // containers empty destroys the call, and the destructor clears those queued on its
            // thread.
            if (sessions_.empty() && unwatched_.empty()) {
                session_client_->DestroyCall(this);  // deletes this
            }
            return;
        case MSG_TERMINATECALL:
            Terminate();
            return;
        case MSG_ANSWERTIMEOUT: {
            auto* data = static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata);
            // Looked up before the data is deleted, because the id lives in it. The data is
            // released before the time-out is handled, since that ends the call.
            const bool waiting = unanswered_.count(data->data()) != 0;
            delete data;
            msg->pdata = nullptr;
            if (waiting) {
                OnAnswerTimeout();  // deletes this
            }
            return;
        }
        default:
            return;
    }
}

void CVR_Call::OnAnswerTimeout() {
    talk_base::TaggedLogMessage(talk_base::LS_WARNING, "CVR_Call",
                                "call " + std::to_string(id_) + ": no answer within " +
                                    std::to_string(session_client_->answer_timeout_ms()) +
                                    " ms, ended");
    // Emptied first, so nothing counts as waiting while the sessions end. One unanswered session
    // ends the whole call, with the sessions already answered.
    unanswered_.clear();
    const std::vector<Session*> sessions = sessions_;
    for (Session* session : sessions) {
        TerminateSession(session);
    }
    for (const auto& entry : unwatched_) {
        // Called directly, because TerminateSession would skip these: they are not in sessions_.
        entry.second->Terminate();
    }
    // Destroying the call has the session manager destroy each session, which reports it
    // de-initialised (13) to the application as any session's end does.
    session_client_->DestroyCall(this);
}

void CVR_Call::StartConnectionMonitor(Session* session, int cms) {
    if (SoundChannel* sound = GetSoundChannel(session)) {
        // The slot is connected before the monitor starts, so its first report is not lost;
        // stopping takes the opposite order.
        sound->SignalConnectionMonitor.connect(this, &CVR_Call::OnConnectionMonitor);
        sound->StartConnectionMonitor(cms);
    }
    if (VideoChannel* video = GetVideoChannel(session)) {
        video->SignalConnectionMonitor.connect(this, &CVR_Call::OnVideoConnectionMonitor);
        video->StartConnectionMonitor(cms);
    }
}

void CVR_Call::StopConnectionMonitor(Session* session) {
    if (SoundChannel* sound = GetSoundChannel(session)) {
        sound->StopConnectionMonitor();
        sound->SignalConnectionMonitor.disconnect(this);
    }
    if (VideoChannel* video = GetVideoChannel(session)) {
        video->StopConnectionMonitor();
        video->SignalConnectionMonitor.disconnect(this);
    }
}

void CVR_Call::StartAudioMonitor(Session* session, int cms) {
    if (SoundChannel* sound = GetSoundChannel(session)) {
        sound->SignalAudioMonitor.connect(this, &CVR_Call::OnAudioMonitor);
        sound->StartAudioMonitor(cms);
    }
}

void CVR_Call::StopAudioMonitor(Session* session) {
    if (SoundChannel* sound = GetSoundChannel(session)) {
        sound->StopAudioMonitor();
        sound->SignalAudioMonitor.disconnect(this);
    }
}

void CVR_Call::OnConnectionMonitor(SoundChannel*, const std::vector<ConnectionInfo>& infos) {
    // The monitor slots drop the channel and name the call as sender, so a listener learns which
    // call reported but not which session.
    SignalConnectionMonitor(this, infos);
}

void CVR_Call::OnAudioMonitor(SoundChannel*, const AudioInfo& info) {
    SignalAudioMonitor(this, info);
}

void CVR_Call::OnVideoConnectionMonitor(VideoChannel*, const std::vector<ConnectionInfo>& infos) {
    SignalVideoConnectionMonitor(this, infos);
}

void CVR_Call::OnMediaMonitor(SoundChannel*, const MediaInfo& info) {
    SignalMediaMonitor(this, info);
}

void CVR_Call::OnVideoMediaMonitor(VideoChannel*, const MediaInfo& info) {
    SignalVideoMediaMonitor(this, info);
}

bool CVR_Call::has_session(Session* session) const {
    return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

// Takes over the other call's watched sessions. The channel objects only change maps and are not
// made anew, and SignalAddSession is not sent for them.
void CVR_Call::Join(CVR_Call* other, bool enable) {
    while (!other->sessions_.empty()) {
        Session* session = other->sessions_.front();
        other->sessions_.erase(other->sessions_.begin());
        // The old call's slots must go before WatchSession connects this call's, or both calls
        // would handle the same reports.
        session->SignalState.disconnect(other);
        session->SignalError.disconnect(other);
        session->SignalReceivedTerminateReason.disconnect(other);
        WatchSession(session);
        const std::string& id = session->id();
        if (SoundChannel* sound = Take(&other->sound_channels_, id)) {
            sound_channels_[id] = sound;
            sound->Enable(enable);
        }
        if (VideoChannel* video = Take(&other->video_channels_, id)) {
            video_channels_[id] = video;
            video->Enable(enable);
        }
        if (ControlChannel* control = Take(&other->control_channels_, id)) {
            control_channels_[id] = control;
            control->Enable(enable);
        }
        // A session still waiting for its answer keeps that standing here, so OnSessionState of
        // this call clears it.
        if (other->unanswered_.erase(id) != 0) {
            unanswered_[id] = session;
        }
    }
}

void CVR_Call::EnableChannels(bool enable) {
    for (Session* session : sessions_) {
        const std::string& id = session->id();
        if (SoundChannel* sound = Find(sound_channels_, id)) {
            sound->Enable(enable);
        }
        if (VideoChannel* video = Find(video_channels_, id)) {
            video->Enable(enable);
        }
        if (ControlChannel* control = Find(control_channels_, id)) {
            control->Enable(enable);
        }
    }
    // Disabling takes the renderer from the channel manager but keeps local_renderer_, so a later
    // enable hands the same one back.
    session_client_->channel_manager()->SetLocalRenderer(enable ? local_renderer_ : nullptr);
}

void CVR_Call::Mute(bool mute) {
    muted_ = mute;
    for (Session* session : sessions_) {
        if (SoundChannel* sound = Find(sound_channels_, session->id())) {
            sound->Mute(mute);
        }
    }
}

void CVR_Call::AddStream(Session* session, uint32_t sound_ssrc, uint32_t video_ssrc) {
    SoundChannel* sound = GetSoundChannel(session);
    VideoChannel* video = GetVideoChannel(session);
    // An ssrc of 0 means that there is no stream of that kind. The video stream is also given the
    // sound ssrc, even when that is 0.
    if (sound && sound_ssrc != 0) {
        sound->AddStream(sound_ssrc);
    }
    if (video && video_ssrc != 0) {
        video->AddStream(video_ssrc, sound_ssrc);
    }
}

void CVR_Call::RemoveStream(Session* session, uint32_t sound_ssrc, uint32_t video_ssrc) {
    SoundChannel* sound = GetSoundChannel(session);
    VideoChannel* video = GetVideoChannel(session);
    if (sound && sound_ssrc != 0) {
        sound->RemoveStream(sound_ssrc);
    }
    if (video && video_ssrc != 0) {
        video->RemoveStream(video_ssrc);
    }
}

void CVR_Call::SetLocalRenderer(VideoRenderer* renderer) {
    local_renderer_ = renderer;
    session_client_->channel_manager()->SetLocalRenderer(renderer);
}

bool CVR_Call::SetVideoRenderer(Session* session, uint32_t ssrc, VideoRenderer* renderer) {
    VideoChannel* video = GetVideoChannel(session);
    return video != nullptr && video->SetRenderer(ssrc, renderer);
}

SoundChannel* CVR_Call::GetSoundChannel(Session* session) const {
    // A null session gives null, as does one without a channel of this kind, so the callers test
    // the result and not the session.
    return session ? Find(sound_channels_, session->id()) : nullptr;
}

VideoChannel* CVR_Call::GetVideoChannel(Session* session) const {
    return session ? Find(video_channels_, session->id()) : nullptr;
}

ControlChannel* CVR_Call::GetControlChannel(Session* session) const {
    return session ? Find(control_channels_, session->id()) : nullptr;
}

}  // namespace cricket
