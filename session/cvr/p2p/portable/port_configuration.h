// What an allocation hands a transport: the STUN server and the relay ports with their
// credentials (libjingle's PortConfiguration).
#pragma once

#include <string>
#include <vector>

#include "compat/jingle/portable/socketaddress.h"

namespace cricket {

// Plain value types holding their own copies of a STUN address, one set of credentials and a list
// of relays, built by a constructor and then one AddRelay call per relay.
enum ProtocolType { PROTO_UDP, PROTO_TCP, PROTO_SSLTCP };

struct ProtocolAddress {
    talk_base::SocketAddress address;
    ProtocolType proto;
    ProtocolAddress(const talk_base::SocketAddress& a, ProtocolType p) : address(a), proto(p) {}
};

struct PortConfiguration {
    // Must stay an aggregate with its members in this order: AddRelay brace-initializes it by
    // position.
    struct RelayServer {
        std::vector<ProtocolAddress> ports;
        float preference = 0;
    };

    talk_base::SocketAddress stun_address;
    std::string username;
    std::string password;
    std::string magic_cookie;
    std::vector<RelayServer> relays;

    PortConfiguration(const talk_base::SocketAddress& stun, const std::string& user,
                      const std::string& pass, const std::string& cookie)
        : stun_address(stun), username(user), password(pass), magic_cookie(cookie) {}
    // Declared because the constructor above suppresses the implicit one.
    PortConfiguration() = default;

    // Appends without looking for duplicates, so relays keep the order of the calls.
    void AddRelay(const std::vector<ProtocolAddress>& ports, float preference) {
        relays.push_back(RelayServer{ports, preference});
    }
};

}  // namespace cricket
