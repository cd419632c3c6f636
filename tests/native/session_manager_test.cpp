// The session manager between two peers joined by an in-memory stanza pipe: a session offered,
// received with its parsed description, accepted, its candidates exchanged (also before the
// answering channel exists), its transports (one side's through a port allocator) writable over
// 127.0.0.1 and the session in progress; sessions rejected and terminated from either side;
// destruction; and the messages the manager refuses.
#include <gtest/gtest.h>

#include "session/cvr/media/portable/gingle_message.h"
#include "tests/native/session_pipe_support.h"

using cricket::GingleMessage;
using cricket::Session;

namespace {

const char kAlice[] = "alice@example.org/desk";
const char kBob[] = "bob@example.org/host";
const char kMallory[] = "mallory@example.org/x";

// Records the destruction of a transport channel and whether it happened on the worker.
struct DestroyWatch : sigslot::has_slots<> {
    // Guards destroyed and on_worker, which the signal handler writes on whichever thread destroys
    // the channel while the test thread waits on them.
    std::mutex mutex;
    std::condition_variable changed;
    talk_base::Thread* worker = nullptr;
    int destroyed = 0;
    // Starts true and is only and-ed, so a single destruction off the worker leaves it false for
    // good. It says nothing until destroyed is above zero, so tests check both.
    bool on_worker = true;
    // Stores the worker before connecting, because OnDestroyed reads it as soon as the signal can
    // fire. The connect itself runs on the worker, the thread that is expected to destroy the
    // channel.
    void Attach(cricket::TransportChannel* channel, talk_base::Thread* w) {
        worker = w;
        RunOn(w, [&] { channel->SignalDestroyed.connect(this, &DestroyWatch::OnDestroyed); });
    }
    void OnDestroyed(cricket::TransportChannel*) {
        std::lock_guard<std::mutex> lock(mutex);
        ++destroyed;
        on_worker = on_worker && worker->IsCurrent();
        changed.notify_all();
    }
};

// Takes the first child as the session element without checking its name. An IQ with no child,
// such as a plain result, gives an empty string and so matches no message type.
std::string SessionTypeOf(const buzz::XmlElement& stanza) {
    const buzz::XmlElement* session = stanza.FirstElement();
    return session ? session->Attr(buzz::QName("", "type")) : std::string();
}

// The IQ itself must be a "set": an error answer can carry a copy of the refused session element,
// and would otherwise pass for a message of that type.
bool IsMessage(const buzz::XmlElement& stanza, const std::string& type) {
    return stanza.Attr(buzz::QN_TYPE) == buzz::STR_SET && SessionTypeOf(stanza) == type;
}

// Reads the session types from the sent text, in sending order. Stanzas without a session element,
// such as plain results, are left out, so the list can be compared with the expected message
// sequence.
std::vector<std::string> MessageTypes(StanzaPipe& pipe, const std::string& jid) {
    std::vector<std::string> out;
    for (const std::string& text : pipe.SentBy(jid)) {
        // The search starts at "<session" to pass over the IQ's own type: in <iq
        // type="set"><session type="initiate"> it finds "initiate", not "set". Without a session
        // element the start is npos and the search finds nothing.
        const size_t at = text.find(" type=\"", text.find("<session"));
        if (text.find("<session") == std::string::npos || at == std::string::npos)
            continue;
        // The pattern is 7 characters long, so the value starts at at + 7 and runs up to the next
        // double quote.
        out.push_back(text.substr(at + 7, text.find('"', at + 7) - at - 7));
    }
    return out;
}

class TwoPeers : public ::testing::Test {
protected:
    // Members are built in declaration order, so the allocator exists before bob_ takes its
    // address, and both peers exist before the pipe joins them. Destruction runs the other way,
    // the pipe going before the peers.
    TwoPeers() : alice_(kAlice), bob_(kBob, &bob_allocator_), pipe_(&alice_, &bob_) {}

    // Alice offers a "Common session" with channel name "data" to Bob; returns both sessions
    // once Bob's reported state 2.
    void Offer(Session** at_alice, Session** at_bob, bool with_channel = false) {
        alice_.Run([&] {
            *at_alice = alice_.manager()->CreateSession(kAlice, cricket::NS_COMMON_SESSION);
            ASSERT_NE(nullptr, *at_alice);
            if (with_channel)
                alice_channel_ = (*at_alice)->CreateChannel("data", "data");
        });
        if (with_channel) {
            // The recorder and the watch are attached before Initiate, so nothing the transport
            // signals after the offer can be missed.
            ASSERT_NE(nullptr, alice_channel_);
            RunOn(alice_.worker(), [&] { alice_rec_.Attach(alice_channel_); });
            alice_watch_.Attach(alice_channel_, alice_.worker());
        }
        bool sent = false;
        alice_.Run([&] {
            sent = (*at_alice)->Initiate(
                kBob, cricket::CreateMediaOffer(cricket::NS_COMMON_SESSION, false, "data"));
        });
        ASSERT_TRUE(sent);
        *at_bob = bob_.client().WaitSession(0);
        // Index 0 is the first session Bob's client has seen, so this helper suits the first offer
        // of a test; a test that places several has to count them itself.
        ASSERT_NE(nullptr, *at_bob) << "no session reached Bob";
        ASSERT_TRUE(bob_.client().WaitState(*at_bob, Session::STATE_RECEIVEDINITIATE));
    }
    // Builds the answer from the offer Bob parsed, so his session must already have reported state
    // 2. The call runs through Run, like the other calls on sessions in this fixture.
    void Accept(Session* at_bob) {
        bool accepted = false;
        bob_.Run([&] {
            accepted = at_bob->Accept(cricket::CreateMediaAnswer(at_bob->remote_description()));
        });
        ASSERT_TRUE(accepted);
    }
    std::vector<int> States(SessionPeer& peer, Session* session) {
        return peer.client().Get(session).states;
    }

    HostOnlyAllocator bob_allocator_;  // Alice's transports start without an allocator
    SessionPeer alice_, bob_;
    StanzaPipe pipe_;
    cricket::TransportChannel* alice_channel_ = nullptr;
    ChannelRecorder alice_rec_;
    DestroyWatch alice_watch_;
};

TEST_F(TwoPeers, OfferAcceptCandidatesAndTransportsBringBothSessionsInProgress) {
    // Bob's channel is made with his session, on his worker, as the call makes its channels
    // when the initiate arrives.
    cricket::TransportChannel* tb = nullptr;
    ChannelRecorder bob_rec;
    // Set before the offer is sent, since Bob's session is made as soon as the initiate arrives.
    // The hook fills tb, which the test reads after Offer has waited for Bob's state 2.
    bob_.client().on_create = [&](Session* session, bool received) {
        if (!received)
            return;
        RunOn(bob_.worker(), [&] {
            tb = session->CreateChannel("data", "data");
            if (tb)
                bob_rec.Attach(tb);
        });
    };
    Session *sa = nullptr, *sb = nullptr;
    Offer(&sa, &sb, /*with_channel=*/true);
    ASSERT_NE(nullptr, tb);

    // Bob's session: made for the received initiate, from Alice, with the parsed offer.
    const RecordingSessionClient::Seen seen = bob_.client().Get(sb);
    EXPECT_TRUE(seen.received);
    EXPECT_FALSE(alice_.client().Get(sa).received);
    std::string remote, type, sid_a, sid_b;
    const cricket::SessionDescription* offer = nullptr;
    bob_.Run([&] {
        remote = sb->remote_name();
        type = sb->session_type();
        sid_b = sb->id();
        offer = sb->remote_description();
    });
    // Each id is read on its own side and then compared: both managers must know the session under
    // the same id, because later messages refer to it by that id.
    alice_.Run([&] { sid_a = sa->id(); });
    EXPECT_EQ(kAlice, remote);
    EXPECT_EQ(cricket::NS_COMMON_SESSION, type);
    EXPECT_EQ(sid_a, sid_b);
    ASSERT_NE(nullptr, offer);
    EXPECT_NE(nullptr, offer->GetContentByName("data"));
    EXPECT_FALSE(sb->initiator());

    // Alice's candidates reach Bob (and are taken) before he accepts.
    auto candidates = pipe_.WaitSent(
        kAlice, [](const buzz::XmlElement& s) { return IsMessage(s, "candidates"); });
    ASSERT_NE(nullptr, candidates) << "Alice sent no candidates";
    const std::string candidates_id = candidates->Attr(buzz::QN_ID);
    // An IQ answer repeats the id of its request, so a result from Bob with this id proves he took
    // this very message. Waiting for it before Accept is what makes the candidates arrive early.
    ASSERT_NE(nullptr, pipe_.WaitSent(kBob, [&](const buzz::XmlElement& s) {
        return s.Attr(buzz::QN_TYPE) == buzz::STR_RESULT && s.Attr(buzz::QN_ID) == candidates_id;
    })) << "Bob did not take Alice's candidates";

    DestroyWatch bob_watch;
    // Attached before the hang-up at the end, otherwise the single destruction signal could pass
    // unseen.
    bob_watch.Attach(tb, bob_.worker());
    Accept(sb);

    ASSERT_TRUE(alice_.client().WaitState(sa, Session::STATE_RECEIVEDACCEPT));
    // The condition is evaluated with the recorder's mutex held, as the transport reports from
    // another thread. Writability needs the candidate exchange and the checks to finish, hence a
    // wait of up to 20 seconds.
    ASSERT_TRUE(WaitFor(alice_rec_.mutex, alice_rec_.changed, 20, [&] {
        return alice_rec_.writable;
    })) << "Alice's transport did not turn writable";
    ASSERT_TRUE(WaitFor(bob_rec.mutex, bob_rec.changed, 20, [&] { return bob_rec.writable; }))
        << "Bob's transport did not turn writable";
    ASSERT_TRUE(alice_.client().WaitState(sa, Session::STATE_INPROGRESS));
    ASSERT_TRUE(bob_.client().WaitState(sb, Session::STATE_INPROGRESS));
    // Exactly one request shows that the allocator given to Bob's peer was really used, while the
    // transports still became writable.
    EXPECT_EQ(1, bob_allocator_.failing.requests.load()) << "Bob's transport asked no relay";

    // A packet each way through the proxies the channels hold.
    ASSERT_EQ(5, alice_channel_->SendPacket("hello", 5));
    ASSERT_EQ(3, tb->SendPacket("hey", 3));
    EXPECT_TRUE(
        WaitFor(bob_rec.mutex, bob_rec.changed, 10, [&] { return bob_rec.received == "hello"; }));
    EXPECT_TRUE(WaitFor(alice_rec_.mutex, alice_rec_.changed, 10,
                        [&] { return alice_rec_.received == "hey"; }));

    // The messages on the wire, in order (candidates may come at any point after the offer).
    std::vector<std::string> from_alice = MessageTypes(pipe_, kAlice);
    std::vector<std::string> from_bob = MessageTypes(pipe_, kBob);
    ASSERT_FALSE(from_alice.empty());
    EXPECT_EQ("initiate", from_alice.front());
    // Candidates go out whenever gathering yields them, so their place in the list varies. They
    // are removed so that the remaining messages can be compared exactly.
    from_bob.erase(std::remove(from_bob.begin(), from_bob.end(), "candidates"), from_bob.end());
    // Alice's initiate offered no transport: Bob answers as the peers answer such an initiate,
    // with the accept alone.
    EXPECT_EQ((std::vector<std::string>{"accept"}), from_bob);

    // Each side's route names the other side's candidate by its own type, also where the
    // other side's checks came before its candidate.
    for (ChannelRecorder* rec : {&alice_rec_, &bob_rec}) {
        // The latest route text is the one checked, since an earlier one may date from before the
        // other side's candidate was known.
        ASSERT_TRUE(WaitFor(rec->mutex, rec->changed, 10, [&] { return !rec->texts.empty(); }));
        std::lock_guard<std::mutex> lock(rec->mutex);
        const std::string& text = rec->texts.back();
        EXPECT_EQ(0u, text.find("data:local:127.0.0.1:")) << text;
        EXPECT_NE(std::string::npos, text.find(" -> data:local:127.0.0.1:")) << text;
    }

    // Alice hangs up: both sides end and are destroyed, their transports freed on the workers.
    alice_.Run([&] { EXPECT_TRUE(sa->Terminate()); });
    ASSERT_TRUE(bob_.client().WaitState(sb, Session::STATE_DEINIT));
    ASSERT_TRUE(alice_.client().WaitState(sa, Session::STATE_DEINIT));
    // Alice goes through sent initiate (1), received accept (4), in progress (12), sent terminate
    // (10), deinit (13). Bob mirrors her with received initiate (2), sent accept (3), in progress
    // (12), received terminate (11), deinit (13).
    EXPECT_EQ((std::vector<int>{1, 4, 12, 10, 13}), States(alice_, sa));
    EXPECT_EQ((std::vector<int>{2, 3, 12, 11, 13}), States(bob_, sb));
    EXPECT_TRUE(alice_.client().WaitDestroyed(sa));
    EXPECT_TRUE(bob_.client().WaitDestroyed(sb));
    EXPECT_EQ(std::vector<std::string>{""}, bob_.client().Get(sb).terminate_reasons);
    for (DestroyWatch* w : {&alice_watch_, &bob_watch}) {
        // Waits for the first destruction, then takes the lock again to check that there was
        // exactly one and that it ran on the worker.
        EXPECT_TRUE(WaitFor(w->mutex, w->changed, 20, [w] { return w->destroyed > 0; }));
        std::lock_guard<std::mutex> lock(w->mutex);
        EXPECT_EQ(1, w->destroyed);
        EXPECT_TRUE(w->on_worker);
    }
    // The ids were saved earlier because the sessions are gone by now; a lookup by id must find
    // nothing on either side.
    alice_.Run([&] { EXPECT_EQ(nullptr, alice_.manager()->GetSession(sid_a)); });
    bob_.Run([&] { EXPECT_EQ(nullptr, bob_.manager()->GetSession(sid_b)); });
}

// How a session ends, from which side, and the states each side goes through.
struct Ending {
    const char* name;
    // Decides whether the session ends as an open offer or as an accepted call, which adds 3 to
    // Bob's states and 4 to Alice's.
    bool accept_first;
    bool by_alice;  // else by Bob
    bool reject;    // else terminate
    // The complete list of states in order, not just the last one, so an extra or a missing step
    // fails the row.
    std::vector<int> alice_states;
    std::vector<int> bob_states;
};

TEST_F(TwoPeers, RejectAndTerminateFromEitherSideEndAndDestroyBothSessions) {
    // These sessions have no channels, so state 12 (in progress) does not appear. A reject is 7 at
    // the side that sends it and 8 at the other; a terminate is 10 and 11. In the first row Bob
    // therefore ends with 2, 7, 13 and Alice with 1, 8, 13.
    const Ending endings[] = {
        {"Bob rejects", false, false, true, {1, 8, 13}, {2, 7, 13}},
        {"Alice withdraws the offer", false, true, false, {1, 10, 13}, {2, 11, 13}},
        {"Alice hangs up", true, true, false, {1, 4, 10, 13}, {2, 3, 11, 13}},
        {"Bob hangs up", true, false, false, {1, 4, 11, 13}, {2, 3, 10, 13}},
    };
    // Counts Bob's sessions over all rows, as the peers are shared: row 0 waits for his session 0,
    // row 3 for his session 3.
    size_t n = 0;
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        Session *sa = nullptr, *sb = nullptr;
        alice_.Run([&] {
            sa = alice_.manager()->CreateSession(kAlice, cricket::NS_SESSION_DC);
            ASSERT_TRUE(
                sa->Initiate(kBob, cricket::CreateMediaOffer(cricket::NS_SESSION_DC, false, "")));
        });
        sb = bob_.client().WaitSession(n++);
        ASSERT_NE(nullptr, sb);
        // Bob must have reported the offer before either side ends it. He cannot reject what he
        // has not received, and his expected list begins with 2.
        ASSERT_TRUE(bob_.client().WaitState(sb, Session::STATE_RECEIVEDINITIATE));
        if (e.accept_first) {
            Accept(sb);
            // Without this wait the hang-up could overtake the accept, and state 4 might be
            // missing from Alice's list.
            ASSERT_TRUE(alice_.client().WaitState(sa, Session::STATE_RECEIVEDACCEPT));
        }
        SessionPeer& ender = e.by_alice ? alice_ : bob_;
        Session* mine = e.by_alice ? sa : sb;
        bool done = false;
        // The ending side acts on its own session object and through its own Run; the other side
        // learns of it through the pipe alone.
        ender.Run([&] { done = e.reject ? mine->Reject() : mine->Terminate(); });
        EXPECT_TRUE(done);
        ASSERT_TRUE(alice_.client().WaitState(sa, Session::STATE_DEINIT));
        ASSERT_TRUE(bob_.client().WaitState(sb, Session::STATE_DEINIT));
        // State 13 is the last one, so after both waits the lists are complete. They are looked up
        // by session pointer in the client's records, without using the session itself.
        EXPECT_EQ(e.alice_states, States(alice_, sa));
        EXPECT_EQ(e.bob_states, States(bob_, sb));
        EXPECT_TRUE(alice_.client().WaitDestroyed(sa));
        EXPECT_TRUE(bob_.client().WaitDestroyed(sb));
    }
}

TEST_F(TwoPeers, OperationsOutOfTurnAreRefused) {
    Session *sa = nullptr, *sb = nullptr;
    Offer(&sa, &sb);
    alice_.Run([&] {
        // Alice placed the session, so there is nothing for her to accept, and she cannot initiate
        // it a second time.
        EXPECT_FALSE(sa->Accept(cricket::CreateMediaAnswer(sa->local_description())));
        EXPECT_FALSE(sa->Reject());  // only the answerer rejects
        EXPECT_FALSE(sa->Initiate(
            kBob, cricket::CreateMediaOffer(cricket::NS_COMMON_SESSION, false, "data")));
    });
    bob_.Run([&] {
        // A session that was received cannot be turned round into an offer to its caller.
        EXPECT_FALSE(sb->Initiate(
            kAlice, cricket::CreateMediaOffer(cricket::NS_COMMON_SESSION, false, "data")));
    });
    // A refused operation returns false and leaves no trace: each side still has the single state
    // it had after the offer.
    EXPECT_EQ(std::vector<int>{1}, States(alice_, sa));
    EXPECT_EQ(std::vector<int>{2}, States(bob_, sb));
}

// Destroys a session that was never offered. No message was sent for it, so deinit (13) is the
// only state reported.
TEST(SessionManager, DestroyReportsDeinitAndFreesTheTransportsOnTheWorker) {
    SessionPeer alice(kAlice);
    Session* session = nullptr;
    cricket::TransportChannel* channel = nullptr;
    alice.Run([&] {
        session = alice.manager()->CreateSession(kAlice, cricket::NS_SESSION_DC);
        channel = session->CreateChannel("control", "control");
    });
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ("control", channel->name());
    DestroyWatch watch;
    watch.Attach(channel, alice.worker());
    // A second channel of the same name is refused.
    alice.Run([&] { EXPECT_EQ(nullptr, session->CreateChannel("control", "control")); });
    // Nothing is waited for afterwards: the checks below rely on the state report and the release
    // of the channel on the worker being finished when this returns.
    alice.Run([&] { alice.manager()->DestroySession(session); });
    // The session no longer exists here; its pointer serves merely as the key to the client's
    // record.
    EXPECT_EQ(std::vector<int>{13}, alice.client().Get(session).states);
    EXPECT_TRUE(alice.client().Get(session).destroyed);
    std::lock_guard<std::mutex> lock(watch.mutex);
    EXPECT_EQ(1, watch.destroyed);
    EXPECT_TRUE(watch.on_worker);
}

TEST(SessionManager, SessionsOfUnregisteredTypesAreNotMade) {
    SessionPeer alice(kAlice);
    alice.Run([&] {
        EXPECT_EQ(nullptr, alice.manager()->CreateSession(kAlice, "urn:example:other"));
        // Removing one type must leave the others alone: the PV type can no longer be created or
        // looked up, while the DC type still leads to the same client.
        alice.manager()->RemoveClient(cricket::NS_SESSION_PV);
        EXPECT_EQ(nullptr, alice.manager()->CreateSession(kAlice, cricket::NS_SESSION_PV));
        EXPECT_EQ(nullptr, alice.manager()->GetClient(cricket::NS_SESSION_PV));
        EXPECT_EQ(&alice.client(), alice.manager()->GetClient(cricket::NS_SESSION_DC));
    });
}

// A message a manager must refuse: to whom, from whom, and the stanza (given the session id of
// the session Alice offered Bob).
struct Refusal {
    const char* name;
    bool to_alice;
    // The sender is handed over at delivery and is not written by the stanza builders, so the same
    // message can come from the peer or from a stranger.
    const char* from;
    // Builds the stanza when the row runs, because the session id is known only after the offer.
    // The caller owns the returned element; rows that need another id ignore the argument.
    std::function<buzz::XmlElement*(const std::string& sid)> make;
    const char* condition;
};

// Fills in the parts common to all the refused messages. The initiator is Alice because she placed
// the session, whoever sends the message. The loop below replaces the stanza id with one of its
// own per row.
GingleMessage Message(GingleMessage::Type type, const std::string& sid, const std::string& to) {
    GingleMessage m;
    m.type = type;
    m.to = to;
    m.stanza_id = "evil1";
    m.sid = sid;
    m.initiator = kAlice;
    return m;
}

buzz::XmlElement* InitiateStanza(const std::string& sid, const std::string& type) {
    GingleMessage m = Message(GingleMessage::INITIATE, sid, kBob);
    std::unique_ptr<cricket::SessionDescription> offer(
        cricket::CreateMediaOffer(cricket::NS_SESSION_DC, false, ""));
    m.description.reset(cricket::WriteMediaSessionDescription(offer.get()));
    // For another type, a complete DC description is written first and then just renamed into the
    // other namespace, so the stanza differs from a proper initiate in its type alone.
    if (type != cricket::NS_SESSION_DC)
        m.description->SetName(buzz::QName(type, "description"));
    return cricket::WriteGingleMessage(m);
}

// The answer is made from a matching offer, so the accept is well formed. Its refusal then has to
// come from the sender or from the receiver's role, not from its content.
buzz::XmlElement* AcceptStanza(const std::string& sid, const std::string& to) {
    GingleMessage m = Message(GingleMessage::ACCEPT, sid, to);
    std::unique_ptr<cricket::SessionDescription> offer(
        cricket::CreateMediaOffer(cricket::NS_COMMON_SESSION, false, "data"));
    std::unique_ptr<cricket::SessionDescription> answer(cricket::CreateMediaAnswer(offer.get()));
    m.description.reset(cricket::WriteMediaSessionDescription(answer.get()));
    return cricket::WriteGingleMessage(m);
}

// A complete candidate for channel "data". From a stranger it gets item-not-found, from Alice
// bad-request because Bob's session has no such channel, which shows that the sender is checked
// before the channel.
buzz::XmlElement* CandidatesStanza(const std::string& sid, const std::string& to) {
    GingleMessage m = Message(GingleMessage::CANDIDATES, sid, to);
    cricket::Candidate c;
    c.set_name("data");
    c.set_protocol("udp");
    c.set_address(talk_base::SocketAddress("127.0.0.1", 4000));
    c.set_username("user");
    c.set_password("pass");
    c.set_type("local");
    c.set_network_name("lo");
    m.candidates.push_back(c);
    return cricket::WriteGingleMessage(m);
}

TEST_F(TwoPeers, RefusedMessagesGetAnErrorAndChangeNothing) {
    Session *sa = nullptr, *sb = nullptr;
    // Offered without channels on purpose: the last row needs a session at Bob that has no "data"
    // channel.
    Offer(&sa, &sb);
    std::string sid;
    alice_.Run([&] { sid = sa->id(); });

    const Refusal refusals[] = {
        {"an accept from a third JID", true, kMallory,
         [](const std::string& s) { return AcceptStanza(s, kAlice); }, "item-not-found"},
        {"a terminate from a third JID", true, kMallory,
         [](const std::string& s) {
             // The session id is the real one and only the sender is wrong, yet the answer is the
             // same as for an id that does not exist.
             return cricket::WriteGingleMessage(Message(GingleMessage::TERMINATE, s, kAlice));
         },
         "item-not-found"},
        {"candidates from a third JID", false, kMallory,
         [](const std::string& s) { return CandidatesStanza(s, kBob); }, "item-not-found"},
        {"a reject from another resource of the peer", true, "bob@example.org/other",
         [](const std::string& s) {
             return cricket::WriteGingleMessage(Message(GingleMessage::REJECT, s, kAlice));
         },
         "item-not-found"},
        {"a terminate for an unknown session", true, kBob,
         [](const std::string&) {
             return cricket::WriteGingleMessage(
                 Message(GingleMessage::TERMINATE, "424242", kAlice));
         },
         "item-not-found"},
        {"a message without a session id", true, kBob,
         [](const std::string& s) {
             buzz::XmlElement* iq =
                 cricket::WriteGingleMessage(Message(GingleMessage::TERMINATE, s, kAlice));
             // The message is built whole and then loses its id, so the missing attribute is the
             // one thing wrong with it.
             iq->FirstElement()->ClearAttr(buzz::QName("", "id"));
             return iq;
         },
         "bad-request"},
        {"a second initiate for the session", false, kAlice,
         [](const std::string& s) { return InitiateStanza(s, cricket::NS_SESSION_DC); },
         "conflict"},
        {"an initiate of an unregistered type", false, kAlice,
         [](const std::string&) { return InitiateStanza("777", "urn:example:other"); },
         "feature-not-implemented"},
        {"an accept sent to the answerer", false, kAlice,
         [](const std::string& s) { return AcceptStanza(s, kBob); }, "unexpected-request"},
        {"candidates for a channel the session does not have", false, kAlice,
         [](const std::string& s) { return CandidatesStanza(s, kBob); }, "bad-request"},
    };
    int n = 0;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Made anew for each row. Several rows share a sender, so the count of exactly one log
        // line below has to mean this row's line.
        LogCapture log;
        std::unique_ptr<buzz::XmlElement> stanza(r.make(sid));
        // A separate id for each row, evil1 to evil10, lets the wait below pick out the answer to
        // this stanza from everything the peer has sent so far.
        const std::string id = "evil" + std::to_string(++n);
        stanza->SetAttr(buzz::QN_ID, id);
        SessionPeer& to = r.to_alice ? alice_ : bob_;
        StanzaPipe::Deliver(&to, r.from, *stanza);
        auto reply = pipe_.WaitSent(
            to.jid(), [&](const buzz::XmlElement& s) { return s.Attr(buzz::QN_ID) == id; });
        ASSERT_NE(nullptr, reply) << "no answer";
        EXPECT_EQ(buzz::STR_ERROR, reply->Attr(buzz::QN_TYPE));
        EXPECT_EQ(r.from, reply->Attr(buzz::QN_TO));
        const buzz::XmlElement* error = reply->FirstNamed(buzz::QN_ERROR);
        ASSERT_NE(nullptr, error);
        ASSERT_NE(nullptr, error->FirstElement());
        // The condition is the first child of the error element, as in
        // <error><bad-request/></error>. Its local name is compared, not its namespace.
        EXPECT_EQ(r.condition, error->FirstElement()->Name().LocalPart());
        EXPECT_EQ(1u, LogCapture::CountContaining("refused a session message from " +
                                                  std::string(r.from)));
        EXPECT_EQ(std::vector<int>{1}, States(alice_, sa));
        EXPECT_EQ(std::vector<int>{2}, States(bob_, sb));
        // One session on each side means that a refused initiate made none, neither under the
        // existing id nor under "777".
        std::lock_guard<std::mutex> la(alice_.client().mutex), lb(bob_.client().mutex);
        EXPECT_EQ(1u, alice_.client().order.size());
        EXPECT_EQ(1u, bob_.client().order.size());
    }
}

TEST_F(TwoPeers, AnErrorAnswerToTheInitiateIsASessionErrorAndEndsTheSession) {
    // The pipe still records what Alice sends, so the initiate can be read from it below, but
    // Bob's manager cannot answer and interfere with the hand-made error.
    pipe_.set_deliver(false);  // Bob never hears of the offer
    Session* sa = nullptr;
    alice_.Run([&] {
        sa = alice_.manager()->CreateSession(kAlice, cricket::NS_SESSION_DC);
        ASSERT_TRUE(
            sa->Initiate(kBob, cricket::CreateMediaOffer(cricket::NS_SESSION_DC, false, "")));
    });
    auto initiate =
        pipe_.WaitSent(kAlice, [](const buzz::XmlElement& s) { return IsMessage(s, "initiate"); });
    ASSERT_NE(nullptr, initiate);
    // A type and the initiate's id are all this error has. The id ties it to the request, and the
    // sender is supplied at each delivery.
    buzz::XmlElement error(buzz::QN_IQ);
    error.SetAttr(buzz::QN_TYPE, buzz::STR_ERROR);
    error.SetAttr(buzz::QN_ID, initiate->Attr(buzz::QN_ID));
    bool awaited = false;
    alice_.Run([&] { awaited = alice_.manager()->IsAwaitedResponse(&error); });
    EXPECT_TRUE(awaited);
    // Someone else's error changes nothing; the peer's is the session's error.
    StanzaPipe::Deliver(&alice_, kMallory, error);
    // An empty task runs behind the stanza just delivered, so the manager has dealt with it by the
    // time this returns. Otherwise the check for no errors could pass too early.
    alice_.Run([] {});
    EXPECT_TRUE(alice_.client().Get(sa).errors.empty());
    // The same element again, now from the JID the initiate was sent to. It still counts, so the
    // stranger's copy did not use up the wait for an answer.
    StanzaPipe::Deliver(&alice_, kBob, error);
    ASSERT_TRUE(WaitFor(alice_.client().mutex, alice_.client().changed, 10,
                        [&] { return !alice_.client().sessions[sa].errors.empty(); }));
    EXPECT_EQ(std::vector<int>{Session::ERROR_RESPONSE}, alice_.client().Get(sa).errors);
    // Once the peer's answer is taken, the id is forgotten, and a repeat of the error would no
    // longer be an awaited response.
    alice_.Run([&] { EXPECT_FALSE(alice_.manager()->IsAwaitedResponse(&error)); });
    // The placed session does not wait for an answer that will not come: it ends, with a
    // terminate to the peer, and is destroyed.
    ASSERT_TRUE(alice_.client().WaitState(sa, Session::STATE_DEINIT));
    EXPECT_EQ((std::vector<int>{1, 10, 13}), States(alice_, sa));
    // No filtering for candidates is needed here: the session has no channel, so the initiate and
    // the terminate are the whole exchange.
    EXPECT_EQ((std::vector<std::string>{"initiate", "terminate"}), MessageTypes(pipe_, kAlice));
}

}  // namespace
