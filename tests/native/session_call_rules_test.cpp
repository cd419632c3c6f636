// The rules of a call's sessions and channels: which received sessions are admitted, and the
// RTCP multiplexing filter of an RTP channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/cvr/media/portable/rtcp_mux_filter.h"
#include "session/cvr/media/portable/session_admission.h"

using namespace cricket;

// Each row pairs a starting rule (hosting or not, a remembered peer or none) with one Admit call,
// and checks two results: the verdict, and the peer remembered afterwards. The second matters
// because a refusal must leave the remembered peer as it was, while a host's first admission must
// store one.
TEST(SessionAdmission, OnlyTheRememberedPeerIsAdmitted) {
    const std::string called = "user@corvane.net/streamer";
    const std::string stranger = "mallory@corvane.net/streamer";
    struct Case {
        const char* name;
        bool hosting;            // the streamer's end; the client never hosts
        std::string remembered;  // set by placing a call; empty: no call placed
        std::string remote;
        bool channel_live;
        SessionAdmission::Verdict verdict;
        std::string peer_after;
    };
    // The rows also pin which refusal wins. A mismatched peer is reported as REJECT_OTHER_PEER
    // even with channel_live true, so the peer check outranks the channel check. For a host with
    // no peer yet, a live channel refuses the session before anything is stored, so peer_after
    // stays empty. An admitted name that differs only in case leaves the called spelling in place.
    const std::vector<Case> cases = {
        {"the called JID", false, called, called, false, SessionAdmission::ADMIT, called},
        {"node and domain fold case", false, called, "User@Corvane.NET/streamer", false,
         SessionAdmission::ADMIT, called},
        {"another account", false, called, stranger, false, SessionAdmission::REJECT_OTHER_PEER,
         called},
        {"another resource of the account", false, called, "user@corvane.net/streamer2", false,
         SessionAdmission::REJECT_OTHER_PEER, called},
        {"the resource compares case", false, called, "user@corvane.net/Streamer", false,
         SessionAdmission::REJECT_OTHER_PEER, called},
        {"the bare JID of the called one", false, called, "user@corvane.net", false,
         SessionAdmission::REJECT_OTHER_PEER, called},
        {"a full JID when a bare one was called", false, "user@corvane.net", called, false,
         SessionAdmission::REJECT_OTHER_PEER, "user@corvane.net"},
        {"idle client: anyone is refused", false, "", stranger, false,
         SessionAdmission::REJECT_NOT_CALLED, ""},
        {"idle client: the account's own streamer too", false, "", called, false,
         SessionAdmission::REJECT_NOT_CALLED, ""},
        {"idle host: the first peer is remembered", true, "", called, false,
         SessionAdmission::ADMIT, called},
        {"a host that called keeps to its peer", true, called, stranger, false,
         SessionAdmission::REJECT_OTHER_PEER, called},
        {"a name that is not a JID", true, "", "@corvane.net/x", false,
         SessionAdmission::REJECT_BAD_JID, ""},
        {"an empty name", false, called, "", false, SessionAdmission::REJECT_BAD_JID, called},
        {"the called JID with its channel live", false, called, called, true,
         SessionAdmission::REJECT_CHANNEL_LIVE, called},
        {"a live channel refused before any peer is remembered", true, "", called, true,
         SessionAdmission::REJECT_CHANNEL_LIVE, ""},
        {"another peer is refused as such, live channel or not", false, called,
         "mallory@corvane.net/x", true, SessionAdmission::REJECT_OTHER_PEER, called},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for every row, since a host's Admit can store a peer that would otherwise
        // leak into the next row.
        SessionAdmission admission;
        admission.set_hosting(c.hosting);
        // An empty string means SetCalledPeer is not called at all, which is the idle state: there
        // a client answers REJECT_NOT_CALLED and a host admits the first valid peer.
        if (!c.remembered.empty()) {
            admission.SetCalledPeer(buzz::Jid(c.remembered));
        }
        const SessionAdmission::Verdict verdict = admission.Admit(c.remote, c.channel_live);
        // The verdicts are compared through their names so that a mismatch prints readable text
        // instead of enum numbers.
        EXPECT_STREQ(AdmissionVerdictName(verdict), AdmissionVerdictName(c.verdict));
        EXPECT_EQ(admission.peer().Str(), c.peer_after);
    }
}

// Walks one client and one host through a sequence of calls on the same object, so each
// expectation depends on the state left by the lines above it.
TEST(SessionAdmission, ForgettingTheCallFreesTheRule) {
    SessionAdmission client;
    EXPECT_EQ(client.Admit("a@corvane.net/one", false), SessionAdmission::REJECT_NOT_CALLED);
    client.SetCalledPeer(buzz::Jid("a@corvane.net/one"));
    EXPECT_EQ(client.Admit("a@corvane.net/one", false), SessionAdmission::ADMIT);
    client.Forget();
    EXPECT_EQ(client.Admit("a@corvane.net/one", false), SessionAdmission::REJECT_NOT_CALLED)
        << "the call gone, nobody is admitted again";

    SessionAdmission host;
    host.set_hosting(true);
    EXPECT_FALSE(host.has_peer());
    EXPECT_EQ(host.Admit("a@corvane.net/one", false), SessionAdmission::ADMIT);
    // The first admitted peer holds the rule for every later session, of whatever type.
    EXPECT_EQ(host.Admit("a@corvane.net/one", false), SessionAdmission::ADMIT);
    EXPECT_EQ(host.Admit("b@corvane.net/two", false), SessionAdmission::REJECT_OTHER_PEER);
    // Forget drops the peer but not the hosting flag: the next Admit takes b, refused a moment
    // ago, without set_hosting being called again.
    host.Forget();
    EXPECT_FALSE(host.has_peer());
    EXPECT_EQ(host.Admit("b@corvane.net/two", false), SessionAdmission::ADMIT);
    // Placing a call replaces the remembered peer.
    host.SetCalledPeer(buzz::Jid("c@corvane.net/three"));
    // b was admitted just before the call was placed and is now refused, so an earlier admission
    // gives no lasting right.
    EXPECT_EQ(host.Admit("b@corvane.net/two", false), SessionAdmission::REJECT_OTHER_PEER);
    EXPECT_EQ(host.Admit("c@corvane.net/three", false), SessionAdmission::ADMIT);
}

// Drives the offer and answer state machine from a table, checking the return value, the state and
// IsActive after every step.
TEST(RtcpMuxFilter, OfferAndAnswerRules) {
    enum Step { OFFER, ANSWER };
    // One step and what must hold right after it. When result is false, state and active repeat
    // the values from before the step, because a refused offer or answer must change nothing.
    struct Action {
        Step step;
        bool enable;
        ContentSource source;
        bool result;
        RtcpMuxFilter::State state;
        bool active;
    };
    struct Case {
        const char* name;
        std::vector<Action> actions;
    };
    const auto S0 = RtcpMuxFilter::ST_INIT, S1 = RtcpMuxFilter::ST_SENTOFFER,
               S2 = RtcpMuxFilter::ST_RECEIVEDOFFER, S3 = RtcpMuxFilter::ST_ACTIVE;
    // Activity follows from the state: S1 and S3 are active, S0 and S2 are not. For example, a
    // local offer with enable false still gives S1 and active; a remote answer with enable true is
    // then refused and leaves S1 active, while one with enable false is accepted and returns to
    // S0.
    const std::vector<Case> cases = {
        {"local offer on, remote answer on",
         {{OFFER, true, CS_LOCAL, true, S1, true}, {ANSWER, true, CS_REMOTE, true, S3, true}}},
        {"local offer on, remote answer off",
         {{OFFER, true, CS_LOCAL, true, S1, true}, {ANSWER, false, CS_REMOTE, true, S0, false}}},
        {"local offer off is active until its answer",
         {{OFFER, false, CS_LOCAL, true, S1, true}, {ANSWER, false, CS_REMOTE, true, S0, false}}},
        {"an answer enabling what the offer did not is refused",
         {{OFFER, false, CS_LOCAL, true, S1, true}, {ANSWER, true, CS_REMOTE, false, S1, true}}},
        {"remote offer on, local answer on",
         {{OFFER, true, CS_REMOTE, true, S2, false}, {ANSWER, true, CS_LOCAL, true, S3, true}}},
        {"remote offer off, local answer on refused",
         {{OFFER, false, CS_REMOTE, true, S2, false}, {ANSWER, true, CS_LOCAL, false, S2, false}}},
        {"an answer from the offering side is refused",
         {{OFFER, true, CS_LOCAL, true, S1, true}, {ANSWER, true, CS_LOCAL, false, S1, true}}},
        {"an answer without an offer is refused", {{ANSWER, true, CS_REMOTE, false, S0, false}}},
        {"a second offer is refused",
         {{OFFER, true, CS_LOCAL, true, S1, true}, {OFFER, false, CS_REMOTE, false, S1, true}}},
        {"after an answer a new offer starts again",
         {{OFFER, true, CS_REMOTE, true, S2, false},
          {ANSWER, false, CS_LOCAL, true, S0, false},
          {OFFER, true, CS_LOCAL, true, S1, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One filter serves all the actions of a row, so each action starts from the state the
        // previous one left.
        RtcpMuxFilter filter;
        int index = 0;
        for (const Action& a : c.actions) {
            SCOPED_TRACE(index++);
            const bool result = a.step == OFFER ? filter.SetOffer(a.enable, a.source)
                                                : filter.SetAnswer(a.enable, a.source);
            EXPECT_EQ(result, a.result);
            EXPECT_EQ(filter.state(), a.state);
            EXPECT_EQ(filter.IsActive(), a.active);
        }
    }
}

// A packet counts as RTCP when its second byte, masked with 0x7F, lies from 64 to 96 inclusive,
// and only while the filter is active. So 0xE0 gives 96 and matches, while 0xE1 gives 97 and does
// not.
TEST(RtcpMuxFilter, DemultiplexesBySecondByteWhileActive) {
    struct Case {
        std::vector<unsigned char> packet;
        bool rtcp;
    };
    const std::vector<Case> cases = {
        {{0x80, 200}, true},        // sender report: 200 & 0x7F = 72
        {{0x80, 201, 0, 1}, true},  // receiver report
        {{0x80, 0xC0}, true},       // 64, the lowest
        {{0x80, 0xE0}, true},       // 96 counts as RTCP
        {{0x80, 0xE1}, false},      // 97
        {{0x80, 0x3F}, false},      // 63
        {{0x80, 0x40}, true},       // 64 without the marker bit
        {{0x80, 0x60}, true},       // 96 without the marker bit
        {{0x80, 0x00}, false},      // payload type 0
        {{0x80, 0x61}, false},      // 97 without the marker bit
        {{0x80}, false},            // too short: 0
        {{}, false},
    };
    // Never given an offer, so it stays in ST_INIT and must answer false even for the rows marked
    // as RTCP.
    RtcpMuxFilter inactive;
    RtcpMuxFilter offered;  // local offer, even one that does not enable it
    ASSERT_TRUE(offered.SetOffer(false, CS_LOCAL));
    RtcpMuxFilter agreed;
    ASSERT_TRUE(agreed.SetOffer(true, CS_REMOTE));
    // A remote offer alone does not activate the filter; the local answer on the next line does.
    EXPECT_FALSE(agreed.IsActive());
    ASSERT_TRUE(agreed.SetAnswer(true, CS_LOCAL));
    for (const Case& c : cases) {
        // The size check keeps the one-byte and empty rows from reading past the vector. The
        // conditional has type int, so the trace shows a number, not a character.
        SCOPED_TRACE(c.packet.size() >= 2 ? c.packet[1] : -1);
        // For the empty row data() may be null, so the filter has to decide by the length before
        // it reads a byte.
        const char* data = reinterpret_cast<const char*>(c.packet.data());
        EXPECT_FALSE(inactive.DemuxRtcp(data, c.packet.size()));
        EXPECT_EQ(offered.DemuxRtcp(data, c.packet.size()), c.rtcp);
        EXPECT_EQ(agreed.DemuxRtcp(data, c.packet.size()), c.rtcp);
    }
}
