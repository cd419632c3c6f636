/*
 * Carries out a PLAIN login while keeping the password in memory briefly. The handler chooses the
 * mechanism, gives the new mechanism object a copy of the password and wipes its own; the
 * mechanism writes the auth element and wipes that copy too. Both steps therefore work once per
 * handler: a repeated call would go on with an empty password. The destructors wipe whatever an
 * unfinished login leaves.
 */
#include "compat/jingle/portable/saslplain.h"

#include <algorithm>

#include "compat/jingle/portable/constants.h"

namespace buzz {

void WipeString(std::string* s) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead
    // store. An empty string gives a null pointer, which skips the loop.
    volatile char* p = s->empty() ? nullptr : &(*s)[0];
    for (size_t i = 0; p && i < s->size(); ++i) {
        p[i] = 0;
    }
    s->clear();
    s->shrink_to_fit();
}

std::string Base64Encode(const std::string& in) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes become four characters of six bits each: "Man" gives "TWFu". The test is written
    // i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    // One byte left over gives two characters and two pads ("M" is "TQ=="); two bytes give three
    // and one pad ("Ma" is "TWE=").
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

SaslPlainMechanism::SaslPlainMechanism(const Jid& user, const std::string& password)
    : user_(user), password_(password) {}

SaslPlainMechanism::~SaslPlainMechanism() {
    WipeString(&password_);
}

XmlElement* SaslPlainMechanism::StartSaslAuth() {
    XmlElement* auth = new XmlElement(QN_SASL_AUTH);
    auth->SetAttr(QN_MECHANISM, "PLAIN");
    std::string message;
    // The message is an empty authorization identity, NUL, the node, NUL, the password. The NULs
    // are added as chars, since appending the literal "\0" as a C string would add nothing.
    message += '\0';
    message += user_.node();
    message += '\0';
    message += password_;
    std::string encoded = Base64Encode(message);
    auth->AddText(encoded);
    // The plain and the encoded text both reveal the password, so each local copy is wiped as well
    // as the member.
    WipeString(&message);
    WipeString(&encoded);
    WipeString(&password_);
    return auth;
}

PlainSaslHandler::PlainSaslHandler(const Jid& user, const std::string& password, bool allowPlain)
    : user_(user), password_(password), allow_plain_(allowPlain) {}

PlainSaslHandler::~PlainSaslHandler() {
    WipeString(&password_);
}

// An empty result means that no offered mechanism is acceptable.
std::string PlainSaslHandler::ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                      bool encrypted) {
    if ((encrypted || allow_plain_) &&
        std::find(mechanisms.begin(), mechanisms.end(), "PLAIN") != mechanisms.end()) {
        return "PLAIN";
    }
    return std::string();
}

SaslMechanism* PlainSaslHandler::CreateSaslMechanism(const std::string& mechanism) {
    if (mechanism != "PLAIN") {
        return nullptr;
    }
    // The mechanism must be built before the wipe below, as it copies password_ in its
    // constructor.
    SaslMechanism* m = new SaslPlainMechanism(user_, password_);
    // One login uses the password once.
    WipeString(&password_);
    return m;
}

}  // namespace buzz
