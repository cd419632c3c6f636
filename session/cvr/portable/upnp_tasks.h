// The XMPP tasks of the address exchange: one that sends a request or an answer, and one that
// takes requests and answers from the account's own computers and hands them to a callback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/xmpptask.h"
#include "session/cvr/portable/address_list.h"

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
// carries the id of its request. The first answer taken ends the task. A task being deleted
// tells its callback (ClearInTask), so the callback never keeps a pointer to it.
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
    int delivery_kind_;
    bool bound_;
    std::string peer_;
    std::string expected_id_;
    XmppTaskParentInterface* parent_task_;
    UpnpTaskCallback* callback_ = nullptr;
};

}  // namespace buzz
