// The binding of one pseudo-TCP connection to one transport channel of a Jingle session: the
// channel makes the transport channel for its content name, feeds the transport's packets into
// the connection, writes the connection's segments out, runs the connection's clock on the
// session's worker thread and tears the pair down in order when either goes:
//
//   connection fails or finishes -> the session destroys the transport channel (on the
//   signalling thread) -> destroyed (worker) -> purge (worker) -> destroy (signalling) -> the
//   owner is told (a close event on its stream, or a message to the video-receive channel).
//
// PseudoTcpChannel offers the connection to its data channel's worker as a stream;
// Video_PseudoTcpChannel has no stream: a reader on any thread pulls exactly the bytes it wants.
// Both report the transport's connection text and the connection's statistics to their owner.
//
// Locks: the channel lock guards the connection pointer, the transport channel, the stream and
// the flags. The connection calls its notifications with its own lock held, and the channel
// calls into the connection with the channel lock held: always channel lock, then connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/stream.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/base/portable/closable_event.h"
#include "session/cvr/media/portable/channel_session.h"
#include "session/cvr/media/portable/pseudotcp.h"

namespace cricket {

class CVR_BaseChannel;
class CVR_DataChannel;
class CVR_DataChannel_VideoRecv;

// Asks the path MTU towards a remote address; false when it cannot be had. The programs install
// a socket-based one; without one the connection keeps its 1492.
typedef bool (*PathMtuProbe)(const talk_base::SocketAddress& remote, uint16_t* mtu);
void SetPathMtuProbe(PathMtuProbe probe);

// A stream event posted to the stream thread.
class EventData : public talk_base::MessageData {
public:
    EventData(int ev, int err = 0) : event(ev), error(err) {}
    int event, error;
};

// What both channel kinds share: the transport events, the clock, the teardown messages.
class BasePseudoTcpChannel : public IPseudoTcpNotify,
                             public talk_base::MessageHandler,
                             public sigslot::has_slots<> {
public:
    enum {
        MSG_WK_CLOCK = 1,
        MSG_WK_PURGE = 2,
        MSG_ST_EVENT = 3,
        MSG_SI_DESTROYCHANNEL = 4,
        MSG_SI_DESTROY = 5,
        MSG_WK_WIRE = 6,
    };
    ~BasePseudoTcpChannel() override;

    // Makes the transport channel for the content, named after it as the peer expects
    // ("control", "rvideo", "data"), and the connection; false when a transport
    // channel exists already (nothing is changed then).
    bool Connect(const std::string& content_name);
    void OnConnectionText(std::string text);

    // The connection (null once it has finished); for tests and statistics.
    PseudoTcp* tcp() { return tcp_.get(); }
    bool has_transport();
    // Emitted on the signalling thread when the teardown has reached its end.
    sigslot::signal1<BasePseudoTcpChannel*> SignalChannelClosed;

protected:
    BasePseudoTcpChannel(Session* session, CVR_BaseChannel* owner);

    void OnMessage(talk_base::Message* msg) override;
    WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer, size_t len) override;

    // Under the channel lock.
    void AdjustClock(bool clear = true);
    // The connection has no further clock: what becomes of it.
    virtual void OnConnectionFinished() = 0;
    // The first step of the destroyed event, before anything else.
    virtual void OnTransportGone() {}
    // MSG_SI_DESTROY on the signalling thread.
    virtual void OnDestroy() = 0;
    virtual void OnStreamEventMessage(EventData* data);
    virtual bool EmitsMtu() const { return false; }
    virtual void EmitMtu(int) {}

    void PostDestroyChannel();

    talk_base::CriticalSection lock_;
    // Guards channel_ for the send path too: a video reader's window update sends without the
    // channel lock. Order: channel lock, connection lock, send lock.
    talk_base::CriticalSection send_lock_;
    talk_base::Thread* signal_thread_;
    talk_base::Thread* worker_thread_ = nullptr;
    Session* session_;
    TransportChannel* channel_ = nullptr;
    std::string content_name_;
    std::unique_ptr<PseudoTcp> tcp_;
    bool ready_to_connect_ = false;
    CVR_BaseChannel* owner_;

private:
    void OnChannelWritableState(TransportChannel* channel);
    void OnChannelRead(TransportChannel* channel, const char* data, size_t len);
    void OnChannelRouteChange(TransportChannel* channel, const talk_base::SocketAddress& remote);
    void OnChannelDestroyed(TransportChannel* channel);
    void CheckDestroy();
    void SetTransport(TransportChannel* channel);
    // Connects to the transport channel's signals (on the worker thread, where they fire).
    void WireTransport();
    struct WireMessage : talk_base::MessageData {
        explicit WireMessage(bool* d) : done(d) {}
        bool* done;
    };

protected:
    // Destroys a transport channel still held and makes sure no message of this channel runs
    // or waits on its threads any more. Each kind's destructor calls it first.
    void Detach();
};

class PseudoTcpChannel : public BasePseudoTcpChannel {
public:
    PseudoTcpChannel(talk_base::Thread* stream_thread, Session* session, CVR_DataChannel* owner);
    ~PseudoTcpChannel() override;

    // The stream over the connection, made on the first call.
    talk_base::StreamInterface* GetStream();

    // Each path MTU estimate.
    sigslot::signal1<int> SignalMtu;
    // The stream thread is going away: nothing more is posted to it.
    void ForgetStreamThread();

    // The stream's side, under the channel lock.
    talk_base::StreamState GetState();
    talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error);
    talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error);
    void Close();

private:
    class InternalStream;

    void OnTcpOpen(PseudoTcp* tcp) override;
    void OnTcpReadable(PseudoTcp* tcp) override;
    void OnTcpWriteable(PseudoTcp* tcp) override;
    void OnTcpClosed(PseudoTcp* tcp, uint32_t error) override;
    void OnConnectionFinished() override;
    void OnDestroy() override;
    void OnStreamEventMessage(EventData* data) override;
    bool EmitsMtu() const override { return true; }
    void EmitMtu(int mtu) override { SignalMtu(mtu); }
    void PostStreamEvent(int event, int error = 0);

    talk_base::Thread* stream_thread_;
    InternalStream* stream_ = nullptr;                      // the open stream, if any
    std::vector<std::unique_ptr<InternalStream>> streams_;  // every stream handed out
    bool stream_readable_ = false;
    bool pending_read_event_ = false;
    bool closed_event_delivered_ = false;
};

class Video_PseudoTcpChannel : public BasePseudoTcpChannel {
public:
    // Message id posted to the owner on the signalling thread when the channel has closed.
    static constexpr uint32_t kMsgOwnerClose = 1;

    Video_PseudoTcpChannel(Session* session, CVR_DataChannel_VideoRecv* owner);
    ~Video_PseudoTcpChannel() override;

    // Blocks until exactly len bytes have been read; len, or 0 when the connection closed (or
    // never existed) first. One reader at a time; never takes the channel lock.
    int Read(void* buf, int len);
    // Closes the connection gracefully (or, without one, checks for the end of the teardown).
    void Close();

private:
    void OnTcpOpen(PseudoTcp*) override {}
    void OnTcpReadable(PseudoTcp* tcp) override;
    void OnTcpWriteable(PseudoTcp*) override {}
    void OnTcpClosed(PseudoTcp* tcp, uint32_t error) override;
    void OnConnectionFinished() override;
    void OnTransportGone() override;
    void OnDestroy() override;

    talk_base::CriticalSection read_lock_;
    ClosableEvent readable_;
    std::atomic<bool> closed_{false};
    CVR_DataChannel_VideoRecv* video_owner_;
};

}  // namespace cricket
