// The session manager against the session library its peers are built on. Every stanza of the
// peer below is written out by hand from that library's public source, in the shape that
// library writes it; the file and version each row follows is named beside it:
//   0.4   talk/p2p/base/session.cc (Session::SendSessionMessage, OnIncomingMessage,
//         ChooseTransport, Redirect, OnTransportSendMessage), p2ptransport.cc
//         (TranslateCandidate, ParseCandidate), sessionmanager.cc (CreateErrorMessage),
//         constants.cc (the namespaces) of libjingle 0.4.0;
//   0.6   talk/p2p/base/sessionmessages.cc (WriteGingleAction, WriteSessionTerminate,
//         ToGingleString), p2ptransport.cc (P2PTransportParser::WriteCandidate) of libjingle
//         0.5/0.6, whose Gingle messages are those of 0.5.
// XMPP adds the stanza ids and the sender; the ids here are "lj1", "lj2", ...
// Each row is answered as that library expects its message answered (an IQ result, or the
// IQ error it writes itself), and the manager's own messages are checked as exact text.
#include <gtest/gtest.h>

#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/media/portable/gingle_message.h"
#include "tests/native/session_pipe_support.h"

using cricket::Session;

namespace {

const char kMe[] = "user@corvane.net/client";
const char kPeer[] = "user@corvane.net/streamer";
const char kElsewhere[] = "user@corvane.net/elsewhere";

// What a manager sends, as text, in order.
struct Outbox : sigslot::has_slots<> {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> sent;
    void OnSent(cricket::SessionManager*, const buzz::XmlElement* stanza) {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(stanza->Str());
        changed.notify_all();
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(sent);
        return out;
    }
    // Waits for a sent stanza containing `part`; returns it (empty when none came).
    std::string WaitFor(const std::string& part, int seconds = 20) {
        std::string found;
        ::WaitFor(mutex, changed, seconds, [&] {
            for (const std::string& s : sent)
                if (s.find(part) != std::string::npos) {
                    found = s;
                    return true;
                }
            return false;
        });
        return found;
    }
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The manager under test, and the stanzas it sends.
class Conformance : public ::testing::Test {
protected:
    Conformance() : me_(kMe) {
        me_.Run([this] { me_.manager()->SignalOutgoingMessage.connect(&out_, &Outbox::OnSent); });
    }
    ~Conformance() override {
        me_.Run([this] { me_.manager()->SignalOutgoingMessage.disconnect(&out_); });
    }

    // Fills in the session id and the JIDs: $SID, $ME, $PEER.
    std::string Fill(const std::string& text) const {
        return Replace(Replace(Replace(text, "$SID", sid_), "$ME", kMe), "$PEER", kPeer);
    }
    // Hands the peer's stanza (text) to the manager as coming from the peer; the manager has
    // answered when this returns.
    void FromPeer(const std::string& text, const char* from = kPeer) {
        std::unique_ptr<buzz::XmlElement> stanza(buzz::ParseXml(Fill(text)));
        ASSERT_NE(nullptr, stanza) << text;
        StanzaPipe::Deliver(&me_, from, *stanza);
        me_.Run([] {});
    }
    // Places a session to the peer with a control channel, as a call places its "dc" session.
    void Place() {
        me_.Run([&] {
            placed_ = me_.manager()->CreateSession(kMe, cricket::NS_SESSION_DC);
            ASSERT_NE(nullptr, placed_);
            ASSERT_NE(nullptr, placed_->CreateChannel("control", "control"));
            ASSERT_TRUE(placed_->Initiate(
                kPeer, cricket::CreateMediaOffer(cricket::NS_SESSION_DC, false, "")));
            sid_ = placed_->id();
        });
    }
    std::vector<int> States(Session* s) { return me_.client().Get(s).states; }
    // The sent stanzas that are not candidates messages (those come when the transport has
    // gathered, at any time).
    std::vector<std::string> TakeWithoutCandidates() {
        std::vector<std::string> all = out_.Take(), out;
        for (const std::string& s : all)
            if (s.find(" type=\"set\"") == std::string::npos ||
                s.find("type=\"candidates\"") == std::string::npos)
                out.push_back(s);
            else
                candidates_.push_back(s);
        return out;
    }
    // Our first candidates message (waits for it).
    std::string OurCandidates() {
        if (candidates_.empty()) {
            out_.WaitFor("type=\"candidates\"");
            TakeWithoutCandidates();
        }
        return candidates_.empty() ? std::string() : candidates_.front();
    }

    SessionPeer me_;
    Outbox out_;
    Session* placed_ = nullptr;
    std::string sid_;
    std::vector<std::string> candidates_;  // our candidates messages taken so far
};

// The first "id" attribute of a stanza's text (the IQ's own), quoted either way.
std::string IdOf(const std::string& text) {
    const size_t at = text.find(" id=") + 5;
    return text.substr(at, text.find(text[at - 1], at) - at);
}

// The manager's IQ result for the peer's stanza of that id, as exact text.
std::string Result(const std::string& id) {
    return "<iq xmlns=\"jabber:client\" type=\"result\" to=\"" + std::string(kPeer) + "\" id=\"" +
           id + "\"/>";
}

// One message of the peer and what the manager must answer.
struct Row {
    const char* follows;  // library version and file
    const char* what;
    const char* stanza;
    const char* answer;  // exact text; "" for an IQ result with the stanza's id
};

TEST_F(Conformance, APlacedSessionGoesTheWayOfA04AnswererInCompatibilityMode) {
    Place();
    // The initiate: the library's session namespace, the description of the session type, and
    // no transport offer (a 0.4 answerer then speaks the "candidates" form, as the client does).
    std::vector<std::string> sent = TakeWithoutCandidates();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Fill("<iq xmlns=\"jabber:client\" to=\"$PEER\" type=\"set\" id=\"cvrs1\">"
                   "<session xmlns=\"http://www.google.com/session\" type=\"initiate\" "
                   "id=\"$SID\" initiator=\"$ME\">"
                   "<description xmlns=\"http://www.google.com/session/dc\"/></session></iq>"),
              sent[0]);

    const Row rows[] = {
        // 0.4 session.cc SendAcknowledgementMessage: the initiate is taken.
        {"0.4 session.cc", "result for the initiate",
         "<iq xmlns='jabber:client' to='$ME' id='cvrs1' type='result'/>", nullptr},
        // 0.4 session.cc Accept (after ChooseTransport in compatibility mode: no
        // transport-accept before it).
        {"0.4 session.cc", "accept",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj1'>"
         "<session xmlns='http://www.google.com/session' type='accept' id='$SID' "
         "initiator='$ME'><description xmlns='http://www.google.com/session/dc'/>"
         "</session></iq>",
         ""},
        // 0.4 session.cc OnTransportSendMessage (compatibility mode), p2ptransport.cc
        // TranslateCandidate: name, address, port, preference, username, protocol, generation,
        // then password, type and network when not empty.
        {"0.4 p2ptransport.cc", "candidates with a type",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj2'>"
         "<session xmlns='http://www.google.com/session' type='candidates' id='$SID' "
         "initiator='$ME'><candidate name='control' address='127.0.0.1' port='47001' "
         "preference='1' username='aB3dE5gH7jK9mN1p' protocol='udp' generation='0' "
         "password='qR2tU4wX6zA8cE0g' type='local' network='eth0'/></session></iq>",
         ""},
        // The same without password, type and network (0.4 writes them only when set).
        {"0.4 p2ptransport.cc", "candidates without a type",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj3'>"
         "<session xmlns='http://www.google.com/session' type='candidates' id='$SID' "
         "initiator='$ME'><candidate name='control' address='127.0.0.1' port='47002' "
         "preference='0.9' username='zY8xW6vU4tS2rQ0p' protocol='udp' generation='0'/>"
         "</session></iq>",
         ""},
        // 0.4 TCP and SSL-TCP ports signal their candidates with those protocols.
        {"0.4 p2ptransport.cc", "tcp and ssltcp candidates",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj4'>"
         "<session xmlns='http://www.google.com/session' type='candidates' id='$SID' "
         "initiator='$ME'><candidate name='control' address='127.0.0.1' port='47003' "
         "preference='0.4' username='mN1pQ3rS5tU7vW9x' protocol='tcp' generation='0' "
         "password='aB3dE5gH7jK9mN1p' type='local' network='eth0'/>"
         "<candidate name='control' address='127.0.0.1' port='443' preference='0.3' "
         "username='cD4eF6gH8iJ0kL2m' protocol='ssltcp' generation='0' "
         "password='nO3pQ5rS7tU9vW1x' type='relay' network='eth0'/></session></iq>",
         ""},
        // 0.4 session.cc OnTransportSendMessage (not in compatibility mode): the transport's
        // own element with its own candidates.
        {"0.4 session.cc", "transport-info",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj5'>"
         "<session xmlns='http://www.google.com/session' type='transport-info' id='$SID' "
         "initiator='$ME'><transport xmlns='http://www.google.com/transport/p2p'>"
         "<candidate name='control' address='127.0.0.1' port='47004' preference='1' "
         "username='eF6gH8iJ0kL2mN4o' protocol='udp' generation='0' "
         "password='pQ5rS7tU9vW1xY3z' type='stun' network='eth0'/></transport></session></iq>",
         ""},
        // 0.4 session.cc SendInfoMessage: an info carries what the application adds.
        {"0.4 session.cc", "info",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj6'>"
         "<session xmlns='http://www.google.com/session' type='info' id='$SID' "
         "initiator='$ME'><ringing xmlns='urn:example:app'/></session></iq>",
         ""},
        // 0.6 p2ptransport.cc WriteCandidate (Gingle): password only when set, type always.
        {"0.6 p2ptransport.cc", "0.6 candidates",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj7'>"
         "<session xmlns='http://www.google.com/session' type='candidates' id='$SID' "
         "initiator='$ME'><candidate name='control' address='127.0.0.1' port='47005' "
         "preference='1' username='gH8iJ0kL2mN4oP6q' protocol='udp' generation='0' "
         "type='local' network='eth1'/></session></iq>",
         ""},
        // A candidate for a channel the session does not have: refused as 0.4 p2ptransport.cc
        // ParseCandidate and sessionmanager.cc CreateErrorMessage refuse it (the stanza's
        // content copied, the condition, the transport's element, the text).
        {"0.4 p2ptransport.cc", "a candidate for channel tcp",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj8'>"
         "<session xmlns='http://www.google.com/session' type='candidates' id='$SID' "
         "initiator='$ME'><candidate name='tcp' address='127.0.0.1' port='47006' "
         "preference='1' username='iJ0kL2mN4oP6qR8s' protocol='udp' generation='0' "
         "type='local'/></session></iq>",
         "<iq xmlns=\"jabber:client\" to=\"$PEER\" id=\"lj8\" type=\"error\">"
         "<session xmlns=\"http://www.google.com/session\" type=\"candidates\" id=\"$SID\" "
         "initiator=\"$ME\"><candidate name=\"tcp\" address=\"127.0.0.1\" port=\"47006\" "
         "preference=\"1\" username=\"iJ0kL2mN4oP6qR8s\" protocol=\"udp\" generation=\"0\" "
         "type=\"local\"/></session><error type=\"modify\">"
         "<bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
         "<unknown-channel-name xmlns=\"http://www.google.com/transport/p2p\" name=\"tcp\"/>"
         "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\" xml:lang=\"en\">"
         "channel named in candidate does not exist</text></error></iq>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.follows) + ": " + row.what);
        FromPeer(row.stanza);
        sent = TakeWithoutCandidates();
        if (row.answer == nullptr) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(*row.answer ? Fill(row.answer) : Result(IdOf(row.stanza)), sent[0]);
    }
    EXPECT_EQ((std::vector<int>{1, 4}), States(placed_));
    EXPECT_TRUE(me_.client().Get(placed_).errors.empty());

    // Our candidates go out in the "candidates" form, named after the channel; the peer
    // refusing them (0.4 sessionmanager.cc CreateErrorMessage, here for a channel it has
    // lost) is routine for it and for us: no session error, the session goes on.
    const std::string ours = OurCandidates();
    ASSERT_FALSE(ours.empty()) << "no candidates sent";
    EXPECT_NE(std::string::npos, ours.find("<candidate name=\"control\" address=\"127.0.0.1\""));
    FromPeer("<iq xmlns='jabber:client' to='$ME' id='" + IdOf(ours) +
             "' type='error'><session xmlns='http://www.google.com/session' "
             "type='candidates' id='$SID' initiator='$ME'/><error type='modify'>"
             "<bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
             "<unknown-channel-name xmlns='http://www.google.com/transport/p2p' "
             "name='control'/><text xml:lang='en' "
             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>channel named in candidate does not "
             "exist</text></error></iq>");
    EXPECT_TRUE(me_.client().Get(placed_).errors.empty());
    EXPECT_EQ((std::vector<int>{1, 4}), States(placed_));

    // 0.4 session.cc Terminate: an empty terminate; it is taken and ends the session.
    out_.Take();
    FromPeer(
        "<iq xmlns='jabber:client' to='$ME' type='set' id='lj9'>"
        "<session xmlns='http://www.google.com/session' type='terminate' id='$SID' "
        "initiator='$ME'/></iq>");
    EXPECT_EQ(std::vector<std::string>{Result("lj9")}, TakeWithoutCandidates());
    ASSERT_TRUE(me_.client().WaitState(placed_, Session::STATE_DEINIT));
    EXPECT_EQ((std::vector<int>{1, 4, 11, 13}), States(placed_));
}

TEST_F(Conformance, A06TerminateCarriesItsReason) {
    Place();
    FromPeer(
        "<iq xmlns='jabber:client' to='$ME' type='set' id='lj1'>"
        "<session xmlns='http://www.google.com/session' type='accept' id='$SID' "
        "initiator='$ME'><description xmlns='http://www.google.com/session/dc'/>"
        "</session></iq>");
    // 0.6 sessionmessages.cc WriteSessionTerminate (Gingle): the reason as an element of the
    // session namespace.
    out_.Take();
    FromPeer(
        "<iq xmlns='jabber:client' to='$ME' type='set' id='lj2'>"
        "<session xmlns='http://www.google.com/session' type='terminate' id='$SID' "
        "initiator='$ME'><success xmlns='http://www.google.com/session'/></session></iq>");
    EXPECT_EQ(std::vector<std::string>{Result("lj2")}, TakeWithoutCandidates());
    ASSERT_TRUE(me_.client().WaitState(placed_, Session::STATE_DEINIT));
    EXPECT_EQ((std::vector<int>{1, 4, 11, 13}), States(placed_));
    EXPECT_EQ(std::vector<std::string>{"success"}, me_.client().Get(placed_).terminate_reasons);
}

TEST_F(Conformance, ARejectOrARedirectEndsThePlacedSession) {
    struct Ending {
        const char* follows;
        const char* stanza;
    };
    const Ending endings[] = {
        // 0.4 session.cc Reject; 0.6 writes the same Gingle reject.
        {"0.4 session.cc Reject",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj1'>"
         "<session xmlns='http://www.google.com/session' type='reject' id='$SID' "
         "initiator='$ME'/></iq>"},
        // 0.4 session.cc Redirect: the target, and a cookie naming the redirector. The call
        // was placed to this peer, so the session ends instead of following it elsewhere.
        {"0.4 session.cc Redirect",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj1'>"
         "<session xmlns='http://www.google.com/session' type='redirect' id='$SID' "
         "initiator='$ME'><target xmlns='http://www.google.com/session' "
         "name='user@corvane.net/elsewhere'/><cookie xmlns='http://www.google.com/session'>"
         "<regarding name='$PEER'/></cookie></session></iq>"},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.follows);
        Place();
        out_.Take();
        FromPeer(e.stanza);
        ASSERT_TRUE(me_.client().WaitState(placed_, Session::STATE_DEINIT));
        EXPECT_EQ((std::vector<int>{1, 8, 13}), States(placed_));
        // Answered, and nothing more: no terminate after a reject, no initiate elsewhere.
        EXPECT_EQ(std::vector<std::string>{Result("lj1")}, TakeWithoutCandidates());
        for (const std::string& s : out_.Take())
            EXPECT_EQ(std::string::npos, s.find(kElsewhere)) << s;
    }
}

TEST_F(Conformance, AnErrorAnswerToTheInitiateEndsThePlacedSession) {
    struct Answer {
        const char* follows;
        const char* error;  // the error element
        bool ends;
    };
    const Answer answers[] = {
        // 0.4 sessionmanager.cc OnIncomingMessage: an initiate of a type it has no client for.
        {"0.4 sessionmanager.cc",
         "<error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xml:lang='en' xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>unknown session "
         "description type</text></error>",
         true},
        // 0.6 sessionmessages.cc FindSessionRedirect: a redirect as an error answer.
        {"0.6 sessionmessages.cc",
         "<error type='modify'><redirect xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>"
         "xmpp:user@corvane.net/elsewhere</redirect></error>",
         true},
        // The server, for a peer that has gone.
        {"XMPP server",
         "<error type='cancel'><service-unavailable "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         true},
        // 0.4 session.cc OnFailedSend: "continue" and "wait" are not errors.
        {"0.4 session.cc OnFailedSend",
         "<error type='wait'><resource-constraint "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         false},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.follows);
        Place();
        const std::vector<std::string> sent = TakeWithoutCandidates();
        ASSERT_EQ(1u, sent.size());
        FromPeer("<iq xmlns='jabber:client' to='$ME' id='" + IdOf(sent[0]) +
                 "' type='error'><session xmlns='http://www.google.com/session' "
                 "type='initiate' id='$SID' initiator='$ME'>"
                 "<description xmlns='http://www.google.com/session/dc'/></session>" +
                 a.error + "</iq>");
        if (!a.ends) {
            EXPECT_TRUE(me_.client().Get(placed_).errors.empty());
            EXPECT_EQ((std::vector<int>{1}), States(placed_));
            me_.Run([&] { placed_->Terminate(); });
            ASSERT_TRUE(me_.client().WaitState(placed_, Session::STATE_DEINIT));
            out_.Take();
            continue;
        }
        ASSERT_TRUE(me_.client().WaitState(placed_, Session::STATE_DEINIT));
        EXPECT_EQ(std::vector<int>{Session::ERROR_RESPONSE}, me_.client().Get(placed_).errors);
        EXPECT_EQ((std::vector<int>{1, 10, 13}), States(placed_));
        const std::vector<std::string> after = TakeWithoutCandidates();
        ASSERT_EQ(1u, after.size());
        EXPECT_NE(std::string::npos, after[0].find("type=\"terminate\"")) << after[0];
    }
}

// When this side answers (as the test streamer does), it answers in the order a 0.4 caller
// takes: a caller that offered the transport gets its transport-accept at once, before the
// accept (0.4 session.cc ChooseTransport); one that offered none (0.4 in compatibility mode,
// and every 0.5/0.6 caller, whose Gingle initiate carries no transport) gets no
// transport-accept.
TEST_F(Conformance, AnAnswerFollowsTheCallersTransportOffer) {
    struct Caller {
        const char* follows;
        const char* initiate;
        std::vector<std::string> answers;  // after the result, up to and with the accept
    };
    const std::string accept =
        "<iq xmlns=\"jabber:client\" to=\"$PEER\" type=\"set\" id=\"cvrsN\">"
        "<session xmlns=\"http://www.google.com/session\" type=\"accept\" id=\"$SID\" "
        "initiator=\"$PEER\"><description xmlns=\"http://www.google.com/session/dc\"/>"
        "</session></iq>";
    const std::string transport_accept =
        "<iq xmlns=\"jabber:client\" to=\"$PEER\" type=\"set\" id=\"cvrsN\">"
        "<session xmlns=\"http://www.google.com/session\" type=\"transport-accept\" "
        "id=\"$SID\" initiator=\"$PEER\">"
        "<transport xmlns=\"http://www.google.com/transport/p2p\"/></session></iq>";
    const Caller callers[] = {
        // 0.4 session.cc Initiate: the description, then the transport offers.
        {"0.4 session.cc Initiate",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj1'>"
         "<session xmlns='http://www.google.com/session' type='initiate' id='$SID' "
         "initiator='$PEER'><description xmlns='http://www.google.com/session/dc'/>"
         "<transport xmlns='http://www.google.com/transport/p2p'/></session></iq>",
         {transport_accept, accept}},
        // 0.6 sessionmessages.cc WriteSessionInitiate (Gingle): the description alone.
        {"0.6 sessionmessages.cc WriteSessionInitiate",
         "<iq xmlns='jabber:client' to='$ME' type='set' id='lj1'>"
         "<session xmlns='http://www.google.com/session' type='initiate' id='$SID' "
         "initiator='$PEER'><description xmlns='http://www.google.com/session/dc'/>"
         "</session></iq>",
         {accept}},
    };
    int n = 0;
    for (const Caller& c : callers) {
        SCOPED_TRACE(c.follows);
        sid_ = "70" + std::to_string(++n);
        FromPeer(c.initiate);
        Session* received = me_.client().WaitSession(size_t(n - 1));
        ASSERT_NE(nullptr, received);
        ASSERT_TRUE(me_.client().WaitState(received, Session::STATE_RECEIVEDINITIATE));
        bool accepted = false;
        me_.Run([&] {
            accepted = received->Accept(cricket::CreateMediaAnswer(received->remote_description()));
        });
        ASSERT_TRUE(accepted);
        std::vector<std::string> sent = TakeWithoutCandidates();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(Result("lj1"), sent[0]);
        sent.erase(sent.begin());
        ASSERT_EQ(c.answers.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            std::string text = sent[i];
            const size_t at = text.find(" id=\"cvrs") + 9;
            text.replace(at, text.find('"', at) - at, "N");
            EXPECT_EQ(Fill(c.answers[i]), text);
        }
        me_.Run([&] { received->Terminate(); });
        ASSERT_TRUE(me_.client().WaitState(received, Session::STATE_DEINIT));
        out_.Take();
    }
}

// The parser reads the peers' candidate forms as their library reads them.
TEST(LibjingleCandidates, AreReadAsTheLibraryReadsThem) {
    struct Case {
        const char* follows;
        const char* xml;
        const char* type;
        const char* protocol;
        float preference;
    };
    const Case cases[] = {
        {"0.4 p2ptransport.cc ParseCandidate: no type, none read",
         "<session xmlns='http://www.google.com/session' type='candidates' id='1' "
         "initiator='a@b.c/d'><candidate name='rtp' address='10.0.0.2' port='5000' "
         "preference='0.9' username='aB3dE5gH7jK9mN1p' protocol='udp' generation='0'/>"
         "</session>",
         "", "udp", 0.9f},
        {"0.4 p2ptransport.cc: a tcp candidate keeps its protocol",
         "<session xmlns='http://www.google.com/session' type='candidates' id='1' "
         "initiator='a@b.c/d'><candidate name='rtp' address='10.0.0.2' port='5001' "
         "preference='0.4' username='aB3dE5gH7jK9mN1p' protocol='tcp' generation='0' "
         "type='local'/></session>",
         "local", "tcp", 0.4f},
        {"0.4 session.cc: transport-info, the transport's own candidate element",
         "<session xmlns='http://www.google.com/session' type='transport-info' id='1' "
         "initiator='a@b.c/d'><transport xmlns='http://www.google.com/transport/p2p'>"
         "<candidate name='rtp' address='10.0.0.2' port='5002' preference='0.5' "
         "username='aB3dE5gH7jK9mN1p' protocol='ssltcp' generation='0' type='relay'/>"
         "</transport></session>",
         "relay", "ssltcp", 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.follows);
        std::unique_ptr<buzz::XmlElement> stanza(buzz::ParseXml(
            "<iq xmlns='jabber:client' type='set' from='a@b.c/d'>" + std::string(c.xml) + "</iq>"));
        ASSERT_NE(nullptr, stanza);
        cricket::GingleMessage message;
        std::string reason;
        ASSERT_TRUE(cricket::ParseGingleMessage(stanza.get(), &message, &reason)) << reason;
        ASSERT_EQ(1u, message.candidates.size());
        EXPECT_EQ(c.type, message.candidates[0].type());
        EXPECT_EQ(c.protocol, message.candidates[0].protocol());
        EXPECT_FLOAT_EQ(c.preference, message.candidates[0].preference());
        EXPECT_EQ("rtp", message.candidates[0].name());
    }
}

}  // namespace
