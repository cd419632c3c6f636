// The system's sockets behind talk_base's non-blocking socket interface, and the socket server
// that waits for them with poll() in a thread's message loop: the peer-to-peer transport's ports
// live on the session manager's worker thread, which waits for its messages and its ports'
// packets in one place.
//
// The sockets are the system's own, reached through core's system-socket helper (in a Winelib
// program the Winsock names would bind to Winsock). A socket lives on the thread that serves
// its server: it is made, used and destroyed there; only Send and SendTo may also be called on
// other threads (a transport channel's senders).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "compat/jingle/portable/socketserver.h"
#include "compat/jingle/portable/thread.h"

namespace talk_base {

class PhysicalSocket;

class PhysicalSocketServer : public SocketServer {
public:
    PhysicalSocketServer();
    ~PhysicalSocketServer() override;
    PhysicalSocketServer(const PhysicalSocketServer&) = delete;
    PhysicalSocketServer& operator=(const PhysicalSocketServer&) = delete;

    AsyncSocket* CreateAsyncSocket(Type type) override;
    bool Wait(int cms, bool process_io) override;
    void WakeUp() override;

    // The socket server `thread` waits in: the one it has, else a new one of these that it
    // then owns. Called on that thread (or before it runs); null only when none could be made.
    static SocketServer* Ensure(Thread* thread);

private:
    friend class PhysicalSocket;
    void Add(PhysicalSocket* socket);
    void Remove(PhysicalSocket* socket);
    // Whether the socket is still served under that id (a handler may have destroyed it).
    bool Has(PhysicalSocket* socket, uint64_t id);

    int wake_fd_ = -1;
    std::mutex mutex_;
    std::vector<PhysicalSocket*> sockets_;
    uint64_t next_id_ = 0;
};

}  // namespace talk_base
