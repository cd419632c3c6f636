// Reading address-list stanzas from arbitrary XML, and the answer built from what was read
// reading back to the same entries: the same hosts, ports, kinds and versions, in the order the
// answer gives them (the first mapped entry moved to the front), never more than an answer may
// carry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/query/portable/address_list.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool SameEntry(const nt_iplist_entry& a, const nt_iplist_entry& b) {
    return a.address == b.address && a.ptype == b.ptype && a.pversion == b.pversion &&
           a.ports[0] == b.ports[0] && a.ports[1] == b.ports[1] && a.ports[2] == b.ports[2];
}

// The order an answer sends entries in: the first one of kind 1 or 2 trades places with the
// first entry.
std::vector<UpnpAddressEntry> AnswerOrder(std::vector<UpnpAddressEntry> entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].entry.ptype == 1 || entries[i].entry.ptype == 2) {
            std::swap(entries[0], entries[i]);
            break;
        }
    }
    return entries;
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
    FUZZ_CHECK(read.entries.size() <= buzz::kMaxAddressEntries);
    FUZZ_CHECK(read.over_limit == 0 || read.entries.size() == buzz::kMaxAddressEntries);
    // Parsed addresses are in network order; an answer is built from host order.
    std::vector<UpnpAddressEntry> entries = read.entries;
    for (UpnpAddressEntry& e : entries) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&e.entry.address);
        e.entry.address = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    std::unique_ptr<buzz::XmlElement> answer(
        buzz::MakeAddressAnswer("1", "a@b/c", entries, buzz::ADDRESS_INFO, read.flag));
    // Through the wire's text, as the peer gets it.
    std::unique_ptr<buzz::XmlElement> wire(buzz::ParseXml(answer->Str()));
    FUZZ_CHECK(wire != nullptr);
    buzz::AddressStanza again = buzz::ReadAddressStanza(wire.get());
    FUZZ_CHECK(again.kind == buzz::AddressStanza::ANSWER);
    FUZZ_CHECK(again.flag == read.flag && again.dropped == 0 && again.over_limit == 0);
    const std::vector<UpnpAddressEntry> expected = AnswerOrder(read.entries);
    FUZZ_CHECK(again.entries.size() == expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(SameEntry(again.entries[i].entry, expected[i].entry));
    }
    return 0;
}
