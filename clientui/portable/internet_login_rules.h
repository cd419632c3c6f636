// The rules of the internet login: what a login event does to the login state and which
// notices it raises, the login loop's next step, the service form of an account, the roster
// records and the account area of the Settings dialog. No Windows API here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace internet_login {

// g_loginState
enum LoginState {
    kNeverLoggedIn = 0,
    kConnecting = 1,
    kLoggedIn = 2,
    kRefused = 3,  // wrong e-mail or password: the loop waits for the user
    kOffline = 4,  // a stored account is offline: the loop logs in again
};

// Login event ids and codes of the internet layer.
constexpr int kEventConnecting = 2;
constexpr int kEventLoggedIn = 3;
constexpr int kEventClosed = 4;
constexpr int kEventReleased = 7;
constexpr int kCodeRefused = 4;
constexpr int kCodeConnectionClosed = 100;
constexpr int kCodePeerExit = 101;

// One notice for the server-list window: its SLN_ code and lParam. A logout notice carries a
// new record, which `logoutRecord` says instead of a value.
struct Notice {
    int code = 0;
    long param = 0;
    bool logoutRecord = false;
    bool operator==(const Notice& o) const {
        return code == o.code && param == o.param && logoutRecord == o.logoutRecord;
    }
};

struct EventOutcome {
    int state = 0;                 // the new g_loginState
    bool storeServerList = false;  // read the facade's server list and keep it in the profile
    std::vector<Notice> notices;   // in the order they are posted
};

// What event `event` with `code` does in state `state`. `account` is the context's account.
EventOutcome ApplyLoginEvent(int state, int event, int code, bool advancedDiscovery,
                             bool advancedInternet, const std::string& account);

// "@" and the service account domain.
std::string ServiceSuffix();
// The account ends with the service suffix (without regard to case).
bool IsServiceAccount(const std::string& account);
// Every "@" becomes "#cv#" and the service suffix is appended: true. An account without "@"
// becomes empty: false.
bool MakeAdvancedAccount(std::string* account);
// An e-mail without "@" gets the service suffix; any other stays as it is.
std::string CompleteAccount(const std::string& email);

// One step of the login loop: log in again or not, then pause this long in all.
struct LoopStep {
    bool relogin = false;
    unsigned sleepMs = 0;  // the step's pauses, summed (the loop looks at its stop flag often)
};
LoopStep NextLoopStep(int state, bool loginEnabled, bool userLoggedOut);

// A record the roster callback posts (a ProbeServerRecord with flag 1).
struct RosterRecord {
    int notice = 0;  // SLN_ROSTER_OFFLINE or SLN_ROSTER_PRESENCE
    std::string name;
    std::string address;
    std::string identity;
};
// The record for one presence; none for a presence that is ignored.
std::optional<RosterRecord> RosterRecordFor(int show, const char* jid, const char* caps);

// g_settingLoginUiState and what the account area shows in each state.
enum UiState {
    kUiLoggingIn = 0,
    kUiLoggedIn = 1,
    kUiLoggedOut = 2,
    kUiRefused = 3,
    kUiDiscoveryOff = 4,
};
struct AccountView {
    bool labelsGrey = false;
    bool fieldsEnabled = false;
    bool buttonShown = false;
    bool buttonEnabled = false;
    bool logoutCaption = false;  // "Logout" rather than "Login"
    bool switchEnabled = false;
    bool animation = false;
    bool marks = false;
    bool errorLine = false;
    int nextState = 0;  // the state after showing (3 becomes 2)
};
// The view of `state`; with the internet switch off every state shows as 4.
AccountView ViewOf(int state, bool internetSwitchOn);
// The account area's state when the dialog opens, from g_loginState.
int UiStateAtOpen(int current, int loginState, bool internetSwitchOn);

// The login button's decision in account state `state`.
enum class ButtonAction { kNothing, kLogout, kShowError, kLogin };
ButtonAction LoginButtonAction(int state, const std::string& email, const std::string& password);

}  // namespace internet_login
