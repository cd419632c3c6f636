// A task of the XMPP client: it may handle stanzas (registered at a handler level), queues the
// stanzas it takes and steps through them, sends through the client, and ends when the client
// disconnects.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/task.h"
#include "compat/jingle/portable/xmlelement.h"
#include "compat/jingle/portable/xmppengine.h"

namespace buzz {

// What a task needs of the client it runs on.
class XmppClientInterface {
public:
    virtual ~XmppClientInterface() = default;
    virtual XmppEngine::State GetState() const = 0;
    virtual const Jid& jid() const = 0;
    virtual std::string NextId() = 0;
    virtual XmppReturnStatus SendStanza(const XmlElement* stanza) = 0;
    virtual XmppReturnStatus SendStanzaError(const XmlElement* original, int code,
                                             const std::string& text) = 0;
    virtual void AddXmppTask(XmppStanzaHandler* task, XmppEngine::HandlerLevel level) = 0;
    virtual void RemoveXmppTask(XmppStanzaHandler* task) = 0;
    sigslot::signal0<> SignalDisconnected;
};

// A task parent that can give its children the client.
class XmppTaskParentInterface : public talk_base::Task {
public:
    explicit XmppTaskParentInterface(talk_base::TaskParent* parent) : Task(parent) {}
    virtual XmppClientInterface* GetClient() = 0;
};

class XmppTaskBase : public XmppTaskParentInterface {
public:
    explicit XmppTaskBase(XmppTaskParentInterface* parent)
        : XmppTaskParentInterface(parent), parent_(parent) {}
    XmppClientInterface* GetClient() override { return parent_->GetClient(); }

protected:
    XmppTaskParentInterface* parent_;
};

class XmppTask : public XmppTaskBase, public XmppStanzaHandler, public sigslot::has_slots<> {
public:
    XmppTask(XmppTaskParentInterface* parent, XmppEngine::HandlerLevel level = XmppEngine::HL_NONE);
    ~XmppTask() override;

    std::string task_id() const { return id_; }
    void set_task_id(const std::string& id) { id_ = id; }

protected:
    XmppReturnStatus SendStanza(const XmlElement* stanza);
    XmppReturnStatus SetResult(const std::string& code);
    XmppReturnStatus SendStanzaError(const XmlElement* original, int code, const std::string& text);
    void Stop_() override;
    bool HandleStanza(const XmlElement*) override { return false; }
    // Takes a copy of the stanza and wakes the task.
    void QueueStanza(const XmlElement* stanza);
    // The oldest queued stanza (owned by the task until the next call), or null.
    const XmlElement* NextStanza();
    bool MatchResponseIq(const XmlElement* stanza, const Jid& to, const std::string& id);
    static bool MatchRequestIq(const XmlElement* stanza, const std::string& type,
                               const QName& name);
    static XmlElement* MakeIq(const std::string& type, const Jid& to, const std::string& id);

private:
    void OnDisconnect();
    void StopImpl();

    XmppClientInterface* client_;
    bool stopped_ = false;
    std::deque<std::unique_ptr<XmlElement>> stanza_queue_;
    std::unique_ptr<XmlElement> next_stanza_;
    std::string id_;
};

}  // namespace buzz
