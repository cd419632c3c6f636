/*
 * Holds the decisions of the internet login as functions of their arguments, so that the
 * callbacks, the login loop and the Settings dialog only carry them out. A login event goes
 * through ApplyLoginEvent, which gives the new login state and the notices to post; NextLoopStep
 * reads that state to decide on another login. RosterRecordFor turns a presence into a record for
 * the server list. The account area has a state of its own, which UiStateAtOpen derives from the
 * login state, ViewOf displays and LoginButtonAction acts on.
 */
#include "clientui/portable/internet_login_rules.h"

#include <cstring>

#include "clientui/portable/sln_codes.h"
#include "session/cvr/base/portable/service_settings.h"

namespace internet_login {

namespace {

// Folds only the ASCII letters and so does not depend on the locale; bytes of a UTF-8 sequence
// must match exactly.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    size_t start = text.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[start + i]);
        unsigned char b = static_cast<unsigned char>(suffix[i]);
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<unsigned char>(a - 'A' + 'a');
        }
        if (b >= 'A' && b <= 'Z') {
            b = static_cast<unsigned char>(b - 'A' + 'a');
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ServiceSuffix() {
    return std::string("@") + cvr::kAccountDomain;
}

bool IsServiceAccount(const std::string& account) {
    return EndsWithNoCase(account, ServiceSuffix());
}

bool MakeAdvancedAccount(std::string* account) {
    std::string out;
    bool replaced = false;
    for (char c : *account) {
        if (c == '@') {
            out += "#cv#";
            replaced = true;
        } else {
            out += c;
        }
    }
    if (!replaced) {
        // The account is emptied so that a caller who overlooks the result does not go on with the
        // unconverted one.
        account->clear();
        return false;
    }
    *account = out + ServiceSuffix();
    return true;
}

std::string CompleteAccount(const std::string& email) {
    // An empty e-mail stays empty; otherwise it would become the bare suffix and no longer look
    // missing.
    if (email.empty() || email.find('@') != std::string::npos) {
        return email;
    }
    return email + ServiceSuffix();
}

// Starts from the current state, so an event or code without a rule of its own keeps it. Example:
// a close with code 100 in state 2 gives state 4 and three notices in this order: the logout
// notice, the login state 4 and the end of the scan.
EventOutcome ApplyLoginEvent(int state, int event, int code, bool advancedDiscovery,
                             bool advancedInternet, const std::string& account) {
    EventOutcome out;
    out.state = state;
    const Notice scanFinished{SLN_SCAN_FINISHED, 0, false};
    const Notice logoutNotice{SLN_INTERNET_SERVER_OFFLINE, 0, true};
    switch (event) {
        case kEventConnecting:
            out.state = kConnecting;
            break;
        case kEventLoggedIn:
            out.state = kLoggedIn;
            out.storeServerList = true;
            out.notices.push_back({SLN_LOGIN_SUCCEEDED, kLoggedIn, false});
            // An account already in service form is left out. The advanced login itself ends in
            // this event, so without the test each such login would ask for the next one.
            if (advancedDiscovery && advancedInternet && !IsServiceAccount(account)) {
                out.notices.push_back({SLN_ADVANCED_LOGIN, 0, false});
            }
            break;
        case kEventClosed:
            // A close with code 0 only ends the scan: the state stays and no state notice is
            // posted.
            if (code == 0) {
                out.notices.push_back(scanFinished);
                break;
            }
            if (code == kCodeRefused) {
                out.state = kRefused;
            } else if (code == kCodeConnectionClosed || code == kCodePeerExit) {
                out.notices.push_back(logoutNotice);
                out.state = kOffline;
            } else if (code >= 1000 && code <= 1002) {
                // registration errors keep the state
            } else {
                out.state = kOffline;
            }
            // Posted for each non-zero code, also when the state did not change, and after the
            // state is settled, because the notice carries the new value.
            out.notices.push_back({SLN_LOGIN_STATE, out.state, false});
            out.notices.push_back(scanFinished);
            break;
        case kEventReleased:
            // The release that follows a refusal keeps the refusal: the loop must not log in again
            // with the refused password.
            if (state != kRefused) {
                out.state = kOffline;
            }
            out.notices.push_back(logoutNotice);
            break;
        default:
            break;
    }
    return out;
}

// Only a state outside the first two tests, in practice kOffline, leads to a new login, and only
// while login is enabled and the user has not logged out.
LoopStep NextLoopStep(int state, bool loginEnabled, bool userLoggedOut) {
    LoopStep step;
    if (state == kRefused) {
        step.sleepMs = 1000;  // look again soon; nothing else while refused
        return step;
    }
    if (state == kNeverLoggedIn || state == kConnecting || state == kLoggedIn) {
        // There is nothing to do in these states, so the loop looks again after 12 seconds; after
        // a relogin it is 4 seconds.
        step.sleepMs = 10000 + 2000;
        return step;
    }
    if (loginEnabled && !userLoggedOut) {
        step.relogin = true;
        step.sleepMs = 2000 + 2000;
    } else {
        step.sleepMs = 10000 + 2000;
    }
    return step;
}

std::optional<RosterRecord> RosterRecordFor(int show, const char* jid, const char* caps) {
    // A JID must end within 256 bytes, so at most 255 characters pass; a longer one is ignored
    // rather than cut, since a cut JID would name another address.
    if (!jid || strnlen(jid, 256) >= 256) {
        return std::nullopt;
    }
    RosterRecord record;
    record.address = jid;
    // Going offline needs no caps: the address alone identifies the computer, and the identity
    // stays empty.
    if (show == 0 || show == 1) {
        record.notice = SLN_ROSTER_OFFLINE;
        record.name = "roster_offline";
        return record;
    }
    if (show != 5 || !caps) {
        return std::nullopt;
    }
    size_t length = strnlen(caps, 288);
    // The caps text is the name followed by 32 characters of identity, so 32 or fewer would leave
    // no name. A text of 40 characters splits into a name of 8 and the identity.
    if (length <= 32 || length >= 288) {
        return std::nullopt;
    }
    record.notice = SLN_ROSTER_PRESENCE;
    record.name.assign(caps, length - 32);
    record.identity.assign(caps + length - 32, 32);
    return record;
}

AccountView ViewOf(int state, bool internetSwitchOn) {
    // The switch overrides the state passed in, so even a logged-in account is displayed as
    // switched off.
    if (!internetSwitchOn) {
        state = kUiDiscoveryOff;
    }
    AccountView v;
    v.nextState = state;
    switch (state) {
        case kUiLoggingIn:
            v.labelsGrey = true;
            v.animation = true;
            break;
        case kUiLoggedIn:
            v.labelsGrey = true;
            v.buttonShown = v.buttonEnabled = true;
            v.logoutCaption = true;
            v.switchEnabled = true;
            v.marks = true;
            break;
        case kUiLoggedOut:
        case kUiRefused:
            v.fieldsEnabled = true;
            v.buttonShown = v.buttonEnabled = true;
            v.switchEnabled = true;
            v.errorLine = state == kUiRefused;
            // A refusal moves on to the logged-out state once it has been displayed. The error
            // line thus belongs to one showing, and the login button works again, as
            // LoginButtonAction does nothing in the refused state.
            v.nextState = kUiLoggedOut;
            break;
        case kUiDiscoveryOff:
        // An unknown state is treated like the switched-off one: the button is visible but cannot
        // be pressed.
        default:
            v.labelsGrey = true;
            v.buttonShown = true;
            v.switchEnabled = true;
            v.nextState = kUiDiscoveryOff;
            break;
    }
    return v;
}

// A login that is running, done or refused wins over the remembered state, and here over the
// switch too; ViewOf applies the switch again when it displays the result. In the other login
// states the remembered state stays.
int UiStateAtOpen(int current, int loginState, bool internetSwitchOn) {
    int state = internetSwitchOn ? current : kUiDiscoveryOff;
    if (loginState == kConnecting) {
        state = kUiLoggingIn;
    } else if (loginState == kLoggedIn) {
        state = kUiLoggedIn;
    } else if (loginState == kRefused) {
        state = kUiRefused;
    }
    return state;
}

ButtonAction LoginButtonAction(int state, const std::string& email, const std::string& password) {
    if (state == kUiLoggedIn) {
        return ButtonAction::kLogout;
    }
    if (state == kUiLoggedOut) {
        // A login needs both fields; if either is empty, the error is displayed and no login
        // starts.
        return email.empty() || password.empty() ? ButtonAction::kShowError : ButtonAction::kLogin;
    }
    return ButtonAction::kNothing;
}

}  // namespace internet_login
