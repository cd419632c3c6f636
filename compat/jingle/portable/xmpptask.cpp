#include "compat/jingle/portable/xmpptask.h"

#include "compat/jingle/portable/constants.h"

namespace buzz {

XmppTask::XmppTask(XmppTaskParentInterface* parent, XmppEngine::HandlerLevel level)
    : XmppTaskBase(parent), client_(parent->GetClient()) {
    if (level != XmppEngine::HL_NONE) {
        client_->AddXmppTask(this, level);
    }
    client_->SignalDisconnected.connect(this, &XmppTask::OnDisconnect);
    id_ = client_->NextId();
}

XmppTask::~XmppTask() {
    StopImpl();
}

void XmppTask::StopImpl() {
    if (!stopped_) {
        stopped_ = true;
        client_->RemoveXmppTask(this);
        client_->SignalDisconnected.disconnect(this);
    }
}

void XmppTask::Stop_() {
    StopImpl();
}

XmppReturnStatus XmppTask::SendStanza(const XmlElement* stanza) {
    if (stopped_) {
        return XMPP_RETURN_BADSTATE;
    }
    return client_->SendStanza(stanza);
}

XmppReturnStatus XmppTask::SendStanzaError(const XmlElement* original, int code,
                                           const std::string& text) {
    if (stopped_) {
        return XMPP_RETURN_BADSTATE;
    }
    return client_->SendStanzaError(original, code, text);
}

XmppReturnStatus XmppTask::SetResult(const std::string& code) {
    if (stopped_ || !next_stanza_) {
        return XMPP_RETURN_BADSTATE;
    }
    XmlElement result(QN_IQ);
    result.SetAttr(QN_TYPE, code);
    result.SetAttr(QN_ID, next_stanza_->Attr(QN_ID));
    if (next_stanza_->HasAttr(QN_FROM)) {
        result.SetAttr(QN_TO, next_stanza_->Attr(QN_FROM));
    }
    return SendStanza(&result);
}

void XmppTask::OnDisconnect() {
    Abort();
}

void XmppTask::QueueStanza(const XmlElement* stanza) {
    stanza_queue_.emplace_back(new XmlElement(*stanza));
    Wake();
}

const XmlElement* XmppTask::NextStanza() {
    if (stanza_queue_.empty()) {
        next_stanza_.reset();
        return nullptr;
    }
    next_stanza_ = std::move(stanza_queue_.front());
    stanza_queue_.pop_front();
    return next_stanza_.get();
}

bool XmppTask::MatchResponseIq(const XmlElement* stanza, const Jid& to, const std::string& id) {
    if (stanza->Name() != QN_IQ || stanza->Attr(QN_ID) != id) {
        return false;
    }
    const std::string& type = stanza->Attr(QN_TYPE);
    if (type != STR_RESULT && type != STR_ERROR) {
        return false;
    }
    // The answer comes from the addressee, or from the server for an iq to ourselves: the
    // server names itself by the domain or the account's bare JID, never by a resource (another
    // computer of the account answers with ids of its own, which may equal ours).
    const Jid from(stanza->Attr(QN_FROM));
    if (!stanza->HasAttr(QN_FROM)) {
        return to == JID_EMPTY || to.BareEquals(client_->jid()) ||
               to == Jid(client_->jid().domain());
    }
    return from == to || (to == JID_EMPTY && (from == Jid(client_->jid().domain()) ||
                                              from == client_->jid().BareJid()));
}

bool XmppTask::MatchRequestIq(const XmlElement* stanza, const std::string& type,
                              const QName& name) {
    if (stanza->Name() != QN_IQ || stanza->Attr(QN_TYPE) != type) {
        return false;
    }
    const XmlElement* first = stanza->FirstElement();
    return first && first->Name() == name;
}

XmlElement* XmppTask::MakeIq(const std::string& type, const Jid& to, const std::string& id) {
    XmlElement* iq = new XmlElement(QN_IQ);
    if (!type.empty()) {
        iq->SetAttr(QN_TYPE, type);
    }
    if (to != JID_EMPTY) {
        iq->SetAttr(QN_TO, to.Str());
    }
    if (!id.empty()) {
        iq->SetAttr(QN_ID, id);
    }
    return iq;
}

}  // namespace buzz
