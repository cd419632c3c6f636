/*
 * Checks the byte layouts and address rules of server discovery: the probe that is sent, the UDP
 * and TCP replies that are parsed into a ProbeServerRecord, and the choice of addresses to probe.
 * Two builders, UdpReply and TcpReply, make replies by hand at fixed offsets, so the parsers are
 * measured against literal bytes and not against an encoder of the same library. The other tests
 * feed small tables of dotted addresses, adapters or elapsed times to the helpers and compare
 * exact results. No socket is opened and the tests share no state, so they can run in any order.
 */
#include "remote/portable/discovery_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace cvr;

// Builds a UDP reply of any size, right or wrong, with the type in big-endian order and the name
// at byte 12. The size must be at least 21, because the nine name bytes are copied without a
// check.
std::vector<uint8_t> UdpReply(size_t size, uint16_t type, bool withId) {
    std::vector<uint8_t> r(size, 0);
    r[0] = uint8_t(type >> 8);
    r[1] = uint8_t(type);
    r[3] = 100;
    memcpy(r.data() + 12, "office-pc", 9);
    // The id fills bytes 80 to 95, hence the minimum of 96. Byte 79 marks it as present, and each
    // id byte is i * 17, so byte 10 is 170, or "aa" in the expected text.
    if (withId && size >= 96) {
        r[79] = 1;
        for (int i = 0; i < 16; ++i) {
            r[80 + i] = uint8_t(i * 17);
        }
    }
    return r;
}

TEST(DiscoveryWire, ProbePackage) {
    uint8_t out[kProbePackageSize];
    BuildProbePackage(out);
    // The fourth byte, 8, equals the number of bytes that follow the first four, the same way of
    // counting that TcpReply uses for its length.
    const uint8_t expected[] = {0, 1, 0, 8, 0, 0, 0, 0, 0, 5, 1, 0};
    EXPECT_EQ(memcmp(out, expected, sizeof(expected)), 0);
}

TEST(DiscoveryWire, UdpReplySizeAndType) {
    // Only exactly 104 bytes with type 0 pass; one byte less or more is refused even though name
    // and id are intact.
    struct Case {
        size_t size;
        uint16_t type;
        bool kept;
    } cases[] = {{104, 0, true}, {103, 0, false}, {105, 0, false}, {104, 1, false}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> reply = UdpReply(c.size, c.type, true);
        ProbeServerRecord record = {};
        EXPECT_EQ(ParseUdpProbeReply(reply.data(), reply.size(), &record), c.kept) << c.size;
        if (c.kept) {
            EXPECT_STREQ(record.name, "office-pc");
            EXPECT_STREQ(record.id, "00112233445566778899aabbccddeeff");
        }
    }
}

TEST(DiscoveryWire, UdpNameOfSixtyFourBytesIsTerminated) {
    std::vector<uint8_t> reply = UdpReply(104, 0, false);
    memset(reply.data() + 12, 'n', 64);
    // The 0x7F fill leaves no zero byte in the record, so the terminator after 64 characters and
    // the empty id must both be written by the parser.
    ProbeServerRecord record;
    memset(&record, 0x7F, sizeof(record));
    ASSERT_TRUE(ParseUdpProbeReply(reply.data(), reply.size(), &record));
    EXPECT_EQ(strlen(record.name), 64u);
    EXPECT_STREQ(record.id, "");
}

// Builds a TCP reply: a four-byte header, a body of `length` bytes, then optional content behind
// its own big-endian 32-bit length. The content is not counted in the header's length.
std::vector<uint8_t> TcpReply(uint16_t type, uint16_t length, bool content,
                              uint32_t contentLength) {
    std::vector<uint8_t> r(4 + length, 0);
    r[0] = uint8_t(type >> 8);
    r[1] = uint8_t(type);
    r[2] = uint8_t(length >> 8);
    r[3] = uint8_t(length);
    // Byte 10 exists only when the body has at least seven bytes; the name loop below is bounded
    // by the buffer size for the same reason.
    if (length > 6) {
        r[10] = content ? 1 : 0;
    }
    for (size_t i = 12; i < r.size() && i < 17; ++i) {
        r[i] = "alpha"[i - 12];
    }
    if (content) {
        const uint8_t len[] = {uint8_t(contentLength >> 24), uint8_t(contentLength >> 16),
                               uint8_t(contentLength >> 8), uint8_t(contentLength)};
        r.insert(r.end(), len, len + 4);
        // Sixteen content bytes run from F0 to FF, which gives the id text expected in
        // TcpReplyForms.
        for (uint32_t i = 0; i < contentLength; ++i) {
            r.push_back(uint8_t(0xF0 + (i & 0xF)));
        }
    }
    return r;
}

TEST(DiscoveryWire, TcpReplyForms) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool complete;
        const char* name;
        const char* id;
    } cases[] = {
        {"plain", TcpReply(0, 100, false, 0), true, "alpha", ""},
        {"content with id", TcpReply(0, 20, true, 16), true, "alpha",
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"},
        {"content too short for id", TcpReply(0, 20, true, 8), true, "alpha", ""},
        {"content above 120", TcpReply(0, 20, true, 121), false, "", ""},
        {"length 0", TcpReply(0, 0, false, 0), false, "", ""},
        {"length 197", TcpReply(0, 197, false, 0), false, "", ""},
        {"type 1", TcpReply(1, 100, false, 0), false, "", ""},
        {"body cut short", std::vector<uint8_t>{0, 0, 0, 50, 1, 2}, false, "", ""},
    };
    for (const Case& c : cases) {
        ProbeServerRecord record = {};
        EXPECT_EQ(ParseTcpProbeReply(c.bytes.data(), c.bytes.size(), &record, nullptr), c.complete)
            << c.what;
        // For refused replies only the return value is compared; the name and id columns of those
        // rows are placeholders.
        if (c.complete) {
            EXPECT_STREQ(record.name, c.name) << c.what;
            EXPECT_STREQ(record.id, c.id) << c.what;
        }
    }
}

TEST(DiscoveryWire, SameNetworkIsNumeric) {
    // The first three octets are compared as numbers: 10.0.1 and 10.0.10 share a text prefix but
    // differ, while 01 equals 1. An octet that is no number or exceeds 255 never matches, even
    // when both sides are alike.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"10.0.1.5", "10.0.1.200", true}, {"10.0.1.5", "10.0.10.5", false},
        {"10.0.10.5", "10.0.1.5", false}, {"192.168.1.1", "192.168.2.1", false},
        {"10.0.1.5", "10.0.1", false},    {"10.0.01.5", "10.0.1.9", true},
        {"10.0.1.x", "10.0.1.5", false},  {"256.0.0.1", "256.0.0.2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameNetwork24(c.a, c.b), c.same) << c.a << " " << c.b;
    }
}

TEST(DiscoveryWire, LocalAddressTable) {
    const std::vector<std::string> table = BuildLocalAddressTable(
        {"127.0.0.1", "10.0.1.5", "10.0.1.6", "10.0.10.5", "bad", "198.18.0.1"});
    const std::vector<std::string> expected = {"10.0.1.5", "10.0.10.5", "198.18.0.1"};
    EXPECT_EQ(table, expected);

    // Fifteen different /24 networks, so the cap limits the table here and not the removal of
    // duplicates.
    std::vector<std::string> many;
    for (int i = 0; i < 15; ++i) {
        many.push_back("10.0." + std::to_string(i) + ".1");
    }
    EXPECT_EQ(BuildLocalAddressTable(many).size(), kMaxLocalAddresses);
}

TEST(DiscoveryWire, BroadcastAddressAndTargets) {
    EXPECT_EQ(DirectedBroadcast("198.18.0.1", "255.255.255.0"), "198.18.0.255");
    EXPECT_EQ(DirectedBroadcast("10.1.2.3", "255.255.0.0"), "10.1.255.255");
    EXPECT_EQ(DirectedBroadcast("10.1.2.3", "nonsense"), "");

    // Two adapters on one subnet: the subnet is probed once and the round stops there.
    const std::vector<AdapterRecord> adapters = {
        {"a", "10.0.0.2", "255.255.255.0", "10.0.0.255"},
        {"b", "10.0.1.2", "255.255.255.0", "10.0.1.255"},
        {"c", "10.0.0.3", "255.255.255.0", "10.0.0.255"},
        {"d", "10.0.2.3", "255.255.255.0", "10.0.2.255"},
    };
    const std::vector<std::string> expected = {"10.0.0.255", "10.0.1.255"};
    EXPECT_EQ(BroadcastTargets(adapters), expected);

    // Adapters without an address are skipped: two of them do not end the round before a live
    // adapter is probed.
    const std::vector<AdapterRecord> unaddressed = {
        {"x", "", "", ""},
        {"y", "", "", ""},
        {"a", "10.0.0.2", "255.255.255.0", "10.0.0.255"},
    };
    EXPECT_EQ(BroadcastTargets(unaddressed), std::vector<std::string>{"10.0.0.255"});

    // Rounds refresh the list without growing it: known adapters are updated in place.
    std::vector<AdapterRecord> list;
    // Four named adapters and one without a name are merged three times and must leave five
    // entries, so the unnamed one has to be recognised again as well.
    for (int round = 0; round < 3; ++round) {
        MergeAdapters(&list, adapters);
        MergeAdapters(&list, {{"", "10.0.9.2", "255.255.255.0", "10.0.9.255"}});
    }
    ASSERT_EQ(list.size(), adapters.size() + 1);
    // The name identifies the adapter: b arrives with a new address and overwrites entry 1 in its
    // old position.
    MergeAdapters(&list, {{"b", "10.0.5.2", "255.255.255.0", "10.0.5.255"}});
    ASSERT_EQ(list.size(), adapters.size() + 1);
    EXPECT_EQ(list[1].ip, "10.0.5.2");
    EXPECT_EQ(list.back().ip, "10.0.9.2");

    EXPECT_TRUE(IsOwnAddress("127.0.0.1", {}, {}));
    EXPECT_TRUE(IsOwnAddress("10.0.0.3", {"10.0.0.2"}, adapters));
    EXPECT_TRUE(IsOwnAddress("10.0.0.2", {"10.0.0.2"}, {}));
    EXPECT_FALSE(IsOwnAddress("10.0.0.9", {"10.0.0.2"}, adapters));
}

TEST(DiscoveryWire, SweepCoversHostsOneTo254) {
    std::vector<int> hosts;
    for (const SweepBatch& batch : SweepBatches()) {
        // Both ends of a batch are inclusive, hence the + 1. With at most 51 hosts in a batch, 254
        // hosts need at least five batches.
        EXPECT_LE(batch.last - batch.first + 1, 51);
        for (int h = batch.first; h <= batch.last; ++h) {
            hosts.push_back(h);
        }
    }
    ASSERT_EQ(hosts.size(), 254u);
    EXPECT_EQ(hosts.front(), 1);
    EXPECT_EQ(hosts.back(), 254);
    EXPECT_EQ(SweepHostAddress("198.18.0.77", 254), "198.18.0.254");
    EXPECT_EQ(SweepHostAddress("x", 3), "");
}

// The listener waits 5 s for each datagram, but never past 15 s after it began.
TEST(DiscoveryWire, BroadcastListeningIsBoundedAsAWhole) {
    // The wait is the smaller of 5000 and what remains of 15000, so 10000 is the last moment with
    // a full wait and 10001 leaves 4999. The largest elapsed value guards the unsigned
    // subtraction: 15000 - 0xFFFFFFFF would wrap to 15001 and give a full wait instead of 0.
    const struct {
        uint32_t elapsed, wait;
    } cases[] = {
        {0, 5000},  {4999, 5000}, {9999, 5000}, {10000, 5000},    {10001, 4999},
        {14999, 1}, {15000, 0},   {60000, 0},   {0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BroadcastListenWaitMs(c.elapsed), c.wait) << c.elapsed;
    }
}

}  // namespace
