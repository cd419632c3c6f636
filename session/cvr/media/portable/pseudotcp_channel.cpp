/*
 * Carries a pseudo-TCP connection over a session's transport channel: packets arriving on the
 * worker thread go into the connection, and its segments leave through TcpWritePacket. AdjustClock
 * turns the connection's next deadline into a delayed worker message, or starts the teardown when
 * there is none. Teardown advances by messages posted between the worker and signalling threads,
 * because the transport must be destroyed without the channel lock held. One kind offers the
 * connection as a non-blocking stream with events on a stream thread, the other as a blocking read
 * of an exact length. Connect comes first, and both derived destructors call Detach before their
 * members go.
 */
#include "session/cvr/media/portable/pseudotcp_channel.h"

#include <algorithm>
#include <atomic>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/media/portable/channel_info.h"
#include "session/cvr/media/portable/data_channel.h"

namespace cricket {

namespace {

// Atomic because it is set from outside while OnChannelRouteChange loads it under a per-channel
// lock, which does not protect a global.
std::atomic<PathMtuProbe> g_mtu_probe{nullptr};

constexpr unsigned kWaitForever = 0xFFFFFFFFu;

bool IsBlockingError(int error) {
    return error == PseudoTcp::kErrWouldBlock;
}

}  // namespace

// A new probe is first used at the next route change; connections already running are not asked
// again.
void SetPathMtuProbe(PathMtuProbe probe) {
    g_mtu_probe.store(probe);
}

// ---------------------------------------------------------------------------------------------
// What both kinds share.

BasePseudoTcpChannel::BasePseudoTcpChannel(Session* session, CVR_BaseChannel* owner)
    : signal_thread_(session ? session->signaling_thread() : nullptr),
      session_(session),
      owner_(owner) {}

// The derived part is already gone here and OnConnectionFinished is pure virtual, so this call
// must find nothing left to tear down. That holds because the derived destructors have run Detach,
// which leaves the transport and the worker null.
BasePseudoTcpChannel::~BasePseudoTcpChannel() {
    Detach();
}

void BasePseudoTcpChannel::Detach() {
    // Normally the teardown has run to its end (the worker is forgotten, the transport gone).
    // When the owner goes first, the transport channel is destroyed here and every message of
    // this channel is removed; a message running on the worker finishes before this returns.
    TransportChannel* channel;
    Session* session;
    std::string content;
    {
        // Only the copies are used after this block. DestroyChannel must run without lock_, since
        // the destroyed signal takes it on the worker thread and both sides would wait for each
        // other.
        talk_base::CritScope cs(&lock_);
        channel = channel_;
        session = session_;
        content = content_name_;
    }
    if (channel && session) {
        session->DestroyChannel(content, content);
    }
    talk_base::Thread* worker;
    {
        talk_base::CritScope cs(&lock_);
        if (channel_) {
            // The session did not destroy it: stop listening to it at least.
            channel_->SignalWritableState.disconnect(this);
            channel_->SignalReadPacket.disconnect(this);
            channel_->SignalRouteChange.disconnect(this);
            channel_->SignalDestroyed.disconnect(this);
            channel_->SignalConnectionText.disconnect(this);
            SetTransport(nullptr);
        }
        // If the purge has already run, this is null and the worker needs no clearing. The purge
        // posted its MSG_SI_DESTROY under the same lock, so the signalling thread's Clear at the
        // end still catches it.
        worker = worker_thread_;
        // Forgotten before the queue is cleared: a clock handler still waiting for lock_ then
        // finds no worker in AdjustClock and cannot post itself again.
        worker_thread_ = nullptr;
    }
    if (worker) {
        worker->Clear(this);
        // A message of this channel may be running there: wait for the worker to pass it.
        struct Barrier : talk_base::MessageHandler {
            void OnMessage(talk_base::Message*) override {}
        } barrier;
        // Send returns only after the worker has finished the message it was running. On the
        // worker thread itself there is no other message to wait for.
        if (!worker->IsCurrent()) {
            worker->Send(&barrier);
        }
        worker->Clear(this);
    }
    if (signal_thread_) {
        signal_thread_->Clear(this);
    }
}

// Creates the transport and the connection under the lock, then wires the signals with the lock
// released. The order matters: WireTransport takes lock_ on the worker, so a Send made while
// holding it would deadlock.
bool BasePseudoTcpChannel::Connect(const std::string& content_name) {
    talk_base::Thread* worker;
    {
        talk_base::CritScope cs(&lock_);
        // session_ is null when the channel was built without a session, and also once a transport
        // has been destroyed, so a channel that went through teardown cannot be connected again.
        if (channel_ || !session_) {
            return false;
        }
        worker_thread_ = session_->worker_thread();
        SetTransport(session_->CreateChannel(content_name, content_name));
        if (!channel_) {
            // Put back to null because a null worker means "no teardown pending" to CheckDestroy
            // and to the video kind's Close.
            worker_thread_ = nullptr;
            return false;
        }
        content_name_ = content_name;
        channel_->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1);
        tcp_.reset(new PseudoTcp(this, 0, owner_));
        // Only the initiator opens the connection, and not before the transport is writable; the
        // other side leaves the flag false and waits for the peer's packets.
        if (session_->initiator()) {
            ready_to_connect_ = true;
        }
        worker = worker_thread_;
    }
    // The transport channel's signals take no lock and fire on the worker thread: they are
    // wired there, so that no emission runs while their slot lists change.
    bool wired = false;
    if (worker) {
        // The message and the flag live on this stack frame, which works because Send blocks until
        // the handler is done. The flag stays false if the handler never ran.
        WireMessage wire(&wired);
        worker->Send(this, MSG_WK_WIRE, &wire);
    }
    if (!wired) {
        WireTransport();  // no worker runs: nothing can emit
    }
    return true;
}

void BasePseudoTcpChannel::WireTransport() {
    talk_base::CritScope cs(&lock_);
    if (!channel_) {
        return;
    }
    channel_->SignalWritableState.connect(this, &BasePseudoTcpChannel::OnChannelWritableState);
    channel_->SignalReadPacket.connect(this, &BasePseudoTcpChannel::OnChannelRead);
    channel_->SignalRouteChange.connect(this, &BasePseudoTcpChannel::OnChannelRouteChange);
    channel_->SignalDestroyed.connect(this, &BasePseudoTcpChannel::OnChannelDestroyed);
    channel_->SignalConnectionText.connect(this, &BasePseudoTcpChannel::OnConnectionText);
    // The transport may have turned writable before anyone listened.
    if (channel_->writable()) {
        // Takes lock_ a second time on this thread, so the lock has to be re-entrant.
        OnChannelWritableState(channel_);
    }
}

// Callers hold lock_ and this adds send_lock_, so channel_ changes only with both held. Holding
// either one is therefore enough to read it, which is what TcpWritePacket relies on.
void BasePseudoTcpChannel::SetTransport(TransportChannel* channel) {
    talk_base::CritScope cs(&send_lock_);
    channel_ = channel;
}

bool BasePseudoTcpChannel::has_transport() {
    talk_base::CritScope cs(&lock_);
    return channel_ != nullptr;
}

void BasePseudoTcpChannel::OnConnectionText(std::string text) {
    if (owner_) {
        owner_->SetConnectionText(text);
    }
}

void BasePseudoTcpChannel::OnChannelWritableState(TransportChannel* channel) {
    talk_base::CritScope cs(&lock_);
    if (!channel_ || channel != channel_ || !tcp_) {
        return;
    }
    if (ready_to_connect_ && channel->writable()) {
        // Cleared before connecting, so a transport that turns unwritable and writable again does
        // not start the connection twice.
        ready_to_connect_ = false;
        tcp_->Connect();
        AdjustClock();
    }
}

void BasePseudoTcpChannel::OnChannelRead(TransportChannel* channel, const char* data, size_t len) {
    talk_base::CritScope cs(&lock_);
    // Signals from a transport other than the current one are dropped, as are packets that come
    // after the connection has been released.
    if (!channel_ || channel != channel_ || !tcp_) {
        return;
    }
    tcp_->NotifyPacket(data, len);
    AdjustClock();
}

void BasePseudoTcpChannel::OnChannelRouteChange(TransportChannel* channel,
                                                const talk_base::SocketAddress& remote) {
    talk_base::CritScope cs(&lock_);
    if (!channel_ || channel != channel_ || !tcp_) {
        return;
    }
    PathMtuProbe probe = g_mtu_probe.load();
    uint16_t mtu = PseudoTcp::kDefaultMtuAdvice;
    if (!probe || !probe(remote, &mtu)) {
        return;  // the connection keeps what it has
    }
    if (EmitsMtu()) {
        EmitMtu(mtu);
    }
    tcp_->NotifyMTU(mtu);
    AdjustClock();
}

// Runs the worker's part of the teardown. The subclass hook comes first so a blocked reader is
// released, then queued work for the old transport is removed and the purge is posted, and only
// then are the pointers dropped.
void BasePseudoTcpChannel::OnChannelDestroyed(TransportChannel* channel) {
    talk_base::CritScope cs(&lock_);
    if (channel != channel_) {
        return;
    }
    OnTransportGone();
    if (signal_thread_) {
        signal_thread_->Clear(this, MSG_SI_DESTROYCHANNEL);
    }
    if (worker_thread_) {
        worker_thread_->Clear(this, MSG_WK_CLOCK);
        worker_thread_->Post(this, MSG_WK_PURGE);
    }
    session_ = nullptr;
    // Dropped before the forced close below, so any segment the connection tries to send while
    // closing gets WR_FAIL instead of reaching the dying transport.
    SetTransport(nullptr);
    if (tcp_) {
        tcp_->Close(true);
        AdjustClock();
    }
}

// Expects lock_ to be held and the connection to have returned, since OnConnectionFinished may
// delete it. Clearing first replaces the old deadline: a clock due in 200 ms is removed when the
// connection now asks for 50.
void BasePseudoTcpChannel::AdjustClock(bool clear) {
    if (!tcp_) {
        return;
    }
    long timeout = 0;
    if (tcp_->GetNextClock(uint32_t(talk_base::TimeMs()), timeout)) {
        // Without a transport the connection has nothing to clock: no further clock message.
        if (channel_ && worker_thread_) {
            if (clear) {
                worker_thread_->Clear(this, MSG_WK_CLOCK);
            }
            // A negative timeout is raised to 0, so a deadline of -5 ms runs as soon as the worker
            // gets to it.
            worker_thread_->PostDelayed(int(std::max(timeout, 0L)), this, MSG_WK_CLOCK);
        }
        return;
    }
    OnConnectionFinished();
}

// Posted rather than called because the callers hold lock_. Both a closed and a finished notice
// may post it; a second message finds channel_ null and does nothing.
void BasePseudoTcpChannel::PostDestroyChannel() {
    if (channel_ && signal_thread_) {
        signal_thread_->Post(this, MSG_SI_DESTROYCHANNEL);
    }
}

// Takes send_lock_ and not lock_, because a video reader can get here from inside Recv without the
// channel lock. Taking lock_ at this point would reverse the order of channel lock, then
// connection lock.
IPseudoTcpNotify::WriteResult BasePseudoTcpChannel::TcpWritePacket(PseudoTcp*, const char* buffer,
                                                                   size_t len) {
    talk_base::CritScope cs(&send_lock_);
    if (!channel_) {
        return WR_FAIL;
    }
    if (channel_->SendPacket(buffer, len) >= 0) {
        return WR_SUCCESS;
    }
    int error = channel_->GetError();
    if (error == talk_base::Socket::kErrorWouldBlock) {
        return WR_SUCCESS;  // lost like any datagram; the connection sends it again
    }
    return error == talk_base::Socket::kErrorMessageSize ? WR_TOO_LARGE : WR_FAIL;
}

// A null worker means the purge has run, so no clock can follow and the last step may go to the
// signalling thread.
void BasePseudoTcpChannel::CheckDestroy() {
    if (!worker_thread_ && signal_thread_) {
        signal_thread_->Post(this, MSG_SI_DESTROY);
    }
}

void BasePseudoTcpChannel::OnStreamEventMessage(EventData*) {}

void BasePseudoTcpChannel::OnMessage(talk_base::Message* msg) {
    switch (msg->message_id) {
        case MSG_WK_CLOCK: {
            talk_base::CritScope cs(&lock_);
            if (tcp_) {
                tcp_->NotifyClock(uint32_t(talk_base::TimeMs()));
                // The message being handled has already left the queue, so there is none of its
                // own to clear.
                AdjustClock(false);
            }
            break;
        }
        case MSG_WK_WIRE: {
            WireTransport();
            *static_cast<WireMessage*>(msg->pdata)->done = true;
            msg->pdata = nullptr;  // the sender's
            break;
        }
        case MSG_WK_PURGE: {
            talk_base::CritScope cs(&lock_);
            // The purge was posted after the clock message was cleared, so this is the worker's
            // last step; later AdjustClock calls find no worker and post nothing.
            worker_thread_ = nullptr;
            CheckDestroy();
            break;
        }
        case MSG_ST_EVENT: {
            // The event was allocated by PostStreamEvent and is owned by this case, which frees it
            // whether or not it was delivered.
            EventData* data = static_cast<EventData*>(msg->pdata);
            OnStreamEventMessage(data);
            delete data;
            msg->pdata = nullptr;
            break;
        }
        case MSG_SI_DESTROYCHANNEL: {
            Session* session;
            std::string content;
            {
                // The lock covers only the check and the copies. It is released before
                // DestroyChannel because OnChannelDestroyed needs it on the worker thread.
                talk_base::CritScope cs(&lock_);
                if (!session_ || !channel_) {
                    break;
                }
                session = session_;
                content = content_name_;
            }
            // Its destroyed signal runs the destroyed step (on the worker thread).
            session->DestroyChannel(content, content);
            break;
        }
        case MSG_SI_DESTROY:
            // The subclass posts its own close notice before the listeners hear the signal.
            OnDestroy();
            SignalChannelClosed(this);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// The data channels' kind, with a stream.

class PseudoTcpChannel::InternalStream : public talk_base::StreamInterface {
public:
    explicit InternalStream(PseudoTcpChannel* parent) : parent_(parent) {}
    // Does nothing if the stream was closed or orphaned before, since both leave parent_ null.
    ~InternalStream() override { Close(); }

    talk_base::StreamState GetState() const override {
        return parent_ ? parent_->GetState() : talk_base::SS_CLOSED;
    }
    talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override {
        if (!parent_) {
            if (error) {
                *error = PseudoTcp::kErrNotConnected;
            }
            return talk_base::SR_ERROR;
        }
        return parent_->Read(buffer, len, read, error);
    }
    talk_base::StreamResult Write(const void* data, size_t len, size_t* written,
                                  int* error) override {
        if (!parent_) {
            if (error) {
                *error = PseudoTcp::kErrNotConnected;
            }
            return talk_base::SR_ERROR;
        }
        return parent_->Write(data, len, written, error);
    }
    void Close() override {
        if (parent_) {
            PseudoTcpChannel* parent = parent_;
            // Cleared before the call, so a repeated Close or the destructor does not close the
            // parent again.
            parent_ = nullptr;
            parent->Close();
        }
    }
    // The channel goes before its stream's user lets go of the stream.
    void Orphan() { parent_ = nullptr; }

private:
    PseudoTcpChannel* parent_;
};

PseudoTcpChannel::PseudoTcpChannel(talk_base::Thread* stream_thread, Session* session,
                                   CVR_DataChannel* owner)
    : BasePseudoTcpChannel(session, owner), stream_thread_(stream_thread) {}

PseudoTcpChannel::~PseudoTcpChannel() {
    Detach();
    // Detach covers the worker and signalling queues only; stream events wait on a different
    // thread and are removed here, before the streams they would signal are deleted.
    ForgetStreamThread();
    {
        talk_base::CritScope cs(&lock_);
        stream_ = nullptr;
    }
    // The channel owns its streams; their close must not re-enter it now.
    for (auto& stream : streams_) {
        stream->Orphan();
    }
    streams_.clear();
}

void PseudoTcpChannel::ForgetStreamThread() {
    talk_base::CritScope cs(&lock_);
    if (stream_thread_) {
        stream_thread_->Clear(this);
        stream_thread_ = nullptr;
    }
}

// Returns the same stream until it is closed, then makes a new one. Closed streams stay in
// streams_ until the destructor, so open, close, open leaves two entries there.
talk_base::StreamInterface* PseudoTcpChannel::GetStream() {
    talk_base::CritScope cs(&lock_);
    if (!stream_) {
        streams_.emplace_back(new InternalStream(this));
        stream_ = streams_.back().get();
    }
    return stream_;
}

talk_base::StreamState PseudoTcpChannel::GetState() {
    talk_base::CritScope cs(&lock_);
    if (!tcp_) {
        return talk_base::SS_OPENING;
    }
    switch (tcp_->State()) {
        case PseudoTcp::TCP_LISTEN:
        case PseudoTcp::TCP_SYN_SENT:
        case PseudoTcp::TCP_SYN_RECEIVED:
            return talk_base::SS_OPENING;
        case PseudoTcp::TCP_ESTABLISHED:
            return talk_base::SS_OPEN;
        default:
            return talk_base::SS_CLOSED;
    }
}

// Never waits. Take 500 bytes received with no read event pending: one SE_READ is posted, and a
// second read before its delivery posts none. Delivery clears the flag, the next successful read
// posts again, and the chain ends when a read returns SR_BLOCK.
talk_base::StreamResult PseudoTcpChannel::Read(void* buffer, size_t len, size_t* read, int* error) {
    talk_base::CritScope cs(&lock_);
    if (!tcp_) {
        return talk_base::SR_BLOCK;
    }
    stream_readable_ = false;
    int result = tcp_->Recv(static_cast<char*>(buffer), len);
    if (result > 0) {
        if (read) {
            *read = size_t(result);
        }
        // The connection reports readable once per arrival; more may be waiting.
        stream_readable_ = true;
        if (!pending_read_event_) {
            pending_read_event_ = true;
            PostStreamEvent(talk_base::SE_READ);
        }
        AdjustClock();  // a read may have opened the window
        return talk_base::SR_SUCCESS;
    }
    if (IsBlockingError(tcp_->GetError())) {
        return talk_base::SR_BLOCK;
    }
    if (error) {
        *error = tcp_->GetError();
    }
    return talk_base::SR_ERROR;
}

// May take fewer bytes than offered: with 1000 offered and 600 accepted, written is 600 and the
// caller must send the other 400. After SR_BLOCK, the SE_WRITE event is the signal to try again.
talk_base::StreamResult PseudoTcpChannel::Write(const void* data, size_t len, size_t* written,
                                                int* error) {
    talk_base::CritScope cs(&lock_);
    if (!tcp_) {
        return talk_base::SR_BLOCK;
    }
    int result = tcp_->Send(static_cast<const char*>(data), len);
    if (result > 0) {
        if (written) {
            *written = size_t(result);
        }
        AdjustClock();  // the segments just sent need their retransmission clock
        return talk_base::SR_SUCCESS;
    }
    if (IsBlockingError(tcp_->GetError())) {
        return talk_base::SR_BLOCK;
    }
    if (error) {
        *error = tcp_->GetError();
    }
    return talk_base::SR_ERROR;
}

// With stream_ null, later notifications post no events, so a user who closes the stream gets no
// SE_CLOSE. The connection itself is closed gracefully and keeps its clock until it has finished.
void PseudoTcpChannel::Close() {
    talk_base::CritScope cs(&lock_);
    stream_ = nullptr;  // the stream's user deletes it (or has closed it)
    if (stream_thread_) {
        stream_thread_->Clear(this, MSG_ST_EVENT);
    }
    if (tcp_) {
        tcp_->Close(false);
        AdjustClock();
    }
}

// Events are queued, not signalled directly, because callers hold lock_ and the stream's user is
// expected to call back into Read or Write.
void PseudoTcpChannel::PostStreamEvent(int event, int error) {
    if (stream_thread_) {
        stream_thread_->Post(this, MSG_ST_EVENT, new EventData(event, error));
    }
}

void PseudoTcpChannel::OnTcpOpen(PseudoTcp*) {
    if (stream_) {
        stream_readable_ = true;
        // The combined event already carries SE_READ, so data arriving before its delivery adds no
        // second one.
        pending_read_event_ = true;
        PostStreamEvent(talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE);
    }
}

void PseudoTcpChannel::OnTcpReadable(PseudoTcp*) {
    if (stream_) {
        stream_readable_ = true;
        if (!pending_read_event_) {
            pending_read_event_ = true;
            PostStreamEvent(talk_base::SE_READ);
        }
    }
}

void PseudoTcpChannel::OnTcpWriteable(PseudoTcp*) {
    if (stream_) {
        PostStreamEvent(talk_base::SE_WRITE);
    }
}

// The error is not passed on: the SE_CLOSE that OnDestroy posts at the end of the teardown carries
// 0.
void PseudoTcpChannel::OnTcpClosed(PseudoTcp*, uint32_t) {
    PostDestroyChannel();
}

// Once the connection is released, Read and Write return SR_BLOCK until the close event arrives.
void PseudoTcpChannel::OnConnectionFinished() {
    // The connection ends here; once it is gone its transport channel is not needed either.
    // Called from inside the connection's own clock or packet path only through AdjustClock,
    // which runs after the connection returned.
    tcp_.reset();
    ready_to_connect_ = false;
    PostDestroyChannel();
}

void PseudoTcpChannel::OnStreamEventMessage(EventData* data) {
    talk_base::StreamInterface* stream;
    bool deliver = true;
    {
        talk_base::CritScope cs(&lock_);
        if (data->event & talk_base::SE_READ) {
            // Cleared before the signal, so a Read made inside the user's handler can post the
            // next event.
            pending_read_event_ = false;
        }
        // Copied under the lock and signalled outside it, so the handler may take other locks. An
        // event whose stream has been closed meanwhile finds null and is dropped.
        stream = stream_;
        if (stream && (data->event & talk_base::SE_CLOSE)) {
            // SE_CLOSE is delivered at most once for the channel's lifetime; other events are not
            // limited.
            deliver = !closed_event_delivered_;
            closed_event_delivered_ = true;
        }
    }
    if (stream && deliver) {
        stream->SignalEvent(stream, data->event, data->error);
    }
}

void PseudoTcpChannel::OnDestroy() {
    talk_base::CritScope cs(&lock_);
    if (stream_) {
        PostStreamEvent(talk_base::SE_CLOSE);
    }
}

// ---------------------------------------------------------------------------------------------
// The video-receive kind: blocking exact reads, no stream.

Video_PseudoTcpChannel::Video_PseudoTcpChannel(Session* session, CVR_DataChannel_VideoRecv* owner)
    : BasePseudoTcpChannel(session, owner), video_owner_(owner) {
    readable_.Create();
}

Video_PseudoTcpChannel::~Video_PseudoTcpChannel() {
    readable_.Close();
    Detach();
    // This message is addressed to the owner, not to the channel, so Detach does not remove it.
    if (video_owner_ && signal_thread_) {
        signal_thread_->Clear(video_owner_, kMsgOwnerClose);
    }
}

// Takes read_lock_ only: a reader waiting with lock_ held would keep the worker from feeding in
// the very packets it waits for. For len 100 with 60 bytes at hand, the first Recv gives 60 and
// the next asks for 40 at offset 60.
int Video_PseudoTcpChannel::Read(void* buf, int len) {
    talk_base::CritScope read(&read_lock_);
    PseudoTcp* tcp = tcp_.get();  // kept until the destructor once made
    if (!tcp || len <= 0) {
        return 0;
    }
    int got = 0;
    char* out = static_cast<char*>(buf);
    for (;;) {
        // Tested before the closed flag, so a read whose last bytes came just before the close
        // still succeeds.
        if (got >= len) {
            return len;
        }
        // A close in the middle of a read returns 0 even though part of buf has been written;
        // those bytes are not reported.
        if (closed_.load()) {
            return 0;
        }
        int n = tcp->Recv(out + got, size_t(len - got));
        if (n > 0) {
            got += n;
            // Reading opened the window: let the worker send the update with its next clock.
            continue;
        }
        // There is no timeout, so a waiting reader depends on OnTcpReadable, OnTcpClosed or
        // OnTransportGone to wake it.
        if (!readable_.Wait(kWaitForever)) {
            return 0;
        }
    }
}

void Video_PseudoTcpChannel::Close() {
    talk_base::CritScope cs(&lock_);
    if (tcp_) {
        tcp_->Close(false);
        AdjustClock();
    } else if (!worker_thread_ && signal_thread_) {
        // No connection was ever made, so no destroyed signal or purge will come; the last step is
        // posted directly and the owner still hears of the close.
        signal_thread_->Post(this, MSG_SI_DESTROY);
    }
}

void Video_PseudoTcpChannel::OnTcpReadable(PseudoTcp*) {
    readable_.Set();
}

void Video_PseudoTcpChannel::OnTcpClosed(PseudoTcp*, uint32_t) {
    // Stored before the event is set, so a reader woken by it sees the flag and returns instead of
    // waiting again.
    closed_.store(true);
    readable_.Set();
    PostDestroyChannel();
}

void Video_PseudoTcpChannel::OnConnectionFinished() {
    // The connection object stays: a reader may still be inside it.
    ready_to_connect_ = false;
    PostDestroyChannel();
}

// No more data can arrive without the transport, so the reader is released here without waiting
// for the connection to report its own close.
void Video_PseudoTcpChannel::OnTransportGone() {
    closed_.store(true);
    readable_.Set();
}

// Posted to the owner as its message handler, so the owner reacts in a later message and not
// inside this channel's teardown.
void Video_PseudoTcpChannel::OnDestroy() {
    if (video_owner_ && signal_thread_) {
        signal_thread_->Post(video_owner_, kMsgOwnerClose);
    }
}

}  // namespace cricket
