// STUN requests that retransmit themselves until an answer comes, and the manager that sends
// them and matches answers to them by transaction id. Both run on one thread (the manager's);
// the manager hands each packet to send to its SignalSendPacket.
//
// The schedule is the session library's: a request is sent at once and again after 100, 200,
// 400, 800 and then 1600 ms, nine sends in all, and times out 1600 ms after the last (9.5 s
// after the first). A kind of request can keep its own schedule (GetNextDelay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/p2p/portable/stun.h"

namespace cricket {

class StunRequest;

class StunRequestManager {
public:
    explicit StunRequestManager(talk_base::Thread* thread);
    ~StunRequestManager();
    StunRequestManager(const StunRequestManager&) = delete;
    StunRequestManager& operator=(const StunRequestManager&) = delete;

    // Takes the request and sends it now, or after `delay` ms.
    void Send(StunRequest* request);
    void SendDelayed(StunRequest* request, int delay);
    // Forgets the request (it is not deleted); its pending sends are dropped.
    void Remove(StunRequest* request);
    // Deletes every request.
    void Clear();

    // When the message answers a request of this manager (by transaction id and type), hands it
    // to that request, deletes the request and returns true.
    bool CheckResponse(const StunMessage& message);
    // The same for raw bytes: reads them only when their transaction id is awaited.
    bool CheckResponse(const char* data, size_t size);

    bool empty() const { return requests_.empty(); }
    talk_base::Thread* thread() const { return thread_; }

    // A packet to send for a request (its bytes, their count, the request).
    sigslot::signal3<const void*, size_t, StunRequest*> SignalSendPacket;

private:
    talk_base::Thread* thread_;
    std::map<std::string, StunRequest*> requests_;
};

class StunRequest : public talk_base::MessageHandler {
public:
    // A request with a fresh random transaction id.
    StunRequest();
    // A request that sends `message` (taken) as it is.
    explicit StunRequest(StunMessage* message);
    ~StunRequest() override;

    const std::string& id() const { return id_; }
    uint16_t type() const { return message_->type(); }
    StunRequestManager* manager() const { return manager_; }
    // Milliseconds since the last send.
    int64_t Elapsed() const;
    // How many times it has been sent.
    int count() const { return count_; }

    void OnMessage(talk_base::Message* msg) override;

protected:
    // Fills in the request's type and attributes (called once, before the first send).
    virtual void Prepare(StunMessage* /*request*/) {}
    virtual void OnResponse(const StunMessage& /*response*/) {}
    virtual void OnErrorResponse(const StunMessage& /*response*/) {}
    // No answer came; the request is deleted after this.
    virtual void OnTimeout() {}
    // The wait before the next send; sets timeout_ once this send is the last.
    virtual int GetNextDelay();

    int count_ = 0;
    bool timeout_ = false;

private:
    friend class StunRequestManager;
    void Construct();

    StunRequestManager* manager_ = nullptr;
    std::string id_;
    std::unique_ptr<StunMessage> message_;
    int64_t sent_at_ = 0;
};

}  // namespace cricket
