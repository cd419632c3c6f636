// The settings of one login or registration of the session facade.
#pragma once

#include <string>

#include "compat/jingle/portable/jid.h"
#include "session/cvr/portable/xmppclientsettings.h"

// The password the XMPP server gets: for a user text holding "#cv#" anywhere, the lower-case
// hexadecimal MD5 of the password followed by the service's suffix (the brokers expect it);
// otherwise the password as given. False, with `out` untouched, when the digest cannot be made
// (the hash reports why): such an account cannot log in.
bool LoginPassword(const std::string& userText, const std::string& password, std::string* out);

// A login of `account` (a bare JID with a user name) to `serverHost`, port 5222, with TLS; false
// when its password cannot be made (LoginPassword).
bool MakeLoginSettings(const buzz::Jid& account, const std::string& userText,
                       const std::string& password, const std::string& resource,
                       const std::string& serverHost, const std::string& platform,
                       const std::string& product, const std::string& oem,
                       const std::string& version, buzz::XmppClientSettings* out);

// A registration at the first built-in broker. The new password travels in the form, so the
// registration runs inside verified TLS too.
buzz::XmppClientSettings MakeRegisterSettings(const buzz::Jid& account, const std::string& password,
                                              const std::string& email,
                                              const std::string& resource);
