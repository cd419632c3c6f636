/*
 * Pins down the client's decision rules by feeding plain values to rule functions and comparing
 * the results, with no window or connection involved. Most tests are tables: a row holds inputs
 * followed by expected outputs, and a loop runs the rule on it under SCOPED_TRACE so a failure
 * names its row. The rules under test cover login events and accounts, roster records, the
 * settings account area, address lists and the computer editor. Tests share only constants and
 * small builders, so they can run in any order; within the editor tests the order of calls on one
 * Model does matter.
 */
#include "clientui/portable/address_list_rules.h"
#include "clientui/portable/computer_editor_rules.h"
#include "clientui/portable/internet_login_rules.h"
#include "clientui/portable/sln_codes.h"
#include "session/cvr/base/portable/service_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace internet_login;

// Taken from the service settings so that expected accounts follow the configured domain. One
// event row spells the domain out in capitals instead, so a change of domain must be made there by
// hand too.
const std::string kSuffix = std::string("@") + cvr::kAccountDomain;

// Leaves the third member false. Notices are compared whole, so an expected notice that needs true
// there, like the logout notice below, can't be built with this helper.
Notice N(int code, long param = 0) {
    return {code, param, false};
}
const Notice kLogoutNotice{SLN_INTERNET_SERVER_OFFLINE, 0, true};

// Rows fill this by position. The neighbouring ints and bools convert silently if swapped, so a
// new field or a reordering means checking the rows one by one.
struct EventCase {
    const char* what;
    int state, event, code;
    // The advanced login notice is expected when both flags are set and the account is outside the
    // service's own domain; either flag alone leaves just the success notice.
    bool advancedDiscovery, advancedInternet;
    std::string account;
    int newState;
    bool storeList;
    // Order counts as well as content: on a lost connection the logout notice precedes the state
    // notice, and the scan-finished notice comes last.
    std::vector<Notice> notices;
};

// For event 4 the code picks the result: 0 keeps the state, 4 gives state 3, and 100 or 101 give
// state 4 with a logout notice. Codes 1000 and 1002 keep the state but still report it, while
// their outer neighbours 999 and 1003 give state 4 without a logout notice. Event 7 moves state 2
// to 4 but leaves a refusal, state 3, as it is.
TEST(LoginEvents, EventsAndCodesGiveStatesAndNotices) {
    const std::string foreign = "user@example.org";
    // Already in the advanced form, with #cv# where the address had its @, so a second, advanced
    // login must not be requested for it.
    const std::string own = "user#cv#example.org" + kSuffix;
    const std::vector<EventCase> cases = {
        {"connecting", 0, 2, 0, false, false, foreign, 1, false, {}},
        {"connecting from refused", 3, 2, 77, false, false, foreign, 1, false, {}},
        {"logged in", 1, 3, 0, false, false, foreign, 2, true, {N(SLN_LOGIN_SUCCEEDED, 2)}},
        {"logged in, advanced, foreign domain",
         1,
         3,
         0,
         true,
         true,
         foreign,
         2,
         true,
         {N(SLN_LOGIN_SUCCEEDED, 2), N(SLN_ADVANCED_LOGIN)}},
        {"logged in, advanced, own domain",
         1,
         3,
         0,
         true,
         true,
         own,
         2,
         true,
         {N(SLN_LOGIN_SUCCEEDED, 2)}},
        {"logged in, own domain in capitals",
         1,
         3,
         0,
         true,
         true,
         "A#cv#b.c@CORVANE.NET",
         2,
         true,
         {N(SLN_LOGIN_SUCCEEDED, 2)}},
        {"logged in, only AdvancedDiscovery",
         1,
         3,
         0,
         true,
         false,
         foreign,
         2,
         true,
         {N(SLN_LOGIN_SUCCEEDED, 2)}},
        {"logged in, only QDAdvanced",
         1,
         3,
         0,
         false,
         true,
         foreign,
         2,
         true,
         {N(SLN_LOGIN_SUCCEEDED, 2)}},
        {"closed 0", 2, 4, 0, false, false, foreign, 2, false, {N(SLN_SCAN_FINISHED)}},
        {"refused",
         1,
         4,
         4,
         false,
         false,
         foreign,
         3,
         false,
         {N(SLN_LOGIN_STATE, 3), N(SLN_SCAN_FINISHED)}},
        {"connection lost",
         2,
         4,
         100,
         false,
         false,
         foreign,
         4,
         false,
         {kLogoutNotice, N(SLN_LOGIN_STATE, 4), N(SLN_SCAN_FINISHED)}},
        {"call peer went away",
         2,
         4,
         101,
         false,
         false,
         foreign,
         4,
         false,
         {kLogoutNotice, N(SLN_LOGIN_STATE, 4), N(SLN_SCAN_FINISHED)}},
        {"registration error 1000",
         2,
         4,
         1000,
         false,
         false,
         foreign,
         2,
         false,
         {N(SLN_LOGIN_STATE, 2), N(SLN_SCAN_FINISHED)}},
        {"registration error 1002",
         3,
         4,
         1002,
         false,
         false,
         foreign,
         3,
         false,
         {N(SLN_LOGIN_STATE, 3), N(SLN_SCAN_FINISHED)}},
        {"other code 999",
         2,
         4,
         999,
         false,
         false,
         foreign,
         4,
         false,
         {N(SLN_LOGIN_STATE, 4), N(SLN_SCAN_FINISHED)}},
        {"other code 1003",
         2,
         4,
         1003,
         false,
         false,
         foreign,
         4,
         false,
         {N(SLN_LOGIN_STATE, 4), N(SLN_SCAN_FINISHED)}},
        {"released", 2, 7, 0, false, false, foreign, 4, false, {kLogoutNotice}},
        {"released after a refusal", 3, 7, 0, false, false, foreign, 3, false, {kLogoutNotice}},
        {"event 1", 2, 1, 0, false, false, foreign, 2, false, {}},
        {"event 5", 3, 5, 4, false, false, foreign, 3, false, {}},
        {"event 6", 0, 6, 0, false, false, foreign, 0, false, {}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.what);
        EventOutcome out = ApplyLoginEvent(c.state, c.event, c.code, c.advancedDiscovery,
                                           c.advancedInternet, c.account);
        EXPECT_EQ(out.state, c.newState);
        // Expected true just for event 3, the successful login; a refusal or a lost connection
        // must not cause the list to be stored.
        EXPECT_EQ(out.storeServerList, c.storeList);
        EXPECT_EQ(out.notices, c.notices);
    }
}

// Each @ turns into #cv# and the service domain is appended, so a@b@c becomes a#cv#b#cv#c plus the
// suffix. Text without an @ gives false.
TEST(LoginEvents, MakeAdvancedAccount) {
    struct Case {
        std::string in, out;
        bool result;
    };
    const std::vector<Case> cases = {
        {"user@example.org", "user#cv#example.org" + kSuffix, true},
        {"a@b@c", "a#cv#b#cv#c" + kSuffix, true},
        {"@", "#cv#" + kSuffix, true},
        {"nobody", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The rule rewrites its argument in place, so it works on a copy of the row's input.
        std::string account = c.in;
        EXPECT_EQ(MakeAdvancedAccount(&account), c.result);
        // Checked on failure too: "nobody" comes back empty, not unchanged, so a caller that still
        // needs the original text must keep its own copy.
        EXPECT_EQ(account, c.out);
    }
    // Completion adds the domain to a bare name, leaves a name that already has an @ alone, and
    // keeps empty text empty, so that no account consisting of the suffix alone arises.
    EXPECT_EQ(CompleteAccount("bob"), "bob" + kSuffix);
    EXPECT_EQ(CompleteAccount("bob@x.org"), "bob@x.org");
    EXPECT_EQ(CompleteAccount(""), "");
}

// State 4 asks for a new login, with a 4000 ms wait, provided the login is enabled and the user
// has not logged out. If either condition fails, the wait is the ordinary 12000 ms and no login is
// asked for. State 3 waits just 1000 ms.
TEST(LoginEvents, LoopSteps) {
    struct Case {
        int state;
        bool enabled, loggedOut, relogin;
        unsigned sleepMs;
    };
    const std::vector<Case> cases = {
        {0, true, false, false, 12000}, {1, true, false, false, 12000},
        {2, true, false, false, 12000}, {3, true, false, false, 1000},
        {4, true, false, true, 4000},   {4, false, false, false, 12000},
        {4, true, true, false, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        LoopStep step = NextLoopStep(c.state, c.enabled, c.loggedOut);
        EXPECT_EQ(step.relogin, c.relogin);
        EXPECT_EQ(step.sleepMs, c.sleepMs);
    }
}

// The caps text is a name followed by a 32-character identity. The name must have 1 to 255
// characters, so the total runs from 33 to 287, and the address may have at most 255. Offline
// values 0 and 1 skip the caps check but not the address limit.
TEST(RosterPresence, FieldLimits) {
    const std::string id(32, 'a');
    const std::string jid255 = std::string(250, 'j') + "@x/yy";  // 255 characters
    const std::string jid256 = jid255 + "z";
    struct Case {
        const char* what;
        int show;
        std::string jid, caps;
        bool posted;
        int notice;
        // 14 is the length of "roster_offline", the fixed name an offline record carries in place
        // of one from the caps.
        size_t nameLength;
    };
    const std::vector<Case> cases = {
        {"offline 0", 0, "a@b/c", "", true, SLN_ROSTER_OFFLINE, 14},
        {"offline 1", 1, "a@b/c", "x", true, SLN_ROSTER_OFFLINE, 14},
        {"caps of 32", 5, "a@b/c", id, false, 0, 0},
        {"caps of 33", 5, "a@b/c", "N" + id, true, SLN_ROSTER_PRESENCE, 1},
        {"caps of 287", 5, "a@b/c", std::string(255, 'n') + id, true, SLN_ROSTER_PRESENCE, 255},
        {"caps of 288", 5, "a@b/c", std::string(256, 'n') + id, false, 0, 0},
        {"jid of 255", 5, jid255, "N" + id, true, SLN_ROSTER_PRESENCE, 1},
        {"jid of 256", 5, jid256, "N" + id, false, 0, 0},
        {"jid of 256 offline", 0, jid256, "", false, 0, 0},
        {"show 2", 2, "a@b/c", "N" + id, false, 0, 0},
        {"show -1", -1, "a@b/c", "N" + id, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = RosterRecordFor(c.show, c.jid.c_str(), c.caps.c_str());
        // A mismatch ends the test here, so the checks further down run just for rows that expect
        // a record; the other rows hold placeholder zeros in their notice and length columns.
        ASSERT_EQ(record.has_value(), c.posted);
        if (!record) {
            continue;
        }
        EXPECT_EQ(record->notice, c.notice);
        EXPECT_EQ(record->address, c.jid);
        EXPECT_EQ(record->name.size(), c.nameLength);
        if (c.notice == SLN_ROSTER_PRESENCE) {
            EXPECT_EQ(record->identity, id);
        } else {
            EXPECT_EQ(record->name, "roster_offline");
            EXPECT_EQ(record->identity, "");
        }
    }
    // A null address or null caps gives no record, even with a show value that is otherwise
    // accepted.
    EXPECT_FALSE(RosterRecordFor(5, nullptr, "x").has_value());
    EXPECT_FALSE(RosterRecordFor(5, "a@b", nullptr).has_value());
}

TEST(SettingsAccountArea, ViewsAndButton) {
    struct Case {
        int state;
        bool on;
        // Nine expected flags in a row, in the order of the checks in the loop. A swapped pair
        // still compiles and shows up only as a failing case.
        bool grey, fields, shown, enabled, logout, sw, anim, marks, error;
        // The state the view moves to. State 3 shows the error line and names 2 as next, whose own
        // view has no error line; state 1 with the switch off falls to 4.
        int next;
    };
    const std::vector<Case> cases = {
        {0, true, true, false, false, false, false, false, true, false, false, 0},
        {1, true, true, false, true, true, true, true, false, true, false, 1},
        {2, true, false, true, true, true, false, true, false, false, false, 2},
        {3, true, false, true, true, true, false, true, false, false, true, 2},
        {4, true, true, false, true, false, false, true, false, false, false, 4},
        {1, false, true, false, true, false, false, true, false, false, false, 4},
    };
    for (const Case& c : cases) {
        // Two rows share state 1, so the switch is added to the trace: 11 is state 1 switched on,
        // 10 is state 1 switched off.
        SCOPED_TRACE(c.state * 10 + c.on);
        AccountView v = ViewOf(c.state, c.on);
        EXPECT_EQ(v.labelsGrey, c.grey);
        EXPECT_EQ(v.fieldsEnabled, c.fields);
        EXPECT_EQ(v.buttonShown, c.shown);
        EXPECT_EQ(v.buttonEnabled, c.enabled);
        EXPECT_EQ(v.logoutCaption, c.logout);
        EXPECT_EQ(v.switchEnabled, c.sw);
        EXPECT_EQ(v.animation, c.anim);
        EXPECT_EQ(v.marks, c.marks);
        EXPECT_EQ(v.errorLine, c.error);
        EXPECT_EQ(v.nextState, c.next);
    }
    // The second argument maps 1 to 0, 2 to 1 and 3 to 3 while the switch is on and the first
    // argument is 2. With the switch off the result is 4.
    EXPECT_EQ(UiStateAtOpen(2, 1, true), 0);
    EXPECT_EQ(UiStateAtOpen(2, 2, true), 1);
    EXPECT_EQ(UiStateAtOpen(2, 3, true), 3);
    EXPECT_EQ(UiStateAtOpen(1, 4, true), 1);
    EXPECT_EQ(UiStateAtOpen(2, 0, false), 4);
    // Logging out needs no text in the fields. Logging in, from state 2, needs both account and
    // password, and a missing one gives the error instead; in states 0 and 4 the button does
    // nothing even with both filled.
    EXPECT_EQ(LoginButtonAction(1, "", ""), ButtonAction::kLogout);
    EXPECT_EQ(LoginButtonAction(2, "a@b", "pw"), ButtonAction::kLogin);
    EXPECT_EQ(LoginButtonAction(2, "", "pw"), ButtonAction::kShowError);
    EXPECT_EQ(LoginButtonAction(2, "a@b", ""), ButtonAction::kShowError);
    EXPECT_EQ(LoginButtonAction(0, "a@b", "pw"), ButtonAction::kNothing);
    EXPECT_EQ(LoginButtonAction(4, "a@b", "pw"), ButtonAction::kNothing);
}

nt_iplist_entry Entry(const char* dotted, int type, int a, int b, int c) {
    nt_iplist_entry e{};
    unsigned char bytes[4] = {};
    sscanf(dotted, "%hhu.%hhu.%hhu.%hhu", &bytes[0], &bytes[1], &bytes[2], &bytes[3]);
    // Copying the bytes keeps the first number at the lowest address, which is network byte order
    // on any machine. Building the value by shifts would depend on the machine's byte order.
    memcpy(&e.address, bytes, 4);
    e.ptype = static_cast<uint16_t>(type);
    e.ports[0] = static_cast<uint16_t>(a);
    e.ports[1] = static_cast<uint16_t>(b);
    e.ports[2] = static_cast<uint16_t>(c);
    return e;
}

// The address is split at colons and empty parts are skipped; the second remaining part must be
// exactly 0001. So ::u@d/cvs:::0001: passes, 00010 fails, and 0001 alone fails because it is the
// first part.
TEST(AddressList, SupportsNicList) {
    struct Case {
        const char* address;
        bool supports;
    };
    const std::vector<Case> cases = {
        {"u@d/cvs:0001:abc", true},
        {"u@d/cvs::0001", true},
        {"::u@d/cvs:::0001:", true},
        {"u@d/cvs:0002:abc", false},
        {"u@d/cvs:00010:abc", false},
        {"u@d/cvs:001", false},
        {"u@d/cvs", false},
        {"", false},
        {"0001", false},
        {"a:0001", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(address_list::SupportsNicList(c.address), c.supports);
    }
}

TEST(AddressList, CandidatesByTypeThenOrder) {
    // All slots start zeroed. Those from 7 on stay that way and look like type 0 entries without
    // address or ports, so they also check that blank slots are skipped.
    std::vector<nt_iplist_entry> list(16);
    list[0] = Entry("198.18.0.1", 2, 1, 2, 3);
    list[1] = Entry("198.18.0.2", 0, 4, 5, 6);
    list[2] = Entry("198.18.0.3", 4, 7, 8, 9);  // type 4: never tried
    list[3] = Entry("198.18.0.4", 1, 10, 11, 12);
    list[4] = Entry("198.18.0.5", 0, 13, 0, 14);  // a zero port
    list[5] = Entry("0.0.0.0", 0, 1, 1, 1);       // no address
    list[6] = Entry("198.18.0.7", 0, 15, 16, 17);
    auto candidates = address_list::CandidatesOf(list.data(), 16);
    std::vector<int> slots;
    for (auto& c : candidates) {
        slots.push_back(c.slot);
    }
    // Type 0 comes first, then 1, then 2, and list order decides within a type: slots 1 and 6 are
    // type 0, slot 3 is type 1 and slot 0 is type 2. The numbers are positions in the original
    // list, not in the result.
    EXPECT_EQ(slots, (std::vector<int>{1, 6, 3, 0}));

    std::vector<nt_iplist_entry> onlyPublic = {Entry("198.18.0.9", 4, 1, 2, 3)};
    EXPECT_TRUE(address_list::CandidatesOf(onlyPublic.data(), 1).empty());
    EXPECT_TRUE(address_list::CandidatesOf(nullptr, 16).empty());

    // Twenty usable entries, yet at most 16 candidates come back, even when the caller passes a
    // larger count.
    std::vector<nt_iplist_entry> full(20, Entry("198.18.0.1", 0, 1, 2, 3));
    EXPECT_EQ(address_list::CandidatesOf(full.data(), 20).size(), 16u);

    // The first true position wins, here 1 although 2 is true as well, so the order of the
    // candidates is the order of preference. With none true, or an empty list, the answer is -1.
    EXPECT_EQ(address_list::BestCandidate({false, true, true}), 1);
    EXPECT_EQ(address_list::BestCandidate({false, false}), -1);
    EXPECT_EQ(address_list::BestCandidate({}), -1);

    auto wan = address_list::WanAddressOf(Entry("198.18.3.4", 0, 6783, 6784, 6785));
    EXPECT_EQ(wan.ip, "198.18.3.4");
    EXPECT_EQ(wan.portA, "6783");
    EXPECT_EQ(wan.portB, "6784");
    EXPECT_EQ(wan.portC, "6785");
}

using computer_editor::Model;

// Two separate checks. CanSave wants a name that is not blank, a non-empty address and a port of
// digits from 1 to 65533; an address of spaces still passes it. IsComplete is stricter for a new
// entry and refuses that address.
TEST(ComputerEditor, SaveAllowedAndComplete) {
    struct Case {
        std::u16string name, address, port;
        // -1 stands for an entry not yet in the list. An entry with a position counts as complete
        // whatever its fields hold, even with the empty name at index 3.
        int index;
        bool canSave, complete;
    };
    const std::vector<Case> cases = {
        {u"Office", u"198.18.0.1", u"6783", -1, true, true},
        {u"   ", u"198.18.0.1", u"6783", -1, false, false},
        {u"", u"198.18.0.1", u"6783", 3, false, true},
        {u"Office", u"", u"6783", -1, false, false},
        {u"Office", u"   ", u"6783", -1, true, false},
        {u"Office", u"   ", u"6783", 0, true, true},
        {u"Office", u"h", u"0", -1, false, false},
        {u"Office", u"h", u"1", -1, true, true},
        // The session needs the hello port and the two after it.
        {u"Office", u"h", u"65533", -1, true, true},
        {u"Office", u"h", u"65534", -1, false, false},
        {u"Office", u"h", u"65535", -1, false, false},
        {u"Office", u"h", u"65536", -1, false, false},
        {u"Office", u"h", u"99999", -1, false, false},
        {u"Office", u"h", u"-1", -1, false, false},
        {u"Office", u"h", u"67a", -1, false, false},
        {u"Office", u"h", u"", -1, false, false},
        {u"Office", u"h", u" 80", -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port.begin(), c.port.end()) + "/" +
                     std::to_string(c.name.size()));
        Model m;
        m.name = c.name;
        m.address = c.address;
        m.port = c.port;
        m.index = c.index;
        EXPECT_EQ(m.CanSave(), c.canSave);
        if (c.index == -1) {
            EXPECT_EQ(m.IsComplete(), c.complete);
        } else {
            EXPECT_TRUE(m.IsComplete());
        }
        // Run before YesEnabled is read, as after an edit. The answer needs both checks: an
        // address of spaces at index -1 can be saved but is not complete, so it stays disabled.
        m.FieldChanged();
        EXPECT_EQ(m.YesEnabled(), c.canSave && c.complete);
    }
}

TEST(ComputerEditor, ChangeTrackingAndAnswers) {
    Model m;
    m.name = u"A";
    m.address = u"h";
    m.port = u"6783";
    auto first = m.FieldChanged();
    EXPECT_TRUE(first.sendChanged);
    EXPECT_TRUE(first.saveAllowed);
    EXPECT_FALSE(m.FieldChanged().sendChanged);  // only the first change is reported
    m.port = u"";
    // Whether saving is allowed is worked out again on each call, unlike the change report, which
    // was already used up by the first edit.
    EXPECT_FALSE(m.FieldChanged().saveAllowed);
    m.Saved();
    EXPECT_FALSE(m.changed);
    // Saving rearms the report. The port is still empty here, so a change is reported even while
    // saving is not allowed.
    EXPECT_TRUE(m.FieldChanged().sendChanged);

    struct Case {
        int result;
        computer_editor::LeaveAnswer answer;
        // Discarding also drops the mark that a password was set, whereas saving clears just the
        // change mark. Staying, or a result of 0, leaves both as they were.
        bool changedAfter, passwordSetAfter;
    };
    const std::vector<Case> cases = {
        {1, computer_editor::LeaveAnswer::kSave, false, true},
        {2, computer_editor::LeaveAnswer::kDiscard, false, false},
        {3, computer_editor::LeaveAnswer::kStay, true, true},
        {0, computer_editor::LeaveAnswer::kNothingToAsk, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // A fresh model per row, because Answer alters the marks it is checked against.
        Model q;
        q.changed = true;
        q.passwordSet = true;
        EXPECT_EQ(q.Answer(c.result), c.answer);
        EXPECT_EQ(q.changed, c.changedAfter);
        EXPECT_EQ(q.passwordSet, c.passwordSetAfter);
    }
}

// The first edit of a stored password keeps just the inserted text: the parts of the field that
// match the start and end of the stored text fall away. For secXret against secret, sec and ret
// match and X remains. In aaaa against aaa the matches could overlap, and exactly one a must be
// left.
TEST(ComputerEditor, FirstPasswordEditAndResolution) {
    struct Case {
        std::u16string stored, field, kept;
    };
    const std::vector<Case> cases = {
        {u"secret", u"secretx", u"x"},  // typed at the end
        {u"secret", u"xsecret", u"x"},  // typed at the start
        {u"secret", u"secXret", u"X"},  // typed in the middle
        {u"", u"a", u"a"},
        {u"secret", u"secretP\u00e4ss w0rd", u"P\u00e4ss w0rd"},  // pasted: kept whole
        {u"aaa", u"aaaa", u"a"},
        {u"secret", u"secre", u""},  // a deletion empties it
    };
    for (const Case& c : cases) {
        // Narrowing the characters affects the trace text alone; the comparison uses the full
        // UTF-16 strings, including the pasted one with an umlaut.
        SCOPED_TRACE(std::string(c.field.begin(), c.field.end()));
        EXPECT_EQ(computer_editor::FirstPasswordEdit(c.stored, c.field), c.kept);
    }
    EXPECT_EQ(std::u16string(computer_editor::ResolutionText(0)), u"800*600");
    EXPECT_EQ(std::u16string(computer_editor::ResolutionText(1)), u"1024*768");
    EXPECT_EQ(std::u16string(computer_editor::ResolutionText(2)), u"Server native resolution");
    EXPECT_EQ(computer_editor::ResolutionChoice(u"800*600"), 0);
    EXPECT_EQ(computer_editor::ResolutionChoice(u"1024*768"), 1);
    // Unknown text falls back to 2, the server's native resolution, so the choice is a valid index
    // for any stored text tried here.
    EXPECT_EQ(computer_editor::ResolutionChoice(u"anything"), 2);
}

}  // namespace
