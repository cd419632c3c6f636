// What the byte channels use of the peer-to-peer transport and of their Jingle session.
//
// TransportChannel: one datagram channel of a session's transport. It sends packets and emits
// its writable state, received packets, route changes, the text naming its best connection and
// its destruction, all on the session's worker thread.
//
// Session: the session a channel belongs to. It names the signalling and worker threads, says
// whether this side initiated it, and makes and destroys its transport channels by content
// name (on the worker thread: a transport channel's destroyed signal fires there).
#pragma once

#include <cstddef>
#include <string>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"

namespace cricket {

class TransportChannel {
public:
    // Socket options a channel may set.
    enum Option { OPT_DONTFRAGMENT = 1 };
    // The error GetError reports for a packet too large for the path.
    static constexpr int kErrMessageSize = 10040;
    static constexpr int kErrWouldBlock = 10035;

    virtual ~TransportChannel() = default;

    // The bytes sent, or a negative result with GetError telling why.
    virtual int SendPacket(const char* data, size_t len) = 0;
    virtual int SetOption(int option, int value) = 0;
    virtual int GetError() = 0;
    virtual bool writable() const = 0;
    const std::string& name() const { return name_; }

    // Emitted on the worker thread; a channel connects to them from the signalling thread, so
    // the signals lock their slot lists.
    typedef sigslot::multi_threaded_local Locked;
    sigslot::signal1<TransportChannel*, Locked> SignalWritableState;
    sigslot::signal3<TransportChannel*, const char*, size_t, Locked> SignalReadPacket;
    // The remote address ("a.b.c.d:port") of the route now in use.
    sigslot::signal2<TransportChannel*, const std::string&, Locked> SignalRouteChange;
    sigslot::signal1<TransportChannel*, Locked> SignalDestroyed;
    sigslot::signal1<std::string, Locked> SignalConnectionText;

protected:
    explicit TransportChannel(const std::string& name) : name_(name) {}

private:
    std::string name_;
};

class Session {
public:
    virtual ~Session() = default;
    virtual talk_base::Thread* signaling_thread() = 0;
    virtual talk_base::Thread* worker_thread() = 0;
    virtual bool initiator() const = 0;
    virtual TransportChannel* CreateChannel(const std::string& content_name,
                                            const std::string& channel_name) = 0;
    virtual void DestroyChannel(const std::string& content_name,
                                const std::string& channel_name) = 0;
};

}  // namespace cricket
