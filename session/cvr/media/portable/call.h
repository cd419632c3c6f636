// A call: the Jingle sessions of one peer, each carrying one kind of channel. The call makes
// each session's channels through the channel manager from the session's description, keeps
// them in per-session maps, connects the control channels when a session is answered (or, on
// the answering side, before it answers), and passes the sessions' states on.
//
// A placed session that gets no answer within the session client's answer time-out ends the
// whole call: every session is terminated, each is reported de-initialised, and the call is
// destroyed. A placed session whose channels could not be made is sent all the same but is not
// the call's; it can never carry its channel, so it is kept aside and holds the call only up to
// the same time-out, which terminates and destroys it with the rest.
//
// Threads: everything runs on the signalling thread, where the sessions' signals arrive and the
// call's messages are posted. Channels are made and destroyed on the worker thread by the
// channel manager, which returns when the work is done.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/transportchannel.h"
#include "session/cvr/media/portable/channel_session.h"
#include "session/cvr/media/portable/media_monitor.h"

namespace cricket {

class ControlChannel;
class MediaSessionClient;
class SessionDescription;
class SoundChannel;
class VideoChannel;
class VideoRenderer;

class CVR_Call : public talk_base::MessageHandler, public sigslot::has_slots<> {
public:
    enum {
        MSG_CHECKAUTODESTROY = 1,
        MSG_TERMINATECALL = 2,
        MSG_ANSWERTIMEOUT = 3,  // a placed session was not answered in time
    };

    // Only MediaSessionClient::CreateCall makes calls.
    CVR_Call(MediaSessionClient* session_client, bool video, bool second);
    ~CVR_Call() override;

    // Places a session of the type with the peer. "Common session:NAME" (any type containing
    // "Common session") is a "Common session" whose channel is named NAME. Null when the
    // session manager made no session.
    Session* InitiateSession(const buzz::Jid& to, const std::string& type);
    // A received session the session client admitted into this call, in state 2.
    void IncomingSession(Session* session, const SessionDescription* offer);
    void AcceptSession(Session* session);
    void RejectSession(Session* session);
    void TerminateSession(Session* session);
    void Terminate();

    // Makes the channels the description asks for. False when one could not be made: the
    // channels made for it are released again and the session is not added.
    bool AddSession(Session* session, const SessionDescription* description);
    void RemoveSession(Session* session);
    // Takes over the other call's sessions and channels, enabling the channels or not.
    void Join(CVR_Call* other, bool enable);

    void EnableChannels(bool enable);
    void Mute(bool mute);
    bool muted() const { return muted_; }
    void AddStream(Session* session, uint32_t sound_ssrc, uint32_t video_ssrc);
    void RemoveStream(Session* session, uint32_t sound_ssrc, uint32_t video_ssrc);
    void SetLocalRenderer(VideoRenderer* renderer);
    bool SetVideoRenderer(Session* session, uint32_t ssrc, VideoRenderer* renderer);

    // The connection monitors of the session's sound and video channels, and the audio monitor
    // of its sound channel, re-emitted by the call's signals below on the thread that started
    // them. Stopping disconnects the call. Nothing in the programs starts a monitor.
    void StartConnectionMonitor(Session* session, int cms);
    void StopConnectionMonitor(Session* session);
    void StartAudioMonitor(Session* session, int cms);
    void StopAudioMonitor(Session* session);

    SoundChannel* GetSoundChannel(Session* session) const;
    VideoChannel* GetVideoChannel(Session* session) const;
    ControlChannel* GetControlChannel(Session* session) const;
    const std::vector<Session*>& sessions() const { return sessions_; }
    uint32_t id() const { return id_; }
    bool video() const { return video_; }
    bool second() const { return second_; }
    bool has_session(Session* session) const;
    // Placed sessions that are not the call's because their channels could not be made.
    size_t unwatched_sessions() const { return unwatched_.size(); }

    void OnMessage(talk_base::Message* msg) override;

    sigslot::signal2<CVR_Call*, Session*> SignalAddSession;
    sigslot::signal2<CVR_Call*, Session*> SignalRemoveSession;
    sigslot::signal3<CVR_Call*, Session*, Session::State> SignalSessionState;
    sigslot::signal3<CVR_Call*, Session*, Session::Error> SignalSessionError;
    sigslot::signal3<CVR_Call*, Session*, const std::string&> SignalReceivedTerminateReason;
    sigslot::signal2<CVR_Call*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
    sigslot::signal2<CVR_Call*, const AudioInfo&> SignalAudioMonitor;
    sigslot::signal2<CVR_Call*, const std::vector<ConnectionInfo>&> SignalVideoConnectionMonitor;
    // Re-emitters with no source connected to them.
    sigslot::signal2<CVR_Call*, const MediaInfo&> SignalMediaMonitor;
    sigslot::signal2<CVR_Call*, const MediaInfo&> SignalVideoMediaMonitor;

private:
    void OnSessionState(Session* session, Session::State state);
    void OnSessionError(Session* session, Session::Error error);
    void OnReceivedTerminateReason(Session* session, const std::string& reason);
    void OnConnectionMonitor(SoundChannel* channel, const std::vector<ConnectionInfo>& infos);
    void OnAudioMonitor(SoundChannel* channel, const AudioInfo& info);
    void OnVideoConnectionMonitor(VideoChannel* channel, const std::vector<ConnectionInfo>& infos);
    void OnMediaMonitor(SoundChannel* channel, const MediaInfo& info);
    void OnVideoMediaMonitor(VideoChannel* channel, const MediaInfo& info);
    void ConnectControlChannel(Session* session);
    void WatchSession(Session* session);
    // The thread the call's messages go to: the current one, else the signalling thread.
    talk_base::Thread* message_thread() const;
    void ClearTerminateCall();
    // Ends the call whose placed session was not answered in time.
    void OnAnswerTimeout();

    uint32_t id_;
    MediaSessionClient* session_client_;
    std::vector<Session*> sessions_;
    std::map<std::string, SoundChannel*> sound_channels_;
    std::map<std::string, VideoChannel*> video_channels_;
    std::map<std::string, ControlChannel*> control_channels_;
    // Placed sessions still waiting for the peer's answer, by session id.
    std::map<std::string, Session*> unanswered_;
    // Placed sessions whose channels could not be made (not in sessions_), by session id; they
    // leave it when the session manager destroys them.
    std::map<std::string, Session*> unwatched_;
    VideoRenderer* local_renderer_ = nullptr;
    bool video_;
    bool second_;
    bool muted_ = false;
};

}  // namespace cricket
