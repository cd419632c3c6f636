// Stanzas of presence, device status, keep-alive and the address exchange; the server choice;
// the facade's small synchronisation types.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/xmlparser.h"
#include "core/portable/md5.h"
#include "session/cvr/base/portable/closable_event.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/portable/login_settings.h"
#include "session/cvr/portable/presence.h"
#include "session/cvr/portable/server_choice.h"
#include "session/cvr/query/portable/address_list.h"
#include "tests/native/refused_digests.h"

using namespace buzz;

namespace {
// Takes ownership of the tree ParseXml hands out. Callers below pass .get() of the temporary,
// whose tree dies at the end of that statement, so whatever a reader fills in must hold its own
// copies.
std::unique_ptr<XmlElement> Parse(const std::string& text) {
    return std::unique_ptr<XmlElement>(ParseXml(text));
}
// The provider's client caps node as the streamers send it, written out here rather than taken
// from the code's constant: the node lies on the provider's web host.
const std::string kNode = "http://www.google.com/xmpp/client/caps";
}  // namespace

// The stanza is compared as one serialised text, so the order of children and attributes is pinned
// as well as their values. A change in MakePresenceStanza that merely reorders them fails here.
TEST(Presence, OwnPresenceShapes) {
    Status s;
    s.available = true;
    s.show = Status::SHOW_XA;
    s.status = "here";
    s.priority = 3;
    s.know_capabilities = true;
    s.is_provider_client = true;
    s.version = "PC1";
    s.share_capability = true;
    s.voice_capability = true;
    std::unique_ptr<XmlElement> p(MakePresenceStanza(s, "20261214T10:00:00"));
    EXPECT_EQ(p->Str(),
              "<presence xmlns=\"jabber:client\"><show>xa</show><status>here</status>"
              "<priority>3</priority><c xmlns=\"http://jabber.org/protocol/caps\" node=\"" +
                  kNode +
                  "\" ver=\"PC1\" ext=\"share-v1 voice-v1\"/>"
                  "<x xmlns=\"jabber:x:delay\" stamp=\"20261214T10:00:00\"/></presence>");
    // The rows reuse the status object from above, so version, priority and the available flag
    // carry over. That is why SHOW_OFFLINE still gives an available presence, just without a show
    // child.
    struct Case {
        int show;
        bool share, voice;
        const char* showText;  // null: no show child
        // The separator belongs to the voice token: voice alone gives " voice-v1" with a leading
        // space, and with share it gives "share-v1 voice-v1".
        const char* ext;
    } cases[] = {
        {Status::SHOW_ONLINE, false, false, nullptr, ""},
        {Status::SHOW_OFFLINE, false, true, nullptr, " voice-v1"},
        {Status::SHOW_DND, true, false, "dnd", "share-v1"},
        {Status::SHOW_CHAT, false, false, "chat", ""},
        {Status::SHOW_AWAY, false, false, "away", ""},
        {Status::SHOW_NONE, false, false, "away", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show);
        s.show = c.show;
        s.share_capability = c.share;
        s.voice_capability = c.voice;
        p.reset(MakePresenceStanza(s, "t"));
        const XmlElement* show = p->FirstNamed(QN_SHOW);
        EXPECT_EQ(show ? show->BodyText() : std::string(), c.showText ? c.showText : "");
        // The text comparison alone can't tell a missing show child from an empty one, as both
        // read as "". This line tells them apart.
        EXPECT_EQ(show != nullptr, c.showText != nullptr);
        EXPECT_EQ(p->FirstNamed(QN_CAPS_C)->Attr(QN_CAPS_EXT), c.ext);
    }
    // Show, status, priority and capabilities are still set on s, and a stamp is passed, yet an
    // unavailable presence carries none of them: the type attribute is all that is written.
    s.available = false;
    p.reset(MakePresenceStanza(s, "t"));
    EXPECT_EQ(p->Str(), "<presence xmlns=\"jabber:client\" type=\"unavailable\"/>");
}

TEST(Presence, DeviceStatusAndKeepAliveStanzas) {
    // Aggregate initialisation fills the fields by position: device type, name, version, address,
    // upnp. The share-v1 in the expected ext comes from the writer, since none of the five values
    // asks for it.
    DeviceStatus d{"pc", "Desk", "1.2", "10.0.0.5", "1"};
    std::unique_ptr<XmlElement> p(MakeDeviceStatusStanza(d));
    EXPECT_EQ(p->Str(),
              "<presence xmlns=\"jabber:client\"><c xmlns=\"http://jabber.org/protocol/"
              "caps\" node=\"" +
                  kNode +
                  "\" devicetype=\"pc\" devicename=\"Desk\" "
                  "ver=\"1.2\" ip=\"10.0.0.5\" upnp=\"1\" ext=\"share-v1\"/></presence>");
}

TEST(Presence, ReceivedPresencesBecomeStatuses) {
    Status s;
    // The priority text " -7x" is there on purpose: the reader skips the leading space and stops
    // at the first character that is no digit, giving -7. The ext tokens stand in the opposite
    // order to the one our own stanza uses, and both must still be found.
    ASSERT_TRUE(ReadPresence(Parse("<presence xmlns='jabber:client' from='a@corvane.net/pc'>"
                                   "<show>dnd</show><status>busy</status><priority> -7x</priority>"
                                   "<c xmlns='http://jabber.org/protocol/caps' node='" +
                                   kNode +
                                   "' ver='Desk0123' ext='voice-v1 share-v1'/>"
                                   "<x xmlns='jabber:x:delay' stamp='2026'/></presence>")
                                 .get(),
                             &s));
    EXPECT_EQ(s.jid.Str(), "a@corvane.net/pc");
    EXPECT_TRUE(s.available);
    EXPECT_EQ(s.show, Status::SHOW_DND);
    EXPECT_EQ(s.status, "busy");
    EXPECT_EQ(s.priority, -7);
    EXPECT_TRUE(s.know_capabilities && s.is_provider_client && s.voice_capability &&
                s.share_capability);
    EXPECT_EQ(s.version, "Desk0123");
    EXPECT_EQ(s.sent_time, "2026");

    // An empty show, the capitalised "Away" and a missing show all read as 5, so the show words
    // are matched with their case. The caps node 'other' makes the capabilities known, but its
    // share-v1 does not count, because the node is not the provider's.
    struct Case {
        const char* xml;
        bool taken;
        bool available;
        int show;
        bool share;
        bool known;
    } cases[] = {
        {"<presence xmlns='jabber:client' type='unavailable' from='a@b/c'/>", true, false, 0, false,
         false},
        {"<presence xmlns='jabber:client' type='subscribe' from='a@b/c'/>", false, false, 0, false,
         false},
        {"<presence xmlns='jabber:client' type='probe'/>", false, false, 0, false, false},
        {"<presence xmlns='jabber:client' type='error'/>", false, false, 0, false, false},
        {"<presence xmlns='jabber:client'><show/></presence>", true, true, 5, false, false},
        {"<presence xmlns='jabber:client'><show>Away</show></presence>", true, true, 5, false,
         false},
        {"<presence xmlns='jabber:client'><c xmlns='http://jabber.org/protocol/caps' "
         "node='other' ext='share-v1'/></presence>",
         true, true, 5, false, true},
        {"<message xmlns='jabber:client'/>", false, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Status r;
        EXPECT_EQ(ReadPresence(Parse(c.xml).get(), &r), c.taken);
        // A refused stanza promises nothing about the status, so the remaining columns of those
        // rows are filler and are not compared.
        if (c.taken) {
            EXPECT_EQ(r.available, c.available);
            EXPECT_EQ(r.show, c.show);
            EXPECT_EQ(r.share_capability, c.share);
            EXPECT_EQ(r.know_capabilities, c.known);
        }
    }
}

TEST(Presence, ListTokensAndStatusCut) {
    // A token counts when white space or an end of the list bounds it on both sides; tab and
    // newline serve as well as a space. The search stops at the first place the text occurs, even
    // when that place fails the bounds check.
    EXPECT_TRUE(ListContainsToken("voice-v1 share-v1", "share-v1"));
    EXPECT_TRUE(ListContainsToken("share-v1", "share-v1"));
    EXPECT_TRUE(ListContainsToken("a\tshare-v1\n", "share-v1"));
    EXPECT_FALSE(ListContainsToken("xshare-v1 share-v1", "share-v1"));  // first only
    EXPECT_FALSE(ListContainsToken("share-v1x", "share-v1"));
    EXPECT_FALSE(ListContainsToken("share-v1", ""));
    EXPECT_EQ(CutStatusText("short"), "short");
    // The cut against the codec's characters: 299 ASCII bytes, then what stands at 299 and on.
    const struct {
        // Some literals are split before the 'b' because b is a hex digit: written in one piece,
        // it would be swallowed by the \x escape in front of it.
        const char* tail;
        // Bytes of the whole text that survive a limit of 300. A piece is kept whole or dropped
        // whole: a two-byte character starting at 299 would end at 301, so 299 bytes stay, while a
        // one-byte piece there ends at 300 and fits.
        size_t kept;
    } cuts[] = {
        {"aa", 300},
        {"\xc3\xa9"
         "b",
         299},                      // é across the limit
        {"\xe2\x82\xac", 299},      // € across the limit
        {"\xf0\x9f\x98\x80", 299},  // a four-byte character across the limit
        {"b\xfe", 300},             // a bad byte after the limit keeps the 'b' before it
        {"b\x80\x80", 300},         // stray continuation bytes: pieces of their own
        {"\xf8\x80\x80", 300},      // not a lead byte: a piece of one byte
        {"\xc0\x80", 300},          // an overlong form: two pieces
        {"\xe2\x82"
         "b",
         299},  // a cut sequence is one piece of two bytes
    };
    for (const auto& c : cuts) {
        const std::string text = std::string(299, 'a') + c.tail;
        EXPECT_EQ(CutStatusText(text), text.substr(0, c.kept)) << c.tail;
    }
}

TEST(AddressList, RequestsAndAnswersOnTheWire) {
    // Both kinds of request open with an empty address child, which is how the reader tells a
    // request from an answer. ADDRESS_INFO adds a second child with the flag as eight hex digits,
    // 3 becoming 0x00000003.
    std::unique_ptr<XmlElement> r(MakeAddressRequest("7", "a@corvane.net/pc", ADDRESS_LIST, 0));
    EXPECT_EQ(r->Str(),
              "<iq xmlns=\"jabber:client\" type=\"result\" id=\"7\" "
              "to=\"a@corvane.net/pc\"><address/></iq>");
    r.reset(MakeAddressRequest("8", "a@corvane.net/pc", ADDRESS_INFO, 3));
    EXPECT_EQ(r->Str(),
              "<iq xmlns=\"jabber:client\" type=\"result\" id=\"8\" "
              "to=\"a@corvane.net/pc\"><address/><address querytype=\"1\" "
              "flag=\"0x00000003\"/></iq>");
    // A kind that is neither of the two gives null instead of a stanza, so a caller has to check
    // the result before using it.
    EXPECT_EQ(MakeAddressRequest("9", "x", 5, 0), nullptr);

    auto entry = [](uint32_t hostOrder, uint16_t ptype) {
        UpnpAddressEntry e;
        e.entry.address = hostOrder;
        e.entry.ptype = ptype;
        e.entry.pversion = 1;
        e.entry.ports[0] = 6783;
        e.entry.ports[1] = 6784;
        e.entry.ports[2] = 6785;
        return e;
    };
    // L1, L2, M1, M2 go out as M1, L2, L1, M2.
    std::vector<UpnpAddressEntry> list = {entry(0x0A000001, 0), entry(0x0A000002, 0),
                                          entry(0xC6120001, 2), entry(0xC6120002, 2)};
    // The first mapped entry changes places with the front one instead of pushing the others back:
    // positions 0 and 2 swap, so L1 lands where M1 was. M2 stays last.
    r.reset(MakeAddressAnswer("5", "b@corvane.net/c", list, ADDRESS_INFO, 0x80000001u));
    std::vector<std::string> hosts;
    for (const XmlElement* a = r->FirstNamed(QN_CVR_ADDRESS); a;
         a = r->NextNamed(a, QN_CVR_ADDRESS)) {
        // A missing attribute reads as empty text. The flag travels in a child of its own after
        // the entries, so it shows up as a last item with no host; 0x80000001 is printed as a
        // signed 32-bit number, hence -2147483647.
        hosts.push_back(a->Attr(QN_CVR_HOST) + "|" + a->Attr(QN_CVR_FLAG));
    }
    EXPECT_EQ(hosts, (std::vector<std::string>{"198.18.0.1|", "10.0.0.2|", "10.0.0.1|",
                                               "198.18.0.2|", "|-2147483647"}));
    EXPECT_EQ(r->FirstNamed(QN_CVR_ADDRESS)->Str(),
              "<address xmlns=\"jabber:client\" host=\"198.18.0.1\" ptype=\"2\" pversion=\"1\" "
              "port=\"6783A6784A6785A\"/>");

    // Read back: byte order of the parsed address is the network's, the flag keeps its bits.
    AddressStanza got = ReadAddressStanza(r.get());
    ASSERT_EQ(got.kind, AddressStanza::ANSWER);
    ASSERT_EQ(got.entries.size(), 4u);
    // The writer was given this address in host order and the reader returns it in network order.
    // On a little-endian machine the two numbers differ, so an entry read here must be converted
    // before it goes back into MakeAddressAnswer.
    EXPECT_EQ(got.entries[0].entry.address, inet_addr("198.18.0.1"));
    EXPECT_EQ(got.entries[0].entry.ports[2], 6785);
    EXPECT_EQ(got.flag, 0x80000001u);
}

TEST(AddressList, ReadingIsStrict) {
    // The first address child decides the kind: empty means a request, with attributes an answer.
    // In a request a second child turns LIST into INFO, and the flag is read from it. Flags may be
    // hex, decimal or negative: '0x0000000A' gives 10 and '-1' gives 0xFFFFFFFF.
    struct Case {
        const char* xml;
        AddressStanza::Kind kind;
        size_t entries;
        // Malformed entries are counted here and skipped without failing the stanza. An entry
        // needs a plain four-part address, with no host name or leading space, and three ports
        // each closed by 'A' and within 16 bits, so '1A2A' and '70000A' are dropped.
        size_t dropped;
        uint32_t flag;
        // Type of the first entry, or -1 where the row has none to look at. An absent ptype reads
        // as 2, while one that is not a number drops the entry.
        int ptype;
    } cases[] = {
        {"<iq><address/></iq>", AddressStanza::LIST_REQUEST, 0, 0, 0, -1},
        {"<iq><address/><address flag='0x0000000A'/><address/></iq>", AddressStanza::INFO_REQUEST,
         0, 0, 10, -1},
        {"<iq><address/><address querytype='9'/></iq>", AddressStanza::INFO_REQUEST, 0, 0, 0, -1},
        {"<iq><other/></iq>", AddressStanza::NONE, 0, 0, 0, -1},
        {"<iq><address flag='7'/></iq>", AddressStanza::ANSWER, 0, 0, 7, -1},
        {"<iq><address host='1.2.3.4' port='1A2A3A'/></iq>", AddressStanza::ANSWER, 1, 0, 0, 2},
        {"<iq><address host='1.2.3.4' port='1A2A3A' ptype='4' pversion='1'/></iq>",
         AddressStanza::ANSWER, 1, 0, 0, 4},
        {"<iq><address host='1.2.3' port='1A2A3A'/></iq>", AddressStanza::ANSWER, 0, 1, 0, -1},
        {"<iq><address host='1.2.3.256' port='1A2A3A'/></iq>", AddressStanza::ANSWER, 0, 1, 0, -1},
        {"<iq><address host=' 1.2.3.4' port='1A2A3A'/></iq>", AddressStanza::ANSWER, 0, 1, 0, -1},
        {"<iq><address host='host.example' port='1A2A3A'/></iq>", AddressStanza::ANSWER, 0, 1, 0,
         -1},
        {"<iq><address host='1.2.3.4' port='1A2A'/></iq>", AddressStanza::ANSWER, 0, 1, 0, -1},
        {"<iq><address host='1.2.3.4' port='1A2A70000A'/></iq>", AddressStanza::ANSWER, 0, 1, 0,
         -1},
        {"<iq><address host='1.2.3.4' port='1A2A3A' ptype='x'/></iq>", AddressStanza::ANSWER, 0, 1,
         0, -1},
        {"<iq><address host='1.2.3.4' port='1A2A3A'/><address host='bad' port='1A2A3A'/>"
         "<address flag='-1'/></iq>",
         AddressStanza::ANSWER, 1, 1, 0xFFFFFFFFu, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        std::string xml = c.xml;
        // Position 3 is just behind "<iq". The address children inherit the default namespace from
        // there, and without it they would not match the qualified name the reader looks for.
        xml.insert(3, " xmlns='jabber:client'");
        AddressStanza got = ReadAddressStanza(Parse(xml).get());
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.entries.size(), c.entries);
        EXPECT_EQ(got.dropped, c.dropped);
        EXPECT_EQ(got.flag, c.flag);
        // EXPECT_EQ on the size does not stop the test, so the emptiness check keeps a failing row
        // from indexing an empty vector.
        if (c.ptype >= 0 && !got.entries.empty()) {
            EXPECT_EQ(got.entries[0].entry.ptype, c.ptype);
        }
    }
}

// An answer carries at most 256 entries on both sides. The writer numbers only the first 256
// (a mapped entry after them is not moved to the front) and says what it left out; the reader
// keeps the first 256 well-formed entries and counts the rest apart from the malformed ones.
TEST(AddressList, AnAnswerCarriesAtMost256Entries) {
    // Static because the sink is a lambda without captures, which can name a static local but not
    // an automatic one. The clear() is needed when the test runs more than once in a process.
    static std::vector<std::string> lines;
    lines.clear();
    talk_base::LibraryLogSink previous =
        talk_base::SetLibraryLogSink([](talk_base::LoggingSeverity, const std::string&,
                                        const std::string& text) { lines.push_back(text); });
    std::vector<UpnpAddressEntry> list(300);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].entry.address = 0x0A000000u + uint32_t(i);
        // The one mapped entry sits at 280, beyond the 256 that are sent, to show that the limit
        // is applied before the mapped entry is moved to the front.
        list[i].entry.ptype = i == 280 ? 2 : 0;
        list[i].entry.pversion = int32_t(i);
        list[i].entry.ports[0] = list[i].entry.ports[1] = list[i].entry.ports[2] = 1;
    }
    std::unique_ptr<XmlElement> answer(MakeAddressAnswer("5", "b@c/d", list, ADDRESS_LIST, 0));
    // The former sink goes back as soon as the answer is written, so lines holds what the writer
    // logged and nothing from the reading half below.
    talk_base::SetLibraryLogSink(previous);
    size_t children = 0;
    for (const XmlElement* a = answer->FirstNamed(QN_CVR_ADDRESS); a;
         a = answer->NextNamed(a, QN_CVR_ADDRESS)) {
        ++children;
    }
    EXPECT_EQ(children, kMaxAddressEntries);
    EXPECT_EQ(answer->FirstNamed(QN_CVR_ADDRESS)->Attr(QN_CVR_HOST), "10.0.0.0");
    EXPECT_EQ(lines, std::vector<std::string>{"an address answer holds at most 256 entries: the "
                                              "last 44 of 300 are left out"});

    // 300 entries on the wire, one of them malformed.
    std::string xml = "<iq xmlns='jabber:client'>";
    for (int i = 0; i < 300; ++i) {
        xml += "<address host='10.0.1." + std::to_string(i == 7 ? 300 : i % 250) +
               "' port='1A2A3A' pversion='" + std::to_string(i) + "'/>";
    }
    AddressStanza got = ReadAddressStanza(Parse(xml + "</iq>").get());
    ASSERT_EQ(got.entries.size(), kMaxAddressEntries);
    EXPECT_EQ(got.dropped, 1u);
    // Of 300 entries 299 are well-formed, and 299 - 256 = 43 exceed the limit. The malformed one
    // is in dropped alone, so the two counts don't overlap.
    EXPECT_EQ(got.over_limit, 43u);
    // Entries 0 to 6 and 8 to 256 make 7 + 249 = 256, so the last one kept is number 256, not 255.
    EXPECT_EQ(got.entries.back().entry.pversion, 256);  // document order, the malformed one skipped
}

TEST(AddressList, EntriesCompareByTextsAddressAndPorts) {
    UpnpAddressEntry a, b;
    a.entry.address = b.entry.address = 5;
    a.entry.ptype = 0;
    b.entry.ptype = 4;
    // The types differ, 0 against 4, and the entries are still equal: ptype takes no part in the
    // comparison. The fields left unset must start out equal in both objects for this to hold.
    EXPECT_TRUE(a == b);
    b.entry.ports[1] = 1;
    EXPECT_FALSE(a == b);
    a.localIp = "1";
    b.localIp = "2";
    EXPECT_TRUE(a < b);
}

TEST(ServerChoice, Sequences) {
    ServerChoice c;
    // Three logins with an empty list: first broker, second, first again.
    EXPECT_EQ(c.Choose(cvr::kAccountDomain), cvr::kBrokerHost1);
    EXPECT_EQ(c.Choose(cvr::kAccountDomain), cvr::kBrokerHost2);
    EXPECT_EQ(c.Choose(cvr::kAccountDomain), cvr::kBrokerHost1);
    // Another domain goes to the provider and changes nothing.
    EXPECT_EQ(c.Choose("example.org"), cvr::kProviderXmppHost);
    // The index is the place the next login takes. The third login used place 0 and moved it on to
    // 1; the login to the other domain left it there.
    EXPECT_EQ(c.index(), 1u);
    // A list from the service: A, B, then the built-in brokers; the next login goes to A.
    c.OnServerListReceived({"a.example", cvr::kBrokerHost2});
    // The service's list already names the second broker, so just the first one is appended and no
    // host appears twice.
    EXPECT_EQ(c.current(),
              (std::vector<std::string>{"a.example", cvr::kBrokerHost2, cvr::kBrokerHost1}));
    // The index stood at 1 before the list came. Getting the first host shows that a new list
    // starts the round again; otherwise this would be the second broker.
    EXPECT_EQ(c.Choose(cvr::kAccountDomain), "a.example");
    c.OnServerListReceived({});  // ignored
    EXPECT_EQ(c.current().size(), 3u);
    // A fixed server wins over the list but does not erase it. While it is set, lists from the
    // service are not taken, which is why a.example is still in front afterwards.
    c.SetServer("fixed.example");
    c.OnServerListReceived({"z.example"});
    EXPECT_EQ(c.Choose(cvr::kAccountDomain), "fixed.example");
    EXPECT_EQ(c.current()[0], "a.example");
    // Leaving the fixed server by "auto" puts the built-in brokers back as the whole list, so the
    // hosts learned from the service are gone. On the fresh object below, with no fixed server to
    // leave, "auto" keeps the list empty.
    c.SetServer("auto");
    EXPECT_EQ(c.current(), (std::vector<std::string>{cvr::kBrokerHost1, cvr::kBrokerHost2}));

    ServerChoice fresh;
    fresh.SetServer("auto");
    EXPECT_TRUE(fresh.current().empty());
    EXPECT_EQ(fresh.Choose(cvr::kAccountDomain), cvr::kBrokerHost1);
}

TEST(ServerChoice, ListTextBothWays) {
    ServerChoice c;
    EXPECT_EQ(c.SetServerList("  a  b "), 2);
    EXPECT_EQ(c.current(), (std::vector<std::string>{"a", "b"}));
    char buffer[16];
    // Filled with non-zero bytes so that a missing terminator would show in the string
    // comparisons.
    memset(buffer, 'x', sizeof(buffer));
    c.GetServerList(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "a b ");
    c.SetServerList("");
    c.GetServerList(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    c.SetServerList("host1.example host2.example");
    // "host1.example " takes 14 bytes and its terminator one more, which fits in 16. The second
    // host would need another 14, so it is left out whole instead of being cut.
    c.GetServerList(buffer, sizeof(buffer));  // only whole hosts that fit
    EXPECT_STREQ(buffer, "host1.example ");
    // A tab does not separate hosts: this is "a\tb" and "c", hence 2.
    EXPECT_EQ(c.SetServerList("a\tb  c"), 2);
}

TEST(ClosableEvent, SignalsOnceAndClosesForGood) {
    ClosableEvent e;
    e.Create();
    EXPECT_FALSE(e.Wait(10));
    e.Set();
    // The second Set finds the event already signalled and adds nothing, so one wait uses up both.
    e.Set();
    EXPECT_TRUE(e.Wait(10));
    EXPECT_FALSE(e.Wait(10));  // auto-reset: one signal, one wait
    e.Close();                 // nobody waits: nobody gets the close's signal
    const auto start = std::chrono::steady_clock::now();
    // A closed event fails at once instead of waiting out the minute. The five seconds allowed
    // below are slack for a busy machine, far short of the 60000 ms asked for.
    EXPECT_FALSE(e.Wait(60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    e.Set();
    EXPECT_FALSE(e.Wait(0));
    e.Close();  // again: nothing
}

TEST(ClosableEvent, CloseWakesOneBlockedWaiterWithSuccess) {
    ClosableEvent e;
    std::atomic<int> successes{0}, failures{0};
    auto wait = [&] { (e.Wait(60000) ? successes : failures)++; };
    std::thread first(wait), second(wait);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both threads must be inside Wait before the close. One that came later would find the event
    // closed and fail, and if both were late there would be no success to count.
    while (e.Waiting() < 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiters never started";
        std::this_thread::yield();
    }
    e.Close();
    first.join();
    second.join();
    // Which of the two threads gets the close's signal is up to the scheduler, so the test counts
    // results and does not ask who won.
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 1);
}

TEST(LockedFlag, HoldsItsValueAcrossThreads) {
    LockedFlag f;
    EXPECT_EQ(f.Get(), 0);
    std::thread t([&] {
        for (int i = 1; i <= 1000; ++i) {
            f.Set(i);
        }
    });
    // The join orders the thread's last Set before the final Get, so the value read must be 1000.
    t.join();
    EXPECT_EQ(f.Get(), 1000);
}

TEST(LoginSettings, PasswordDigestOnlyForMarkedAccounts) {
    // md5("pw" + suffix), computed independently below from the same routine's known answer.
    const std::string salted = std::string("pw") + cvr::kPasswordSuffix;
    unsigned char digest[16];
    ASSERT_TRUE(MD5Digest(digest, reinterpret_cast<const unsigned char*>(salted.data()),
                          static_cast<unsigned>(salted.size())));
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        // Each call writes two lowercase digits and a terminator that the next call overwrites.
        // The last terminator lands at 2 * 15 + 2 = 32, the final byte of hex.
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    // The mark is "#cv#" in full, and it counts before the @ as well as at the very end. "#cv"
    // without its closing sign is an ordinary name.
    struct Case {
        const char* user;
        bool digest;
    } cases[] = {
        {"alice@corvane.net", false},
        {"alice#cv#@corvane.net", true},
        {"alice@corvane.net#cv#", true},
        {"#cv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        std::string sent;
        EXPECT_TRUE(LoginPassword(c.user, "pw", &sent));
        EXPECT_EQ(sent, c.digest ? std::string(hex) : "pw");
        // Where libcrypto refuses MD5 a marked account has no password to send: its login
        // fails, saying why, instead of sending the digest of nothing. Others are not touched.
        RefusedDigests refused;
        // A preset value shows whether a failing call leaves the output alone; with an empty
        // string, untouched and cleared would look the same.
        sent = "unchanged";
        EXPECT_EQ(LoginPassword(c.user, "pw", &sent), !c.digest);
        EXPECT_EQ(sent, c.digest ? "unchanged" : "pw");
        EXPECT_EQ(RefusedDigests::Reports().size(), c.digest ? 1u : 0u);
        XmppClientSettings settings;
        // The refusal must carry through to the settings: they are not made for a marked account
        // while MD5 is refused. The Jid is the same for all rows, so it is the user text that
        // decides.
        EXPECT_EQ(MakeLoginSettings(Jid("bob@corvane.net"), c.user, "pw", "", "x.example", "", "",
                                    "", "", &settings),
                  !c.digest);
    }
    // The routine itself against RFC 1321's example.
    ASSERT_TRUE(MD5Digest(digest, reinterpret_cast<const unsigned char*>("abc"), 3));
    EXPECT_EQ(digest[0], 0x90);
    EXPECT_EQ(digest[15], 0x72);
}

TEST(LoginSettings, LoginAndRegistrationShapes) {
    const Jid account("bob@corvane.net");
    XmppClientSettings login;
    // The account's domain and the machine to connect to are separate: host() comes from the Jid,
    // server_host() from the argument. The port is not passed in, so 5222 is the default set by
    // MakeLoginSettings.
    ASSERT_TRUE(MakeLoginSettings(account, "bob@corvane.net", "pw", "", "x.example", "windows",
                                  "RemoteClient", "", "0.0", &login));
    EXPECT_EQ(login.user(), "bob");
    EXPECT_EQ(login.host(), "corvane.net");
    EXPECT_TRUE(login.use_tls());
    EXPECT_EQ(login.pass(), "pw");
    EXPECT_EQ(login.server_host(), "x.example");
    EXPECT_EQ(login.server_port(), 5222);
    EXPECT_EQ(login.product_id(), "RemoteClient");
    XmppClientSettings reg = MakeRegisterSettings(account, "np", "b@example.org", "");
    EXPECT_TRUE(reg.use_tls());
    EXPECT_EQ(reg.register_password(), "np");
    EXPECT_EQ(reg.register_email(), "b@example.org");
    // Registration goes to the first built-in broker without asking a ServerChoice.
    EXPECT_EQ(reg.server_host(), cvr::kBrokerHost1);
    EXPECT_TRUE(reg.platform_id().empty());
}

TEST(LibraryLog, SeveritiesThatReachTheSinkAndCodeLines) {
    static std::vector<std::string> lines;
    lines.clear();
    talk_base::SetLibraryLogSink(
        [](talk_base::LoggingSeverity severity, const std::string& tag, const std::string& text) {
            lines.push_back(std::to_string(severity) + " " + tag + " " + text);
        });
    // Sensitive and verbose messages are filtered out before the sink, so the expected list starts
    // with info.
    talk_base::TaggedLogMessage(talk_base::LS_SENSITIVE, "T", "secret");
    talk_base::TaggedLogMessage(talk_base::LS_VERBOSE, "T", "chatter");
    talk_base::TaggedLogMessage(talk_base::LS_INFO, "T", "info");
    talk_base::TaggedLogMessage(talk_base::LS_WARNING, "T", "warning");
    talk_base::TaggedLogCode("CVR_DeskShare", 0xa101000a, ":closed.");
    // A null text is allowed and adds nothing after the code. Codes are logged at severity 4, in
    // lowercase hex without padding, and the text follows with no separator of its own.
    talk_base::TaggedLogCode("T", 0x5, nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"2 T info", "3 T warning",
                                               "4 CVR_DeskShare 0xa101000a:closed.", "4 T 0x5"}));
    // Without a sink nothing is written anywhere.
    EXPECT_NE(talk_base::SetLibraryLogSink(nullptr), nullptr);
    talk_base::TaggedLogMessage(talk_base::LS_ERROR, "T", "lost");
    EXPECT_EQ(lines.size(), 4u);
}
