// A host name looked up on a thread of its own (from the process's thread starter), its answer
// reported on the thread that asked, so that a port waiting for its server's address holds up
// nothing else on the worker thread.
#pragma once

#include <memory>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"
#include "compat/jingle/portable/thread.h"

namespace talk_base {

class AsyncResolver : public MessageHandler {
public:
    AsyncResolver();
    // A lookup still running then reports to nobody.
    ~AsyncResolver() override;
    AsyncResolver(const AsyncResolver&) = delete;
    AsyncResolver& operator=(const AsyncResolver&) = delete;

    // Looks up the host name of `address` (its port kept). Called on a talk_base thread, which
    // hears SignalWorkDone. False when no thread could be started (nothing is reported then).
    bool Start(const SocketAddress& address);
    // The address with its IPv4 address filled in (once done without error).
    const SocketAddress& address() const { return address_; }
    // 0, or non-zero when the name has no IPv4 address.
    int error() const { return error_; }

    sigslot::signal1<AsyncResolver*> SignalWorkDone;

    void OnMessage(Message* msg) override;

private:
    struct Lookup;
    std::shared_ptr<Lookup> lookup_;
    SocketAddress address_;
    int error_ = 0;
};

}  // namespace talk_base
