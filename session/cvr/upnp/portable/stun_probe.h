// The TCP-STUN probe: one STUN binding request over a fresh TCP connection from a local
// adapter, and the outside address and port that the server saw in its answer.
//
// The request has the classic 20-byte layout (type 0x0001, length 0, a 16-byte transaction id).
// The id is random for every request, and an answer counts only when it echoes it. Connect and
// read have deadlines, the answer is read as its 20-byte header and then exactly the length that
// header gives, and a stop flag ends a probe early.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/jingle/portable/socketaddress.h"

constexpr size_t kStunHeaderSize = 20;
constexpr size_t kStunTransactionIdSize = 16;
// The largest answer body read (the header and body then fit the 1024 bytes a probe reads).
constexpr size_t kStunMaxBody = 1024 - kStunHeaderSize;
constexpr uint16_t kStunBindingRequest = 0x0001;
constexpr uint16_t kStunBindingResponse = 0x0101;
constexpr uint16_t kStunMappedAddress = 0x0001;

struct StunTransactionId {
    uint8_t bytes[kStunTransactionIdSize] = {};
};

// A fresh id from the system's cryptographic random source; false when it cannot give one.
bool NewStunTransactionId(StunTransactionId* id);

// The 20-byte binding request carrying `id`.
std::vector<uint8_t> BuildStunBindingRequest(const StunTransactionId& id);

// The body length the 20-byte header announces; false when the header cannot start an answer
// (the two top bits of the type set, a length not a multiple of 4 or over kStunMaxBody).
bool ReadStunHeaderLength(const uint8_t* header, size_t* bodyLength);

enum class StunReply {
    kMapped,           // a MAPPED-ADDRESS with an IPv4 address was read
    kShort,            // fewer bytes than the header or than the header's length
    kBadHeader,        // not the start of a STUN message, or a length out of range
    kWrongId,          // the transaction id is not the request's
    kBadAttribute,     // an attribute runs past the message's end
    kNoMappedAddress,  // well formed, but without an IPv4 MAPPED-ADDRESS
};
const char* StunReplyName(StunReply reply);

// Reads a whole answer (header and body). On kMapped, `address` (host byte order) and `port`
// hold the mapped address; they are untouched otherwise.
StunReply ParseStunBindingReply(const uint8_t* data, size_t size, const StunTransactionId& id,
                                uint32_t* address, uint16_t* port);

struct StunProbeLimits {
    int connect_ms = 5000;  // from the connect call until the connection stands
    int reply_ms = 5000;    // from the request's last byte until the whole answer is read
};

// One probe from `localIp` (bound with port 0; empty: the system chooses the address) to
// `server`. True with the outside address (host byte order) and port of the answer. `why`, when
// given, receives the failing step's text. `stop`, when given and set, ends the probe (checked
// at least every 50 milliseconds while it waits).
bool TryTCPStunOnce(const std::string& localIp, const talk_base::SocketAddress& server,
                    uint32_t* address, uint16_t* port, const StunProbeLimits& limits = {},
                    const std::atomic<bool>* stop = nullptr, std::string* why = nullptr);
