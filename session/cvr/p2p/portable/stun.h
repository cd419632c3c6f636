// STUN messages as the peer-to-peer transport and its relay speak them: the classic layout of
// RFC 3489 (a 20-byte header with the type, the body length and a 16-byte transaction id, then
// type-length-value attributes) in the dialect of the session library our peers are built on:
// attributes are not padded to a multiple of four (ReadPadded reads the padded form of later
// versions, which some relays write), the relay's message types and attributes
// (allocate, send, data indication; magic cookie, destination and source addresses, data,
// options) sit beside the binding ones, and an error code is written as that library writes it
// (see EncodeStunErrorCode).
//
// A message keeps its attributes as they came (type and value bytes, in order), so that writing
// what was read gives the same bytes; the typed accessors read and write the values. Attributes
// of a known type must have their type's size; attributes of an unknown type are kept as they
// are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/jingle/portable/socketaddress.h"

namespace cricket {

enum StunMessageType : uint16_t {
    STUN_BINDING_REQUEST = 0x0001,
    STUN_BINDING_RESPONSE = 0x0101,
    STUN_BINDING_ERROR_RESPONSE = 0x0111,
    STUN_SHARED_SECRET_REQUEST = 0x0002,
    STUN_SHARED_SECRET_RESPONSE = 0x0102,
    STUN_SHARED_SECRET_ERROR_RESPONSE = 0x0112,
    STUN_ALLOCATE_REQUEST = 0x0003,
    STUN_ALLOCATE_RESPONSE = 0x0103,
    STUN_ALLOCATE_ERROR_RESPONSE = 0x0113,
    STUN_SEND_REQUEST = 0x0004,
    STUN_SEND_RESPONSE = 0x0104,
    STUN_SEND_ERROR_RESPONSE = 0x0114,
    STUN_DATA_INDICATION = 0x0115,
};

enum StunAttributeType : uint16_t {
    STUN_ATTR_MAPPED_ADDRESS = 0x0001,         // address
    STUN_ATTR_RESPONSE_ADDRESS = 0x0002,       // address
    STUN_ATTR_CHANGE_REQUEST = 0x0003,         // 32-bit value
    STUN_ATTR_SOURCE_ADDRESS = 0x0004,         // address
    STUN_ATTR_CHANGED_ADDRESS = 0x0005,        // address
    STUN_ATTR_USERNAME = 0x0006,               // bytes, a multiple of 4
    STUN_ATTR_PASSWORD = 0x0007,               // bytes, a multiple of 4
    STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,      // 20 bytes
    STUN_ATTR_ERROR_CODE = 0x0009,             // error code and reason
    STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000a,     // list of 16-bit types
    STUN_ATTR_REFLECTED_FROM = 0x000b,         // address
    STUN_ATTR_TRANSPORT_PREFERENCES = 0x000c,  // 4 or 12 bytes
    STUN_ATTR_LIFETIME = 0x000d,               // 32-bit value
    STUN_ATTR_ALTERNATE_SERVER = 0x000e,       // address
    STUN_ATTR_MAGIC_COOKIE = 0x000f,           // bytes, a multiple of 4
    STUN_ATTR_BANDWIDTH = 0x0010,              // 32-bit value
    STUN_ATTR_DESTINATION_ADDRESS = 0x0011,    // address
    STUN_ATTR_SOURCE_ADDRESS2 = 0x0012,        // address
    STUN_ATTR_DATA = 0x0013,                   // bytes
    STUN_ATTR_OPTIONS = 0x8001,                // 32-bit value
};

enum StunErrorCodes {
    STUN_ERROR_BAD_REQUEST = 400,
    STUN_ERROR_UNAUTHORIZED = 401,
    STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,
    STUN_ERROR_STALE_CREDENTIALS = 430,
    STUN_ERROR_INTEGRITY_CHECK_FAILURE = 431,
    STUN_ERROR_MISSING_USERNAME = 432,
    STUN_ERROR_USE_TLS = 433,
    STUN_ERROR_SERVER_ERROR = 500,
    STUN_ERROR_GLOBAL_FAILURE = 600,
};

extern const char STUN_ERROR_REASON_BAD_REQUEST[];
extern const char STUN_ERROR_REASON_UNAUTHORIZED[];
extern const char STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE[];
extern const char STUN_ERROR_REASON_STALE_CREDENTIALS[];
extern const char STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE[];
extern const char STUN_ERROR_REASON_MISSING_USERNAME[];
extern const char STUN_ERROR_REASON_USE_TLS[];
extern const char STUN_ERROR_REASON_SERVER_ERROR[];
extern const char STUN_ERROR_REASON_GLOBAL_FAILURE[];

// The relay's constant cookie, used when a relay session names none.
extern const char STUN_MAGIC_COOKIE_VALUE[4];

constexpr size_t kStunMessageHeaderSize = 20;
constexpr size_t kStunTransactionIdLength = 16;
constexpr size_t kStunAddressSize = 8;
constexpr uint8_t kStunAddressFamilyIPv4 = 1;

// The error word of an error code: the peers' library writes the code's bits as they are
// (430 is 0x000001ae), where RFC 3489 puts the hundreds in bits 8-10 and the rest below
// (0x0000041e). The two never meet: RFC 3489's hundreds are 3 to 6, the library's top bits at
// most 2. Codes are written the library's way, and read in either form (a word that is no RFC
// 3489 code is read the library's way, so that it writes back the same).
uint32_t EncodeStunErrorCode(int code);
int DecodeStunErrorCode(uint32_t word);

// The response types of a request type (a binding response for anything that is not a shared
// secret, allocate or send request).
uint16_t GetStunResponseType(uint16_t request_type);
uint16_t GetStunErrorResponseType(uint16_t request_type);

// Whether `value` has the size an attribute of that type must have (any size for a type this
// codec does not know).
bool IsValidStunAttribute(uint16_t type, const std::string& value);

class StunMessage {
public:
    struct Attribute {
        uint16_t type;
        std::string value;
        bool operator==(const Attribute& o) const { return type == o.type && value == o.value; }
    };

    // Type 0 and the transaction id "0000000000000000", as the peers' library starts one.
    StunMessage();

    uint16_t type() const { return type_; }
    void SetType(uint16_t type) { type_ = type; }
    const std::string& transaction_id() const { return transaction_id_; }
    // Takes a 16-byte id; false (and nothing changed) for another length.
    bool SetTransactionID(const std::string& id);
    // The body's length: each attribute's four bytes of type and length, and its value.
    size_t length() const;
    const std::vector<Attribute>& attributes() const { return attributes_; }

    // Adds an attribute as it is (the codec checks nothing: a test can write a broken one).
    void AddAttribute(uint16_t type, const std::string& value);
    void AddAddress(uint16_t type, const talk_base::SocketAddress& address,
                    uint8_t family = kStunAddressFamilyIPv4);
    void AddUInt32(uint16_t type, uint32_t value);
    void AddByteString(uint16_t type, const std::string& bytes);
    void AddErrorCode(int code, const std::string& reason);
    void AddUnknownAttributes(const std::vector<uint16_t>& types);

    // The first attribute of that type, or null.
    const Attribute* Get(uint16_t type) const;
    // The typed values of the first attribute of that type; false when there is none.
    bool GetAddress(uint16_t type, talk_base::SocketAddress* address,
                    uint8_t* family = nullptr) const;
    bool GetUInt32(uint16_t type, uint32_t* value) const;
    bool GetByteString(uint16_t type, std::string* bytes) const;
    bool GetErrorCode(int* code, std::string* reason = nullptr) const;
    bool GetUnknownAttributes(std::vector<uint16_t>* types) const;

    // Reads the message at the start of `data`. False (the message then undefined) when the
    // bytes are no whole message: fewer than the header or than the length it gives, the type's
    // top bit set (an RTP or RTCP packet), an attribute running past the body's end or of the
    // wrong size for its type. `used`, when given, receives the header and body length; bytes
    // after it are the caller's to judge.
    bool Read(const char* data, size_t size, size_t* used = nullptr);
    bool Read(const std::string& bytes, size_t* used = nullptr) {
        return Read(bytes.data(), bytes.size(), used);
    }
    // Reads a message whose attributes are padded to whole words, as later versions of the
    // session library and libnice's relay client write them: an attribute's length is its
    // value's, and zero to three bytes follow it up to a multiple of four (counted in the
    // message's length). The same checks as Read otherwise.
    bool ReadPadded(const char* data, size_t size, size_t* used = nullptr);
    bool ReadPadded(const std::string& bytes, size_t* used = nullptr) {
        return ReadPadded(bytes.data(), bytes.size(), used);
    }
    std::string Write() const;

private:
    bool ReadForm(const char* data, size_t size, size_t* used, bool padded);

    uint16_t type_ = 0;
    std::string transaction_id_;
    std::vector<Attribute> attributes_;
};

// A random text of `length` characters from the 64 letters, digits, "+" and "/", as the peers'
// library makes user names, passwords and transaction ids.
std::string CreateRandomString(size_t length);

}  // namespace cricket
