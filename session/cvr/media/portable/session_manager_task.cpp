/*
 * Passes stanzas both ways between the XMPP client and the session manager: HandleStanza queues
 * incoming ones for ProcessStart to deliver, while outgoing ones are sent straight from the
 * manager's signal.
 */
#include "session/cvr/media/portable/session_manager_task.h"

#include "compat/jingle/portable/constants.h"
#include "session/cvr/media/portable/gingle_message.h"
#include "session/cvr/media/portable/session_manager.h"

namespace cricket {

SessionManagerTask::SessionManagerTask(buzz::XmppTaskParentInterface* parent,
                                       SessionManager* manager)
    : XmppTask(parent, buzz::XmppEngine::HL_TYPE), manager_(manager) {}

// The connection to the manager's signal ends with whichever of the two goes first.
SessionManagerTask::~SessionManagerTask() = default;

void SessionManagerTask::EnableOutgoingMessages() {
    // The flag keeps a repeated call from connecting the slot again, which would send each stanza
    // twice.
    if (!outgoing_enabled_) {
        outgoing_enabled_ = true;
        manager_->SignalOutgoingMessage.connect(this, &SessionManagerTask::OnOutgoingMessage);
    }
}

bool SessionManagerTask::HandleStanza(const buzz::XmlElement* stanza) {
    // A plain IQ result has no session element, so answers are matched through the manager's
    // awaited messages.
    if (!IsGingleMessage(stanza) && !manager_->IsAwaitedResponse(stanza)) {
        return false;
    }
    QueueStanza(stanza);
    return true;
}

int SessionManagerTask::ProcessStart() {
    const buzz::XmlElement* stanza = NextStanza();
    if (!stanza) {
        return STATE_BLOCKED;
    }
    manager_->OnIncomingMessage(stanza);
    // STATE_START runs this step again: two queued stanzas take three passes, the last one
    // blocking.
    return STATE_START;
}

void SessionManagerTask::OnOutgoingMessage(SessionManager*, const buzz::XmlElement* stanza) {
    SendStanza(stanza);
}

}  // namespace cricket
