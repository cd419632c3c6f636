/*
 * Fills the XMPP client settings for a login or a registration. A login first passes its password
 * through LoginPassword and fails if that fails; a registration uses the password as given, both
 * for the connection and for the form. Both ask for TLS and use the same port, but only a login
 * carries the platform, product, OEM and version values.
 */
#include "session/cvr/portable/login_settings.h"

#include <cstdio>

#include "core/portable/md5.h"
#include "session/cvr/base/portable/service_settings.h"

bool LoginPassword(const std::string& userText, const std::string& password, std::string* out) {
    if (userText.find("#cv#") == std::string::npos) {
        *out = password;
        return true;
    }
    std::string salted = password + cvr::kPasswordSuffix;
    unsigned char digest[16];
    const bool made = MD5Digest(digest, reinterpret_cast<const unsigned char*>(salted.data()),
                                static_cast<unsigned>(salted.size()));
    // Wiped before the result is tested, so the salted plain text is cleared on failure too.
    buzz::WipeString(&salted);
    if (!made) {
        return false;
    }
    // Room for 32 digits and a terminator. Each pass writes two digits and a null that the next
    // pass overwrites: byte 0x0a at index 1 puts "0a" at positions 2 and 3.
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    *out = std::string(hex, 32);
    return true;
}

bool MakeLoginSettings(const buzz::Jid& account, const std::string& userText,
                       const std::string& password, const std::string& resource,
                       const std::string& serverHost, const std::string& platform,
                       const std::string& product, const std::string& oem,
                       const std::string& version, buzz::XmppClientSettings* out) {
    std::string pass;
    if (!LoginPassword(userText, password, &pass)) {
        return false;
    }
    buzz::XmppClientSettings s;
    s.set_user(account.node());
    s.set_host(account.domain());
    s.set_resource(resource);
    s.set_use_tls(true);
    s.set_pass(pass);
    // The settings hold the password from here on, so the local copy is cleared.
    buzz::WipeString(&pass);
    s.set_server(serverHost, cvr::kXmppPort);
    s.set_platform_id(platform);
    s.set_product_id(product);
    s.set_oem_id(oem);
    s.set_version(version);
    *out = s;
    return true;
}

buzz::XmppClientSettings MakeRegisterSettings(const buzz::Jid& account, const std::string& password,
                                              const std::string& email,
                                              const std::string& resource) {
    buzz::XmppClientSettings s;
    s.set_user(account.node());
    s.set_host(account.domain());
    s.set_resource(resource);
    s.set_use_tls(true);
    s.set_pass(password);
    s.set_register_password(password);
    s.set_register_email(email);
    s.set_server(cvr::kBrokerHost1, cvr::kXmppPort);
    return s;
}
