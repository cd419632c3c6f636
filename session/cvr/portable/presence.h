// Presence of the account's computers: the status record, the own presence and the
// device-status presence that go out, and the presences that come in.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/xmpptask.h"

namespace buzz {

extern const QName QN_CAPS_C;
extern const QName QN_CAPS_NODE;
extern const QName QN_CAPS_VER;
extern const QName QN_CAPS_EXT;
extern const QName QN_DELAY_X;
extern const QName QN_DELAY_STAMP;
extern const QName QN_CVR_DEVICETYPE;
extern const QName QN_CVR_DEVICENAME;
extern const QName QN_CVR_IP;
extern const QName QN_CVR_UPNP;
extern const QName QN_CVR_DEVICESTATUS;
extern const QName QN_CVR_PING;

class Status {
public:
    enum Show {
        SHOW_NONE = 0,
        SHOW_OFFLINE = 1,
        SHOW_XA = 2,
        SHOW_AWAY = 3,
        SHOW_DND = 4,
        SHOW_ONLINE = 5,
        SHOW_CHAT = 6,
    };
    static constexpr size_t kMaxStatusBytes = 300;

    Jid jid;
    int priority = 0;
    int show = SHOW_NONE;
    std::string status;
    bool available = false;
    bool know_capabilities = false;
    bool is_provider_client = false;
    std::string version;
    bool voice_capability = false;
    bool share_capability = false;
    std::string sent_time;
    int error_code = 0;
    std::string error_string;
};

struct DeviceStatus {
    std::string devicetype, devicename, ver, ip, upnp;
};

// True when the first occurrence of `name` in the list stands alone (blank, tab, CR or LF, or
// the list's ends, on both sides).
bool ListContainsToken(const std::string& list, const std::string& name);
// The status text cut to at most 300 bytes between whole characters as the UTF-8 codec reads
// them (an ill-formed byte counts as one).
std::string CutStatusText(const std::string& text);

XmlElement* MakePresenceStanza(const Status& s, const std::string& utcStamp);
XmlElement* MakeDeviceStatusStanza(const DeviceStatus& d);
// False when the stanza is not a presence the push task takes.
bool ReadPresence(const XmlElement* stanza, Status* s);

class PresenceOutTask : public XmppTask {
public:
    explicit PresenceOutTask(XmppTaskParentInterface* parent) : XmppTask(parent) {}
    XmppReturnStatus Send(const Status& s);
    XmppReturnStatus SendDirected(const Jid& j, const Status& s);
    XmppReturnStatus SendProbe(const Jid& j);
    int ProcessStart() override;

private:
    std::unique_ptr<XmlElement> stanza_;
};

class DeviceStatusOutTask : public XmppTask {
public:
    explicit DeviceStatusOutTask(XmppTaskParentInterface* parent) : XmppTask(parent) {}
    XmppReturnStatus Send(const DeviceStatus& d);
    int ProcessStart() override;

private:
    std::unique_ptr<XmlElement> stanza_;
};

class PresencePushTask : public XmppTask {
public:
    explicit PresencePushTask(XmppTaskParentInterface* parent)
        : XmppTask(parent, XmppEngine::HL_TYPE) {}
    sigslot::signal1<const Status&> SignalStatusUpdate;
    bool HandleStanza(const XmlElement* stanza) override;
    int ProcessStart() override;
};

// One keep-alive stanza: type 0 the heartbeat presence, 1 the XMPP ping.
class PackageSenderTask : public XmppTask {
public:
    PackageSenderTask(XmppTaskParentInterface* parent, const std::string& text, int type)
        : XmppTask(parent), text_(text), type_(type) {}
    int Prepare(const Jid& unused);
    XmlElement* MakeStanza();
    int ProcessStart() override;
    int ProcessResponse() override { return sent_ ? STATE_DONE : STATE_BLOCKED; }

private:
    std::unique_ptr<XmlElement> pending_;
    bool sent_ = false;
    std::string text_;
    int type_;
};

}  // namespace buzz
