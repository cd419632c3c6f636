/*
 * Converts between presence stanzas and status records, and moves them through XMPP tasks. An
 * outgoing task works in two steps: a call made while it is still in STATE_INIT builds the stanza,
 * then ProcessStart sends it once and ends in STATE_DONE or STATE_ERROR. PresencePushTask works
 * the other way: HandleStanza queues incoming presence, and ProcessStart reads it with
 * ReadPresence and signals the result. The caps element ties both directions together: its node
 * marks this client's own kind, and its ext tokens tell which capabilities it offers.
 */
#include "session/cvr/portable/presence.h"

#include <cstdlib>
#include <cstdio>
#include <ctime>

#include "compat/jingle/portable/constants.h"
#include "compat/utf8/portable/utf8.h"
#include "session/cvr/base/portable/service_settings.h"

namespace buzz {

const char NS_CAPS[] = "http://jabber.org/protocol/caps";
const QName QN_CAPS_C(NS_CAPS, "c");
const QName QN_CAPS_NODE("", "node");
const QName QN_CAPS_VER("", "ver");
const QName QN_CAPS_EXT("", "ext");
const QName QN_DELAY_X("jabber:x:delay", "x");
const QName QN_DELAY_STAMP("", "stamp");
const QName QN_CVR_DEVICETYPE("", "devicetype");
const QName QN_CVR_DEVICENAME("", "devicename");
const QName QN_CVR_IP("", "ip");
const QName QN_CVR_UPNP("", "upnp");
const QName QN_CVR_DEVICESTATUS("jabber:client", "devicestatus");
const QName QN_CVR_PING("urn:xmpp:ping", "ping");

bool ListContainsToken(const std::string& list, const std::string& name) {
    if (name.empty()) {
        return false;
    }
    const size_t at = list.find(name);
    if (at == std::string::npos) {
        return false;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const size_t end = at + name.size();
    // The match must be a whole word. In "share-v1 voice-v1", "voice-v1" is found at 9 after a
    // blank and ends at 17, the end of the list, so it counts; "share-v1" in "share-v10" is
    // followed by "0" and does not.
    return (at == 0 || blank(list[at - 1])) && (end == list.size() || blank(list[end]));
}

std::string CutStatusText(const std::string& text) {
    if (text.size() <= Status::kMaxStatusBytes) {
        return text;
    }
    // Whole characters as the codec reads them: a well-formed sequence is never split, and an
    // ill-formed byte is a piece of its own.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = 0;
    while (n < text.size()) {
        const size_t step = utf8::DecodeOne(bytes + n, text.size() - n).length;
        // The character that would cross the limit is dropped whole: with a limit of N, a
        // three-byte character starting at N-1 is left out and the text ends at N-1 bytes.
        if (n + step > Status::kMaxStatusBytes) {
            break;
        }
        n += step;
    }
    return text.substr(0, n);
}

// The caller owns the returned element. An unavailable status yields only the type attribute,
// without status text, priority, caps or delay.
XmlElement* MakePresenceStanza(const Status& s, const std::string& utcStamp) {
    XmlElement* p = new XmlElement(QN_PRESENCE);
    if (!s.available) {
        p->SetAttr(QN_TYPE, STR_UNAVAILABLE);
        return p;
    }
    // Online is expressed by leaving the show element out, which ReadPresence reads back as
    // SHOW_ONLINE.
    if (s.show != Status::SHOW_ONLINE && s.show != Status::SHOW_OFFLINE) {
        XmlElement* show = new XmlElement(QN_SHOW);
        show->AddText(s.show == Status::SHOW_XA     ? "xa"
                      : s.show == Status::SHOW_DND  ? "dnd"
                      : s.show == Status::SHOW_CHAT ? "chat"
                                                    : "away");
        p->AddElement(show);
    }
    XmlElement* status = new XmlElement(QN_STATUS);
    status->AddText(s.status);
    p->AddElement(status);
    XmlElement* priority = new XmlElement(QN_PRIORITY);
    priority->AddText(std::to_string(s.priority));
    p->AddElement(priority);
    if (s.know_capabilities && s.is_provider_client) {
        XmlElement* c = new XmlElement(QN_CAPS_C, true);
        c->SetAttr(QN_CAPS_NODE, cvr::kCapsClientNode);
        c->SetAttr(QN_CAPS_VER, s.version);
        // With voice alone the list becomes " voice-v1"; the leading blank does no harm, since
        // ListContainsToken accepts a blank before the token.
        std::string ext;
        if (s.share_capability) {
            ext = "share-v1";
        }
        if (s.voice_capability) {
            ext += " voice-v1";
        }
        c->SetAttr(QN_CAPS_EXT, ext);
        p->AddElement(c);
    }
    XmlElement* delay = new XmlElement(QN_DELAY_X, true);
    delay->SetAttr(QN_DELAY_STAMP, utcStamp);
    p->AddElement(delay);
    return p;
}

// Carries the device's fields as attributes of the caps element. To ReadPresence it looks like an
// online presence of this client's kind with the share capability, without voice, and with ver as
// its version; the device attributes are not read there.
XmlElement* MakeDeviceStatusStanza(const DeviceStatus& d) {
    XmlElement* p = new XmlElement(QN_PRESENCE);
    XmlElement* c = new XmlElement(QN_CAPS_C, true);
    c->SetAttr(QN_CAPS_NODE, cvr::kCapsClientNode);
    c->SetAttr(QN_CVR_DEVICETYPE, d.devicetype);
    c->SetAttr(QN_CVR_DEVICENAME, d.devicename);
    c->SetAttr(QN_CAPS_VER, d.ver);
    c->SetAttr(QN_CVR_IP, d.ip);
    c->SetAttr(QN_CVR_UPNP, d.upnp);
    c->SetAttr(QN_CAPS_EXT, "share-v1");
    p->AddElement(c);
    return p;
}

bool ReadPresence(const XmlElement* stanza, Status* s) {
    if (stanza->Name() != QN_PRESENCE) {
        return false;
    }
    const std::string& type = stanza->Attr(QN_TYPE);
    // A missing type means available. Other types, such as "subscribe" or "error", are refused
    // before the caller's status is touched.
    if (stanza->HasAttr(QN_TYPE) && type != STR_UNAVAILABLE) {
        return false;
    }
    *s = Status();
    s->jid = Jid(stanza->Attr(QN_FROM));
    // For an unavailable sender only the JID and the flag are set; the other fields keep their
    // defaults.
    if (type == STR_UNAVAILABLE) {
        s->available = false;
        return true;
    }
    s->available = true;
    if (const XmlElement* status = stanza->FirstNamed(QN_STATUS)) {
        s->status = CutStatusText(status->BodyText());
    }
    if (const XmlElement* priority = stanza->FirstNamed(QN_PRIORITY)) {
        // Text that does not start with a number gives 0.
        s->priority = static_cast<int>(strtol(priority->BodyText().c_str(), nullptr, 10));
    }
    const XmlElement* show = stanza->FirstNamed(QN_SHOW);
    if (!show || show->Children().empty()) {
        s->show = Status::SHOW_ONLINE;
    } else {
        const std::string text = show->BodyText();
        s->show = text == "away"   ? Status::SHOW_AWAY
                  : text == "xa"   ? Status::SHOW_XA
                  : text == "dnd"  ? Status::SHOW_DND
                  : text == "chat" ? Status::SHOW_CHAT
                                   : Status::SHOW_ONLINE;
    }
    if (const XmlElement* caps = stanza->FirstNamed(QN_CAPS_C)) {
        s->know_capabilities = true;
        // Another client's caps only set know_capabilities; its version and ext tokens are
        // ignored, because they have meaning here only under this client's own node.
        if (caps->Attr(QN_CAPS_NODE) == cvr::kCapsClientNode) {
            s->is_provider_client = true;
            s->version = caps->Attr(QN_CAPS_VER);
            s->voice_capability = ListContainsToken(caps->Attr(QN_CAPS_EXT), "voice-v1");
            s->share_capability = ListContainsToken(caps->Attr(QN_CAPS_EXT), "share-v1");
        }
    }
    if (const XmlElement* delay = stanza->FirstNamed(QN_DELAY_X)) {
        s->sent_time = delay->Attr(QN_DELAY_STAMP);
    }
    return true;
}

namespace {
// "%Y%m%dT%H:%M:%S" of the current UTC time (civil date from the day count).
std::string UtcStamp() {
    const long long now = static_cast<long long>(time(nullptr));
    long long days = now / 86400;
    const long long secs = now % 86400;
    // Moves day 0 from 1 January 1970 to 1 March of year 0. Years then start in March, so a leap
    // day falls at the end of its year and needs no special case.
    days += 719468;
    const long long era = days / 146097;
    const long long doe = days - era * 146097;
    // Year within the 400-year era of 146097 days, with the leap days taken out. For 1 January
    // 1970 the day count is 719468, giving era 4, doe 135080 and yoe 369.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and each run of five months has 153 days. In the same example
    // doy is 306, so mp is 10, the day is 1 and the month is 1.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1
    // = 1970.
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[256];
    snprintf(text, sizeof(text), "%04lld%02lld%02lldT%02lld:%02lld:%02lld", year, month, day,
             secs / 3600, secs / 60 % 60, secs % 60);
    return text;
}
}  // namespace

XmppReturnStatus PresenceOutTask::Send(const Status& s) {
    // The stanza can be set or replaced only before the task starts; later calls change nothing
    // and report a bad state.
    if (GetState() != STATE_INIT) {
        return XMPP_RETURN_BADSTATE;
    }
    stanza_.reset(MakePresenceStanza(s, UtcStamp()));
    return XMPP_RETURN_OK;
}

XmppReturnStatus PresenceOutTask::SendDirected(const Jid& j, const Status& s) {
    if (GetState() != STATE_INIT) {
        return XMPP_RETURN_BADSTATE;
    }
    stanza_.reset(MakePresenceStanza(s, UtcStamp()));
    stanza_->SetAttr(QN_TO, j.Str());
    return XMPP_RETURN_OK;
}

XmppReturnStatus PresenceOutTask::SendProbe(const Jid& j) {
    if (GetState() != STATE_INIT) {
        return XMPP_RETURN_BADSTATE;
    }
    // A probe asks for the other side's presence, so it carries no status of its own, only the
    // address and the type.
    stanza_.reset(new XmlElement(QN_PRESENCE));
    stanza_->SetAttr(QN_TO, j.Str());
    stanza_->SetAttr(QN_TYPE, STR_PROBE);
    return XMPP_RETURN_OK;
}

int PresenceOutTask::ProcessStart() {
    // A task started without a successful Send, SendDirected or SendProbe has no stanza and ends
    // in STATE_ERROR.
    if (!stanza_ || SendStanza(stanza_.get()) != XMPP_RETURN_OK) {
        return STATE_ERROR;
    }
    return STATE_DONE;
}

XmppReturnStatus DeviceStatusOutTask::Send(const DeviceStatus& d) {
    if (GetState() != STATE_INIT) {
        return XMPP_RETURN_BADSTATE;
    }
    stanza_.reset(MakeDeviceStatusStanza(d));
    return XMPP_RETURN_OK;
}

int DeviceStatusOutTask::ProcessStart() {
    if (!stanza_ || SendStanza(stanza_.get()) != XMPP_RETURN_OK) {
        return STATE_ERROR;
    }
    return STATE_DONE;
}

bool PresencePushTask::HandleStanza(const XmlElement* stanza) {
    // The same type rule as in ReadPresence, so subscription requests and errors stay available to
    // other handlers.
    if (stanza->Name() != QN_PRESENCE ||
        (stanza->HasAttr(QN_TYPE) && stanza->Attr(QN_TYPE) != STR_UNAVAILABLE)) {
        return false;
    }
    QueueStanza(stanza);
    return true;
}

int PresencePushTask::ProcessStart() {
    const XmlElement* stanza = NextStanza();
    if (!stanza) {
        return STATE_BLOCKED;
    }
    Status s;
    if (ReadPresence(stanza, &s)) {
        SignalStatusUpdate(s);
    }
    // Runs again at once for the next queued stanza; the task blocks only when the queue is empty.
    return STATE_START;
}

// The JID is not used. An unknown type_ still returns XMPP_RETURN_OK here, and shows up as
// STATE_ERROR in ProcessStart because MakeStanza gave null.
int PackageSenderTask::Prepare(const Jid&) {
    if (GetState() != STATE_INIT) {
        return XMPP_RETURN_BADSTATE;
    }
    pending_.reset(MakeStanza());
    return XMPP_RETURN_OK;
}

XmlElement* PackageSenderTask::MakeStanza() {
    // Type 0 is a presence announcing text_ as the version, type 1 a ping iq.
    if (type_ == 0) {
        XmlElement* p = new XmlElement(QN_PRESENCE);
        XmlElement* c = new XmlElement(QN_CAPS_C, true);
        c->SetAttr(QN_CAPS_NODE, cvr::kCapsClientNode);
        c->SetAttr(QN_CAPS_VER, text_);
        c->SetAttr(QN_CAPS_EXT, "share-v1");
        p->AddElement(c);
        return p;
    }
    if (type_ == 1) {
        XmlElement* iq = new XmlElement(QN_IQ);
        iq->SetAttr(QN_TYPE, STR_GET);
        iq->SetAttr(QN_ID, task_id());
        iq->AddElement(new XmlElement(QN_CVR_PING, true));
        return iq;
    }
    return nullptr;
}

int PackageSenderTask::ProcessStart() {
    if (!pending_ || SendStanza(pending_.get()) != XMPP_RETURN_OK) {
        return STATE_ERROR;
    }
    // Set only once SendStanza has accepted the stanza; the task then ends without waiting for a
    // reply, even to a ping.
    sent_ = true;
    return STATE_DONE;
}

}  // namespace buzz
