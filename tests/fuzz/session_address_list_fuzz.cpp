// Reading address-list stanzas from arbitrary XML, and the answer built from what was read
// reading back to the same entries: the same hosts with the same ports (the answer may put a
// mapped entry first).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/portable/address_list.h"

namespace {
// The hosts and ports of the entries, in a fixed order.
std::vector<std::tuple<uint32_t, std::array<uint16_t, 3>>> HostsAndPorts(
    const std::vector<UpnpAddressEntry>& entries) {
    std::vector<std::tuple<uint32_t, std::array<uint16_t, 3>>> out;
    for (const UpnpAddressEntry& e : entries) {
        out.emplace_back(
            e.entry.address,
            std::array<uint16_t, 3>{e.entry.ports[0], e.entry.ports[1], e.entry.ports[2]});
    }
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<buzz::XmlElement> iq(
        buzz::ParseXml(std::string(reinterpret_cast<const char*>(data), size)));
    if (!iq) {
        return 0;
    }
    buzz::AddressStanza read = buzz::ReadAddressStanza(iq.get());
    if (read.kind != buzz::AddressStanza::ANSWER) {
        return 0;
    }
    // Parsed addresses are in network order; an answer is built from host order.
    std::vector<UpnpAddressEntry> entries = read.entries;
    for (UpnpAddressEntry& e : entries) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&e.entry.address);
        e.entry.address = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    std::unique_ptr<buzz::XmlElement> answer(
        buzz::MakeAddressAnswer("1", "a@b/c", entries, buzz::ADDRESS_INFO, read.flag));
    buzz::AddressStanza again = buzz::ReadAddressStanza(answer.get());
    if (again.entries.size() != read.entries.size() || again.flag != read.flag ||
        again.dropped != 0 || HostsAndPorts(again.entries) != HostsAndPorts(read.entries)) {
        __builtin_trap();
    }
    return 0;
}
