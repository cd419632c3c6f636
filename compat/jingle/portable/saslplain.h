// SASL PLAIN (RFC 4616) and the handler that offers it. The password is held only until the
// mechanism has written its first element and is wiped then.
#pragma once

#include <string>

#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/xmppengine.h"

namespace buzz {

class SaslPlainMechanism : public SaslMechanism {
public:
    SaslPlainMechanism(const Jid& user, const std::string& password);
    ~SaslPlainMechanism() override;
    std::string GetMechanismName() override { return "PLAIN"; }
    XmlElement* StartSaslAuth() override;
    XmlElement* HandleSaslChallenge(const XmlElement*) override { return nullptr; }

private:
    Jid user_;
    std::string password_;
};

// Offers PLAIN, and only on an encrypted stream unless plain text is allowed.
class PlainSaslHandler : public SaslHandler {
public:
    PlainSaslHandler(const Jid& user, const std::string& password, bool allowPlain);
    ~PlainSaslHandler() override;
    std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                        bool encrypted) override;
    SaslMechanism* CreateSaslMechanism(const std::string& mechanism) override;

private:
    Jid user_;
    std::string password_;
    bool allow_plain_;
};

// Overwrites the string's bytes before it is cleared.
void WipeString(std::string* s);
std::string Base64Encode(const std::string& bytes);

}  // namespace buzz
