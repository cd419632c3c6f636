// The login settings of an XMPP session, with the registration texts and the device identity.
#pragma once

#include <string>

#include "compat/jingle/portable/saslplain.h"

namespace buzz {

// Holds plain values that a caller fills through the setters and reads back by reference; nothing
// is checked on the way in. The user-declared copy operations and destructor mean that no implicit
// move exists, so a std::move of the object still copies. Each copy therefore carries its own two
// passwords, and each destructor deals only with its own strings.
class XmppClientSettings {
public:
    XmppClientSettings() = default;
    XmppClientSettings(const XmppClientSettings&) = default;
    XmppClientSettings& operator=(const XmppClientSettings&) = default;
    ~XmppClientSettings() {
        WipeString(&pass_);
        WipeString(&register_password_);
    }

    // The setters replace the stored value and accept empty strings. A reference obtained earlier
    // from the matching getter sees the new text, since the getters return the member itself.
    void set_user(const std::string& v) { user_ = v; }
    void set_host(const std::string& v) { host_ = v; }
    void set_pass(const std::string& v) { pass_ = v; }
    void set_resource(const std::string& v) { resource_ = v; }
    void set_use_tls(bool v) { use_tls_ = v; }
    void set_allow_plain(bool v) { allow_plain_ = v; }
    // The server to connect to: host name or dotted address, and port.
    void set_server(const std::string& host, int port) {
        server_host_ = host;
        server_port_ = port;
    }
    void set_register_email(const std::string& v) { register_email_ = v; }
    void set_register_password(const std::string& v) { register_password_ = v; }
    void set_platform_id(const std::string& v) { platform_id_ = v; }
    void set_product_id(const std::string& v) { product_id_ = v; }
    void set_oem_id(const std::string& v) { oem_id_ = v; }
    void set_version(const std::string& v) { version_ = v; }

    const std::string& user() const { return user_; }
    const std::string& host() const { return host_; }
    const std::string& pass() const { return pass_; }
    const std::string& resource() const { return resource_; }
    bool use_tls() const { return use_tls_; }
    bool allow_plain() const { return allow_plain_; }
    const std::string& server_host() const { return server_host_; }
    int server_port() const { return server_port_; }
    const std::string& register_email() const { return register_email_; }
    const std::string& register_password() const { return register_password_; }
    const std::string& platform_id() const { return platform_id_; }
    const std::string& product_id() const { return product_id_; }
    const std::string& oem_id() const { return oem_id_; }
    const std::string& version() const { return version_; }
    // Covers the registration password as well as the login password, the same pair the destructor
    // handles. The other settings stay usable, but a reference taken from pass() or
    // register_password() is affected too.
    void wipe_pass() {
        WipeString(&pass_);
        WipeString(&register_password_);
    }

private:
    std::string user_, host_, pass_, resource_;
    // The defaults are the strict ones: TLS wanted and plain authentication not allowed, unless a
    // caller changes them.
    bool use_tls_ = true;
    bool allow_plain_ = false;
    std::string server_host_;
    // 5222 is the standard XMPP client port; set_server replaces it together with the host.
    int server_port_ = 5222;
    std::string register_email_, register_password_;
    std::string platform_id_, product_id_, oem_id_, version_;
};

}  // namespace buzz
