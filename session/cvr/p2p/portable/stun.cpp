/*
 * Turns STUN messages into bytes and back. ReadForm parses the header and the type-length-value
 * attributes, checking each value's size against the form that FormOf assigns to its type, and
 * Write lays the stored attributes out again in the same order. In between, a message holds raw
 * value bytes: the Add methods encode into them without checks, and the getters that decode
 * numbers check the size before they read. Error codes pass through one pair of encode and decode
 * functions, and CreateRandomString stands apart as a helper for random text.
 */
#include "session/cvr/p2p/portable/stun.h"

#include <cstdlib>

#include "core/portable/byte_order.h"
#include "core/portable/random_bytes.h"

namespace cricket {

const char STUN_ERROR_REASON_BAD_REQUEST[] = "BAD REQUEST";
const char STUN_ERROR_REASON_UNAUTHORIZED[] = "UNAUTHORIZED";
const char STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE[] = "UNKNOWN ATTRIBUTE";
const char STUN_ERROR_REASON_STALE_CREDENTIALS[] = "STALE CREDENTIALS";
const char STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE[] = "INTEGRITY CHECK FAILURE";
const char STUN_ERROR_REASON_MISSING_USERNAME[] = "MISSING USERNAME";
const char STUN_ERROR_REASON_USE_TLS[] = "USE TLS";
const char STUN_ERROR_REASON_SERVER_ERROR[] = "SERVER ERROR";
const char STUN_ERROR_REASON_GLOBAL_FAILURE[] = "GLOBAL FAILURE";

// The casts are needed because 0xc6 does not fit a signed char and braces forbid narrowing. The
// array has no terminating zero, so it must be copied with an explicit length of 4.
const char STUN_MAGIC_COOKIE_VALUE[4] = {0x72, char(0xc6), 0x4b, char(0xc6)};

namespace {

// The layouts a value can have. IsValidStunAttribute derives the permitted sizes from the form,
// and GetAddress and GetUInt32 use it to refuse a type of another form even when the size happens
// to fit.
enum class Form {
    kAddress,
    kUInt32,
    kBytes4,
    kIntegrity,
    kData,
    kErrorCode,
    kTypeList,
    kPrefs,
    kUnknown
};

// A new attribute type must be listed here to have its size checked. Until then it is kUnknown,
// which IsValidStunAttribute accepts at any size up to 0xffff and which GetAddress and GetUInt32
// refuse.
Form FormOf(uint16_t type) {
    switch (type) {
        case STUN_ATTR_MAPPED_ADDRESS:
        case STUN_ATTR_RESPONSE_ADDRESS:
        case STUN_ATTR_SOURCE_ADDRESS:
        case STUN_ATTR_CHANGED_ADDRESS:
        case STUN_ATTR_REFLECTED_FROM:
        case STUN_ATTR_ALTERNATE_SERVER:
        case STUN_ATTR_DESTINATION_ADDRESS:
        case STUN_ATTR_SOURCE_ADDRESS2:
            return Form::kAddress;
        case STUN_ATTR_CHANGE_REQUEST:
        case STUN_ATTR_LIFETIME:
        case STUN_ATTR_BANDWIDTH:
        case STUN_ATTR_OPTIONS:
            return Form::kUInt32;
        case STUN_ATTR_USERNAME:
        case STUN_ATTR_PASSWORD:
        case STUN_ATTR_MAGIC_COOKIE:
            return Form::kBytes4;
        case STUN_ATTR_MESSAGE_INTEGRITY:
            return Form::kIntegrity;
        case STUN_ATTR_DATA:
            return Form::kData;
        case STUN_ATTR_ERROR_CODE:
            return Form::kErrorCode;
        case STUN_ATTR_UNKNOWN_ATTRIBUTES:
            return Form::kTypeList;
        case STUN_ATTR_TRANSPORT_PREFERENCES:
            return Form::kPrefs;
        default:
            return Form::kUnknown;
    }
}

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The length is passed explicitly because the bytes may include zeros, which would end a C string
// early: 0x0001 gives 00 01.
std::string BE16(uint16_t v) {
    uint8_t b[2];
    cvr::StoreBE16(b, v);
    return std::string(reinterpret_cast<char*>(b), 2);
}

std::string BE32(uint32_t v) {
    uint8_t b[4];
    cvr::StoreBE32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

}  // namespace

// Keeps the low 11 bits, enough for codes up to 2047; the codes listed in StunErrorCodes, at most
// 600 (0x258), pass unchanged.
uint32_t EncodeStunErrorCode(int code) {
    return uint32_t(code) & 0x7ff;
}

int DecodeStunErrorCode(uint32_t word) {
    const int error_class = int((word >> 8) & 0x7);
    const int number = int(word & 0xff);
    // 0x0000041e splits into class 4 and number 30 and gives 430. 0x000001ae has class 1, so it
    // falls through and its bits are joined again to 0x1ae, which is also 430. The limit on the
    // number sends a word such as 0x04ff the second way too, giving 1279.
    if (error_class >= 3 && error_class <= 6 && number < 100) {
        return error_class * 100 + number;
    }
    return (error_class << 8) | number;
}

// In the type values a response is its request plus 0x0100 and an error response is its request
// plus 0x0110: allocate, 0x0003, becomes 0x0103 or 0x0113. A new request type needs a case both
// here and in GetStunErrorResponseType, or it is answered as a binding request.
uint16_t GetStunResponseType(uint16_t request_type) {
    switch (request_type) {
        case STUN_SHARED_SECRET_REQUEST:
            return STUN_SHARED_SECRET_RESPONSE;
        case STUN_ALLOCATE_REQUEST:
            return STUN_ALLOCATE_RESPONSE;
        case STUN_SEND_REQUEST:
            return STUN_SEND_RESPONSE;
        default:
            return STUN_BINDING_RESPONSE;
    }
}

uint16_t GetStunErrorResponseType(uint16_t request_type) {
    switch (request_type) {
        case STUN_SHARED_SECRET_REQUEST:
            return STUN_SHARED_SECRET_ERROR_RESPONSE;
        case STUN_ALLOCATE_REQUEST:
            return STUN_ALLOCATE_ERROR_RESPONSE;
        case STUN_SEND_REQUEST:
            return STUN_SEND_ERROR_RESPONSE;
        default:
            return STUN_BINDING_ERROR_RESPONSE;
    }
}

bool IsValidStunAttribute(uint16_t type, const std::string& value) {
    const size_t n = value.size();
    // The attribute header has 16 bits for the length, so a longer value could not be written.
    if (n > 0xffff) {
        return false;
    }
    switch (FormOf(type)) {
        case Form::kAddress:
            return n == kStunAddressSize;
        case Form::kUInt32:
            return n == 4;
        // Zero is a multiple of four, so an empty value passes; the same holds for the type list
        // below.
        case Form::kBytes4:
            return n % 4 == 0;
        case Form::kIntegrity:
            return n == 20;
        case Form::kErrorCode:
            return n >= 4;
        case Form::kTypeList:
            return n % 2 == 0;
        case Form::kPrefs:
            // Without a preallocated address 4 bytes, with one 12; the P bit says which.
            if (n == 4) {
                return (Bytes(value)[3] & 0x4) == 0;
            }
            // The size is tested first, so that byte 3 is read only when it exists.
            return n == 12 && (Bytes(value)[3] & 0x4) != 0;
        case Form::kData:
        case Form::kUnknown:
            return true;
    }
    return true;
}

// The id has its full 16 characters from the start because Write copies it into the header
// unchecked; SetTransactionID and ReadForm keep that length.
StunMessage::StunMessage() : transaction_id_(kStunTransactionIdLength, '0') {}

bool StunMessage::SetTransactionID(const std::string& id) {
    if (id.size() != kStunTransactionIdLength) {
        return false;
    }
    transaction_id_ = id;
    return true;
}

// Counts neither the header nor padding: a message with one address attribute gives 4 + 8 = 12.
// Write puts this number in the header's length field.
size_t StunMessage::length() const {
    size_t n = 0;
    for (const Attribute& a : attributes_) {
        n += 4 + a.value.size();
    }
    return n;
}

void StunMessage::AddAttribute(uint16_t type, const std::string& value) {
    attributes_.push_back(Attribute{type, value});
}

// The value is a zero byte, the family, the port and the address, both big-endian: 1 + 1 + 2 + 4
// bytes, the kStunAddressSize that GetAddress demands. The family is only a label here, since four
// address bytes are written whatever it says.
void StunMessage::AddAddress(uint16_t type, const talk_base::SocketAddress& address,
                             uint8_t family) {
    std::string v(1, '\0');
    v += char(family);
    v += BE16(address.port());
    v += BE32(address.ip());
    AddAttribute(type, v);
}

void StunMessage::AddUInt32(uint16_t type, uint32_t value) {
    AddAttribute(type, BE32(value));
}

void StunMessage::AddByteString(uint16_t type, const std::string& bytes) {
    AddAttribute(type, bytes);
}

// The reason follows the four-byte word without terminator or padding; its length is the
// attribute's length less four.
void StunMessage::AddErrorCode(int code, const std::string& reason) {
    AddAttribute(STUN_ATTR_ERROR_CODE, BE32(EncodeStunErrorCode(code)) + reason);
}

void StunMessage::AddUnknownAttributes(const std::vector<uint16_t>& types) {
    std::string v;
    for (uint16_t t : types) {
        v += BE16(t);
    }
    AddAttribute(STUN_ATTR_UNKNOWN_ATTRIBUTES, v);
}

// The pointer leads into attributes_, so adding an attribute or reading another message can leave
// it dangling.
const StunMessage::Attribute* StunMessage::Get(uint16_t type) const {
    for (const Attribute& a : attributes_) {
        if (a.type == type) {
            return &a;
        }
    }
    return nullptr;
}

bool StunMessage::GetAddress(uint16_t type, talk_base::SocketAddress* address,
                             uint8_t* family) const {
    const Attribute* a = Get(type);
    // AddAttribute stores values of any size, so the size is checked again here before the fixed
    // offsets are read.
    if (!a || FormOf(type) != Form::kAddress || a->value.size() != kStunAddressSize) {
        return false;
    }
    const uint8_t* p = Bytes(a->value);
    if (family) {
        *family = p[1];
    }
    *address = talk_base::SocketAddress(cvr::LoadBE32(p + 4), cvr::LoadBE16(p + 2));
    return true;
}

bool StunMessage::GetUInt32(uint16_t type, uint32_t* value) const {
    const Attribute* a = Get(type);
    if (!a || FormOf(type) != Form::kUInt32 || a->value.size() != 4) {
        return false;
    }
    *value = cvr::LoadBE32(Bytes(a->value));
    return true;
}

bool StunMessage::GetByteString(uint16_t type, std::string* bytes) const {
    const Attribute* a = Get(type);
    if (!a) {
        return false;
    }
    *bytes = a->value;
    return true;
}

bool StunMessage::GetErrorCode(int* code, std::string* reason) const {
    const Attribute* a = Get(STUN_ATTR_ERROR_CODE);
    if (!a || a->value.size() < 4) {
        return false;
    }
    *code = DecodeStunErrorCode(cvr::LoadBE32(Bytes(a->value)));
    // When the value is just the four-byte word, substr(4) starts at the very end and gives an
    // empty reason.
    if (reason) {
        *reason = a->value.substr(4);
    }
    return true;
}

bool StunMessage::GetUnknownAttributes(std::vector<uint16_t>* types) const {
    const Attribute* a = Get(STUN_ATTR_UNKNOWN_ATTRIBUTES);
    if (!a || a->value.size() % 2 != 0) {
        return false;
    }
    // Cleared only after the checks, so a failed call leaves the caller's list alone. An empty
    // value succeeds with an empty list.
    types->clear();
    for (size_t i = 0; i < a->value.size(); i += 2) {
        types->push_back(cvr::LoadBE16(Bytes(a->value) + i));
    }
    return true;
}

bool StunMessage::Read(const char* data, size_t size, size_t* used) {
    return ReadForm(data, size, used, false);
}

bool StunMessage::ReadPadded(const char* data, size_t size, size_t* used) {
    return ReadForm(data, size, used, true);
}

// Attributes are collected in a local vector, and the members and used are set only once the whole
// body has passed, so a failed parse changes none of them.
bool StunMessage::ReadForm(const char* data, size_t size, size_t* used, bool padded) {
    if (size < kStunMessageHeaderSize) {
        return false;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    const uint16_t type = cvr::LoadBE16(p);
    // RTP and RTCP (version 2) set the first bit; STUN never does.
    if (type & 0x8000) {
        return false;
    }
    const size_t length = cvr::LoadBE16(p + 2);
    // The size is at least 20 here, so the subtraction cannot wrap. Bytes beyond the stated length
    // are allowed.
    if (length > size - kStunMessageHeaderSize) {
        return false;
    }
    std::vector<Attribute> attributes;
    size_t at = kStunMessageHeaderSize;
    const size_t end = kStunMessageHeaderSize + length;
    // Each step is compared with end - at before at moves over it, so at never passes end and the
    // subtraction stays valid.
    while (at < end) {
        if (end - at < 4) {
            return false;
        }
        const uint16_t attr_type = cvr::LoadBE16(p + at);
        const size_t attr_length = cvr::LoadBE16(p + at + 2);
        at += 4;
        if (attr_length > end - at) {
            return false;
        }
        Attribute a{attr_type, std::string(data + at, attr_length)};
        if (!IsValidStunAttribute(a.type, a.value)) {
            return false;
        }
        attributes.push_back(std::move(a));
        at += attr_length;
        if (padded) {
            // The outer remainder turns 4 into 0 for lengths already whole: 5 gives 3 bytes of
            // padding, 8 gives none.
            const size_t padding = (4 - attr_length % 4) % 4;
            // The last attribute's padding must lie within the body as well.
            if (padding > end - at) {
                return false;
            }
            at += padding;
        }
    }
    type_ = type;
    transaction_id_.assign(data + 4, kStunTransactionIdLength);
    attributes_.swap(attributes);
    if (used) {
        *used = end;
    }
    return true;
}

// Returns an empty string when the body does not fit the 16-bit length; a written message has at
// least the 20 header bytes, so the two cannot be confused. Padding is not written, so a message
// taken in by ReadPadded may come out shorter.
std::string StunMessage::Write() const {
    const size_t body = length();
    if (body > 0xffff) {
        return std::string();
    }
    for (const Attribute& a : attributes_) {
        if (a.value.size() > 0xffff) {
            return std::string();
        }
    }
    std::string out = BE16(type_) + BE16(uint16_t(body)) + transaction_id_;
    for (const Attribute& a : attributes_) {
        out += BE16(a.type);
        out += BE16(uint16_t(a.value.size()));
        out += a.value;
    }
    return out;
}

std::string CreateRandomString(size_t length) {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes(length, '\0');
    if (!cvr::FillRandomBytes(&bytes[0], length)) {
        abort();  // no random source: no credentials or ids that a peer could guess
    }
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // The low six bits pick the letter: 0xc6 & 63 is 6, a 'G'. As 256 is a multiple of 64,
        // each letter stands for four byte values and none is favoured. The table must keep
        // exactly 64 letters for this to hold.
        out[i] = kLetters[uint8_t(bytes[i]) & 63];
    }
    return out;
}

}  // namespace cricket
