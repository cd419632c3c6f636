/*
 * Carries the address exchange over XMPP, both the sending side and the receiving side. The
 * out-task holds one stanza, which Send must build before ProcessStart sends it. The in-task
 * filters iqs in HandleStanza and queues those that match; ProcessStart then reads them one at a
 * time. A request goes to the callback for a reply and leaves the task waiting for more, while an
 * accepted answer ends it. Delivery kinds other than 1 depend on AddQueryJidLock having run for
 * the peer before its answer is read.
 */
#include "session/cvr/query/portable/upnp_tasks.h"

#include "compat/jingle/portable/constants.h"

std::map<std::string, talk_base::CriticalSection*> g_queryJidLocks;
talk_base::CriticalSection g_queryJidLocksLock;

void AddQueryJidLock(const std::string& jid) {
    talk_base::CritScope scope(&g_queryJidLocksLock);
    // An existing lock is kept: a new object in its place would leak the old one and let two
    // threads hold different locks for one peer.
    if (!g_queryJidLocks.count(jid)) {
        g_queryJidLocks[jid] = new talk_base::CriticalSection;
    }
}

namespace buzz {

UpnpOutTask::UpnpOutTask(XmppTaskParentInterface* parent,
                         const std::vector<UpnpAddressEntry>& entries, int kind, uint32_t flag)
    : XmppTask(parent), entries_(entries), kind_(kind), flag_(flag) {}

int UpnpOutTask::Send(const Jid& peer, bool answer, const std::string& answerId) {
    if (stanza_) {
        return XMPP_RETURN_BADSTATE;
    }
    // An answer given an empty id falls back to this task's own id, the one a request uses.
    stanza_.reset(MakeStanza(peer, answer, answer && !answerId.empty() ? answerId : task_id()));
    return XMPP_RETURN_OK;
}

XmlElement* UpnpOutTask::MakeStanza(const Jid& peer, bool answer, const std::string& id) {
    if (answer) {
        return MakeAddressAnswer(id, peer.Str(), entries_, kind_, flag_);
    }
    return MakeAddressRequest(id, peer.Str(), kind_, flag_);
}

int UpnpOutTask::ProcessStart() {
    if (!stanza_ || SendStanza(stanza_.get()) != XMPP_RETURN_OK) {
        return STATE_ERROR;
    }
    return STATE_DONE;
}

UpnpInTask::UpnpInTask(XmppTaskParentInterface* parent, int deliveryKind)
    : XmppTask(parent, XmppEngine::HL_TYPE),
      delivery_kind_(deliveryKind),
      bound_(false),
      parent_task_(parent) {}

UpnpInTask::UpnpInTask(XmppTaskParentInterface* parent, const std::string& peer, int deliveryKind)
    : XmppTask(parent, XmppEngine::HL_TYPE),
      delivery_kind_(deliveryKind),
      bound_(true),
      peer_(peer),
      parent_task_(parent) {}

UpnpInTask::~UpnpInTask() {
    if (callback_) {
        callback_->ClearInTask();
    }
}

void UpnpInTask::Deliver(const std::vector<UpnpAddressEntry>& entries, uint32_t flag) {
    // Clearing the pointer afterwards keeps the destructor from calling ClearInTask a second time.
    if (callback_) {
        callback_->OnResponse(entries, flag);
        callback_->ClearInTask();
        callback_ = nullptr;  // the callback has let go of this task
    }
}

bool UpnpInTask::HandleStanza(const XmlElement* stanza) {
    if (stanza->Name() != QN_IQ || !stanza->HasAttr(QN_FROM) ||
        !stanza->FirstNamed(QN_CVR_ADDRESS)) {
        return false;
    }
    const Jid from(stanza->Attr(QN_FROM));
    // Only the account's own computers speak this exchange.
    if (!from.IsFull() || !from.BareEquals(GetClient()->jid())) {
        return false;
    }
    // This compares text, so peer_ must be the full JID, resource included, spelled just as the
    // from attribute has it.
    if (bound_ && stanza->Attr(QN_FROM) != peer_) {
        return false;
    }
    QueueStanza(stanza);
    return true;
}

int UpnpInTask::ProcessStart() {
    const XmlElement* stanza = NextStanza();
    if (!stanza) {
        return STATE_BLOCKED;
    }
    const Jid from(stanza->Attr(QN_FROM));
    AddressStanza read = ReadAddressStanza(stanza);
    switch (read.kind) {
        case AddressStanza::ANSWER:
            // With no expected id set, an unbound task passes over answers until ExpectAnswerTo
            // has been called.
            if (!bound_ && (expected_id_.empty() || stanza->Attr(QN_ID) != expected_id_)) {
                return STATE_START;  // not the answer to our request
            }
            if (delivery_kind_ == 1) {
                Deliver(read.entries, read.flag);
                return STATE_DONE;
            }
            {
                // The map's lock stays held while the JID's lock is taken, so the entry cannot be
                // deleted between the lookup and its use.
                talk_base::CritScope locks(&g_queryJidLocksLock);
                auto lock = g_queryJidLocks.find(peer_);
                if (lock != g_queryJidLocks.end()) {
                    talk_base::CritScope jid(lock->second);
                    Deliver(read.entries, read.flag);
                }
            }
            return STATE_DONE;
        case AddressStanza::INFO_REQUEST:
            if (callback_) {
                callback_->SetMask(read.flag);
                callback_->RecheckAdapters(10);
                // The reply repeats the request's id, which an unbound asker needs to recognise
                // its answer.
                callback_->SendResponse(parent_task_, from, ADDRESS_INFO, stanza->Attr(QN_ID));
            }
            return STATE_START;
        case AddressStanza::LIST_REQUEST:
            if (callback_) {
                callback_->RecheckAdapters(10000);
                callback_->SendResponse(parent_task_, from, ADDRESS_LIST, stanza->Attr(QN_ID));
            }
            return STATE_START;
        default:
            return STATE_START;
    }
}

}  // namespace buzz
