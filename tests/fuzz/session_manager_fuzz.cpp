// The session manager on arbitrary stanzas from the peer, a third JID or no sender, with one
// session it placed and one it received: every session message (IQ set) gets exactly one answer
// carrying its id, only the peer moves a session, and states stay those of the session.
// Input: stanzas separated by NUL bytes; the first byte of each picks its sender; "$SID" stands
// for the id of the placed session (a random number).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/media/portable/gingle_message.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/session_manager.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/native/jingle_test_support.h"

namespace {

const char kSelf[] = "alice@example.org/desk";
const char kPeer[] = "bob@example.org/host";
const char kThird[] = "mallory@example.org/x";

struct Client : cricket::SessionClient, sigslot::has_slots<> {
    std::vector<cricket::Session*> sessions;
    void OnSessionCreate(cricket::Session* s, bool) override {
        sessions.push_back(s);
        s->SignalState.connect(this, &Client::OnState);
    }
    void OnSessionDestroy(cricket::Session* s) override {
        for (auto& k : sessions)
            if (k == s)
                k = nullptr;
    }
    cricket::SessionDescription* ParseSessionDescription(const buzz::XmlElement* e) override {
        return cricket::ParseMediaSessionDescription(e);
    }
    buzz::XmlElement* WriteSessionDescription(const cricket::SessionDescription* d) override {
        return cricket::WriteMediaSessionDescription(d);
    }
    void OnState(cricket::Session*, cricket::Session::State state) {
        FUZZ_CHECK(state >= cricket::Session::STATE_INIT &&
                   state <= cricket::Session::STATE_DEINIT);
    }
};

struct Outbox : sigslot::has_slots<> {
    std::vector<std::unique_ptr<buzz::XmlElement>> sent;
    void On(cricket::SessionManager*, const buzz::XmlElement* s) {
        sent.emplace_back(new buzz::XmlElement(*s));
    }
};

struct Threads {
    talk_base::Thread signaling, worker;
    Threads() {
        InstallPlainThreadStarter();
        FUZZ_CHECK(signaling.WrapCurrent());
        FUZZ_CHECK(worker.Start());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Threads threads;
    Client client;
    Outbox outbox;
    auto manager = std::make_unique<cricket::SessionManager>(nullptr, &threads.worker);
    manager->SignalOutgoingMessage.connect(&outbox, &Outbox::On);
    manager->OnSignalingReady();
    for (const char* type : {cricket::NS_COMMON_SESSION, cricket::NS_JINGLE_RTP,
                             cricket::NS_SESSION_DC, cricket::NS_SESSION_RV})
        manager->AddClient(type, &client);

    // A session placed with the peer (state 1) and one the peer offered (state 2, id "7").
    cricket::Session* placed = manager->CreateSession(kSelf, cricket::NS_SESSION_DC);
    FUZZ_CHECK(placed && placed->Initiate(
                             kPeer, cricket::CreateMediaOffer(cricket::NS_SESSION_DC, false, "")));
    {
        cricket::GingleMessage m;
        m.type = cricket::GingleMessage::INITIATE;
        m.from = kPeer;
        m.to = kSelf;
        m.stanza_id = "o1";
        m.sid = "7";
        m.initiator = kPeer;
        std::unique_ptr<cricket::SessionDescription> offer(
            cricket::CreateMediaOffer(cricket::NS_COMMON_SESSION, false, "data"));
        m.description.reset(cricket::WriteMediaSessionDescription(offer.get()));
        std::unique_ptr<buzz::XmlElement> stanza(cricket::WriteGingleMessage(m));
        manager->OnIncomingMessage(stanza.get());
    }
    FUZZ_CHECK(client.sessions.size() == 2);
    // Kept apart: the peer may end the placed session, which then goes.
    const std::string placed_id = placed->id();

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        std::string piece = input.substr(start, end - start);
        for (size_t at = piece.find("$SID"); at != std::string::npos; at = piece.find("$SID", at))
            piece.replace(at, 4, placed_id);
        start = end + 1;
        if (piece.empty())
            continue;
        const char* senders[] = {kPeer, kThird, ""};
        const char* from = senders[static_cast<unsigned char>(piece[0]) % 3];
        std::unique_ptr<buzz::XmlElement> stanza(buzz::ParseXml(piece.substr(1)));
        if (!stanza)
            continue;
        if (*from) {
            stanza->SetAttr(buzz::QN_FROM, from);
        } else {
            stanza->ClearAttr(buzz::QN_FROM);
        }
        const size_t before = outbox.sent.size();
        std::vector<cricket::Session::State> states;
        for (cricket::Session* s : client.sessions)
            states.push_back(s ? s->state() : cricket::Session::STATE_DEINIT);
        const size_t known = client.sessions.size();

        manager->OnIncomingMessage(stanza.get());

        const bool is_set =
            stanza->Name() == buzz::QN_IQ && stanza->Attr(buzz::QN_TYPE) == buzz::STR_SET;
        if (is_set && cricket::IsGingleMessage(stanza.get())) {
            // Exactly one answer to the sender, with the stanza's id, before any other stanza.
            FUZZ_CHECK(outbox.sent.size() > before);
            const buzz::XmlElement& answer = *outbox.sent[before];
            FUZZ_CHECK(answer.Attr(buzz::QN_ID) == stanza->Attr(buzz::QN_ID));
            FUZZ_CHECK(answer.Attr(buzz::QN_TYPE) == buzz::STR_RESULT ||
                       answer.Attr(buzz::QN_TYPE) == buzz::STR_ERROR);
            if (answer.Attr(buzz::QN_TYPE) == buzz::STR_ERROR) {
                // A refusal changes no session and makes none.
                FUZZ_CHECK(client.sessions.size() == known);
                for (size_t i = 0; i < known; ++i) {
                    cricket::Session* s = client.sessions[i];
                    FUZZ_CHECK((s ? s->state() : cricket::Session::STATE_DEINIT) == states[i]);
                }
            }
        }
        if (std::string(from) != kPeer) {
            // Nobody but the peer moves the two sessions (a third JID may only open its own).
            for (size_t i = 0; i < 2; ++i) {
                cricket::Session* s = client.sessions[i];
                FUZZ_CHECK((s ? s->state() : cricket::Session::STATE_DEINIT) == states[i]);
            }
        }
        // Sessions that ended are destroyed now.
        threads.signaling.ProcessMessages(0);
    }
    manager.reset();
    threads.signaling.ProcessMessages(0);
    return 0;
}
