// The host-mode server list in its registry key: the read of the next login's host with the
// round robin over "ServerList"/"ServerIndex", the merge of a received list with
// "DefaultServerList", and the server choice's host-mode steps, over a store of values in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/portable/server_choice.h"
#include "session/cvr/portable/server_registry.h"

namespace {

// A value of the key as a test sets it up.
struct Value {
    // The two unreadable kinds stand for the two steps at which reading a text can fail, its size
    // and then its content; each leads to its own warning. A Value that nobody fills in counts as
    // missing.
    enum Kind { kMissing, kSizeUnreadable, kTextUnreadable, kText, kNumber } kind = kMissing;
    std::string text;
    uint32_t number = 0;
};

Value Text(const std::string& text) {
    Value v;
    v.kind = Value::kText;
    v.text = text;
    return v;
}
Value Number(uint32_t number) {
    Value v;
    v.kind = Value::kNumber;
    v.number = number;
    return v;
}
// Makes a value that exists but cannot be read, so it carries neither text nor number.
Value Broken(Value::Kind kind) {
    Value v;
    v.kind = kind;
    return v;
}

// Keeps the values in a map that tests fill and inspect directly, while the tested code goes
// through Open and the key. The two counters show whether the key was opened at all and whether
// every opened key was closed.
class FakeStore : public ServerRegistry {
public:
    std::map<std::string, Value> values;
    bool openable = true;
    int opened = 0, open_now = 0;

    std::unique_ptr<ServerRegistryKey> Open() override {
        // A refused open is not counted, so opened holds successful opens only.
        if (!openable) {
            return nullptr;
        }
        ++opened;
        return std::unique_ptr<ServerRegistryKey>(new Key(this));
    }
    Value Get(const std::string& name) const {
        auto it = values.find(name);
        // An absent name comes back as a default Value, whose kind is kMissing, so callers need no
        // separate check.
        return it == values.end() ? Value() : it->second;
    }

private:
    class Key : public ServerRegistryKey {
    public:
        // The key counts itself in and out of open_now and works on the store through a plain
        // pointer, so it must not outlive the store.
        explicit Key(FakeStore* store) : store_(store) { ++store_->open_now; }
        ~Key() override { --store_->open_now; }
        ReadResult ReadText(const std::string& name, std::string* text) override {
            const Value v = store_->Get(name);
            switch (v.kind) {
                case Value::kText:
                    *text = v.text;
                    return kRead;
                case Value::kTextUnreadable:
                    return kTextUnreadable;
                // A missing value and a number end here too, which is why a missing list gives the
                // same size error as an unreadable one. On failure the text is left as it was.
                default:
                    return kSizeUnreadable;
            }
        }
        bool ReadNumber(const std::string& name, uint32_t* value) override {
            const Value v = store_->Get(name);
            // The kind has to match: the text "1" is not converted, so an index stored as text
            // fails to read as a number.
            if (v.kind != Value::kNumber) {
                return false;
            }
            *value = v.number;
            return true;
        }
        bool WriteText(const std::string& name, const std::string& text) override {
            // The whole Value is replaced, kind included, so writing over a missing or broken
            // value makes it readable text.
            store_->values[name] = Text(text);
            return true;
        }
        bool WriteNumber(const std::string& name, uint32_t value) override {
            store_->values[name] = Number(value);
            return true;
        }

    private:
        FakeStore* store_;
    };
};

// The warning lines of the library log while it lives.
class Warnings {
public:
    // Starts with no lines and puts its sink in place of the current one, which the destructor
    // restores. The lines are shared by all objects of this class, so creating another one clears
    // what was collected.
    Warnings() {
        Lines().clear();
        previous_ = talk_base::SetLibraryLogSink(&Sink);
    }
    ~Warnings() { talk_base::SetLibraryLogSink(previous_); }
    // Static because the sink is a plain function without an object to write to.
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static bool Has(const std::string& line) {
        for (const std::string& l : Lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }

private:
    static void Sink(talk_base::LoggingSeverity severity, const std::string& tag,
                     const std::string& text) {
        if (severity == talk_base::LS_WARNING) {
            // The line is stored as "(tag) text", and Has compares whole lines, so the expected
            // strings have to include the tag.
            Lines().push_back("(" + tag + ") " + text);
        }
    }
    talk_base::LibraryLogSink previous_ = nullptr;
};

// Turns a value into a string so that EXPECT_EQ can compare and print it. Kind is part of the
// string, so text "1" and number 1 differ, but the two unreadable kinds come out the same.
std::string Describe(const Value& v) {
    switch (v.kind) {
        case Value::kText:
            return "text \"" + v.text + "\"";
        case Value::kNumber:
            return "number " + std::to_string(v.number);
        case Value::kMissing:
            return "missing";
        default:
            return "unreadable";
    }
}

}  // namespace

// Each case sets up a list and an index, reads once, and checks the host, the index afterwards,
// the warning and the closed key. For "a b " and index 7 the host is entry 7 mod 2 = 1, "b", and
// the index goes back to 0. For the largest index and three hosts the remainder is 0, giving "a",
// yet the index becomes 0 and not 1, so the step is not taken from the remainder.
TEST(RegistryServerList, ReadGivesTheHostAtTheIndexAndMovesTheIndexOn) {
    const Value missing;
    const struct {
        const char* name;
        Value list, index;
        bool ok;
        const char* host;
        Value index_after;  // what "ServerIndex" holds afterwards
        const char* warning;
    } cases[] = {
        {"no index: the first host", Text("a b "), missing, true, "a", Number(1),
         "get server name from reg a"},
        {"index 1 of 2: the last host, back to 0", Text("a b "), Number(1), true, "b", Number(0),
         "get server name from reg b"},
        {"index beyond the list: modulo, then 0", Text("a b "), Number(7), true, "b", Number(0),
         "get server name from reg b"},
        {"largest index", Text("a b c"), Number(0xFFFFFFFFu), true, "a", Number(0),
         "get server name from reg a"},
        {"spacing: doubled, leading and trailing spaces give no host", Text("  a  b c "), Number(2),
         true, "c", Number(0), "get server name from reg c"},
        {"a tab belongs to the host", Text("a\tb c"), Number(0), true, "a\tb", Number(1),
         "get server name from reg a\tb"},
        {"duplicates count as entries", Text("a a b"), Number(1), true, "a", Number(2),
         "get server name from reg a"},
        {"one host", Text("a"), Number(0), true, "a", Number(0), "get server name from reg a"},
        {"index of another type reads as 0", Text("a b"), Text("1"), true, "a", Number(1),
         "get server name from reg a"},
        {"list missing", missing, Number(1), false, "", Number(1), "query ServerList size error"},
        {"list size unreadable", Broken(Value::kSizeUnreadable), Number(1), false, "", Number(1),
         "query ServerList size error"},
        {"list text unreadable", Broken(Value::kTextUnreadable), Number(1), false, "", Number(1),
         "query ServerList value error"},
        {"empty list", Text(""), Number(1), false, "", Number(1), "ServerList holds no server"},
        {"only spaces", Text("   "), missing, false, "", missing, "ServerList holds no server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Warnings warnings;
        FakeStore store;
        // A missing value is left out of the map, as it would be in a key that never held it.
        if (c.list.kind != Value::kMissing) {
            store.values[kServerListValue] = c.list;
        }
        if (c.index.kind != Value::kMissing) {
            store.values[kServerIndexValue] = c.index;
        }
        // A marker that must survive a failed read: the host is written on success only.
        std::string host = "unchanged";
        EXPECT_EQ(ReadRegistryServerList(&store, &host), c.ok);
        EXPECT_EQ(host, c.ok ? std::string(c.host) : "unchanged");
        EXPECT_EQ(Describe(store.Get(kServerIndexValue)), Describe(c.index_after));
        EXPECT_EQ(Describe(store.Get(kServerListValue)), Describe(c.list));  // only read
        // A successful read is logged as a warning as well, naming the host, so every case has a
        // line to look for.
        EXPECT_TRUE(Warnings::Has(std::string("(CVR_DeskShare) ") + c.warning))
            << (warnings.Lines().empty() ? "no warning" : warnings.Lines().back());
        EXPECT_EQ(store.opened, 1);
        EXPECT_EQ(store.open_now, 0);  // closed again
    }
    // A key that cannot be opened (and no store at all): a warning, nothing read.
    Warnings warnings;
    FakeStore closed;
    closed.openable = false;
    std::string host = "unchanged";
    EXPECT_FALSE(ReadRegistryServerList(&closed, &host));
    // Having no store is handled like a key that does not open; each of the two calls adds one
    // warning.
    EXPECT_FALSE(ReadRegistryServerList(nullptr, &host));
    EXPECT_EQ(host, "unchanged");
    EXPECT_EQ(Warnings::Lines().size(), 2u);
}

// The received hosts come first and in their order, then the defaults not yet named, each host
// followed by one space. With a and b received and "c c a" as defaults, c is added once and a is
// skipped, giving "a b c ". Only defaults are checked for repeats, so a received "a a" stays.
// Hosts are compared whole: "ba.example" contains "a.example" but does not stand in for it.
TEST(RegistryServerList, ReceivedListIsWrittenWithTheDefaultHostsItDoesNotName) {
    const Value missing;
    const struct {
        const char* name;
        std::vector<std::string> received;
        Value defaults;
        const char* list;     // "ServerList" afterwards
        const char* warning;  // null: none
    } cases[] = {
        {"defaults missing", {"a", "b"}, missing, "a b ", "query DefaultServerList size error"},
        {"defaults size unreadable",
         {"a", "b"},
         Broken(Value::kSizeUnreadable),
         "a b ",
         "query DefaultServerList size error"},
        {"defaults text unreadable",
         {"a", "b"},
         Broken(Value::kTextUnreadable),
         "a b ",
         "query DefaultServerList value error"},
        {"defaults empty", {"a", "b"}, Text(""), "a b ", nullptr},
        {"defaults behind, named ones once", {"a", "b"}, Text("b c"), "a b c ", nullptr},
        {"spacing of the defaults", {"a"}, Text("  c   d  "), "a c d ", nullptr},
        {"duplicate defaults once", {"a", "b"}, Text("c c a"), "a b c ", nullptr},
        {"received duplicates kept", {"a", "a"}, Text("b"), "a a b ", nullptr},
        {"a host that only contains a default's name does not hide it",
         {"xmpp11.corvane.net", "ba.example"},
         Text("xmpp1.corvane.net a.example"),
         "xmpp11.corvane.net ba.example xmpp1.corvane.net a.example ",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Warnings warnings;
        FakeStore store;
        // An old list and an index of 5 are there beforehand, so the checks show that the list is
        // replaced, not extended, and that the index returns to 0 even when the defaults cannot be
        // read.
        store.values[kServerListValue] = Text("old ");
        store.values[kServerIndexValue] = Number(5);
        if (c.defaults.kind != Value::kMissing) {
            store.values[kDefaultServerListValue] = c.defaults;
        }
        MergeRegistryServerList(&store, c.received);
        EXPECT_EQ(Describe(store.Get(kServerListValue)), Describe(Text(c.list)));
        EXPECT_EQ(Describe(store.Get(kServerIndexValue)), Describe(Number(0)));
        EXPECT_EQ(Describe(store.Get(kDefaultServerListValue)), Describe(c.defaults));
        if (c.warning) {
            EXPECT_TRUE(Warnings::Has(std::string("(CVR_DeskShare) ") + c.warning));
        } else {
            // Without an expected warning there must be none at all; empty defaults count as a
            // normal state, unlike missing ones.
            EXPECT_TRUE(Warnings::Lines().empty()) << Warnings::Lines().front();
        }
        EXPECT_EQ(store.open_now, 0);
    }
    // An empty list changes nothing and does not even open the key.
    FakeStore store;
    store.values[kServerListValue] = Text("old ");
    store.values[kServerIndexValue] = Number(5);
    MergeRegistryServerList(&store, {});
    // This store is new, so 0 means that the call with the empty list returned before opening the
    // key.
    EXPECT_EQ(store.opened, 0);
    EXPECT_EQ(Describe(store.Get(kServerListValue)), Describe(Text("old ")));
    EXPECT_EQ(Describe(store.Get(kServerIndexValue)), Describe(Number(5)));
    // A key that cannot be opened: a warning, nothing written.
    Warnings warnings;
    store.openable = false;
    MergeRegistryServerList(&store, {"a"});
    EXPECT_EQ(Describe(store.Get(kServerListValue)), Describe(Text("old ")));
    EXPECT_EQ(Warnings::Lines().size(), 1u);
}

TEST(RegistryServerList, HostModeChoiceUsesTheRegistryThenTheFixedServer) {
    FakeStore store;
    store.values[kServerListValue] = Text("r1 r2 ");
    ServerChoice c;
    c.SetServerList("m1 m2");
    // Another domain: the provider's server, the registry not looked at.
    EXPECT_EQ(c.Choose("example.org", true, &store), cvr::kProviderXmppHost);
    // The domain is decided before the registry is touched, so the index does not advance for
    // accounts of another domain.
    EXPECT_EQ(store.opened, 0);
    // The registry's round robin, the fixed server set or not; the list in memory untouched.
    c.SetServer("fixed.example");
    // No index is stored yet, so this reads entry 0 and writes 1; the next call reads r2 and
    // writes 0, and the third is back at r1. The fixed server does not come first as long as the
    // registry yields a host.
    EXPECT_EQ(c.Choose(cvr::kAccountDomain, true, &store), "r1");
    EXPECT_EQ(c.Choose(cvr::kAccountDomain, true, &store), "r2");
    EXPECT_EQ(c.Choose(cvr::kAccountDomain, true, &store), "r1");
    EXPECT_EQ(c.current(), (std::vector<std::string>{"m1", "m2"}));
    // The list in memory has an index of its own, which the three registry choices did not move.
    EXPECT_EQ(c.index(), 0u);
    // A list received in host mode goes to the registry, even with the fixed server set; the
    // next host-mode login starts at its first host.
    store.values[kDefaultServerListValue] = Text("d1 r1");
    // r1 is already among the received hosts, so of the defaults only d1 is added behind them.
    c.OnServerListReceived({"r1", "s1"}, true, &store);
    EXPECT_EQ(Describe(store.Get(kServerListValue)), Describe(Text("r1 s1 d1 ")));
    EXPECT_EQ(c.current(), (std::vector<std::string>{"m1", "m2"}));
    // The last choice had left the index at 1, which would now give s1; r1 shows that the merge
    // reset it to 0.
    EXPECT_EQ(c.Choose(cvr::kAccountDomain, true, &store), "r1");
    // The registry fails: the fixed server, then (none set) the empty host.
    store.openable = false;
    EXPECT_EQ(c.Choose(cvr::kAccountDomain, true, &store), "fixed.example");
    EXPECT_EQ(c.Choose(cvr::kAccountDomain, true, nullptr), "fixed.example");
    ServerChoice plain;
    // With neither a registry host nor a fixed server the result is an empty host, so a caller has
    // to be ready for it.
    EXPECT_EQ(plain.Choose(cvr::kAccountDomain, true, &store), "");
    EXPECT_TRUE(plain.current().empty());
    // Outside host mode the registry is never opened.
    store.openable = true;
    // Earlier steps have already opened the store, so the count is compared with this value and
    // not with 0.
    const int opened = store.opened;
    EXPECT_EQ(plain.Choose(cvr::kAccountDomain, false, &store), cvr::kBrokerHost1);
    plain.OnServerListReceived({"x"}, false, &store);
    EXPECT_EQ(store.opened, opened);
    // Outside host mode the received host goes to the front of the list in memory.
    EXPECT_EQ(plain.current().front(), "x");
}
