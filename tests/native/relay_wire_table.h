// Messages of libjingle's relay dialect as exact bytes, written out by hand from libjingle's
// relay port (talk/p2p/base/relayport.cc: what a client writes), its relay server
// (relayserver.cc: what the relay answers and forwards) and its STUN codec (stun.cc, stun.h:
// the header, the attribute numbers and forms), for the tests of whatever reads or writes them
// (tests/native/relay_server_wire_test.cpp uses them against the test relay).
//
// The form, as libjingle writes it: a 20-byte header (type, length of what follows, a 16-byte
// transaction id), then attributes of type, length and value, with no padding (a DATA of 11
// bytes is 11 bytes long, and the next attribute follows at once). The attributes of the
// dialect: MAPPED-ADDRESS 0x0001, USERNAME 0x0006, ERROR-CODE 0x0009, LIFETIME 0x000d,
// MAGIC-COOKIE 0x000f, DESTINATION-ADDRESS 0x0011, SOURCE-ADDRESS2 0x0012, DATA 0x0013,
// OPTIONS 0x8001; an address is a zero byte, the family (1), the port, the IPv4 address.
// The magic cookie is the first attribute of every message the relay handles or sends, so that
// its value sits at offset 24 (where both ends look for it to tell relay messages from data).
//
// The values the messages carry:
//   user name           "Wr8HqT2vLm5XzN0c" (16 characters: the relay session's)
//   constant cookie     72 c6 4b c6 (libjingle's, when the session gives none)
//   session cookie      "k3Pq9Zt7" (a session's own, 8 characters)
//   relayed address     127.0.48.1:5001 (the relay's external address)
//   peer                127.0.48.9:6000 (a peer of the relayed address)
//   peer's user name    "pX4nR7sQ1wE6tY9u"
//   data                "relay bytes" (11 bytes)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvr::relay_wire {

// The messages keep their hand-written rows: one field, or one attribute, a row.
// clang-format off

inline const std::string kUsername = "Wr8HqT2vLm5XzN0c";
inline const std::vector<uint8_t> kConstantCookie = {0x72, 0xc6, 0x4b, 0xc6};
inline const std::string kSessionCookie = "k3Pq9Zt7";
inline const char kRelayedIp[] = "127.0.48.1";
inline const int kRelayedPort = 5001;
inline const char kPeerIp[] = "127.0.48.9";
inline const int kPeerPort = 6000;
inline const std::string kPeerUsername = "pX4nR7sQ1wE6tY9u";
inline const std::string kData = "relay bytes";
inline const uint32_t kLifetimeSeconds = 900;  // the relay's most: 15 minutes

// The transaction ids of the requests below (any 16 bytes; a client draws them at random).
inline const std::vector<uint8_t> kAllocateId = {0xa1, 0x0c, 0x47, 0xe2, 0x19, 0x5b, 0x60, 0x3d,
                                                 0x8e, 0x72, 0x04, 0xf9, 0xc3, 0x2a, 0x91, 0x56};
inline const std::vector<uint8_t> kSendId = {0x3e, 0x81, 0x0f, 0xd4, 0x6a, 0x27, 0xb5, 0x90,
                                             0x1c, 0x7d, 0xe8, 0x43, 0x52, 0x09, 0xaf, 0x66};
inline const std::vector<uint8_t> kCheckId = {0x77, 0x10, 0x2c, 0x95, 0xda, 0x4e, 0x03, 0xb8,
                                              0x61, 0xf0, 0x3a, 0x8d, 0x25, 0xc7, 0x9e, 0x14};

// The allocate request of a relay port (relayport.cc, AllocateRequest::Prepare): the cookie,
// then the user name.
inline const std::vector<uint8_t> kAllocateRequest = {
    0x00, 0x03, 0x00, 0x1c,  // allocate request, 28 bytes follow
    0xa1, 0x0c, 0x47, 0xe2, 0x19, 0x5b, 0x60, 0x3d,
    0x8e, 0x72, 0x04, 0xf9, 0xc3, 0x2a, 0x91, 0x56,  // transaction id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE, constant
    0x00, 0x06, 0x00, 0x10,                          // USERNAME, 16 bytes
    'W', 'r', '8', 'H', 'q', 'T', '2', 'v', 'L', 'm', '5', 'X', 'z', 'N', '0', 'c',
};

// The same with a session's own cookie (8 bytes: the attribute is as long as the cookie).
inline const std::vector<uint8_t> kAllocateRequestSessionCookie = {
    0x00, 0x03, 0x00, 0x20,  // allocate request, 32 bytes follow
    0xa1, 0x0c, 0x47, 0xe2, 0x19, 0x5b, 0x60, 0x3d,
    0x8e, 0x72, 0x04, 0xf9, 0xc3, 0x2a, 0x91, 0x56,  // transaction id
    0x00, 0x0f, 0x00, 0x08,                          // MAGIC-COOKIE, 8 bytes
    'k', '3', 'P', 'q', '9', 'Z', 't', '7',          //
    0x00, 0x06, 0x00, 0x10,                          // USERNAME, 16 bytes
    'W', 'r', '8', 'H', 'q', 'T', '2', 'v', 'L', 'm', '5', 'X', 'z', 'N', '0', 'c',
};

// The relay's answer (relayserver.cc, HandleStunAllocate): the binding's cookie, the relayed
// address, the lifetime in seconds.
inline const std::vector<uint8_t> kAllocateResponse = {
    0x01, 0x03, 0x00, 0x1c,  // allocate response, 28 bytes follow
    0xa1, 0x0c, 0x47, 0xe2, 0x19, 0x5b, 0x60, 0x3d,
    0x8e, 0x72, 0x04, 0xf9, 0xc3, 0x2a, 0x91, 0x56,              // the request's id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,              // MAGIC-COOKIE
    0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x89,              // MAPPED-ADDRESS, family 1, 5001
    0x7f, 0x00, 0x30, 0x01,                                      // 127.0.48.1
    0x00, 0x0d, 0x00, 0x04, 0x00, 0x00, 0x03, 0x84,              // LIFETIME 900
};

inline const std::vector<uint8_t> kAllocateResponseSessionCookie = {
    0x01, 0x03, 0x00, 0x20,  // allocate response, 32 bytes follow
    0xa1, 0x0c, 0x47, 0xe2, 0x19, 0x5b, 0x60, 0x3d,
    0x8e, 0x72, 0x04, 0xf9, 0xc3, 0x2a, 0x91, 0x56,  // the request's id
    0x00, 0x0f, 0x00, 0x08,                          // MAGIC-COOKIE, the session's
    'k', '3', 'P', 'q', '9', 'Z', 't', '7',          //
    0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x89,  // MAPPED-ADDRESS, family 1, 5001
    0x7f, 0x00, 0x30, 0x01,                          // 127.0.48.1
    0x00, 0x0d, 0x00, 0x04, 0x00, 0x00, 0x03, 0x84,  // LIFETIME 900
};

// A peer's connectivity check to the relayed address (a binding request whose user name is
// the relayed candidate's, the session's, followed by the peer's own): the relay finds the
// binding by the first 16 bytes of its user name (relayserver.cc, OnExternalPacket).
inline const std::vector<uint8_t> kPeerCheck = {
    0x00, 0x01, 0x00, 0x24,  // binding request, 36 bytes follow
    0x77, 0x10, 0x2c, 0x95, 0xda, 0x4e, 0x03, 0xb8,
    0x61, 0xf0, 0x3a, 0x8d, 0x25, 0xc7, 0x9e, 0x14,  // transaction id
    0x00, 0x06, 0x00, 0x20,                          // USERNAME, 32 bytes
    'W', 'r', '8', 'H', 'q', 'T', '2', 'v', 'L', 'm', '5', 'X', 'z', 'N', '0', 'c',
    'p', 'X', '4', 'n', 'R', '7', 's', 'Q', '1', 'w', 'E', '6', 't', 'Y', '9', 'u',
};

// What the relay hands its client for that check (relayserver.cc,
// RelayServerConnection::Send): a data indication with the transaction id "0000000000000000"
// (the digit, 0x30), the cookie, the peer's address, and the check whole as DATA.
inline const std::vector<uint8_t> kDataIndication = {
    0x01, 0x15, 0x00, 0x50,  // data indication, 80 bytes follow
    '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0',                       // transaction id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,               // MAGIC-COOKIE
    0x00, 0x12, 0x00, 0x08, 0x00, 0x01, 0x17, 0x70,               // SOURCE-ADDRESS2, 1, 6000
    0x7f, 0x00, 0x30, 0x09,                                       // 127.0.48.9
    0x00, 0x13, 0x00, 0x38,                                       // DATA, 56 bytes: the check
    0x00, 0x01, 0x00, 0x24,
    0x77, 0x10, 0x2c, 0x95, 0xda, 0x4e, 0x03, 0xb8,
    0x61, 0xf0, 0x3a, 0x8d, 0x25, 0xc7, 0x9e, 0x14,
    0x00, 0x06, 0x00, 0x20,
    'W', 'r', '8', 'H', 'q', 'T', '2', 'v', 'L', 'm', '5', 'X', 'z', 'N', '0', 'c',
    'p', 'X', '4', 'n', 'R', '7', 's', 'Q', '1', 'w', 'E', '6', 't', 'Y', '9', 'u',
};

// A relay port's send request (relayport.cc, RelayEntry::SendTo) to the peer, asking to lock
// the client to it (OPTIONS bit 0, written when the entry's address is the destination): the
// cookie, the user name, the destination, the options, the data.
inline const std::vector<uint8_t> kSendRequestLock = {
    0x00, 0x04, 0x00, 0x3f,  // send request, 63 bytes follow
    0x3e, 0x81, 0x0f, 0xd4, 0x6a, 0x27, 0xb5, 0x90,
    0x1c, 0x7d, 0xe8, 0x43, 0x52, 0x09, 0xaf, 0x66,  // transaction id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE
    0x00, 0x06, 0x00, 0x10,                          // USERNAME
    'W', 'r', '8', 'H', 'q', 'T', '2', 'v', 'L', 'm', '5', 'X', 'z', 'N', '0', 'c',
    0x00, 0x11, 0x00, 0x08, 0x00, 0x01, 0x17, 0x70,  // DESTINATION-ADDRESS, 1, 6000
    0x7f, 0x00, 0x30, 0x09,                          // 127.0.48.9
    0x80, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,  // OPTIONS 1: lock
    0x00, 0x13, 0x00, 0x0b,                          // DATA, 11 bytes, no padding after
    'r', 'e', 'l', 'a', 'y', ' ', 'b', 'y', 't', 'e', 's',
};

// The same without the lock (a destination other than the entry's own).
inline const std::vector<uint8_t> kSendRequest = {
    0x00, 0x04, 0x00, 0x37,  // send request, 55 bytes follow
    0x3e, 0x81, 0x0f, 0xd4, 0x6a, 0x27, 0xb5, 0x90,
    0x1c, 0x7d, 0xe8, 0x43, 0x52, 0x09, 0xaf, 0x66,  // transaction id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE
    0x00, 0x06, 0x00, 0x10,                          // USERNAME
    'W', 'r', '8', 'H', 'q', 'T', '2', 'v', 'L', 'm', '5', 'X', 'z', 'N', '0', 'c',
    0x00, 0x11, 0x00, 0x08, 0x00, 0x01, 0x17, 0x70,  // DESTINATION-ADDRESS, 1, 6000
    0x7f, 0x00, 0x30, 0x09,                          // 127.0.48.9
    0x00, 0x13, 0x00, 0x0b,                          // DATA, 11 bytes
    'r', 'e', 'l', 'a', 'y', ' ', 'b', 'y', 't', 'e', 's',
};

// The relay's answer to a send request that locks (relayserver.cc, HandleStunSend): the
// cookie, OPTIONS 1.
inline const std::vector<uint8_t> kSendResponse = {
    0x01, 0x04, 0x00, 0x10,  // send response, 16 bytes follow
    0x3e, 0x81, 0x0f, 0xd4, 0x6a, 0x27, 0xb5, 0x90,
    0x1c, 0x7d, 0xe8, 0x43, 0x52, 0x09, 0xaf, 0x66,  // the request's id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE
    0x80, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,  // OPTIONS 1
};

// A send request without DATA, and the relay's error for it (relayserver.cc, HandleStunSend
// and SendStunError): a send error response, the binding's cookie, ERROR-CODE with class 4,
// number 0 and the reason as the relay words it, no padding after it.
inline const std::vector<uint8_t> kSendRequestWithoutData = {
    0x00, 0x04, 0x00, 0x28,  // send request, 40 bytes follow
    0x3e, 0x81, 0x0f, 0xd4, 0x6a, 0x27, 0xb5, 0x90,
    0x1c, 0x7d, 0xe8, 0x43, 0x52, 0x09, 0xaf, 0x66,  // transaction id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE
    0x00, 0x06, 0x00, 0x10,                          // USERNAME
    'W', 'r', '8', 'H', 'q', 'T', '2', 'v', 'L', 'm', '5', 'X', 'z', 'N', '0', 'c',
    0x00, 0x11, 0x00, 0x08, 0x00, 0x01, 0x17, 0x70,  // DESTINATION-ADDRESS, 1, 6000
    0x7f, 0x00, 0x30, 0x09,                          // 127.0.48.9
};
inline const std::vector<uint8_t> kSendErrorBadRequest = {
    0x01, 0x14, 0x00, 0x1b,  // send error response, 27 bytes follow
    0x3e, 0x81, 0x0f, 0xd4, 0x6a, 0x27, 0xb5, 0x90,
    0x1c, 0x7d, 0xe8, 0x43, 0x52, 0x09, 0xaf, 0x66,  // the request's id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE
    0x00, 0x09, 0x00, 0x0f, 0x00, 0x00, 0x04, 0x00,  // ERROR-CODE, 15 bytes: 400
    'B', 'a', 'd', ' ', 'R', 'e', 'q', 'u', 'e', 's', 't',
};

// The relay's refusals to an address it holds no binding for (relayserver.cc, OnInternalPacket:
// no connection, so HandleStunAllocate, whose HandleStun reads the message), each worded with
// the constant cookie whatever the session's (SendStunError with no cookie of its own):
// - a packet that is no STUN message (a client's bare packet once its binding is gone):
//   400 "Bad Request" in a binding error response (the error type of a type it does not know),
//   with the transaction id the read got to, here "0000000000000000": the bare packet "relay
//   bytes" is too short for one;
inline const std::vector<uint8_t> kBareRefusal = {
    0x01, 0x11, 0x00, 0x1b,  // binding error response, 27 bytes follow
    '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0',          // transaction id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE, constant
    0x00, 0x09, 0x00, 0x0f, 0x00, 0x00, 0x04, 0x00,  // ERROR-CODE, 15 bytes: 400
    'B', 'a', 'd', ' ', 'R', 'e', 'q', 'u', 'e', 's', 't',
};
// - a send request (HandleStunAllocate: not an allocate request): 600 "Operation Not
//   Supported" in a send error response with the request's id.
inline const std::vector<uint8_t> kSendRefusal = {
    0x01, 0x14, 0x00, 0x27,  // send error response, 39 bytes follow
    0x3e, 0x81, 0x0f, 0xd4, 0x6a, 0x27, 0xb5, 0x90,
    0x1c, 0x7d, 0xe8, 0x43, 0x52, 0x09, 0xaf, 0x66,  // the request's id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE, constant
    0x00, 0x09, 0x00, 0x1b, 0x00, 0x00, 0x06, 0x00,  // ERROR-CODE, 27 bytes: 600
    'O', 'p', 'e', 'r', 'a', 't', 'i', 'o', 'n', ' ', 'N', 'o', 't', ' ',
    'S', 'u', 'p', 'p', 'o', 'r', 't', 'e', 'd',
};
// - an allocate request whose user name names no session the relay knows (a relay that hands
//   out sessions over HTTP and has restarted since, or never made it): 401 "Unauthorized" in
//   an allocate error response with the request's id, worded as SendStunError words any error
//   (libjingle's own relay makes a binding for any user name and never sends this code).
inline const std::vector<uint8_t> kAllocateRefusalUnauthorized = {
    0x01, 0x13, 0x00, 0x1c,  // allocate error response, 28 bytes follow
    0xa1, 0x0c, 0x47, 0xe2, 0x19, 0x5b, 0x60, 0x3d,
    0x8e, 0x72, 0x04, 0xf9, 0xc3, 0x2a, 0x91, 0x56,  // the request's id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE, constant
    0x00, 0x09, 0x00, 0x10, 0x00, 0x00, 0x04, 0x01,  // ERROR-CODE, 16 bytes: 401
    'U', 'n', 'a', 'u', 't', 'h', 'o', 'r', 'i', 'z', 'e', 'd',
};

// The data indication of "relay bytes" from the peer as a relay of later libjingle writes it
// (stun.cc of those versions: an attribute's length is its value's, and zero bytes pad it to a
// multiple of 4, counted in the message's length). Not in kAll: its padding is no attribute of
// the form above.
inline const std::vector<uint8_t> kDataIndicationPadded = {
    0x01, 0x15, 0x00, 0x24,  // data indication, 36 bytes follow
    '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0',          // transaction id
    0x00, 0x0f, 0x00, 0x04, 0x72, 0xc6, 0x4b, 0xc6,  // MAGIC-COOKIE
    0x00, 0x12, 0x00, 0x08, 0x00, 0x01, 0x17, 0x70,  // SOURCE-ADDRESS2, 1, 6000
    0x7f, 0x00, 0x30, 0x09,                          // 127.0.48.9
    0x00, 0x13, 0x00, 0x0b,                          // DATA, 11 bytes
    'r', 'e', 'l', 'a', 'y', ' ', 'b', 'y', 't', 'e', 's',
    0x00,                                            // padding to a multiple of 4
};

// libjingle's pseudo-SSL handshake on a relay's SSL-TCP port (talk/base/socketadapters.cc,
// AsyncSSLSocket and AsyncSSLServerSocket): the client's fixed hello as soon as the TCP
// connection stands, the relay's fixed answer; then framed messages as on TCP, in the clear.
inline const std::vector<uint8_t> kSslClientHello = {
    0x80, 0x46,                                      // SSL 2.0 record of 70 bytes
    0x01,                                            // CLIENT-HELLO
    0x03, 0x01,                                      // version 3.1
    0x00, 0x2d,                                      // 45 bytes of cipher specs
    0x00, 0x00,                                      // no session id
    0x00, 0x10,                                      // a 16-byte challenge
    0x01, 0x00, 0x80, 0x03, 0x00, 0x80, 0x07, 0x00, 0xc0,
    0x06, 0x00, 0x40, 0x02, 0x00, 0x80, 0x04, 0x00, 0x80,
    0x00, 0x00, 0x04, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x0a,
    0x00, 0xfe, 0xfe, 0x00, 0x00, 0x09, 0x00, 0x00, 0x64,
    0x00, 0x00, 0x62, 0x00, 0x00, 0x03, 0x00, 0x00, 0x06,  // the cipher specs
    0x1f, 0x17, 0x0c, 0xa6, 0x2f, 0x00, 0x78, 0xfc,
    0x46, 0x55, 0x2e, 0xb1, 0x83, 0x39, 0xf1, 0xea,        // the challenge
};
inline const std::vector<uint8_t> kSslServerHello = {
    0x16,                                            // TLS handshake record
    0x03, 0x01,                                      // version 3.1
    0x00, 0x4a,                                      // 74 bytes follow
    0x02,                                            // SERVER-HELLO
    0x00, 0x00, 0x46,                                // of 70 bytes
    0x03, 0x01,                                      // version 3.1
    0x42, 0x85, 0x45, 0xa7, 0x27, 0xa9, 0x5d, 0xa0,
    0xb3, 0xc5, 0xe7, 0x53, 0xda, 0x48, 0x2b, 0x3f,
    0xc6, 0x5a, 0xca, 0x89, 0xc1, 0x58, 0x52, 0xa1,
    0x78, 0x3c, 0x5b, 0x17, 0x46, 0x00, 0x85, 0x3f,  // server random
    0x20,                                            // a 32-byte session id
    0x0e, 0xd3, 0x06, 0x72, 0x5b, 0x5b, 0x1b, 0x5f,
    0x15, 0xac, 0x13, 0xf9, 0x88, 0x53, 0x9d, 0x9b,
    0xe8, 0x3d, 0x7b, 0x0c, 0x30, 0x32, 0x6e, 0x38,
    0x4d, 0xa2, 0x75, 0x57, 0x41, 0x6c, 0x34, 0x5c,  // session id
    0x00, 0x04,                                      // RSA with RC4-128 and MD5
    0x00,                                            // no compression
};

// clang-format on

struct Entry {
    const char* name;
    const std::vector<uint8_t>* bytes;
};

// Every message above, for tests that read each one.
inline const Entry kAll[] = {
    {"allocate request", &kAllocateRequest},
    {"allocate request, session cookie", &kAllocateRequestSessionCookie},
    {"allocate response", &kAllocateResponse},
    {"allocate response, session cookie", &kAllocateResponseSessionCookie},
    {"peer check", &kPeerCheck},
    {"data indication", &kDataIndication},
    {"send request, lock", &kSendRequestLock},
    {"send request", &kSendRequest},
    {"send response", &kSendResponse},
    {"send request without data", &kSendRequestWithoutData},
    {"send error, bad request", &kSendErrorBadRequest},
    {"refusal of a bare packet", &kBareRefusal},
    {"refusal of a send request", &kSendRefusal},
    {"refusal of an unknown session's allocation", &kAllocateRefusalUnauthorized},
};

}  // namespace cvr::relay_wire
