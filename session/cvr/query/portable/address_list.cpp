/*
 * Builds and reads the iq stanzas with which two computers exchange address lists. Requests and
 * answers are both of type result, so ReadAddressStanza tells them apart by their address
 * children: a first child with attributes means an answer, a bare one a request, and a second
 * child makes that an INFO request. Answers are written from addresses in host byte order but read
 * back in network byte order, so on a little-endian machine parsed entries need converting before
 * they are sent again.
 */
#include "session/cvr/query/portable/address_list.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "compat/jingle/portable/constants.h"
#include "session/cvr/base/portable/library_log.h"

bool UpnpAddressEntry::operator==(const UpnpAddressEntry& o) const {
    return routerMac == o.routerMac && localIp == o.localIp && entry.address == o.entry.address &&
           std::memcmp(entry.ports, o.entry.ports, sizeof(entry.ports)) == 0;
}

// Coarser than operator==: entries that differ just in address or ports are equivalent here, so a
// std::set would keep one of them.
bool UpnpAddressEntry::operator<(const UpnpAddressEntry& o) const {
    return std::tie(routerMac, localIp) < std::tie(o.routerMac, o.localIp);
}

namespace buzz {

const char NS_CVR_ADDRESS[] = "jabber:client";
const QName QN_CVR_ADDRESS(NS_CVR_ADDRESS, "address");
const QName QN_CVR_HOST("", "host");
const QName QN_CVR_PORT("", "port");
const QName QN_CVR_PVERSION("", "pversion");
const QName QN_CVR_PTYPE("", "ptype");
const QName QN_CVR_QUERYTYPE("", "querytype");
const QName QN_CVR_FLAG("", "flag");

namespace {

XmlElement* MakeIq(const std::string& id, const std::string& to) {
    XmlElement* iq = new XmlElement(QN_IQ);
    iq->SetAttr(QN_TYPE, STR_RESULT);
    iq->SetAttr(QN_ID, id);
    iq->SetAttr(QN_TO, to);
    return iq;
}

std::string Dotted(uint32_t hostOrder) {
    char text[16];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 255,
             (hostOrder >> 8) & 255, hostOrder & 255);
    return text;
}

// A decimal number of 1 to `maxDigits` digits without sign or blanks.
bool ReadNumber(const char*& p, unsigned maxDigits, unsigned long* value) {
    unsigned digits = 0;
    unsigned long v = 0;
    while (*p >= '0' && *p <= '9' && digits < maxDigits) {
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        ++p;
        ++digits;
    }
    *value = v;
    // A further digit means the number was too long: "1234" with a limit of 3 stops at the 4 and
    // fails instead of passing as 123.
    return digits > 0 && !(*p >= '0' && *p <= '9');
}

bool ReadInt(const std::string& text, long* value) {
    if (text.empty() || text.size() > 11) {
        return false;
    }
    const char* p = text.c_str();
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    unsigned long v;
    if (!ReadNumber(p, 10, &v) || *p != '\0' || v > 2147483648ul ||
        (!negative && v > 2147483647ul)) {
        return false;
    }
    *value = negative ? -static_cast<long>(v) : static_cast<long>(v);
    return true;
}

}  // namespace

bool ParseStrictIPv4(const std::string& text, uint32_t* networkOrder) {
    const char* p = text.c_str();
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        unsigned long v;
        if (!ReadNumber(p, 3, &v) || v > 255) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(v);
        if (i < 3 && *p++ != '.') {
            return false;
        }
    }
    if (*p != '\0') {
        return false;
    }
    std::memcpy(networkOrder, bytes, 4);  // first octet first in memory
    return true;
}

// The A ends each port, the last one too: 80A443A5000A passes, 80A443A5000 does not. On failure
// the ports ahead of the bad one are already stored, so callers must discard the array.
bool ParsePortText(const std::string& text, uint16_t ports[3]) {
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        unsigned long v;
        if (!ReadNumber(p, 5, &v) || v == 0 || v > 65535 || *p++ != 'A') {
            return false;
        }
        ports[i] = static_cast<uint16_t>(v);
    }
    return *p == '\0';
}

XmlElement* MakeAddressRequest(const std::string& id, const std::string& to, int kind,
                               uint32_t flag) {
    if (kind != ADDRESS_LIST && kind != ADDRESS_INFO) {
        return nullptr;
    }
    XmlElement* iq = MakeIq(id, to);
    // The bare child has to come first, since the reader takes attributes on the first child for
    // an answer.
    iq->AddElement(new XmlElement(QN_CVR_ADDRESS));
    if (kind == ADDRESS_INFO) {
        XmlElement* info = new XmlElement(QN_CVR_ADDRESS);
        info->SetAttr(QN_CVR_QUERYTYPE, "1");
        char text[16];
        snprintf(text, sizeof(text), "0x%08X", flag);
        info->SetAttr(QN_CVR_FLAG, text);
        iq->AddElement(info);
    }
    return iq;
}

// With no entries, a list answer has no address child and reads back as NONE, while an INFO answer
// still carries its flag child.
XmlElement* MakeAddressAnswer(const std::string& id, const std::string& to,
                              const std::vector<UpnpAddressEntry>& entries, int kind,
                              uint32_t flag) {
    XmlElement* iq = MakeIq(id, to);
    std::vector<const UpnpAddressEntry*> order;
    for (size_t i = 0; i < entries.size() && i < kMaxAddressEntries; ++i) {
        order.push_back(&entries[i]);
    }
    if (entries.size() > kMaxAddressEntries) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, "UpnpOutTask",
                                    "an address answer holds at most " +
                                        std::to_string(kMaxAddressEntries) + " entries: the last " +
                                        std::to_string(entries.size() - kMaxAddressEntries) +
                                        " of " + std::to_string(entries.size()) + " are left out");
    }
    // A swap, not a shift: kinds 0, 4, 2 become 2, 4, 0. The search covers just the entries kept
    // above, so a mapped one past the limit is not moved up.
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i]->entry.ptype == 1 || order[i]->entry.ptype == 2) {
            std::swap(order[0], order[i]);
            break;
        }
    }
    for (const UpnpAddressEntry* e : order) {
        XmlElement* a = new XmlElement(QN_CVR_ADDRESS);
        a->SetAttr(QN_CVR_HOST, Dotted(e->entry.address));
        a->SetAttr(QN_CVR_PTYPE, std::to_string(e->entry.ptype));
        a->SetAttr(QN_CVR_PVERSION, std::to_string(e->entry.pversion));
        char ports[24];
        snprintf(ports, sizeof(ports), "%dA%dA%dA", e->entry.ports[0], e->entry.ports[1],
                 e->entry.ports[2]);
        a->SetAttr(QN_CVR_PORT, ports);
        iq->AddElement(a);
    }
    if (kind == ADDRESS_INFO) {
        XmlElement* f = new XmlElement(QN_CVR_ADDRESS);
        // 0xFFFFFFFF goes out as -1, and the reader's casts turn it back into 0xFFFFFFFF.
        f->SetAttr(QN_CVR_FLAG, std::to_string(static_cast<int32_t>(flag)));
        iq->AddElement(f);
    }
    return iq;
}

AddressStanza ReadAddressStanza(const XmlElement* iq) {
    AddressStanza out;
    const XmlElement* first = iq->FirstNamed(QN_CVR_ADDRESS);
    if (!first) {
        return out;
    }
    if (!first->Attrs().empty()) {
        out.kind = AddressStanza::ANSWER;
        for (const XmlElement* a = first; a; a = iq->NextNamed(a, QN_CVR_ADDRESS)) {
            const std::string& flag = a->Attr(QN_CVR_FLAG);
            // A child with a flag is not read as an entry, whatever else it holds. An unreadable
            // flag leaves the previous value and is not counted as dropped.
            if (!flag.empty()) {
                long v;
                if (ReadInt(flag, &v)) {
                    out.flag = static_cast<uint32_t>(static_cast<int32_t>(v));
                }
                continue;
            }
            UpnpAddressEntry e;
            // A missing ptype means 2, mapped; a missing pversion means 0.
            long v = 2;
            const std::string& ptype = a->Attr(QN_CVR_PTYPE);
            const std::string& pversion = a->Attr(QN_CVR_PVERSION);
            long version = 0;
            if (!ParseStrictIPv4(a->Attr(QN_CVR_HOST), &e.entry.address) ||
                !ParsePortText(a->Attr(QN_CVR_PORT), e.entry.ports) ||
                (!ptype.empty() && (!ReadInt(ptype, &v) || v < 0 || v > 65535)) ||
                (!pversion.empty() && !ReadInt(pversion, &version))) {
                ++out.dropped;
                continue;
            }
            // Checked after the parsing, so malformed children count as dropped even past the
            // limit. The loop goes on because the flag child comes last: of 300 good entries 256
            // are kept, 44 are counted and the flag is still read.
            if (out.entries.size() == kMaxAddressEntries) {
                ++out.over_limit;
                continue;
            }
            e.entry.ptype = static_cast<uint16_t>(v);
            e.entry.pversion = static_cast<int32_t>(version);
            out.entries.push_back(e);
        }
        return out;
    }
    const XmlElement* second = iq->NextNamed(first, QN_CVR_ADDRESS);
    if (second) {
        out.kind = AddressStanza::INFO_REQUEST;
        unsigned flag = 0;
        // Matches the 0x%08X form the request writes; missing or unmatched text leaves the flag at
        // 0.
        if (sscanf(second->Attr(QN_CVR_FLAG).c_str(), "0x%X", &flag) == 1) {
            out.flag = flag;
        }
        return out;
    }
    out.kind = AddressStanza::LIST_REQUEST;
    return out;
}

}  // namespace buzz
