/*
 * Converts between text and an IPv4 address with a port. A host that is not a dotted quad is kept
 * as a name with ip_ at 0, which marks it as unresolved; nothing here does a lookup. Parsing
 * through FromString ends in the constructor, so both routes treat the host alike.
 */
#include "compat/jingle/portable/socketaddress.h"

#include <cstdlib>

namespace talk_base {

// The port is cut to 16 bits here; FromString checks the range before it calls this.
SocketAddress::SocketAddress(const std::string& host, int port)
    : port_(static_cast<uint16_t>(port)) {
    if (!StringToIP(host, &ip_)) {
        hostname_ = host;
        ip_ = 0;
    }
}

bool SocketAddress::StringToIP(const std::string& text, uint32_t* ip) {
    uint32_t value = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        size_t start = pos;
        unsigned octet = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            octet = octet * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        if (pos == start || octet > 255)
            return false;
        value = (value << 8) | octet;
    }
    if (pos != text.size())
        return false;
    *ip = value;
    return true;
}

std::string SocketAddress::IPToString(uint32_t ip) {
    return std::to_string((ip >> 24) & 0xFF) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

bool SocketAddress::FromString(const std::string& text) {
    // The last colon separates the port; both sides must be non-empty. On failure the object is
    // unchanged.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    unsigned long port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        port = port * 10 + static_cast<unsigned long>(text[i] - '0');
        // Checked after every digit, so a long run of digits cannot overflow port.
        if (port > 65535)
            return false;
    }
    *this = SocketAddress(text.substr(0, colon), static_cast<int>(port));
    return true;
}

std::string SocketAddress::IPAsString() const {
    if (!hostname_.empty() && ip_ == 0)
        return hostname_;
    return IPToString(ip_);
}

std::string SocketAddress::ToString() const {
    return IPAsString() + ":" + std::to_string(port_);
}

}  // namespace talk_base
