// The XMPP task of the session manager: it takes the session messages (IQ sets with a Gingle
// "session" element) and the answers to the manager's own messages, hands them to the manager
// on the client's thread, and, once enabled, sends the manager's outgoing stanzas through the
// client.
#pragma once

#include "compat/jingle/portable/xmpptask.h"

namespace cricket {

class SessionManager;

class SessionManagerTask : public buzz::XmppTask {
public:
    // `manager` (not owned) outlives the task.
    SessionManagerTask(buzz::XmppTaskParentInterface* parent, SessionManager* manager);
    ~SessionManagerTask() override;

    // From now on the manager's outgoing stanzas go out through this task's client.
    void EnableOutgoingMessages();

    int ProcessStart() override;
    bool HandleStanza(const buzz::XmlElement* stanza) override;

private:
    void OnOutgoingMessage(SessionManager* manager, const buzz::XmlElement* stanza);

    SessionManager* manager_;
    bool outgoing_enabled_ = false;
};

}  // namespace cricket
