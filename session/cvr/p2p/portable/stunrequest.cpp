/*
 * Keeps STUN requests going until they are answered or give up. A request handed to Send or
 * SendDelayed is stored under its transaction id and posted to the thread as a message; when the
 * message arrives, the request writes its bytes, passes them to SignalSendPacket and posts itself
 * again. Incoming packets go through CheckResponse, which finds the request by id, runs its
 * handler and deletes it.
 */
#include "session/cvr/p2p/portable/stunrequest.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "compat/jingle/portable/timeutils.h"

namespace cricket {

namespace {

enum { MSG_STUN_SEND = 1 };

const int kMaxSends = 9;
const int kDelayUnitMs = 100;
const int kDelayMaxFactor = 16;

}  // namespace

StunRequestManager::StunRequestManager(talk_base::Thread* thread) : thread_(thread) {}

StunRequestManager::~StunRequestManager() {
    Clear();
}

void StunRequestManager::Send(StunRequest* request) {
    SendDelayed(request, 0);
}

void StunRequestManager::SendDelayed(StunRequest* request, int delay) {
    // The manager must be set and the message prepared before the request is stored and posted,
    // because OnMessage sends through manager_.
    request->manager_ = this;
    request->Construct();
    requests_[request->id()] = request;
    thread_->PostDelayed(delay, request, MSG_STUN_SEND);
}

void StunRequestManager::Remove(StunRequest* request) {
    auto it = requests_.find(request->id());
    if (it != requests_.end() && it->second == request) {
        requests_.erase(it);
        thread_->Clear(request);
    }
}

void StunRequestManager::Clear() {
    // A copy of the pointers is walked because each destructor calls Remove, which erases from
    // requests_ and would invalidate an iterator over it.
    std::vector<StunRequest*> all;
    for (auto& entry : requests_) {
        all.push_back(entry.second);
    }
    for (StunRequest* request : all) {
        delete request;  // removes itself
    }
    requests_.clear();
}

bool StunRequestManager::CheckResponse(const StunMessage& message) {
    auto it = requests_.find(message.transaction_id());
    if (it == requests_.end()) {
        return false;
    }
    StunRequest* request = it->second;
    const bool ok = message.type() == GetStunResponseType(request->type());
    if (!ok && message.type() != GetStunErrorResponseType(request->type())) {
        return false;
    }
    // Taken out of the manager before the answer runs: the answer may clear or end the
    // manager, and the request must then be neither deleted twice nor touch it.
    std::unique_ptr<StunRequest> owned(request);
    requests_.erase(it);
    thread_->Clear(request);
    request->manager_ = nullptr;
    if (ok) {
        request->OnResponse(message);
    } else {
        request->OnErrorResponse(message);
    }
    return true;
}

bool StunRequestManager::CheckResponse(const char* data, size_t size) {
    if (size < kStunMessageHeaderSize) {
        return false;
    }
    // The id starts after the four bytes of type and length, so packets of other traffic are
    // turned away with one map lookup and no full parse.
    if (requests_.count(std::string(data + 4, kStunTransactionIdLength)) == 0) {
        return false;
    }
    StunMessage message;
    if (!message.Read(data, size)) {
        return false;
    }
    return CheckResponse(message);
}

StunRequest::StunRequest()
    : id_(CreateRandomString(kStunTransactionIdLength)), message_(new StunMessage) {
    message_->SetTransactionID(id_);
}

StunRequest::StunRequest(StunMessage* message)
    : id_(message->transaction_id()), message_(message) {}

StunRequest::~StunRequest() {
    if (manager_) {
        manager_->Remove(this);
        manager_->thread()->Clear(this);
    }
}

void StunRequest::Construct() {
    if (message_->type() == 0) {
        Prepare(message_.get());
    }
}

int64_t StunRequest::Elapsed() const {
    return talk_base::TimeMs() - sent_at_;
}

void StunRequest::OnMessage(talk_base::Message* msg) {
    if (msg->message_id != MSG_STUN_SEND) {
        return;
    }
    if (timeout_) {
        OnTimeout();
        delete this;
        return;
    }
    sent_at_ = talk_base::TimeMs();
    const std::string bytes = message_->Write();
    manager_->SignalSendPacket(bytes.data(), bytes.size(), this);
    manager_->thread()->PostDelayed(GetNextDelay(), this, MSG_STUN_SEND);
}

int StunRequest::GetNextDelay() {
    // The factor doubles with the count up to the cap: count_ 3 gives 100 * 8 = 800 ms, and count_
    // 7 gives 1600 instead of 12800. When count_ reaches 9, the message posted with this delay
    // becomes the timeout rather than a tenth send.
    const int delay = kDelayUnitMs * std::min(1 << count_, kDelayMaxFactor);
    count_ += 1;
    if (count_ == kMaxSends) {
        timeout_ = true;
    }
    return delay;
}

}  // namespace cricket
