/*
 * Resolves a host name to an IPv4 address on a thread of its own and reports back on the thread
 * that asked. Start hands a shared Lookup to the installed thread starter; Run resolves the name
 * and posts the result, which OnMessage stores as address or error before raising SignalWorkDone.
 * The Lookup's mutex guards its owner pointer, which is cleared when the resolver is destroyed or
 * restarted.
 */
#include "session/cvr/p2p/portable/asyncresolver.h"

#include <mutex>

#include "core/posix/portable/system_socket.h"

namespace talk_base {

namespace {
enum { MSG_RESOLVED = 1 };
}

// Shared with the lookup's thread; once the resolver has gone the answer is dropped.
struct AsyncResolver::Lookup {
    std::mutex mutex;
    AsyncResolver* owner = nullptr;
    Thread* thread = nullptr;
    std::string host;
    std::shared_ptr<Lookup> self;  // keeps it alive while the lookup runs

    static void Run(void* arg) {
        Lookup* l = static_cast<Lookup*>(arg);
        uint32_t ip = 0;
        const bool found = cvr::sys::ResolveIPv4(l->host, &ip) && ip != 0;
        std::shared_ptr<Lookup> keep;
        // Declared after `keep`, so the mutex is unlocked before the last reference can destroy
        // it.
        std::lock_guard<std::mutex> lock(l->mutex);
        keep.swap(l->self);
        if (l->owner) {
            l->thread->Post(l->owner, MSG_RESOLVED, new TypedMessageData<uint32_t>(found ? ip : 0));
        }
    }
};

AsyncResolver::AsyncResolver() = default;

AsyncResolver::~AsyncResolver() {
    if (lookup_) {
        std::lock_guard<std::mutex> lock(lookup_->mutex);
        // Under the lock, Run has either posted already, and the message is removed here, or will
        // find no owner.
        if (lookup_->thread)
            lookup_->thread->Clear(this);
        lookup_->owner = nullptr;
    }
}

bool AsyncResolver::Start(const SocketAddress& address) {
    address_ = address;
    error_ = 0;
    ThreadStarter starter = GetThreadStarter();
    Thread* thread = Thread::Current();
    if (!starter || !thread) {
        return false;
    }
    if (lookup_) {
        std::lock_guard<std::mutex> lock(lookup_->mutex);
        lookup_->owner = nullptr;
    }
    lookup_ = std::make_shared<Lookup>();
    lookup_->owner = this;
    lookup_->thread = thread;
    lookup_->host = address.hostname();
    // The thread gets a raw pointer; this self-reference keeps it valid until Run swaps it out.
    lookup_->self = lookup_;
    if (!starter(&Lookup::Run, lookup_.get())) {
        lookup_->self.reset();
        lookup_.reset();
        return false;
    }
    return true;
}

void AsyncResolver::OnMessage(Message* msg) {
    if (msg->message_id == MSG_RESOLVED) {
        const uint32_t ip = static_cast<TypedMessageData<uint32_t>*>(msg->pdata)->data();
        if (ip != 0) {
            address_.SetIP(ip);
        } else {
            error_ = -1;
        }
        delete msg->pdata;
        SignalWorkDone(this);
        return;
    }
    delete msg->pdata;
}

}  // namespace talk_base
