// The XMPP tasks of the address exchange: one that sends a request or an answer, and one that
// takes requests and answers from the account's own computers and hands them to a callback.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/xmpptask.h"
#include "session/cvr/query/portable/address_list.h"

// The per-peer query locks, from the start of a multi-query for a JID (the call client adds the
// JID's lock) to the release of its callback (which deletes it), guarded by
// g_queryJidLocksLock. A bound in-task of delivery kind other than 1 hands its answer over
// under both, so no answer reaches a callback being released. Lock order: the call client's
// lock, then g_queryJidLocksLock, then a JID's lock.
extern std::map<std::string, talk_base::CriticalSection*> g_queryJidLocks;
extern talk_base::CriticalSection g_queryJidLocksLock;
// Adds the JID's lock when it has none (under g_queryJidLocksLock).
void AddQueryJidLock(const std::string& jid);

namespace buzz {

// What an in-task hands its requests and answers to: the UPnP callback of this computer, or the
// waiter of one peer query.
class UpnpTaskCallback {
public:
    virtual ~UpnpTaskCallback() = default;
    virtual void OnResponse(const std::vector<UpnpAddressEntry>& entries, uint32_t flag) = 0;
    virtual void ClearInTask() = 0;
    virtual void SetMask(uint32_t flag) = 0;
    virtual void RecheckAdapters(int milliseconds) = 0;
    // Answers the request with the id `requestId` from `peer`.
    virtual void SendResponse(XmppTaskParentInterface* parent, const Jid& peer, int kind,
                              const std::string& requestId) = 0;
};

class UpnpOutTask : public XmppTask {
public:
    UpnpOutTask(XmppTaskParentInterface* parent, const std::vector<UpnpAddressEntry>& entries,
                int kind, uint32_t flag);
    // 0 prepared, 2 when a stanza was prepared before. An answer carries the request's id.
    int Send(const Jid& peer, bool answer, const std::string& answerId = std::string());
    XmlElement* MakeStanza(const Jid& peer, bool answer, const std::string& id);
    int ProcessStart() override;

private:
    std::vector<UpnpAddressEntry> entries_;
    int kind_;
    uint32_t flag_;
    std::unique_ptr<XmlElement> stanza_;
};

// Takes iqs of the exchange that come from the account's own bare JID (and, when bound, from
// that one full JID). A bound task takes the first answer of its peer whatever id it carries
// (answering sides give the answer an id of their own); an unbound task only an answer that
// carries the id of its request. Delivery kind 1 hands the answer straight to the callback; any
// other kind only under the bound JID's lock in g_queryJidLocks, and drops it when the JID has
// none (an unbound task's empty JID never has one). The first answer taken ends the task. A task
// being deleted tells its callback (ClearInTask), so the callback never keeps a pointer to it.
class UpnpInTask : public XmppTask {
public:
    UpnpInTask(XmppTaskParentInterface* parent, int deliveryKind);
    UpnpInTask(XmppTaskParentInterface* parent, const std::string& peer, int deliveryKind);
    ~UpnpInTask() override;
    void SetCallback(UpnpTaskCallback* callback) { callback_ = callback; }
    // The id of the request whose answer this task waits for.
    void ExpectAnswerTo(const std::string& id) { expected_id_ = id; }
    bool HandleStanza(const XmlElement* stanza) override;
    int ProcessStart() override;

private:
    // Hands an answer to the callback, which lets go of this task.
    void Deliver(const std::vector<UpnpAddressEntry>& entries, uint32_t flag);

    int delivery_kind_;
    bool bound_;
    std::string peer_;
    std::string expected_id_;
    XmppTaskParentInterface* parent_task_;
    UpnpTaskCallback* callback_ = nullptr;
};

}  // namespace buzz
