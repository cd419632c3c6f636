// LAN discovery records: the 12-byte probe, its UDP (104-byte) and TCP replies, the record of a
// found computer, and the address arithmetic of the broadcast round and the /24 sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cvr {

constexpr uint16_t kDiscoveryPort = 6783;
constexpr uint16_t kBroadcastBindFirstPort = 6784;
constexpr size_t kProbePackageSize = 12;
constexpr size_t kProbeUdpReplySize = 104;
constexpr size_t kProbeReplyBufferSize = 200;
constexpr size_t kProbeMaxBody = 196;
constexpr size_t kProbeMaxContent = 120;
constexpr size_t kProbeNameOffset = 12;
constexpr size_t kProbeNameSize = 64;
constexpr size_t kProbeIdFlagOffset = 76;
constexpr size_t kProbeIdOffset = 80;
constexpr size_t kProbeIdSize = 16;
static_assert(kProbeIdOffset + kProbeIdSize <= kProbeUdpReplySize, "UDP reply holds the id");
static_assert(kProbeIdOffset + kProbeMaxContent == kProbeReplyBufferSize, "content room");

void BuildProbePackage(uint8_t out[kProbePackageSize]);

// The broadcast round's listening: it ends after 5 s without a datagram, and in any case 15 s
// after it began, however many datagrams arrive (the round waits that long for it).
constexpr uint32_t kBroadcastQuietMs = 5000;
constexpr uint32_t kBroadcastListenMaxMs = 15000;
// How long the listener waits for the next datagram when `elapsedMs` have passed since it began
// listening; 0 when its time is up.
uint32_t BroadcastListenWaitMs(uint32_t elapsedMs);

// One computer found by discovery or announced by the roster: 552 bytes, handed to the
// server-list window, which frees it.
struct ProbeServerRecord {
    char name[256];
    char address[256];
    char id[36];
    int32_t fromRoster;
};
static_assert(sizeof(ProbeServerRecord) == 552, "ProbeServerRecord layout");

// Name and id of a probe reply held in a 200-byte buffer of which `valid` bytes were received.
// Bytes beyond `valid` are never read: a name or id that was not received stays empty.
void FillRecordFromProbeReply(const uint8_t* buffer, size_t valid, ProbeServerRecord* record);

// A UDP reply: exactly 104 bytes of type 0. Fills name and id; the caller sets the address.
bool ParseUdpProbeReply(const uint8_t* data, size_t size, ProbeServerRecord* record);

// Assembles a TCP probe reply as it arrives: head, body, and with flag bit 0 a content length
// and content. Each step tells how many bytes the next step needs.
class TcpProbeReply {
public:
    // Bytes to receive next; 0 when the reply is complete (or has failed).
    size_t Needed() const;
    // Feeds exactly Needed() bytes. False when the reply is malformed (wrong lengths); the reply
    // is then failed and needs nothing more.
    bool Feed(const uint8_t* data, size_t size);
    bool Complete() const { return stage_ == Stage::kDone; }
    bool Failed() const { return stage_ == Stage::kFailed; }
    uint16_t Type() const { return type_; }
    // Fills name and id of a complete reply of type 0; false otherwise.
    bool Fill(ProbeServerRecord* record) const;

private:
    enum class Stage { kHead, kBody, kContentLength, kContent, kDone, kFailed };
    Stage stage_ = Stage::kHead;
    uint8_t buffer_[kProbeReplyBufferSize] = {};
    size_t valid_ = 0;
    uint16_t type_ = 0;
    uint16_t length_ = 0;
    uint32_t contentLength_ = 0;
};

// The same reply from one contiguous stream of bytes (fuzzing, tests). True for a complete reply.
bool ParseTcpProbeReply(const uint8_t* data, size_t size, ProbeServerRecord* record,
                        uint16_t* type);

// ---- addresses ------------------------------------------------------------------------------

// Dotted IPv4 text to a host-order value; strict: four decimal parts 0..255, nothing else.
bool ParseIPv4(const char* text, uint32_t* out);
std::string FormatIPv4(uint32_t address);

// True when both texts are IPv4 addresses of the same /24 network, compared as numbers.
bool SameNetwork24(const char* a, const char* b);

// (ip AND mask) OR (NOT mask) as dotted text; empty when either text is not an address.
std::string DirectedBroadcast(const char* ip, const char* mask);

constexpr size_t kMaxLocalAddresses = 10;

// The local address table: one address per /24 network, loopback left out, at most 10, in the
// order given. Each call builds a new table.
std::vector<std::string> BuildLocalAddressTable(const std::vector<std::string>& addresses);

struct AdapterRecord {
    std::string instanceId;
    std::string ip;
    std::string mask;
    std::string broadcast;
};

// Broadcast addresses to probe, in list order, up to the first repeated one (compared without
// case), where the round stops. Adapters without an address (no broadcast address) are skipped.
std::vector<std::string> BroadcastTargets(const std::vector<AdapterRecord>& adapters);

// Adds the adapters found by a refresh to the process-wide list: an adapter already listed
// (same instance id, or without one the same address and broadcast address) is updated in
// place, a new one is appended. So the list keeps its order and does not grow with each round.
void MergeAdapters(std::vector<AdapterRecord>* list, const std::vector<AdapterRecord>& found);

// True when a reply from `sender` comes from this computer: loopback, one of the local
// addresses, or the address of a known adapter.
bool IsOwnAddress(const std::string& sender, const std::vector<std::string>& localTable,
                  const std::vector<AdapterRecord>& adapters);

// The sweep's hosts in batches of 51: [1,51], [52,102], [103,153], [154,204], [205,254].
struct SweepBatch {
    int first;
    int last;
};
std::vector<SweepBatch> SweepBatches();

// "a.b.c.host" for the /24 of `local`; empty when `local` is not an address.
std::string SweepHostAddress(const char* local, int host);

}  // namespace cvr
