// The STUN codec against messages written out by hand, byte by byte, from RFC 3489 (section 11)
// and from the session library's stun.cc and port.cc (0.5: how it writes a connection's check,
// its answer and its error answer, with unpadded attributes and its error word), and the
// request manager's retransmission schedule (stunrequest.cc) on a test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/p2p/portable/stun.h"
#include "session/cvr/p2p/portable/stunrequest.h"
#include "tests/native/p2p_test_support.h"

using cricket::StunMessage;
using talk_base::SocketAddress;

namespace {

// Bytes from a text of hexadecimal pairs; blanks and "|" separate nothing but the reader's eye.
std::string Hex(const std::string& text) {
    // `nibble` holds the high half of a pair until its low half comes; -1 means no half is
    // waiting. Blanks leave it alone, so texts can be joined with or without a blank between them
    // as long as each piece holds whole pairs. Letters a to f count as digits wherever they stand,
    // so plain words can't be put in the text.
    std::string out;
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        // For "9c" the first digit stores 9 and the second appends 9 * 16 + 12 = 156, the byte
        // 0x9c.
        if (nibble < 0) {
            nibble = v;
        } else {
            out += char(nibble * 16 + v);
            nibble = -1;
        }
    }
    // A single digit left over at the end is dropped without a word, so a mistyped row comes out
    // one byte short.
    return out;
}

// The text's bytes as hexadecimal pairs (for the tables' ASCII parts).
std::string Ascii(const std::string& text) {
    // 'S' is 0x53 and gives "53 ". The loop takes the characters as unsigned so that a byte of
    // 0x80 or more still indexes the table with 8 to 15 and not with a negative number.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// The two constants are the same 16 bytes and must change together: the tables put `kIdHex` into
// the wire bytes and compare what was read with `kId`.
const std::string kId = "ABCDEFGHIJKLMNOP";  // 41 .. 50
const std::string kIdHex = "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50";
// A check's user name: the answering port's 16 characters, then the asking port's.
const std::string kUser =
    "rRrRrRrRrRrRrRr1"
    "lLlLlLlLlLlLlLl2";

// An empty text or a zero stands for an absent attribute, so a row can't express an attribute that
// is present with an empty value.
struct Expected {
    uint16_t type;
    // Counts every attribute in the message, also those whose type the codec does not know.
    size_t attributes;
    std::string username;  // empty: none
    std::string mapped;    // MAPPED-ADDRESS text, empty: none
    // The decoded number, the same for both forms of the word: 430 for 0x01ae and for 0x041e.
    int error;             // 0: none
    std::string reason;
};

// Each row goes through up to three checks: the bytes are read and compared with the typed values,
// the message read is written back, and for rows marked `ours` a second message is built from
// values alone. The first two would miss a writer that only works on what the reader left behind;
// the third covers that.
TEST(StunWire, MessagesAsThePeersAndRfc3489WriteThem) {
    struct Case {
        const char* name;
        std::string bytes;
        Expected expected;
        // Whether our writer gives these very bytes from the typed values (the peers' dialect);
        // messages in RFC 3489's own form are read, and written back as they came.
        bool ours;
    } cases[] = {
        {"binding request to a STUN server (no attributes)",
         Hex("00 01 00 00" + kIdHex),
         {0x0001, 0, "", "", 0, ""},
         true},
        {"a connection's check: USERNAME of both ports' fragments, 32 bytes",
         Hex("00 01 00 24" + kIdHex + "00 06 00 20" + Ascii(kUser)),
         {0x0001, 1, kUser, "", 0, ""},
         true},
        {"the check's answer: the USERNAME echoed, MAPPED-ADDRESS 198.18.0.1:40000",
         Hex("01 01 00 30" + kIdHex + "00 06 00 20" + Ascii(kUser) +
             "00 01 00 08 | 00 01 9c 40 | c6 12 00 01"),
         {0x0101, 2, kUser, "198.18.0.1:40000", 0, ""},
         true},
        {"a STUN server's answer with SOURCE- and CHANGED-ADDRESS (RFC 3489 11.2)",
         Hex("01 01 00 24" + kIdHex + "00 01 00 08 00 01 d4 31 cb 00 71 05" +
             "00 04 00 08 00 01 0d 96 c6 12 00 03" + "00 05 00 08 00 01 0d 97 c6 12 00 04"),
         {0x0101, 3, "", "203.0.113.5:54321", 0, ""},
         false},
        {"430 as the peers' library writes it: word 0x01ae, reason unpadded (21 bytes)",
         Hex("01 11 00 3d" + kIdHex + "00 06 00 20" + Ascii(kUser) + "00 09 00 15 00 00 01 ae" +
             Ascii("STALE CREDENTIALS")),
         {0x0111, 2, kUser, "", 430, "STALE CREDENTIALS"},
         true},
        {"500 as the peers' library writes it: word 0x01f4",
         Hex("01 11 00 38" + kIdHex + "00 06 00 20" + Ascii(kUser) + "00 09 00 10 00 00 01 f4" +
             Ascii("SERVER ERROR")),
         {0x0111, 2, kUser, "", 500, "SERVER ERROR"},
         true},
        {"430 as RFC 3489 writes it: class 4, number 30, reason padded with blanks",
         Hex("01 11 00 1c" + kIdHex + "00 09 00 18 00 00 04 1e" + Ascii("STALE CREDENTIALS   ")),
         {0x0111, 1, "", "", 430, "STALE CREDENTIALS   "},
         false},
        {"500 as RFC 3489 writes it: class 5, number 0",
         Hex("01 11 00 14" + kIdHex + "00 09 00 10 00 00 05 00" + Ascii("SERVER ERROR")),
         {0x0111, 1, "", "", 500, "SERVER ERROR"},
         false},
        {"420 with UNKNOWN-ATTRIBUTES 0x0021 and 0x8022 (RFC 3489 11.2.10)",
         Hex("01 11 00 24" + kIdHex + "00 09 00 18 00 00 04 14" + Ascii("UNKNOWN ATTRIBUTE   ") +
             "00 0a 00 04 00 21 80 22"),
         {0x0111, 2, "", "", 420, "UNKNOWN ATTRIBUTE   "},
         false},
        {"attributes this codec does not know are kept as they came",
         Hex("01 01 00 20" + kIdHex + "00 01 00 08 00 01 9c 40 c6 12 00 01" +
             "00 20 00 08 00 01 bd 52 e4 34 a5 43" + "80 22 00 04 74 65 73 74"),
         {0x0101, 3, "", "198.18.0.1:40000", 0, ""},
         false},
        {"relay allocate: MAGIC-COOKIE 72 c6 4b c6, then the relay's USERNAME",
         Hex("00 03 00 1c" + kIdHex + "00 0f 00 04 72 c6 4b c6" + "00 06 00 10" +
             Ascii("relayUserName016")),
         {0x0003, 2, "relayUserName016", "", 0, ""},
         true},
        {"relay send: DESTINATION-ADDRESS and 5 bytes of DATA, unpadded",
         Hex("00 04 00 31" + kIdHex + "00 0f 00 04 72 c6 4b c6" + "00 06 00 10" +
             Ascii("relayUserName016") + "00 11 00 08 00 01 1c e8 c6 12 00 02" +
             "00 13 00 05 68 65 6c 6c 6f"),
         {0x0004, 4, "relayUserName016", "", 0, ""},
         true},
        {"relay data indication: SOURCE-ADDRESS2 and DATA",
         Hex("01 15 00 1b" + kIdHex + "00 0f 00 04 72 c6 4b c6" +
             "00 12 00 08 00 01 1c e8 c6 12 00 02" + "00 13 00 03 61 62 63"),
         {0x0115, 3, "", "", 0, ""},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage m;
        size_t used = 0;
        // A row that can't be read ends the whole test here, since the later checks would have
        // nothing to work on; the trace names the row.
        ASSERT_TRUE(m.Read(c.bytes, &used));
        EXPECT_EQ(c.bytes.size(), used);
        EXPECT_EQ(c.expected.type, m.type());
        EXPECT_EQ(kId, m.transaction_id());
        EXPECT_EQ(c.expected.attributes, m.attributes().size());
        // The length field leaves out the header of 20 bytes: 2 of type, 2 of length and 16 of
        // transaction ID. The connection's check is 56 bytes long, so its length is 36 (0x24): 4
        // for the attribute's own header and 32 for the user name.
        EXPECT_EQ(c.bytes.size() - 20, m.length());
        std::string username;
        // The getter's result must agree with the table in both directions; when it finds nothing,
        // `username` has to stay empty for the next check to hold.
        EXPECT_EQ(!c.expected.username.empty(),
                  m.GetByteString(cricket::STUN_ATTR_USERNAME, &username));
        EXPECT_EQ(c.expected.username, username);
        SocketAddress mapped;
        // Starts at 0 so that the 1 expected below can only come from the message, whose address
        // value begins 00 01. The port and address follow: 9c 40 is 40000 and c6 12 00 01 is
        // 198.18.0.1.
        uint8_t family = 0;
        if (m.GetAddress(cricket::STUN_ATTR_MAPPED_ADDRESS, &mapped, &family)) {
            EXPECT_EQ(c.expected.mapped, mapped.ToString());
            EXPECT_EQ(1, family);
        } else {
            // Reached when no address was found, so a row that expects one fails here instead of
            // passing unchecked.
            EXPECT_EQ("", c.expected.mapped);
        }
        // Must still be 0 after a getter that finds no error attribute, as the rows without an
        // error expect.
        int code = 0;
        std::string reason;
        EXPECT_EQ(c.expected.error != 0, m.GetErrorCode(&code, &reason));
        EXPECT_EQ(c.expected.error, code);
        EXPECT_EQ(c.expected.reason, reason);
        // What was read writes back as it came.
        EXPECT_EQ(c.bytes, m.Write());
        // A rebuilt message would differ for the other form: the writer encodes 430 as 0x1ae,
        // while the RFC 3489 row carries 0x41e.
        if (!c.ours)
            continue;
        // Built from its values, the message is the same bytes.
        StunMessage built;
        built.SetType(m.type());
        ASSERT_TRUE(built.SetTransactionID(kId));
        // The attributes are added in the order they were read, because the comparison below is of
        // exact bytes and a different order would fail it.
        for (const StunMessage::Attribute& a : m.attributes()) {
            SocketAddress address;
            if (a.type == cricket::STUN_ATTR_ERROR_CODE) {
                // The code and reason come from the table and not from `m`, so a reading mistake
                // can't cancel out a writing mistake.
                built.AddErrorCode(c.expected.error, c.expected.reason);
            } else if (m.GetAddress(a.type, &address)) {
                built.AddAddress(a.type, address);
            } else {
                built.AddByteString(a.type, a.value);
            }
        }
        EXPECT_EQ(c.bytes, built.Write());
    }
}

// Covers the typed getters and writers that the table above does not reach: the list of unknown
// types, the relay's cookie, destination and data, and a 32-bit value.
TEST(StunWire, UnknownAttributesAndTheRelaysValuesReadBack) {
    StunMessage m;
    ASSERT_TRUE(m.Read(Hex("01 11 00 24" + kIdHex + "00 09 00 18 00 00 04 14" +
                           Ascii("UNKNOWN ATTRIBUTE   ") + "00 0a 00 04 00 21 80 22")));
    std::vector<uint16_t> unknown;
    ASSERT_TRUE(m.GetUnknownAttributes(&unknown));
    EXPECT_EQ((std::vector<uint16_t>{0x0021, 0x8022}), unknown);
    StunMessage written;
    written.SetType(cricket::STUN_BINDING_ERROR_RESPONSE);
    written.SetTransactionID(kId);
    written.AddUnknownAttributes({0x0021, 0x8022});
    // Two types of 2 bytes each make a value of 4, and the attribute's header of 4 brings the
    // message's length to 8.
    EXPECT_EQ(Hex("01 11 00 08" + kIdHex + "00 0a 00 04 00 21 80 22"), written.Write());

    // The length 0x31 is 49: 8 for the cookie, 20 for the user name, 12 for the address and 9 for
    // DATA, whose 5 bytes get no padding.
    StunMessage send;
    ASSERT_TRUE(send.Read(Hex("00 04 00 31" + kIdHex + "00 0f 00 04 72 c6 4b c6" + "00 06 00 10" +
                              Ascii("relayUserName016") + "00 11 00 08 00 01 1c e8 c6 12 00 02" +
                              "00 13 00 05 68 65 6c 6c 6f")));
    std::string cookie, data;
    SocketAddress destination;
    ASSERT_TRUE(send.GetByteString(cricket::STUN_ATTR_MAGIC_COOKIE, &cookie));
    // The length is given so that exactly four bytes are compared, with no reliance on a
    // terminating zero.
    EXPECT_EQ(std::string(cricket::STUN_MAGIC_COOKIE_VALUE, 4), cookie);
    ASSERT_TRUE(send.GetAddress(cricket::STUN_ATTR_DESTINATION_ADDRESS, &destination));
    EXPECT_EQ("198.18.0.2:7400", destination.ToString());
    ASSERT_TRUE(send.GetByteString(cricket::STUN_ATTR_DATA, &data));
    EXPECT_EQ("hello", data);

    StunMessage options;
    options.SetType(cricket::STUN_SEND_REQUEST);
    options.SetTransactionID(kId);
    options.AddUInt32(cricket::STUN_ATTR_OPTIONS, 1);
    // The value is written as four bytes, most significant first, so 1 becomes 00 00 00 01.
    EXPECT_EQ(Hex("00 04 00 08" + kIdHex + "80 01 00 04 00 00 00 01"), options.Write());
    uint32_t value = 0;
    ASSERT_TRUE(options.GetUInt32(cricket::STUN_ATTR_OPTIONS, &value));
    EXPECT_EQ(1u, value);
}

TEST(StunWire, BrokenMessagesAreNotRead) {
    // Length 0x0c is 12, an attribute header of 4 and 8 bytes after it. Both rows that use this
    // header really have 12 bytes of body, so only the attribute can be the reason for refusing
    // them. The other rows with a faulty attribute keep their message length right for the same
    // purpose; a new row should too.
    const std::string header = "00 01 00 0c" + kIdHex;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"shorter than the header", Hex("00 01 00 00 41 42 43")},
        {"length beyond the bytes", Hex("00 01 00 10" + kIdHex + "00 06 00 04 61 62 63 64")},
        {"RTP: the first bit set", Hex("80 01 00 00" + kIdHex)},
        {"an attribute beyond the body", Hex(header + "00 06 00 0c 61 62 63 64 65 66 67 68")},
        {"an attribute header cut", Hex("00 01 00 02" + kIdHex + "00 06")},
        {"an address of 7 bytes", Hex("01 01 00 0b" + kIdHex + "00 01 00 07 00 01 9c 40 c6 12 00")},
        {"a user name of 6 bytes (not a multiple of 4)",
         Hex("00 01 00 0a" + kIdHex + "00 06 00 06 61 62 63 64 65 66")},
        {"an integrity of 19 bytes",
         Hex("00 01 00 17" + kIdHex + "00 08 00 13" + std::string(38, '0'))},
        {"an error code of 3 bytes", Hex("01 11 00 07" + kIdHex + "00 09 00 03 00 00 04")},
        {"unknown attributes of odd length", Hex("01 11 00 07" + kIdHex + "00 0a 00 03 00 21 80")},
        {"transport preferences of 8 bytes", Hex(header + "00 0c 00 08 00 00 00 00 00 00 00 00")},
        {"a 32-bit value of 2 bytes", Hex("00 03 00 06" + kIdHex + "00 0d 00 02 00 01")},
    };
    // The check is an EXPECT, so one message wrongly accepted does not hide the rows after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage m;
        EXPECT_FALSE(m.Read(c.bytes));
    }
    // Bytes after the message are the caller's: the message itself reads.
    StunMessage m;
    // `used` tells the caller where the rest begins: 20 of the 22 bytes belong to the message, and
    // the ff ff stays outside.
    size_t used = 0;
    ASSERT_TRUE(m.Read(Hex("00 01 00 00" + kIdHex + "ff ff"), &used));
    EXPECT_EQ(20u, used);
}

// The padded form of later versions of the session library (and of the relays written with
// them): an attribute's length is its value's, zero bytes follow it to a multiple of four and
// count in the message's length. ReadPadded reads it; Read does not when a length is not a
// multiple of four; messages of whole words read the same either way.
TEST(StunWire, PaddedAttributesAreReadByReadPadded) {
    // Whole-word attributes shared by the rows, 8 bytes for the cookie and 12 for the source. In
    // the first row they make 20, DATA adds 4 + 3 and the padding 1, so the length is 28 (0x1c);
    // the unpadded row has the same values and 27 (0x1b).
    const std::string cookie = "00 0f 00 04 72 c6 4b c6";
    const std::string source = "00 12 00 08 00 01 1c e8 c6 12 00 02";
    struct Case {
        const char* name;
        std::string bytes;
        // Separate results, because neither reader accepts everything the other does: padded rows
        // fail `Read`, and the unpadded row fails `ReadPadded`.
        bool read, read_padded;
        std::string data;  // DATA as ReadPadded reads it, empty: none
        int error;         // 0: none
        std::string reason;
    } cases[] = {
        {"a data indication with 3 bytes of DATA and 1 byte of padding",
         Hex("01 15 00 1c" + kIdHex + cookie + source + "00 13 00 03 61 62 63 00"), false, true,
         "abc", 0, ""},
        {"DATA of 1 byte, 3 bytes of padding, then OPTIONS",
         Hex("00 04 00 18" + kIdHex + cookie + "00 13 00 01 7a 00 00 00" +
             "80 01 00 04 00 00 00 01"),
         false, true, "z", 0, ""},
        {"an error whose reason of 11 bytes is padded",
         Hex("01 11 00 1c" + kIdHex + cookie + "00 09 00 0f 00 00 04 00" + Ascii("Bad Request") +
             "00"),
         false, true, "", 400, "Bad Request"},
        {"the unpadded form: ReadPadded misses the padding after the last attribute",
         Hex("01 15 00 1b" + kIdHex + cookie + source + "00 13 00 03 61 62 63"), true, false, "", 0,
         ""},
        {"whole words: both forms alike",
         Hex("01 15 00 1c" + kIdHex + cookie + source + "00 13 00 04 61 62 63 64"), true, true,
         "abcd", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage plain;
        EXPECT_EQ(c.read, plain.Read(c.bytes));
        StunMessage m;
        size_t used = 0;
        ASSERT_EQ(c.read_padded, m.ReadPadded(c.bytes, &used));
        // After an expected refusal there are no values to compare.
        if (!c.read_padded)
            continue;
        // The padding counts as consumed, even where it ends the message.
        EXPECT_EQ(c.bytes.size(), used);
        EXPECT_EQ(kId, m.transaction_id());
        std::string data;
        EXPECT_EQ(!c.data.empty(), m.GetByteString(cricket::STUN_ATTR_DATA, &data));
        // The value comes without its padding: "abc" is 3 bytes, not 4 with a zero at the end. The
        // padded reason of 11 bytes is held to the same below.
        EXPECT_EQ(c.data, data);
        int code = 0;
        std::string reason;
        EXPECT_EQ(c.error != 0, m.GetErrorCode(&code, &reason));
        EXPECT_EQ(c.error, code);
        EXPECT_EQ(c.reason, reason);
    }
}

// The peers' word is the code as a plain number, 430 = 0x1ae. The RFC's word has the hundreds in
// one byte and the rest in the next, 4 and 30 = 0x41e. Decoding takes both, encoding gives only
// the first.
TEST(StunWire, ErrorWordsInBothForms) {
    struct Case {
        int code;
        uint32_t peers_word;  // as the peers' library writes it
        uint32_t rfc_word;    // as RFC 3489 writes it
    } cases[] = {
        {400, 0x190, 0x400}, {401, 0x191, 0x401}, {420, 0x1a4, 0x414},
        {430, 0x1ae, 0x41e}, {500, 0x1f4, 0x500}, {600, 0x258, 0x600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.peers_word, cricket::EncodeStunErrorCode(c.code));
        EXPECT_EQ(c.code, cricket::DecodeStunErrorCode(c.peers_word));
        EXPECT_EQ(c.code, cricket::DecodeStunErrorCode(c.rfc_word));
    }
    // A word of neither form (a class of 7: no RFC 3489 class) reads the library's way and
    // writes back as it came (a finding of the fuzz target).
    EXPECT_EQ(0x747, cricket::DecodeStunErrorCode(0x747));
    // Read as a plain number 0x747 is 1863; read as class and number it would be 771, and encoding
    // that would not give the same word back.
    EXPECT_EQ(0x747u, cricket::EncodeStunErrorCode(cricket::DecodeStunErrorCode(0x747)));
}

TEST(StunWire, RandomTextsUseTheLibrarysLetters) {
    // Two texts from successive calls must differ; at 16 characters an accidental match is too
    // unlikely to matter.
    const std::string a = cricket::CreateRandomString(16), b = cricket::CreateRandomString(16);
    EXPECT_EQ(16u, a.size());
    EXPECT_NE(a, b);
    for (char c : a + b)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') << c;
}

// ---- The request manager ----

struct Sent : sigslot::has_slots<> {
    // `at` and `bytes` grow together, so the same index in both belongs to the same send.
    std::vector<int64_t> at;
    std::vector<std::string> bytes;
    void On(const void* data, size_t size, cricket::StunRequest*) {
        at.push_back(TestClockScope::now());
        // Copied, so the record does not depend on the sender's buffer after the call.
        bytes.emplace_back(static_cast<const char*>(data), size);
    }
};

// Leaves its ending in a string owned by the test: empty while no callback has run, then the text
// of the last one. The string must outlive the request, because the callbacks write through a bare
// pointer.
class RecordedRequest : public cricket::StunRequest {
public:
    explicit RecordedRequest(std::string* outcome) : outcome_(outcome) {}

protected:
    void Prepare(StunMessage* request) override { request->SetType(cricket::STUN_BINDING_REQUEST); }
    void OnResponse(const StunMessage&) override { *outcome_ = "response"; }
    void OnErrorResponse(const StunMessage&) override { *outcome_ = "error"; }
    // The text carries the clock's absolute time, so one comparison checks both that the timeout
    // came and when.
    void OnTimeout() override { *outcome_ = "timeout at " + std::to_string(TestClockScope::now()); }

private:
    std::string* outcome_;
};

class StunRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test's own thread act as `thread_`, so the requests' messages run only when
        // the test calls `ProcessMessages` and the test clock alone decides what is due.
        thread_.WrapCurrent();
        manager_.reset(new cricket::StunRequestManager(&thread_));
        manager_->SignalSendPacket.connect(&sent_, &Sent::On);
    }
    void TearDown() override {
        // The manager was given `thread_` and goes first, while the thread is still wrapped.
        manager_.reset();
        thread_.UnwrapCurrent();
    }
    // Moves the clock to `at` ms after the start, one millisecond at a time, running what is
    // due at each step.
    void RunUntil(int64_t at) {
        // 1000000 is the start value of `clock_` and must change with it. One large step would run
        // overdue messages late and record the time of the jump instead of the time each send was
        // due.
        while (TestClockScope::now() < 1000000 + at) {
            TestClockScope::Advance(1);
            thread_.ProcessMessages(0);
        }
    }

    // Declared first, so the test clock is in place before the thread and manager are made and
    // goes away after them.
    TestClockScope clock_{1000000};
    talk_base::Thread thread_;
    std::unique_ptr<cricket::StunRequestManager> manager_;
    Sent sent_;
};

TEST_F(StunRequests, NineSendsOnTheLibrarysScheduleThenTimeout) {
    std::string outcome;
    manager_->Send(new RecordedRequest(&outcome));
    // Runs the first send before the clock moves, which is why its offset is 0.
    thread_.ProcessMessages(0);
    // Goes 2500 ms past the expected timeout, so a tenth send or a second ending would show in the
    // record.
    RunUntil(12000);
    std::vector<int64_t> offsets;
    for (int64_t t : sent_.at)
        offsets.push_back(t - 1000000);
    // The gap doubles from 100 to 1600 ms and then stays there: 100, 200, 400, 800, then 1600 each
    // time. One more gap of 1600 after the ninth send gives the timeout at 7900 + 1600 = 9500.
    EXPECT_EQ((std::vector<int64_t>{0, 100, 300, 700, 1500, 3100, 4700, 6300, 7900}), offsets);
    EXPECT_EQ("timeout at " + std::to_string(1000000 + 9500), outcome);
    EXPECT_TRUE(manager_->empty());
    // Every send is the same binding request.
    for (const std::string& bytes : sent_.bytes)
        EXPECT_EQ(sent_.bytes[0], bytes);
}

// An answer counts only if both its transaction ID and its type fit the request; the last two rows
// each break one of these and leave the other right.
TEST_F(StunRequests, AnswersEndTheirRequestOthersAreNotTaken) {
    struct Case {
        const char* name;
        uint16_t type;
        bool same_id;
        bool taken;
        const char* outcome;
    } cases[] = {
        {"a binding response", cricket::STUN_BINDING_RESPONSE, true, true, "response"},
        {"a binding error response", cricket::STUN_BINDING_ERROR_RESPONSE, true, true, "error"},
        {"another transaction", cricket::STUN_BINDING_RESPONSE, false, false, ""},
        {"a type that answers no binding request", cricket::STUN_ALLOCATE_RESPONSE, true, false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome;
        // The pointer is kept only to read the request's ID while it is still waiting; it is not
        // used once `CheckResponse` may have ended the request.
        auto* request = new RecordedRequest(&outcome);
        manager_->Send(request);
        thread_.ProcessMessages(0);
        StunMessage answer;
        answer.SetType(c.type);
        // The foreign ID has the proper 16 characters, so it is refused for not matching and not
        // for its length.
        answer.SetTransactionID(c.same_id ? request->id() : std::string("XXXXXXXXXXXXXXXX"));
        const std::string bytes = answer.Write();
        EXPECT_EQ(c.taken, manager_->CheckResponse(bytes.data(), bytes.size()));
        EXPECT_EQ(c.outcome, outcome);
        // A request that was answered is gone from the manager, and one whose answer was not taken
        // is still waiting.
        EXPECT_EQ(!c.taken, !manager_->empty());
        // The rows that were not taken leave a request pointing at this round's `outcome`. It has
        // to go before the string does, and before the next round expects to start with an empty
        // manager.
        manager_->Clear();
        EXPECT_TRUE(manager_->empty());
    }
}

}  // namespace
