// The address-list exchange between two computers of one account: the address entry, the
// request and answer stanzas, and the strict reading of an answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/jingle/portable/xmlelement.h"

// One peer address as the bridge hands it out: 24 bytes.
struct nt_iplist_entry {
    uint32_t address;  // IPv4, network byte order in parsed answers
    int32_t pversion;
    uint16_t ptype;  // 0 local, 2 mapped, 4 public (1 is treated like 2)
    uint16_t ports[3];
    uint8_t reserved[8];
};
static_assert(sizeof(nt_iplist_entry) == 24, "an address entry is 24 bytes");

struct UpnpAddressEntry {
    nt_iplist_entry entry{};
    std::string routerMac;
    std::string localIp;

    // Equal: router MAC, local address, address and ports (kind and version take no part).
    bool operator==(const UpnpAddressEntry& o) const;
    bool operator<(const UpnpAddressEntry& o) const;
};

namespace buzz {

extern const char NS_CVR_ADDRESS[];
extern const QName QN_CVR_ADDRESS;
extern const QName QN_CVR_HOST;
extern const QName QN_CVR_PORT;
extern const QName QN_CVR_PVERSION;
extern const QName QN_CVR_PTYPE;
extern const QName QN_CVR_QUERYTYPE;
extern const QName QN_CVR_FLAG;

enum AddressQueryKind { ADDRESS_LIST = 0, ADDRESS_INFO = 1 };

// An answer carries at most this many entries, on both sides: the writer leaves the entries past
// it out and says so in the log, the reader keeps the first ones and counts the rest.
constexpr size_t kMaxAddressEntries = 256;

// The request (kind 0) or the INFO request with its flag word (kind 1); type "result", as the
// streamers expect.
XmlElement* MakeAddressRequest(const std::string& id, const std::string& to, int kind,
                               uint32_t flag);
// The answer: one address child per entry (the first kMaxAddressEntries), the first mapped entry
// (ptype 1 or 2) among them moved to the front; for kind 1 a last child with the flag word in
// signed decimal. Entries hold their address in host byte order.
XmlElement* MakeAddressAnswer(const std::string& id, const std::string& to,
                              const std::vector<UpnpAddressEntry>& entries, int kind,
                              uint32_t flag);

// Dotted IPv4 of exactly four decimal octets; the address in network byte order.
bool ParseStrictIPv4(const std::string& text, uint32_t* networkOrder);
// "%dA%dA%dA" with each port 1 to 65535; false otherwise.
bool ParsePortText(const std::string& text, uint16_t ports[3]);

struct AddressStanza {
    enum Kind { NONE, ANSWER, INFO_REQUEST, LIST_REQUEST } kind = NONE;
    std::vector<UpnpAddressEntry> entries;  // answers: the well-formed entries only
    uint32_t flag = 0;                      // answers: the answer flag; INFO: the request's
    size_t dropped = 0;                     // answers: entries refused as malformed
    size_t over_limit = 0;                  // answers: well-formed entries past the limit
};

// Reads an iq of the exchange. Not one: kind NONE (no address child).
AddressStanza ReadAddressStanza(const XmlElement* iq);

}  // namespace buzz
