#include "session/cvr/portable/login_settings.h"

#include <cstdio>

#include "core/portable/md5.h"
#include "session/cvr/portable/service_settings.h"

std::string LoginPassword(const std::string& userText, const std::string& password) {
    if (userText.find("#cv#") == std::string::npos) {
        return password;
    }
    std::string salted = password + cvr::kPasswordSuffix;
    unsigned char digest[16];
    MD5Digest(digest, reinterpret_cast<const unsigned char*>(salted.data()),
              static_cast<unsigned>(salted.size()));
    buzz::WipeString(&salted);
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return std::string(hex, 32);
}

buzz::XmppClientSettings MakeLoginSettings(const buzz::Jid& account, const std::string& userText,
                                           const std::string& password, const std::string& resource,
                                           const std::string& serverHost,
                                           const std::string& platform, const std::string& product,
                                           const std::string& oem, const std::string& version) {
    buzz::XmppClientSettings s;
    s.set_user(account.node());
    s.set_host(account.domain());
    s.set_resource(resource);
    s.set_use_tls(true);
    s.set_pass(LoginPassword(userText, password));
    s.set_server(serverHost, cvr::kXmppPort);
    s.set_platform_id(platform);
    s.set_product_id(product);
    s.set_oem_id(oem);
    s.set_version(version);
    return s;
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
