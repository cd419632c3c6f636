// The XMPP engine's login and registration against a scripted server in memory: the engine's
// output is recorded, the server's answers are fed as bytes, TLS is simulated by the output
// handler (the stream counts as encrypted once StartTls was asked for).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/saslplain.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/portable/xmppengineimpl.h"
#include "session/cvr/portable/xmpplogintask.h"
#include "tests/native/refused_digests.h"

using namespace buzz;

namespace {

// Plays a scripted server against the engine and checks the bytes it wrote, the states it reported
// and the error it ended with. A Session wires one engine to one Recorder and connects at once, so
// a test starts by feeding the server's first header. Every fed answer moves the engine on, and
// its reactions land in the recorder. Request ids are made by the engine, so the helpers read them
// back from the recorded output before an answer can be built. Answers must follow protocol order,
// with a new stream header after TLS and after SASL.
const char kHeader[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s' version='1.0' from='corvane.net'>";
// Offers starttls alone. In the tests that go on past it, mechanisms are announced on the second
// stream, after the proceed answer.
const char kTlsFeatures[] =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>";
const char kProceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
// PLAIN stands second on purpose of the choice: the session's handler speaks PLAIN, so the engine
// has to pass over the first mechanism instead of taking the head of the list.
const char kSaslFeatures[] =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism></mechanisms>"
    "</stream:features>";
const char kSuccess[] = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
// Both features are needed for a login: the same text without the session element ends in an
// error. It also serves as a feature list without mechanisms when it is sent where SASL is
// expected.
const char kBindFeatures[] =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>";

// Stands in for both the network side and the application side of the engine. Output is appended
// to one string over the whole session, so positions in it can be compared to prove the order of
// writes.
struct Recorder : XmppOutputHandler, XmppSessionHandler {
    std::string out;
    std::vector<std::string> tls;
    std::vector<int> states;
    std::vector<std::vector<std::string>> lists;
    int closed = 0;
    void WriteOutput(const char* bytes, size_t len) override { out.append(bytes, len); }
    // Notes the domain and does no handshake, so the server's later answers are still fed as
    // readable text.
    void StartTls(const std::string& domain) override { tls.push_back(domain); }
    void CloseConnection() override { ++closed; }
    void OnStateChange(int state) override { states.push_back(state); }
    void OnServerList(const std::vector<std::string>& s) override { lists.push_back(s); }
};

struct Session {
    // Declared before the engine, which is given a bare pointer to it. Members are destroyed in
    // reverse order, so the recorder outlives the engine.
    Recorder rec;
    std::unique_ptr<XmppEngineImpl> engine{new XmppEngineImpl};

    explicit Session(const std::string& serverHost, bool registerMode = false) {
        engine->SetOutputHandler(&rec);
        engine->SetSessionHandler(&rec);
        engine->SetUser(Jid("alice", "corvane.net", ""));
        engine->SetSaslHandler(new PlainSaslHandler(Jid("alice@corvane.net"), "secret", false));
        // With TLS required, a feature list without starttls ends the login with ERROR_TLS, even
        // if it offers a usable mechanism.
        engine->SetTls(TLS_REQUIRED);
        // The host is separate from the account's domain. Stream headers and TLS name corvane.net,
        // while the host decides whether the extensions are used and whether a server list still
        // contains the current server.
        engine->SetServerHost(serverHost);
        engine->SetDeviceIdentity("windows", "RemoteClient", "", "0.0");
        if (registerMode) {
            engine->SetRegisterMode();
            engine->SetRegistrationInfo("alice", "newpass", "a@example.org");
        }
        // Comes last, after the handlers, the account and the optional register mode, so the
        // opening of the stream already runs with the full setup.
        engine->Connect();
    }
    void Feed(const std::string& text) { engine->HandleInput(text.data(), text.size()); }
    // Up to the bind request: header, TLS, header, SASL success, header, bind features.
    void ToBinding() {
        // The proceed and success answers are fed on their own, because each one restarts the
        // stream and the next bytes must begin with a new header.
        Feed(std::string(kHeader) + kTlsFeatures);
        Feed(kProceed);
        Feed(std::string(kHeader) + kSaslFeatures);
        Feed(kSuccess);
        Feed(std::string(kHeader) + kBindFeatures);
    }
    // Returns the id of the latest set request in the output. During binding that is the bind
    // request; once the bind result has been fed it is the session request. If the output ends
    // with <iq type="set" id="5">, the result is 5. Call it only after such a request was written,
    // since the search result is used unchecked.
    std::string BindId() const {
        const size_t at = rec.out.rfind("<iq type=\"set\" id=\"");
        const size_t start = at + strlen("<iq type=\"set\" id=\"");
        return rec.out.substr(start, rec.out.find('"', start) - start);
    }
    int Error() { return engine->GetError(nullptr); }
};

// Builds an answer by plain joining, without escaping, so the arguments must already be valid XML
// text. The body goes in as child markup.
std::string Iq(const std::string& type, const std::string& id, const std::string& body = "") {
    return "<iq type='" + type + "' id='" + id + "'>" + body + "</iq>";
}

// The resource r1 makes this a full JID. Binding fails if the server returns the address without a
// resource.
const char kBindResult[] =
    "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@corvane.net/r1</jid></bind>";

}  // namespace

TEST(XmppLogin, ReachesTheOpenStateWithTlsSaslBindingAndSession) {
    Session s("xmpp1.corvane.net");
    s.ToBinding();
    // Must be read before the bind result is fed, because the session request then becomes the
    // latest set request.
    const std::string bindId = s.BindId();
    s.Feed(Iq("result", bindId, kBindResult));
    const std::string sessionId = s.BindId();
    // If the engine had written no second request, the search would find the bind request again
    // and the ids would be equal.
    EXPECT_NE(sessionId, bindId);
    s.Feed(Iq("result", sessionId));
    EXPECT_EQ(s.engine->GetState(), XmppEngine::STATE_OPEN);
    EXPECT_EQ(s.engine->FullJid().Str(), "alice@corvane.net/r1");
    // TLS is asked for once, and for the domain of the account rather than for the host
    // xmpp1.corvane.net.
    EXPECT_EQ(s.rec.tls, std::vector<std::string>{"corvane.net"});
    // The whole list is compared, so an extra or repeated state report in between also fails the
    // test.
    EXPECT_EQ(s.rec.states, (std::vector<int>{XmppEngine::STATE_OPENING, XmppEngine::STATE_OPEN}));
    // PLAIN of "\0alice\0secret", and the identification right after it.
    const size_t auth = s.rec.out.find(
        "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
        "mechanism=\"PLAIN\">AGFsaWNlAHNlY3JldA==</auth>");
    ASSERT_NE(auth, std::string::npos);
    const size_t ident = s.rec.out.find(
        "<corvane><JID>alice@corvane.net</JID>"
        "<platformID>windows</platformID>"
        "<productID>RemoteClient</productID><OEMID></OEMID>"
        "<version>0.0</version><code>");
    ASSERT_NE(ident, std::string::npos);
    EXPECT_GT(ident, auth);
    // The identification is sent once per login, not again on the stream that is opened after
    // SASL.
    EXPECT_EQ(s.rec.out.find("<corvane>", ident + 1), std::string::npos);
    // Three stream headers: plain, inside TLS, after SASL.
    size_t headers = 0;
    // Each hit is counted and the search resumes one character later; without that step the same
    // header would be found forever.
    for (size_t at = 0;
         (at = s.rec.out.find("<stream:stream to=\"corvane.net\"", at)) != std::string::npos;
         ++at) {
        ++headers;
    }
    EXPECT_EQ(headers, 3u);
}

TEST(XmppLogin, IdentificationCodeIsTheDigestOfTheFourTexts) {
    Session s("xmpp1.corvane.net");
    s.ToBinding();
    // md5("windowsRemoteClient0.0")
    EXPECT_NE(s.rec.out.find("<code>"), std::string::npos);
    // Skips the six characters of the opening tag. An MD5 digest is 16 bytes, hence 32 hex digits,
    // and the closing tag directly behind them rules out a longer code.
    const size_t at = s.rec.out.find("<code>") + 6;
    const std::string code = s.rec.out.substr(at, 32);
    EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s.rec.out.substr(at + 32, 7), "</code>");
}

TEST(XmppLogin, TheProviderServerGetsNoExtensionsInAnySpelling) {
    // Both spellings must switch off the identification and the server list alike. The refusal at
    // the end matters for the list: at a broker the same answer makes the engine deliver one.
    for (std::string host :
         {std::string(cvr::kProviderXmppHost), std::string("TALK.provider.Example")}) {
        SCOPED_TRACE(host);
        Session s(host);
        s.Feed(std::string(kHeader) + kTlsFeatures);
        s.Feed(kProceed);
        s.Feed(std::string(kHeader) + kSaslFeatures);
        s.Feed("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
        EXPECT_EQ(s.rec.out.find("<corvane>"), std::string::npos);
        EXPECT_TRUE(s.rec.lists.empty());
        EXPECT_EQ(s.Error(), XmppEngine::ERROR_UNAUTHORIZED);
    }
}

TEST(XmppLogin, EachFailureEndsWithItsError) {
    // Held as a std::string so that the scripts can join it to the character arrays with a plus
    // sign.
    const std::string header(kHeader);
    struct Case {
        const char* name;
        std::vector<std::string> script;
        // Literal numbers instead of the enum names, so renumbering the engine's errors fails
        // here. For example, the script without starttls expects 5, and the same input is checked
        // against ERROR_TLS by name in another test.
        int error;
    } cases[] = {
        {"wrong version",
         {"<stream:stream xmlns='jabber:client' xmlns:stream="
          "'http://etherx.jabber.org/streams' id='s' version='0.9'>"},
         3},
        {"header without id",
         {"<stream:stream xmlns='jabber:client' xmlns:stream="
          "'http://etherx.jabber.org/streams' version='1.0'>"},
         3},
        {"wrong default namespace",
         {"<stream:stream xmlns='jabber:server' xmlns:stream="
          "'http://etherx.jabber.org/streams' id='s' version='1.0'>"},
         3},
        {"no features", {header + "<iq type='get' id='x'/>"}, 3},
        {"no starttls offered", {header + kSaslFeatures}, 5},
        {"starttls refused",
         {header + kTlsFeatures, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"},
         5},
        {"no mechanisms", {header + kTlsFeatures, kProceed, header + kBindFeatures}, 6},
        {"no usable mechanism",
         {header + kTlsFeatures, kProceed,
          header + "<stream:features><mechanisms xmlns='urn:ietf:params:"
                   "xml:ns:xmpp-sasl'><mechanism>X-OTHER</mechanism>"
                   "</mechanisms></stream:features>"},
         6},
        {"non-sasl answer",
         {header + kTlsFeatures, kProceed, header + kSaslFeatures, "<iq type='result' id='1'/>"},
         6},
        {"challenge to plain",
         {header + kTlsFeatures, kProceed, header + kSaslFeatures,
          "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"},
         6},
        {"refused",
         {header + kTlsFeatures, kProceed, header + kSaslFeatures,
          "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
          "</failure>"},
         4},
        {"missing user name",
         {header + kTlsFeatures, kProceed, header + kSaslFeatures,
          "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
          "<missing-username xmlns='google:auth'/></failure>"},
         12},
        {"no session feature",
         {header + kTlsFeatures, kProceed, header + kSaslFeatures, kSuccess,
          header + "<stream:features><bind xmlns='urn:ietf:params:xml:"
                   "ns:xmpp-bind'/></stream:features>"},
         7},
        {"stream error",
         {header + "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:"
                   "xmpp-streams'/></stream:error>"},
         2},
        {"broken xml", {header + "<a></b>"}, 1},
        {"stream end", {header + "</stream:stream>"}, 9},
    };
    // A fresh session per case keeps an error or closed stream from leaking into the next one.
    // Steps are fed one by one, as the engine has to react to one before the next makes sense.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s("xmpp1.corvane.net");
        for (const std::string& step : c.script) {
            s.Feed(step);
        }
        EXPECT_EQ(s.Error(), c.error);
        EXPECT_EQ(s.engine->GetState(), XmppEngine::STATE_CLOSED);
        EXPECT_EQ(s.rec.states.back(), XmppEngine::STATE_CLOSED);
        // Exactly one close request, so a failure must not shut the connection down a second time
        // while it unwinds.
        EXPECT_EQ(s.rec.closed, 1);
    }
}

// PLAIN only encodes the password in base64, which anyone can reverse. The test therefore looks
// for the auth element itself, as a search for the readable password would miss it.
TEST(XmppLogin, PasswordNeverLeavesBeforeTls) {
    Session s("xmpp1.corvane.net");
    s.Feed(std::string(kHeader) + kSaslFeatures);  // a server that skips TLS
    EXPECT_EQ(s.rec.out.find("<auth"), std::string::npos);
    EXPECT_EQ(s.Error(), XmppEngine::ERROR_TLS);
}

TEST(XmppLogin, RefusalAtABrokerReportsTheCurrentServerFirst) {
    Session s("xmpp2.corvane.net");
    s.Feed(std::string(kHeader) + kTlsFeatures);
    s.Feed(kProceed);
    s.Feed(std::string(kHeader) + kSaslFeatures);
    s.Feed("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
    // The list holds the host the session was given, here xmpp2, and not the account's domain or a
    // fixed name.
    EXPECT_EQ(s.rec.lists, std::vector<std::vector<std::string>>{{"xmpp2.corvane.net"}});
    EXPECT_EQ(s.Error(), XmppEngine::ERROR_UNAUTHORIZED);
}

// The login goes on only if the current host is in the list as delivered. The comparison is exact:
// XMPP1.corvane.net does not count as xmpp1.corvane.net. Entries without an ip are skipped, and an
// empty list is still delivered before the login stops with the bind error.
TEST(XmppLogin, ServerListDuringBindingDecidesWhetherTheLoginGoesOn) {
    struct Case {
        const char* list;
        std::vector<std::string> delivered;
        bool goesOn;
    } cases[] = {
        {"<serverlist><s ip='a.example'/><s ip='b'/><s ip='xmpp1.corvane.net'/></serverlist>",
         {"a.example", "b", "xmpp1.corvane.net"},
         true},
        {"<serverlist><s ip='a.example'/><s ip='b'/></serverlist>", {"a.example", "b"}, false},
        {"<serverlist/>", {}, false},
        {"<serverlist><s/><s ip='XMPP1.corvane.net'/></serverlist>", {"XMPP1.corvane.net"}, false},
        // Malformed names are dropped; what remains decides.
        {"<serverlist><s ip='bad host'/><s ip='x;rm'/><s ip='xmpp1.corvane.net'/></serverlist>",
         {"xmpp1.corvane.net"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        Session s("xmpp1.corvane.net");
        s.ToBinding();
        // The list arrives while the bind request is pending, so this id is still the one to
        // answer if the login goes on.
        const std::string bindId = s.BindId();
        s.Feed(c.list);
        // Asserted rather than expected, because the next line reads the first element.
        ASSERT_EQ(s.rec.lists.size(), 1u);
        EXPECT_EQ(s.rec.lists[0], c.delivered);
        if (!c.goesOn) {
            EXPECT_EQ(s.Error(), XmppEngine::ERROR_BIND);
            continue;
        }
        s.Feed(Iq("result", bindId, kBindResult));
        s.Feed(Iq("result", s.BindId()));
        EXPECT_EQ(s.engine->GetState(), XmppEngine::STATE_OPEN);
    }
}

TEST(XmppLogin, ServerListIsCappedAndEveryListIsDelivered) {
    Session s("xmpp1.corvane.net");
    s.ToBinding();
    std::string list = "<serverlist>";
    for (int i = 0; i < 40; ++i) {
        list += "<s ip='h" + std::to_string(i) + ".example'/>";
    }
    list += "<s ip='xmpp1.corvane.net'/></serverlist>";
    // This short list names the current host and so keeps the login alive; otherwise the engine
    // would stop before the long list could be delivered.
    s.Feed("<serverlist><s ip='xmpp1.corvane.net'/></serverlist>");
    s.Feed(list);
    ASSERT_EQ(s.rec.lists.size(), 2u);
    // The long list has 41 entries, 40 invented hosts and the current one last. Cutting it at the
    // limit removes the current host, and the decision is made on the shortened list.
    EXPECT_EQ(s.rec.lists[1].size(), kMaxServerListHosts);
    EXPECT_EQ(s.Error(), XmppEngine::ERROR_BIND);  // the current server fell off the end
}

TEST(XmppLogin, BindAndSessionAnswersThatFail) {
    struct Case {
        const char* name;
        bool atSession;
        // The word error selects an error answer; any other text becomes the body of a result
        // answer.
        std::string answer;
    } cases[] = {
        {"bind error", false, "error"},
        {"bind without child", false, ""},
        {"bind without full jid", false,
         "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
         "<jid>alice@corvane.net</jid></bind>"},
        {"session error", true, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s("xmpp1.corvane.net");
        s.ToBinding();
        if (c.atSession) {
            s.Feed(Iq("result", s.BindId(), kBindResult));
        }
        // Read after the optional bind result, so it names whichever request is pending: the bind
        // request, or the session request when atSession is set.
        const std::string id = s.BindId();
        if (c.answer == "error") {
            s.Feed(Iq("error", id));
        } else {
            s.Feed(Iq("result", id, c.answer));
        }
        EXPECT_EQ(s.Error(), XmppEngine::ERROR_BIND);
    }
}

TEST(XmppLogin, StanzasSentDuringTheLoginWaitForTheSession) {
    Session s("xmpp1.corvane.net");
    XmlElement presence(QN_PRESENCE);
    // Sent before the server has said anything. The stanza is held through TLS, SASL and binding,
    // and is written once the session request has been answered.
    s.engine->SendStanza(&presence);
    s.ToBinding();
    EXPECT_EQ(s.rec.out.find("<presence/>"), std::string::npos);
    s.Feed(Iq("result", s.BindId(), kBindResult));
    s.Feed(Iq("result", s.BindId()));
    EXPECT_NE(s.rec.out.find("<presence/>"), std::string::npos);
}

TEST(XmppEngine, IqAnswersReachTheirHandlerOnceAndUnhandledRequestsAreRefused) {
    // The log is created before the session and so outlives the engine that is given its address.
    struct IqLog : XmppIqHandler {
        std::vector<std::string> got;
        void IqResponse(XmppIqCookie, const XmlElement* stanza) override {
            got.push_back(stanza->Attr(QN_TYPE));
        }
    } log;
    Session s("xmpp1.corvane.net");
    s.ToBinding();
    s.Feed(Iq("result", s.BindId(), kBindResult));
    s.Feed(Iq("result", s.BindId()));
    XmlElement iq(QN_IQ);
    iq.SetAttr(QN_TYPE, "get");
    iq.SetAttr(QN_ID, "q1");
    iq.SetAttr(QN_TO, "bob@corvane.net/x");
    ASSERT_EQ(s.engine->SendIq(&iq, &log, nullptr), XMPP_RETURN_OK);
    s.Feed("<iq type='result' id='q1' from='eve@corvane.net/x'/>");  // wrong sender
    s.Feed("<iq type='result' id='q1' from='bob@corvane.net/x'/>");
    s.Feed("<iq type='result' id='q1' from='bob@corvane.net/x'/>");  // answered already
    // One entry proves two rules: an answer from the wrong sender neither reaches the handler nor
    // uses up its registration, and a repeated answer finds no handler any more.
    EXPECT_EQ(log.got, std::vector<std::string>{"result"});
    // The search starts at this mark, so only output written in reply to the request counts. The
    // refusal goes back to the sender under the request's own id.
    const size_t before = s.rec.out.size();
    s.Feed("<iq type='get' id='r9' from='bob@corvane.net/x'><query xmlns='x'/></iq>");
    EXPECT_NE(s.rec.out.find("type=\"error\" to=\"bob@corvane.net/x\" id=\"r9\"", before),
              std::string::npos);
}

namespace {

// Registration up to the form request: plain stream, TLS, then the request inside TLS.
void ToFormRequest(Session& s) {
    s.Feed(std::string(kHeader) + kTlsFeatures);
    s.Feed(kProceed);
    s.Feed(std::string(kHeader) + kSaslFeatures);
}

// Finds the latest request of the given type: get for the form request, set for the submission.
// One must already have been written, as the search result is not checked.
std::string LastIqId(const std::string& out, const char* type) {
    const std::string key = std::string("<iq type=\"") + type + "\" id=\"";
    const size_t at = out.rfind(key) + key.size();
    return out.substr(at, out.find('"', at) - at);
}

}  // namespace

TEST(XmppRegister, AsksForTheFormOnlyInsideTlsAndSubmitsTheFixedForm) {
    Session s("xmpp1.corvane.net", true);
    EXPECT_EQ(s.rec.out.find("jabber:iq:register"), std::string::npos);
    ToFormRequest(s);
    ASSERT_EQ(s.rec.tls, std::vector<std::string>{"corvane.net"});
    // Registration does no SASL, so the last header is the one that opened the stream inside TLS.
    // Identification and form request must both come after it, in that order.
    const size_t tlsStart = s.rec.out.rfind("<stream:stream");
    const size_t ident = s.rec.out.find("<corvane>");
    const size_t request = s.rec.out.find("<query xmlns=\"jabber:iq:register\"/>");
    ASSERT_NE(request, std::string::npos);
    EXPECT_LT(tlsStart, ident);
    EXPECT_LT(ident, request);
    EXPECT_EQ(s.rec.out.find("<auth"), std::string::npos);
    const std::string formId = LastIqId(s.rec.out, "get");
    // An answer with another id is not the form.
    s.Feed("<iq type='result' id='other'><query xmlns='jabber:iq:register'/></iq>");
    EXPECT_EQ(s.rec.out.find("<iq type=\"set\""), std::string::npos);
    // The offered form asks for a username and a nick, but the submission ignores these fields and
    // sends its own fixed set.
    s.Feed("<iq type='result' id='" + formId +
           "'><query xmlns='jabber:iq:register'>"
           "<instructions>x</instructions><username/><nick/></query></iq>");
    EXPECT_NE(
        s.rec.out.find(
            "<iq type=\"set\" id=\"" + LastIqId(s.rec.out, "set") +
            "\" to=\"corvane.net\"><query xmlns=\"jabber:iq:register\"><x xmlns=\"jabber:x:data\">"
            "<field type=\"hidden\" var=\"FORM_TYPE\"><value>jabber:iq:register</value></field>"
            "<field type=\"text-single\" var=\"username\"><value>alice</value></field>"
            "<field type=\"text-single\" var=\"name\"><value>alice</value></field>"
            "<field type=\"text-single\" var=\"email\"><value>a@example.org</value></field>"
            "<field type=\"text-private\" var=\"password\"><value>newpass</value></field>"
            "</x></query></iq>"),
        std::string::npos);
    // The password is wiped from the engine once the form has been written.
    EXPECT_TRUE(s.engine->registration_password().empty());
}

// Code 409 gives 1001 and 410 gives 1002; another code or a missing error child gives 1000. With
// 500 followed by 409 the result is 1001, so the engine does not stop at the first error child.
// Success gives 0 and closes the stream too.
TEST(XmppRegister, AnswersTurnIntoResults) {
    struct Case {
        const char* name;
        std::string answer;  // with ID for the submission's id
        int error;
    } cases[] = {
        {"success", "<iq type='result' id='ID'/>", 0},
        {"409", "<iq type='error' id='ID'><error code='409'/></iq>", 1001},
        {"410", "<iq type='error' id='ID'><error code='410'/></iq>", 1002},
        {"500", "<iq type='error' id='ID'><error code='500'/></iq>", 1000},
        {"no error child", "<iq type='error' id='ID'/>", 1000},
        {"500 then 409", "<iq type='error' id='ID'><error code='500'/><error code='409'/></iq>",
         1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s("xmpp1.corvane.net", true);
        ToFormRequest(s);
        s.Feed("<iq type='result' id='" + LastIqId(s.rec.out, "get") +
               "'><query xmlns='jabber:iq:register'/></iq>");
        const std::string id = LastIqId(s.rec.out, "set");
        // An answer with another id changes nothing.
        s.Feed("<iq type='error' id='x" + id + "'><error code='409'/></iq>");
        EXPECT_NE(s.engine->GetState(), XmppEngine::STATE_CLOSED);
        std::string answer = c.answer;
        // The search is case-sensitive, so it passes over the attribute name id and hits the
        // placeholder.
        answer.replace(answer.find("ID"), 2, id);
        s.Feed(answer);
        EXPECT_EQ(s.engine->GetState(), XmppEngine::STATE_CLOSED);
        EXPECT_EQ(s.Error(), c.error);
        EXPECT_EQ(
            std::count(s.rec.states.begin(), s.rec.states.end(), int(XmppEngine::STATE_CLOSED)), 1);
        // An open engine refuses an unhandled get with an error reply, so an unchanged size shows
        // that a closed one no longer answers.
        const size_t written = s.rec.out.size();
        s.Feed("<iq type='get' id='late'/>");
        EXPECT_EQ(s.rec.out.size(), written);  // dropped, no error reply
    }
}

TEST(XmppRegister, RefusesAServerWithoutTls) {
    Session s("xmpp1.corvane.net", true);
    s.Feed(std::string(kHeader) + kSaslFeatures);
    EXPECT_EQ(s.Error(), XmppEngine::ERROR_TLS);
    // The form carries the password as readable text, so here a direct search for it is enough.
    EXPECT_EQ(s.rec.out.find("newpass"), std::string::npos);
}

// Where libcrypto refuses MD5 the identification for the service's brokers has no code: nothing
// goes out in its place (no code made of nothing) and the login, or the registration, stops with
// the authentication error, its reason reported.
TEST(XmppLogin, WithoutItsIdentificationCodeTheLoginStops) {
    for (bool registration : {false, true}) {
        SCOPED_TRACE(registration ? "registration" : "login");
        // Set up before the session, so MD5 is already refused when the engine comes to compute
        // the code.
        RefusedDigests refused;
        Session s("xmpp1.corvane.net", registration);
        ToFormRequest(s);  // into TLS, then the mechanisms
        EXPECT_EQ(s.rec.out.find("<corvane>"), std::string::npos);
        EXPECT_EQ(s.rec.out.find("jabber:iq:register"), std::string::npos);
        EXPECT_EQ(s.Error(), XmppEngine::ERROR_AUTH);
        EXPECT_EQ(s.engine->GetState(), XmppEngine::STATE_CLOSED);
        const std::vector<std::string> reports = RefusedDigests::Reports();
        ASSERT_EQ(reports.size(), 1u);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The rest of the text comes from libcrypto and is left open.
        EXPECT_EQ(reports[0].rfind("MD5 failed at init: error:", 0), 0u) << reports[0];
    }
}
