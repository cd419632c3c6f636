/*
 * Chooses the entries of an address list that deserve a connection test and turns an entry into
 * the text that is kept. SupportsNicList judges from the computer's address alone, and
 * CandidatesOf filters and orders the list. BestCandidate takes one result per candidate in that
 * same order, so the index it returns counts candidates, not list positions; the candidate's slot
 * leads back to the list.
 */
#include "clientui/portable/address_list_rules.h"

#include <cstdio>

namespace address_list {

// Empty fields do not count: both "a:0001" and "a::0001:b" give true, while "0001" alone or
// "a:00012" gives false.
bool SupportsNicList(const std::string& address) {
    int nonEmpty = 0;
    size_t start = 0;
    while (start <= address.size()) {
        size_t end = address.find(':', start);
        if (end == std::string::npos) {
            // The last field has no colon behind it; start then becomes size + 1, which ends the
            // loop.
            end = address.size();
        }
        if (end > start) {
            ++nonEmpty;
            if (nonEmpty == 2) {
                return address.compare(start, end - start, "0001") == 0;
            }
        }
        start = end + 1;
    }
    return false;
}

std::vector<Candidate> CandidatesOf(const nt_iplist_entry* entries, int count) {
    std::vector<Candidate> out;
    if (!entries || count <= 0) {
        return out;
    }
    if (count > kMaxEntries) {
        count = kMaxEntries;
    }
    // One pass per type sorts by type and keeps the list order within it. An entry of another type
    // matches no pass and is dropped.
    for (int type = 0; type <= 2; ++type) {
        for (int i = 0; i < count && static_cast<int>(out.size()) < kMaxEntries; ++i) {
            const nt_iplist_entry& e = entries[i];
            if (e.ptype != type || e.address == 0 || e.ports[0] == 0 || e.ports[1] == 0 ||
                e.ports[2] == 0) {
                continue;
            }
            out.push_back({i, e});
        }
    }
    return out;
}

int BestCandidate(const std::vector<bool>& connected) {
    for (size_t i = 0; i < connected.size(); ++i) {
        if (connected[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

WanAddress WanAddressOf(const nt_iplist_entry& entry) {
    // The address is in network byte order: its first byte in memory is the first number.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&entry.address);
    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator.
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    WanAddress out;
    out.ip = text;
    out.portA = std::to_string(entry.ports[0]);
    out.portB = std::to_string(entry.ports[1]);
    out.portC = std::to_string(entry.ports[2]);
    return out;
}

}  // namespace address_list
