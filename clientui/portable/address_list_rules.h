// Which addresses of an internet computer's address list are worth a connection test, and in
// which order. No Windows API here.
#pragma once

#include <string>
#include <vector>

#include "session/cvr/query/portable/address_list.h"  // nt_iplist_entry

namespace address_list {

constexpr int kMaxEntries = 16;
constexpr int kListBytes = kMaxEntries * static_cast<int>(sizeof(nt_iplist_entry));  // 384

// The second non-empty ":"-separated field of the address (a JID's resource carries them) is
// exactly "0001".
bool SupportsNicList(const std::string& address);

// One address to try: its position in the list and the entry.
struct Candidate {
    int slot = 0;
    nt_iplist_entry entry{};
};

// Entries of type 0, then 1, then 2, each type in list order, with a non-zero address and
// three non-zero ports; never more than 16.
std::vector<Candidate> CandidatesOf(const nt_iplist_entry* entries, int count);

// The first candidate (in candidate order) among those that connected; -1 when none did.
int BestCandidate(const std::vector<bool>& connected);

// The four texts an entry keeps: dotted address and the ports A (first), B (second),
// C (third) in decimal.
struct WanAddress {
    std::string ip;
    std::string portA;
    std::string portB;
    std::string portC;
    bool empty() const { return ip.empty(); }
};
WanAddress WanAddressOf(const nt_iplist_entry& entry);

}  // namespace address_list
