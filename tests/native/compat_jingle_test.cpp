/*
 * Drives the threads, signals, JIDs, XML classes and tasks of the portable jingle layer through
 * their public calls and compares what comes out with fixed expectations. Small helpers stand on
 * the receiving side: message handlers, a slot object, a stream handler and a task write each
 * callback into a vector, so order and count can be checked at once. The thread tests use real
 * delays and a real worker thread, while the task tests run on a clock and a wake counter that
 * move only under the test's control. Thread tests that pump messages on the calling thread have
 * to wrap it first and unwrap it afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/task.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/timeutils.h"
#include "compat/jingle/portable/xmlelement.h"
#include "compat/jingle/portable/xmlparser.h"
#include "tests/native/jingle_test_support.h"

using namespace buzz;
using talk_base::Message;
using talk_base::MessageHandler;
using talk_base::Thread;

namespace {

// Both vectors grow by one per message, so index i in ids and in threads describes the same
// delivery. The handler deletes pdata itself, because a delivered message leaves its data to the
// receiver; for messages posted without data that is a harmless delete of null.
struct Recorder : MessageHandler {
    std::vector<uint32_t> ids;
    std::vector<Thread*> threads;
    void OnMessage(Message* msg) override {
        ids.push_back(msg->message_id);
        threads.push_back(Thread::Current());
        delete msg->pdata;
    }
};

// Ends a Run() loop from inside the loop. The thread pointer has no default, so it must be set
// before a message can arrive.
struct Quitter : MessageHandler {
    Thread* thread;
    void OnMessage(Message*) override { thread->Quit(); }
};

}  // namespace

TEST(JingleThread, PostedAndDelayedMessagesRunInOrderOnTheWrappedThread) {
    Thread t;
    ASSERT_TRUE(t.WrapCurrent());
    Recorder r;
    Quitter q;
    q.thread = &t;
    // Posted out of order on purpose: the ids number the expected delivery, 1 at once, 2 after 10
    // ms, then 3 and 4 after 30 ms. Sorting by post order alone would give 3, 2, 1, 4.
    t.PostDelayed(30, &r, 3);
    t.PostDelayed(10, &r, 2);
    t.Post(&r, 1);
    t.PostDelayed(30, &r, 4);  // same time as 3: after it
    // Run() returns only after a quit, so this message must fall due after the four recorded ones.
    t.PostDelayed(60, &q);
    t.Run();
    t.UnwrapCurrent();
    EXPECT_EQ(r.ids, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(r.threads[0], &t);
}

TEST(JingleThread, ClearRemovesOnlyTheHandlersMessagesAndDeletesTheirData) {
    // Counts destructions, which shows whether Clear() frees the data of messages that are never
    // delivered.
    struct Counted : talk_base::MessageData {
        std::atomic<int>* count;
        explicit Counted(std::atomic<int>* c) : count(c) {}
        ~Counted() override { ++*count; }
    };
    std::atomic<int> deleted{0};
    Thread t;
    Recorder a, b;
    t.Post(&a, 1, new Counted(&deleted));
    t.PostDelayed(1000, &a, 2, new Counted(&deleted));
    t.Post(&b, 3);
    t.Post(&a, 4);
    // With an id, only message 1 of this handler goes. Messages 2 and 4 for the same handler stay
    // queued, so one data object is deleted.
    t.Clear(&a, 1);
    EXPECT_EQ(deleted, 1);
    // Without an id, everything left for the handler goes, the delayed message 2 included. The
    // count rises to 2 and not 3 because message 4 carried no data.
    t.Clear(&a);
    EXPECT_EQ(deleted, 2);
    ASSERT_TRUE(t.WrapCurrent());
    // Zero means handle what is due and return without waiting. Message 2 would not be due for a
    // second, so the empty a.ids says nothing about it; the deletion count above does.
    t.ProcessMessages(0);
    t.UnwrapCurrent();
    EXPECT_TRUE(a.ids.empty());
    EXPECT_EQ(b.ids, std::vector<uint32_t>{3});
}

TEST(JingleThread, SendRunsOnTheTargetThreadAndWaits) {
    // Start() fails while no starter is set, so one is installed before the worker is created.
    InstallPlainThreadStarter();
    Thread worker;
    ASSERT_TRUE(worker.Start());
    Recorder r;
    // Send() returns after OnMessage has finished on the worker, which is why r can be read here
    // without a lock.
    worker.Send(&r, 7);
    ASSERT_EQ(r.ids, std::vector<uint32_t>{7});
    EXPECT_EQ(r.threads[0], &worker);
    worker.Stop();
    // A stopped thread drops a send instead of blocking the sender.
    worker.Send(&r, 8);
    EXPECT_EQ(r.ids.size(), 1u);
}

TEST(JingleThread, StartFailsWithoutAStarter) {
    // The starter is shared by all threads of the process, so it is put back at the end for the
    // tests that follow. The check in between is an EXPECT, which lets the restoring line run even
    // when it fails.
    talk_base::ThreadStarter saved = talk_base::GetThreadStarter();
    talk_base::SetThreadStarter(nullptr);
    Thread t;
    EXPECT_FALSE(t.Start());
    talk_base::SetThreadStarter(saved);
}

TEST(JingleThread, ClockIsMonotonicAndWide) {
    const int64_t a = talk_base::TimeMs();
    const int64_t b = talk_base::TimeMs();
    // Two readings within one millisecond are equal, hence greater or equal. The size matters
    // because a 32-bit millisecond counter wraps after about 49.7 days.
    EXPECT_GE(b, a);
    static_assert(sizeof(talk_base::TimeMs()) == 8, "64-bit clock");
}

namespace {
// The has_slots base keeps track of the signals connected to the object and disconnects from them
// in its destructor.
struct Slot : sigslot::has_slots<> {
    std::vector<int> got;
    void On(int v) { got.push_back(v); }
};
}  // namespace

TEST(JingleSigslot, DestroyingEitherSideDisconnects) {
    sigslot::signal1<int> signal;
    Slot kept;
    signal.connect(&kept, &Slot::On);
    {
        // The inner block ends this slot's life while the signal still lives. Had its connection
        // survived, signal(2) would call into a destroyed object.
        Slot gone;
        signal.connect(&gone, &Slot::On);
        signal(1);
        EXPECT_EQ(gone.got, std::vector<int>{1});
    }
    signal(2);
    EXPECT_EQ(kept.got, (std::vector<int>{1, 2}));
    {
        // The reverse case: the signal dies first and the slot must forget it, or the destructor
        // of kept would later reach for a signal that is gone.
        sigslot::signal1<int> shortLived;
        shortLived.connect(&kept, &Slot::On);
    }
    signal.disconnect(&kept);
    signal(3);
    EXPECT_EQ(kept.got.size(), 2u);
}

// The table fixes the rules: node and domain are lowercased, the resource keeps its case and runs
// from the first slash to the end, so a@b/r/with/slash has the resource r/with/slash. The node is
// optional, but an empty part next to its separator is refused, and a refused JID reads as empty
// in every part and in Str().
TEST(JingleJid, ParsesAndRefuses) {
    struct Case {
        const char* text;
        bool valid;
        const char* node;
        const char* domain;
        const char* resource;
        const char* str;
    } cases[] = {
        {"User@Example.COM/Res", true, "user", "example.com", "Res", "user@example.com/Res"},
        {"example.com", true, "", "example.com", "", "example.com"},
        {"a@b", true, "a", "b", "", "a@b"},
        {"a@b/r/with/slash", true, "a", "b", "r/with/slash", "a@b/r/with/slash"},
        {"@b", false, "", "", "", ""},
        {"a@", false, "", "", "", ""},
        {"", false, "", "", "", ""},
        {"a@b/", false, "", "", "", ""},
        {"a b@c", false, "", "", "", ""},
        {"a@b@c", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Jid j(c.text);
        EXPECT_EQ(j.IsValid(), c.valid);
        EXPECT_EQ(j.node(), c.node);
        EXPECT_EQ(j.domain(), c.domain);
        EXPECT_EQ(j.resource(), c.resource);
        EXPECT_EQ(j.Str(), c.str);
    }
    // The bare form drops the resource, so x and y do not matter, and A@B has already been
    // lowercased by parsing.
    EXPECT_TRUE(Jid("a@b/x").BareEquals(Jid("A@B/y")));
    EXPECT_EQ(Jid("a@b/x").BareJid().Str(), "a@b");
}

TEST(JingleXml, PrintsNamespacesOnceAndEscapes) {
    XmlElement iq(QN_IQ);
    iq.SetAttr(QN_TYPE, "get");
    iq.SetAttr(QN_TO, "a<b>\"c\"");
    XmlElement* ping = new XmlElement(QName("urn:xmpp:ping", "ping"));
    // The parent takes over the allocated child and deletes it with itself. The body pointer below
    // stays usable for as long as iq lives.
    iq.AddElement(ping);
    XmlElement* body = new XmlElement(QN_BODY);
    body->AddText("1 < 2 & 3");
    iq.AddElement(body);
    // A namespace is declared only where it differs from the one in force: iq declares
    // jabber:client, ping declares its own, and body inherits from iq and prints none. Attributes
    // keep the order in which they were set.
    EXPECT_EQ(iq.Str(),
              "<iq xmlns=\"jabber:client\" type=\"get\" to=\"a&lt;b&gt;&quot;c&quot;\">"
              "<ping xmlns=\"urn:xmpp:ping\"/><body>1 &lt; 2 &amp; 3</body></iq>");
    // Pairs a prefix with its namespace, as if an enclosing stream had already declared them. With
    // the empty prefix bound to the client namespace, body prints without an xmlns of its own.
    std::vector<std::pair<std::string, std::string>> stream = {{"", NS_CLIENT}};
    std::string out;
    XmlPrinter::PrintXml(&out, body, &stream);
    EXPECT_EQ(out, "<body>1 &lt; 2 &amp; 3</body>");
}

TEST(JingleXml, ParseKeepsOrderNamespacesAndRoundTrips) {
    const std::string text = "<a xmlns='x' xmlns:p='y' k='1' p:q='2'><b/>t<p:c>u</p:c><b>v</b></a>";
    std::unique_ptr<XmlElement> e(ParseXml(text));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Name(), QName("x", "a"));
    // A default namespace does not apply to attributes, so k has an empty one although its element
    // is in x; p:q gets y through its prefix.
    EXPECT_EQ(e->Attr(QName("", "k")), "1");
    EXPECT_EQ(e->Attr(QName("y", "q")), "2");
    ASSERT_EQ(e->Elements().size(), 3u);
    EXPECT_EQ(e->Elements()[1]->Name(), QName("y", "c"));
    // Only the element's own text counts, so the u and v inside its children are left out.
    EXPECT_EQ(e->BodyText(), "t");
    EXPECT_EQ(e->TextNamed(QName("x", "b")), "");
    EXPECT_EQ(e->NextNamed(e->FirstNamed(QName("x", "b")), QName("x", "b"))->BodyText(), "v");
    // Compares two printed forms rather than the source text, since the source has single quotes
    // and prefixes that the printer does not reproduce.
    std::unique_ptr<XmlElement> again(ParseXml(e->Str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Str(), e->Str());
    XmlElement copy(*e);
    EXPECT_EQ(copy.Str(), e->Str());
}

TEST(JingleXml, RefusesMalformedAndDocumentTypes) {
    // The document type case is otherwise well formed and declares its entity, so it is the
    // declaration itself that is refused. The last entry uses an entity nobody declared.
    for (const char* bad : {"<a>", "<a></b>", "", "<a x='1' x='2'/>",
                            "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "<a>&undefined;</a>"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseXml(bad), nullptr);
    }
}

namespace {
// Turns the parser's callbacks into one list of strings. Stanzas are printed during the callback,
// so no element pointer is kept beyond it.
struct StreamLog : XmppStanzaParseHandler {
    std::vector<std::string> events;
    void StartStream(const XmlElement* h) override {
        events.push_back("start " + h->Attr(QN_XMLNS) + " " + h->Attr(QName("", "id")));
    }
    void Stanza(const XmlElement* s) override { events.push_back(s->Str()); }
    void EndStream() override { events.push_back("end"); }
    void XmlError() override { events.push_back("error"); }
};
}  // namespace

TEST(JingleXml, StreamParserReportsHeaderStanzasAndEndAcrossAnySplit) {
    const std::string text =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='s1' version='1.0'>"
        "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>"
        " <iq type='result' id='1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>a@b/c</jid></bind></iq></stream:stream>";
    // Stanzas print as standalone elements, so they repeat the namespace they inherited from the
    // stream header, and stream:features shows its prefix as a default namespace. The blank
    // between the two stanzas yields no event.
    const std::vector<std::string> expected = {
        "start jabber:client s1",
        "<features xmlns=\"http://etherx.jabber.org/streams\"><starttls "
        "xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/></features>",
        "<iq xmlns=\"jabber:client\" type=\"result\" id=\"1\"><bind "
        "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><jid>a@b/c</jid></bind></iq>",
        "end"};
    // A split of 1 cuts through every tag, name and attribute, while text.size() delivers all in
    // one call; the events must not depend on it.
    for (size_t split : {size_t(1), size_t(7), size_t(64), text.size()}) {
        SCOPED_TRACE(split);
        StreamLog log;
        XmppStanzaParser parser(&log);
        for (size_t i = 0; i < text.size(); i += split) {
            // The last piece may be shorter than the split. The final flag stays false throughout,
            // so the end event comes from the closing stream tag.
            ASSERT_TRUE(parser.Parse(text.data() + i, std::min(split, text.size() - i), false));
        }
        EXPECT_EQ(log.events, expected);
    }
}

TEST(JingleXml, StreamParserStopsAtBadInputAndStartsOverAfterReset) {
    StreamLog log;
    XmppStanzaParser parser(&log);
    const std::string bad =
        "<stream:stream xmlns:stream='http://etherx.jabber.org/streams'>"
        "<a></b>";
    EXPECT_FALSE(parser.Parse(bad.data(), bad.size(), false));
    // After a failure even a well-formed element is refused until Reset(), and the error is not
    // reported a second time.
    EXPECT_FALSE(parser.Parse("<c/>", 4, false));
    EXPECT_EQ(log.events.back(), "error");
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "error"), 1);
    parser.Reset();
    log.events.clear();
    // The root stays open, as on a live connection: x is reported as soon as it is complete.
    const std::string good = "<s xmlns='jabber:client' id='2'><x/>";
    EXPECT_TRUE(parser.Parse(good.data(), good.size(), false));
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"start jabber:client 2", "<x xmlns=\"jabber:client\"/>"}));
    const std::string dtd = "<!DOCTYPE s><s/>";
    parser.Reset();
    EXPECT_FALSE(parser.Parse(dtd.data(), dtd.size(), false));
}

namespace {

// Waking only counts, so nothing runs until the test calls RunTasks(), and time stands still until
// the test changes now.
struct ManualRunner : talk_base::TaskRunner {
    int wakes = 0;
    int64_t now = 1000;
    void WakeTasks() override { ++wakes; }
    int64_t CurrentTime() override { return now; }
    // Tasks still left are aborted here, while the overrides above can still be called; in the
    // base destructor they no longer could.
    ~ManualRunner() override { AbortAll(); }
};

// Writes 1 for each start step, 4 for the response step and -100 on destruction, so the log shows
// both the path and the deletion. The log is borrowed and must outlive the task.
struct StepTask : talk_base::Task {
    std::vector<int>* log;
    int blocksLeft;
    StepTask(TaskParent* p, std::vector<int>* l, int blocks)
        : Task(p), log(l), blocksLeft(blocks) {}
    ~StepTask() override { log->push_back(-100); }
    int ProcessStart() override {
        log->push_back(1);
        // With blocks at 1, the first call sees 1 and blocks, and the second sees 0 and moves on
        // to the response step.
        if (blocksLeft-- > 0) {
            return STATE_BLOCKED;
        }
        return STATE_RESPONSE;
    }
    int ProcessResponse() override {
        log->push_back(4);
        return STATE_DONE;
    }
};

}  // namespace

TEST(JingleTask, BlockedTaskRunsAgainWhenWokenAndIsDeletedWhenDone) {
    ManualRunner runner;
    std::vector<int> log;
    StepTask* t = new StepTask(&runner, &log, 1);
    t->Start();
    EXPECT_EQ(runner.wakes, 1);
    runner.RunTasks();
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_TRUE(t->Blocked());
    t->Wake();
    EXPECT_EQ(runner.wakes, 2);
    // The woken task repeats its start step, answers, finishes and is deleted by the runner, all
    // in this call. The pointer t is dangling afterwards.
    runner.RunTasks();
    EXPECT_EQ(log, (std::vector<int>{1, 1, 4, -100}));
}

TEST(JingleTask, AbortingAParentEndsItsChildrenAndTimeoutsUseTheRunnersClock) {
    ManualRunner runner;
    std::vector<int> log;
    // Ten blocks are more than the test uses up, so neither task finishes by itself and a deletion
    // must come from the timeout or the abort.
    StepTask* parent = new StepTask(&runner, &log, 10);
    StepTask* child = new StepTask(parent, &log, 10);
    parent->Start();
    child->Start();
    child->set_timeout_seconds(5);
    runner.RunTasks();
    // Timeouts are absolute times in milliseconds on the runner's clock: 1000 now plus 5 seconds
    // gives 6000.
    EXPECT_EQ(runner.next_timeout_time(), 6000);
    runner.now = 6000;
    // Polling finds the task whose time has come, and the run after it carries out the deletion.
    // The parent has no timeout and survives this.
    runner.PollTasks();
    runner.RunTasks();
    EXPECT_TRUE(std::count(log.begin(), log.end(), -100) == 1);  // the child timed out
    parent->Abort();
    runner.RunTasks();
    EXPECT_EQ(std::count(log.begin(), log.end(), -100), 2);
}
