// The transport channel of a Jingle session in libjingle's manner: a datagram channel named
// after its content ("rtp", "video_rtp", "control", "data", ...) that tells its users when it
// turns readable and writable, hands them each packet it receives, sends their packets, takes
// socket options and names the route of its best connection as one line of text.
//
// TransportChannel is what channels use; TransportChannelImpl is what the session drives (the
// exchange of candidates); TransportChannelProxy is what a session hands out before and while
// its implementation exists. Signals are emitted on the session's worker thread; SendPacket may
// be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "compat/jingle/portable/candidate.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"

namespace cricket {

// What a connection monitor reports of one connection of a transport channel.
struct ConnectionInfo {
    bool best_connection = false;  // the connection packets go on
    bool writable = false;
    bool readable = false;
    bool timeout = false;
    bool new_connection = false;  // first reported since it became the best one
    size_t rtt = 0;               // milliseconds; 0 when not measured
    size_t sent_total_bytes = 0;
    size_t sent_bytes_second = 0;  // since the previous report
    size_t recv_total_bytes = 0;
    size_t recv_bytes_second = 0;
    Candidate local_candidate;
    Candidate remote_candidate;
    double est_quality = 0;
};
typedef std::vector<ConnectionInfo> ConnectionInfos;

class TransportChannel : public sigslot::has_slots<sigslot::single_threaded> {
public:
    TransportChannel(const std::string& name, const std::string& content_type)
        : name_(name), content_type_(content_type) {}
    ~TransportChannel() override = default;
    TransportChannel(const TransportChannel&) = delete;
    TransportChannel& operator=(const TransportChannel&) = delete;

    // Returns the number of bytes sent, or -1 with GetError set (10035 while no connection can
    // carry the packet, 10040 when it is too large for the route).
    virtual int SendPacket(const char* data, size_t len) = 0;
    // Returns 0 on success, -1 otherwise.
    virtual int SetOption(talk_base::Socket::Option opt, int value) = 0;
    virtual int GetError() = 0;
    // The channel's connections as they stand (on the worker thread). False, with the list
    // empty, when the channel has no connection to report.
    virtual bool GetConnectionInfos(ConnectionInfos* infos) {
        infos->clear();
        return false;
    }

    sigslot::signal1<TransportChannel*> SignalReadableState;
    sigslot::signal1<TransportChannel*> SignalWritableState;
    sigslot::signal3<TransportChannel*, const char*, size_t> SignalReadPacket;
    // The remote address of the new best connection.
    sigslot::signal2<TransportChannel*, const talk_base::SocketAddress&> SignalRouteChange;
    sigslot::signal1<TransportChannel*> SignalDestroyed;
    // One line naming the route of the best writable connection:
    // "name:type:address -> name:type:address" (see P2PTransportChannel).
    sigslot::signal1<std::string> SignalConnectionText;

    const std::string& name() const { return name_; }
    const std::string& content_type() const { return content_type_; }
    bool readable() const { return readable_; }
    bool writable() const { return writable_; }
    // "Channel[" content type "|" name "|" readable "R"/"-" writable "W"/"-" "]".
    std::string ToString() const;

protected:
    // Each change emits the matching state signal.
    void set_readable(bool readable);
    void set_writable(bool writable);

private:
    std::string name_;
    std::string content_type_;
    bool readable_ = false;
    bool writable_ = false;
};

// What a transport implementation offers its session beyond TransportChannel: starting and
// resetting the checks and the exchange of candidates through the session's signalling.
class TransportChannelImpl : public TransportChannel {
public:
    using TransportChannel::TransportChannel;

    // Starts gathering local candidates and checking remote ones.
    virtual void Connect() = 0;
    // Forgets every connection and remote candidate and starts again.
    virtual void Reset() = 0;
    // The session may now signal candidates (answer to SignalRequestSignaling).
    virtual void OnSignalingReady() = 0;
    // A remote candidate arrived through signalling.
    virtual void OnCandidate(const Candidate& candidate) = 0;

    sigslot::signal1<TransportChannelImpl*> SignalRequestSignaling;
    // A local candidate ready to be signalled to the peer.
    sigslot::signal2<TransportChannelImpl*, const Candidate&> SignalCandidateReady;
};

// Stands for a channel until the session has made its implementation, then forwards to it:
// options set before that are queued and reported as set; sends need the implementation.
class TransportChannelProxy : public TransportChannel {
public:
    TransportChannelProxy(const std::string& name, const std::string& content_type)
        : TransportChannel(name, content_type) {}
    ~TransportChannelProxy() override;

    TransportChannelImpl* impl() { return impl_; }
    // Connects the implementation's signals and hands it the queued options in order.
    void SetImplementation(TransportChannelImpl* impl);

    int SendPacket(const char* data, size_t len) override;
    int SetOption(talk_base::Socket::Option opt, int value) override;
    int GetError() override;
    bool GetConnectionInfos(ConnectionInfos* infos) override;

private:
    void OnReadableState(TransportChannel* channel);
    void OnWritableState(TransportChannel* channel);
    void OnReadPacket(TransportChannel* channel, const char* data, size_t len);
    void OnRouteChange(TransportChannel* channel, const talk_base::SocketAddress& remote);
    void OnImplText(std::string text);

    TransportChannelImpl* impl_ = nullptr;
    std::vector<std::pair<talk_base::Socket::Option, int>> pending_options_;
};

}  // namespace cricket
