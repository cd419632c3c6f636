/*
 * Joins a session's transport channels to an engine's media channel. Public operations pack their
 * arguments into a message and send it synchronously to the worker thread, where OnMessage runs
 * the matching _w method; session state changes take the same road through SetLocalContent or
 * SetRemoteContent. The enabled and writable flags meet in the virtual ChangeState, which each
 * kind turns into its media channel's switches. Those virtual calls dictate the life cycle: a
 * kind's constructor ends with FinishConstruction, and its destructor halts its monitors and calls
 * DisableForDestruction before the base part goes.
 */
#include "session/cvr/media/portable/rtp_channel.h"

#include "session/cvr/media/portable/media_engine.h"

namespace cricket {

namespace {
const char kRtp[] = "rtp";
const char kRtcp[] = "rtcp";
const char kVideoRtp[] = "video_rtp";
const char kVideoRtcp[] = "video_rtcp";
}  // namespace

// Runs while only the base part exists, so it stores pointers and connects signals but makes no
// virtual call. The RTP transport may be null, which every later use checks for; the session may
// not.
BaseChannel::BaseChannel(talk_base::Thread* worker_thread, MediaEngine* engine,
                         MediaChannel* media_channel, Session* session,
                         const std::string& content_name, TransportChannel* transport_channel)
    : worker_thread_(worker_thread),
      media_engine_(engine),
      session_(session),
      media_channel_(media_channel),
      content_name_(content_name),
      transport_channel_(transport_channel) {
    if (transport_channel_ != nullptr) {
        transport_channel_->SignalWritableState.connect(this, &BaseChannel::OnWritableState);
        transport_channel_->SignalReadPacket.connect(this, &BaseChannel::OnChannelRead);
        transport_channel_->SignalConnectionText.connect(this, &BaseChannel::OnConnectionText);
    }
    session_->SignalState.connect(this, &BaseChannel::OnSessionState);
}

void BaseChannel::FinishConstruction(const std::string& rtcp_name, bool rtcp) {
    // Only now is this object whole: a host-mode media channel's sender thread calls through
    // it as soon as it has it.
    media_channel_->SetInterface(this);
    if (rtcp) {
        SetRtcpTransportChannel(session_->CreateChannel(content_name_, rtcp_name));
    }
    // Connecting to SignalState does not replay the state already reached. Without this call a
    // channel made after the session's initiate would miss that offer, and the later answer would
    // find none pending.
    OnSessionState(session_, session_->state());
}

// Has to run from the kind's own destructor: DisableMedia_w reaches ChangeState, which is pure
// virtual again once only the base part is left.
void BaseChannel::DisableForDestruction() {
    DisableMedia_w();
    // Nothing may send through this object once its kind is gone.
    media_channel_->SetInterface(nullptr);
}

// Takes things down from user to used. The connection monitor was built over transport_channel_,
// so it ends before that transport does, and messages still queued for this object are removed
// before its members go.
BaseChannel::~BaseChannel() {
    HaltMonitor(&socket_monitor_);
    worker_thread_->Clear(this);
    if (media_engine_ != nullptr) {
        media_engine_->DestroyChannel(media_channel_);
    }
    SetRtcpTransportChannel(nullptr);
    if (transport_channel_ != nullptr) {
        session_->DestroyChannel(content_name_, transport_channel_->name());
    }
}

// Replaces the RTCP transport, null meaning none. The old one is disconnected and destroyed
// through the session by its name; handing in the current one again changes nothing, so it is not
// destroyed while still in use.
void BaseChannel::SetRtcpTransportChannel(TransportChannel* channel) {
    if (channel == rtcp_transport_channel_) {
        return;
    }
    if (rtcp_transport_channel_ != nullptr) {
        TransportChannel* old = rtcp_transport_channel_;
        // Cleared first, so that code entered during the teardown finds no pointer to the channel
        // that is going away.
        rtcp_transport_channel_ = nullptr;
        old->SignalWritableState.disconnect(this);
        old->SignalReadPacket.disconnect(this);
        session_->DestroyChannel(content_name_, old->name());
    }
    rtcp_transport_channel_ = channel;
    if (channel != nullptr) {
        channel->SignalWritableState.connect(this, &BaseChannel::OnWritableState);
        channel->SignalReadPacket.connect(this, &BaseChannel::OnChannelRead);
    }
}

talk_base::Thread* BaseChannel::MonitoringThread() const {
    talk_base::Thread* current = talk_base::Thread::Current();
    return current != nullptr ? current : session_->signaling_thread();
}

void BaseChannel::StartConnectionMonitor(int cms) {
    if (transport_channel_ == nullptr) {
        return;
    }
    socket_monitor_.reset(
        new SocketMonitor(transport_channel_, worker_thread_, MonitoringThread()));
    StartMonitor(socket_monitor_.get(), this, &BaseChannel::OnConnectionMonitorUpdate, cms);
}

void BaseChannel::StopConnectionMonitor() {
    StopMonitor(&socket_monitor_);
}

bool BaseChannel::Enable(bool enable) {
    worker_thread_->Send(this, enable ? MSG_ENABLE : MSG_DISABLE);
    return true;
}

// True says that the worker has handled the message; muted() tells whether the media channel went
// along.
bool BaseChannel::Mute(bool mute) {
    worker_thread_->Send(this, mute ? MSG_MUTE : MSG_UNMUTE);
    return true;
}

// The result does not carry the media channel's own answer: true means only that AddStream_w has
// run.
bool BaseChannel::AddStream(uint32_t ssrc, uint32_t voice_ssrc) {
    // The message data lives in this stack frame. That works because Send returns only after
    // OnMessage is done; with a posted message the worker would read a dead frame.
    StreamMessageData data(ssrc, voice_ssrc);
    worker_thread_->Send(this, MSG_ADDSTREAM, &data);
    return true;
}

bool BaseChannel::RemoveStream(uint32_t ssrc) {
    StreamMessageData data(ssrc, 0);
    worker_thread_->Send(this, MSG_REMOVESTREAM, &data);
    return true;
}

bool BaseChannel::SetRtcpCName(const std::string& name) {
    SetRtcpCNameData data(name);
    worker_thread_->Send(this, MSG_SETRTCPCNAME, &data);
    return data.result;
}

bool BaseChannel::SetMaxSendBandwidth(int bps) {
    SetBandwidthData data(bps);
    worker_thread_->Send(this, MSG_SETMAXSENDBANDWIDTH, &data);
    return data.result;
}

// The description travels as a bare pointer, so the caller has to keep it alive until this
// returns, and no longer for the message's sake.
bool BaseChannel::SetLocalContent(const MediaContentDescription* content, ContentAction action) {
    SetContentData data(content, action);
    worker_thread_->Send(this, MSG_SETLOCALCONTENT, &data);
    return data.result;
}

bool BaseChannel::SetRemoteContent(const MediaContentDescription* content, ContentAction action) {
    SetContentData data(content, action);
    worker_thread_->Send(this, MSG_SETREMOTECONTENT, &data);
    return data.result;
}

// Runs on the worker thread. The casts rely on each id being sent with its own data struct, and
// results are written back into the sender's struct; the enable and mute ids carry no data. A new
// id needs its case here as well as its struct.
void BaseChannel::OnMessage(talk_base::Message* msg) {
    switch (msg->message_id) {
        case MSG_ENABLE:
            EnableMedia_w();
            break;
        case MSG_DISABLE:
            DisableMedia_w();
            break;
        case MSG_MUTE:
            MuteMedia_w();
            break;
        case MSG_UNMUTE:
            UnmuteMedia_w();
            break;
        case MSG_SETREMOTECONTENT: {
            auto* data = static_cast<SetContentData*>(msg->pdata);
            data->result = SetRemoteContent_w(data->content, data->action);
            break;
        }
        case MSG_SETLOCALCONTENT: {
            auto* data = static_cast<SetContentData*>(msg->pdata);
            data->result = SetLocalContent_w(data->content, data->action);
            break;
        }
        case MSG_ADDSTREAM: {
            auto* data = static_cast<StreamMessageData*>(msg->pdata);
            AddStream_w(data->ssrc1, data->ssrc2);
            break;
        }
        case MSG_REMOVESTREAM: {
            auto* data = static_cast<StreamMessageData*>(msg->pdata);
            RemoveStream_w(data->ssrc1);
            break;
        }
        case MSG_SETRTCPCNAME: {
            auto* data = static_cast<SetRtcpCNameData*>(msg->pdata);
            data->result = media_channel_->SetRtcpCName(data->name);
            break;
        }
        case MSG_SETMAXSENDBANDWIDTH: {
            auto* data = static_cast<SetBandwidthData*>(msg->pdata);
            data->result = media_channel_->SetMaxSendBandwidth(data->value);
            break;
        }
        default:
            break;
    }
}

// Only a real change reaches ChangeState, so enabling twice touches the media channel once.
void BaseChannel::EnableMedia_w() {
    if (enabled_) {
        return;
    }
    enabled_ = true;
    ChangeState();
}

void BaseChannel::DisableMedia_w() {
    if (!enabled_) {
        return;
    }
    enabled_ = false;
    ChangeState();
}

// The flag moves only when the media channel reports success. A refused mute leaves muted_ false,
// and the next Mute(true) tries again rather than being taken for a repeat.
void BaseChannel::MuteMedia_w() {
    if (!muted_ && media_channel_->Mute(true)) {
        muted_ = true;
    }
}

void BaseChannel::UnmuteMedia_w() {
    if (muted_ && media_channel_->Mute(false)) {
        muted_ = false;
    }
}

// Turns a session state into a description to apply. STATE_SENTINITIATE gives the local
// description as CA_OFFER, and a later STATE_RECEIVEDACCEPT gives the remote one as CA_ANSWER,
// which together take the multiplexing filter through a full exchange. Other states, and
// descriptions without this kind of media, change nothing.
void BaseChannel::OnSessionState(Session* session, Session::State state) {
    const bool local = state == Session::STATE_SENTINITIATE || state == Session::STATE_SENTACCEPT;
    const bool remote =
        state == Session::STATE_RECEIVEDINITIATE || state == Session::STATE_RECEIVEDACCEPT;
    if (!local && !remote) {
        return;
    }
    const MediaContentDescription* content = FindFirstMediaDescription(
        local ? session->local_description() : session->remote_description(), media_type());
    if (content == nullptr) {
        return;
    }
    const ContentAction action =
        state == Session::STATE_SENTINITIATE || state == Session::STATE_RECEIVEDINITIATE
            ? CA_OFFER
            : CA_ANSWER;
    // Uses the public operations and not the _w methods, so the description is applied on the
    // worker thread whichever thread raised the signal.
    if (local) {
        SetLocalContent(content, action);
    } else {
        SetRemoteContent(content, action);
    }
}

// Feeds the filter and acts on the outcome. An offer leaves the transports as they are, since the
// answer may still decline; CA_UPDATE succeeds without touching the filter.
bool BaseChannel::SetRtcpMux_w(bool enable, ContentAction action, ContentSource source) {
    if (action == CA_OFFER) {
        return rtcp_mux_filter_.SetOffer(enable, source);
    }
    if (action != CA_ANSWER) {
        return true;
    }
    if (!rtcp_mux_filter_.SetAnswer(enable, source)) {
        return false;
    }
    // An accepted answer that declines multiplexing ends in ST_INIT, and the separate RTCP
    // transport then stays.
    if (rtcp_mux_filter_.state() == RtcpMuxFilter::ST_ACTIVE) {
        // RTCP now rides on the RTP transport.
        SetRtcpTransportChannel(nullptr);
        // An unwritable RTCP transport may have been all that held writable_ false. With it gone,
        // the RTP transport need not signal again, so the flag is raised here: RTP writable and
        // RTCP not gave false, RTP alone gives true.
        if (transport_channel_ != nullptr && transport_channel_->writable() && !writable_) {
            writable_ = true;
            ChangeState();
        }
    }
    return true;
}

// Of the local description only the multiplexing flag matters here; the source id and header
// extensions are taken from the peer's.
bool BaseChannel::SetLocalContent_w(const MediaContentDescription* content, ContentAction action) {
    return SetRtcpMux_w(content->rtcp_mux(), action, CS_LOCAL);
}

// The source id is set before the multiplexing step and the kind's hook runs after it, both
// whatever that step returns. ChangeState follows only on success and repeats the current switches
// even if neither flag moved.
bool BaseChannel::SetRemoteContent_w(const MediaContentDescription* content, ContentAction action) {
    if (content->ssrc_set()) {
        media_channel_->SetSendSsrc(content->ssrc());
    }
    const bool ok = SetRtcpMux_w(content->rtcp_mux(), action, CS_REMOTE);
    OnRemoteContentApplied(content);
    if (ok) {
        ChangeState();
    }
    return ok;
}

// Connected to both transports, so the argument is ignored and the flag is worked out afresh. A
// separate RTCP transport has to be writable too: RTP ready and RTCP not yet gives false.
void BaseChannel::OnWritableState(TransportChannel*) {
    const bool writable =
        transport_channel_ != nullptr && transport_channel_->writable() &&
        (rtcp_transport_channel_ == nullptr || rtcp_transport_channel_->writable());
    if (writable != writable_) {
        writable_ = writable;
        ChangeState();
    }
}

void BaseChannel::OnChannelRead(TransportChannel* channel, const char* data, size_t len) {
    if (len > kMaxRtpPacketLen) {
        return;
    }
    // The null test matters once RTCP shares the RTP transport: rtcp_transport_channel_ is null
    // then, and a null channel would compare equal and pass for RTCP. Packets from the separate
    // transport are RTCP whatever their bytes say.
    const bool rtcp = (channel != nullptr && channel == rtcp_transport_channel_) ||
                      rtcp_mux_filter_.DemuxRtcp(data, len);
    if (rtcp) {
        // The length check above keeps the narrowing to int exact.
        media_channel_->OnRtcpReceived(data, static_cast<int>(len));
    } else {
        media_channel_->OnPacketReceived(data, static_cast<int>(len));
    }
}

void BaseChannel::OnConnectionText(std::string text) {
    media_channel_->SetConnectionText(text);
}

int BaseChannel::SendPacket(const void* data, size_t len) {
    return SendPacket(false, data, len);
}

int BaseChannel::SendRtcp(const void* data, size_t len) {
    return SendPacket(true, data, len);
}

// Picks the transport at each call. While the filter is active RTCP goes out on the RTP transport,
// so it keeps flowing after the separate one is dropped; otherwise RTCP without its own transport
// fails.
int BaseChannel::SendPacket(bool rtcp, const void* data, size_t len) {
    if (len > kMaxRtpPacketLen) {
        return -1;
    }
    TransportChannel* channel =
        rtcp && !rtcp_mux_filter_.IsActive() ? rtcp_transport_channel_ : transport_channel_;
    if (channel == nullptr) {
        return -1;
    }
    const int sent = channel->SendPacket(static_cast<const char*>(data), len);
    // A partial send counts as a failure: 60 bytes taken out of 100 give -1, not 60.
    return sent == static_cast<int>(len) ? sent : -1;
}

int BaseChannel::SetOption(int socket, talk_base::Socket::Option option, int value) {
    TransportChannel* channel = socket == 0   ? transport_channel_
                                : socket == 1 ? rtcp_transport_channel_
                                              : nullptr;
    return channel ? channel->SetOption(option, value) : -1;
}

SoundChannel::SoundChannel(talk_base::Thread* worker_thread, MediaEngine* engine,
                           SoundMediaChannel* media_channel, Session* session,
                           const std::string& content_name, bool rtcp)
    : BaseChannel(worker_thread, engine, media_channel, session, content_name,
                  session->CreateChannel(content_name, kRtp)) {
    // Belongs in this body and not in the base constructor, because it leads to media_type() and
    // ChangeState(), which the base leaves pure virtual.
    FinishConstruction(kRtcp, rtcp);
}

// The monitors go first: they were given the media channel, which the base destructor hands back
// to the engine, and their updates call methods of this class.
SoundChannel::~SoundChannel() {
    HaltMonitor(&audio_monitor_);
    HaltMonitor(&media_monitor_);
    DisableForDestruction();
}

void SoundChannel::StartMediaMonitor(int cms) {
    media_monitor_.reset(new MediaMonitorT<SoundMediaChannel, MediaInfo>(
        media_channel(), worker_thread(), MonitoringThread()));
    StartMonitor(media_monitor_.get(), this, &SoundChannel::OnMediaMonitorUpdate, cms);
}

void SoundChannel::StopMediaMonitor() {
    StopMonitor(&media_monitor_);
}

void SoundChannel::StartAudioMonitor(int cms) {
    audio_monitor_.reset(
        new AudioMonitor(media_channel(), media_engine(), worker_thread(), MonitoringThread()));
    StartMonitor(audio_monitor_.get(), this, &SoundChannel::OnAudioMonitorUpdate, cms);
}

void SoundChannel::StopAudioMonitor() {
    StopMonitor(&audio_monitor_);
}

// Puts this channel in the monitor's place, so that a listener on several channels can tell them
// apart.
void SoundChannel::OnConnectionMonitorUpdate(SocketMonitor*,
                                             const std::vector<ConnectionInfo>& infos) {
    SignalConnectionMonitor(this, infos);
}

void SoundChannel::OnMediaMonitorUpdate(SoundMediaChannel*, const MediaInfo& info) {
    SignalMediaMonitor(this, info);
}

void SoundChannel::OnAudioMonitorUpdate(AudioMonitor*, const AudioInfo& info) {
    SignalAudioMonitor(this, info);
}

// Playout needs only enabled(), while sending also needs a writable transport. Enabled before the
// transport is ready gives SetPlayout(true) and SetSend(0); when it becomes writable, the next
// call gives SetSend(2).
void SoundChannel::ChangeState() {
    media_channel()->SetPlayout(enabled());
    media_channel()->SetSend(enabled() && writable() ? 2 : 0);
}

// The second id has no use for sound; video passes it on.
bool SoundChannel::AddStream_w(uint32_t ssrc, uint32_t) {
    return media_channel()->AddStream(ssrc);
}

bool SoundChannel::RemoveStream_w(uint32_t ssrc) {
    return media_channel()->RemoveStream(ssrc);
}

// The sound channel is kept as a plain pointer for the accessor and is not owned.
VideoChannel::VideoChannel(talk_base::Thread* worker_thread, MediaEngine* engine,
                           VideoMediaChannel* media_channel, Session* session,
                           const std::string& content_name, bool rtcp, SoundChannel* sound_channel)
    : BaseChannel(worker_thread, engine, media_channel, session, content_name,
                  session->CreateChannel(content_name, kVideoRtp)),
      sound_channel_(sound_channel) {
    FinishConstruction(kVideoRtcp, rtcp);
}

// As for sound, the monitor ends while the media channel and this object's slots still exist.
VideoChannel::~VideoChannel() {
    HaltMonitor(&media_monitor_);
    DisableForDestruction();
}

void VideoChannel::StartMediaMonitor(int cms) {
    media_monitor_.reset(new MediaMonitorT<VideoMediaChannel, MediaInfo>(
        media_channel(), worker_thread(), MonitoringThread()));
    StartMonitor(media_monitor_.get(), this, &VideoChannel::OnMediaMonitorUpdate, cms);
}

void VideoChannel::StopMediaMonitor() {
    StopMonitor(&media_monitor_);
}

void VideoChannel::OnConnectionMonitorUpdate(SocketMonitor*,
                                             const std::vector<ConnectionInfo>& infos) {
    SignalConnectionMonitor(this, infos);
}

void VideoChannel::OnMediaMonitorUpdate(VideoMediaChannel*, const MediaInfo& info) {
    SignalMediaMonitor(this, info);
}

// Only the pointer crosses to the worker thread; this class neither keeps nor deletes the
// renderer.
bool VideoChannel::SetRenderer(uint32_t ssrc, VideoRenderer* renderer) {
    RenderMessageData data(ssrc, renderer);
    worker_thread()->Send(this, MSG_SETRENDERER, &data);
    return true;
}

// Takes the one id that needs a video media channel and passes the rest down. Without the base
// call, enabling, streams and descriptions would do nothing for video.
void VideoChannel::OnMessage(talk_base::Message* msg) {
    if (msg->message_id == MSG_SETRENDERER) {
        auto* data = static_cast<RenderMessageData*>(msg->pdata);
        media_channel()->SetRenderer(data->ssrc, data->renderer);
        return;
    }
    BaseChannel::OnMessage(msg);
}

// Rendering follows enabled() alone, so received video can show before sending is possible.
void VideoChannel::ChangeState() {
    media_channel()->SetRender(enabled());
    media_channel()->SetSend(enabled() && writable());
}

bool VideoChannel::AddStream_w(uint32_t ssrc, uint32_t voice_ssrc) {
    return media_channel()->AddStream(ssrc, voice_ssrc);
}

bool VideoChannel::RemoveStream_w(uint32_t ssrc) {
    return media_channel()->RemoveStream(ssrc);
}

// Called from SetRemoteContent_w ahead of its ChangeState. The description says disabled and the
// media channel wants enabled, hence the negation: true there becomes false here.
void VideoChannel::OnRemoteContentApplied(const MediaContentDescription* content) {
    media_channel()->SetRtpExtensionHeaders(!content->rtp_headers_disabled());
}

}  // namespace cricket
