// A transport candidate in libjingle's manner: one address at which a channel can be reached,
// with its kind ("local", "stun" or "relay"), the credentials of its checks and its preference.
#pragma once

#include <cstdint>
#include <string>

#include "compat/jingle/portable/socketaddress.h"

namespace cricket {

// libjingle's port type texts.
extern const char LOCAL_PORT_TYPE[];  // "local"
extern const char STUN_PORT_TYPE[];   // "stun"
extern const char RELAY_PORT_TYPE[];  // "relay"

class Candidate {
public:
    const std::string& name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }
    // "udp", "tcp" or "ssltcp".
    const std::string& protocol() const { return protocol_; }
    void set_protocol(const std::string& protocol) { protocol_ = protocol; }
    const talk_base::SocketAddress& address() const { return address_; }
    void set_address(const talk_base::SocketAddress& address) { address_ = address; }
    // The preference announced for the candidate; has_preference tells an announced 0 (which
    // ranks the candidate last) from none at all.
    float preference() const { return preference_; }
    void set_preference(float preference) {
        preference_ = preference;
        has_preference_ = true;
    }
    bool has_preference() const { return has_preference_; }
    const std::string& username() const { return username_; }
    void set_username(const std::string& username) { username_ = username; }
    const std::string& password() const { return password_; }
    void set_password(const std::string& password) { password_ = password; }
    const std::string& type() const { return type_; }
    void set_type(const std::string& type) { type_ = type; }
    const std::string& network_name() const { return network_name_; }
    void set_network_name(const std::string& name) { network_name_ = name; }
    uint32_t generation() const { return generation_; }
    void set_generation(uint32_t generation) { generation_ = generation; }

    // The same address, protocol, type, credentials and generation (name and preference aside).
    bool IsEquivalent(const Candidate& o) const {
        return protocol_ == o.protocol_ && address_ == o.address_ && username_ == o.username_ &&
               password_ == o.password_ && type_ == o.type_ && generation_ == o.generation_;
    }

private:
    std::string name_;
    std::string protocol_ = "udp";
    talk_base::SocketAddress address_;
    float preference_ = 0;
    bool has_preference_ = false;
    std::string username_;
    std::string password_;
    std::string type_;
    std::string network_name_;
    uint32_t generation_ = 0;
};

}  // namespace cricket
