/*
 * Decides what the computer editor may do with its fields, without touching a window. FieldChanged
 * runs for each edit, marks the model as changed and recomputes whether Save is allowed. When the
 * user leaves, Answer translates the reply to the save question, and Saved or Cancelled clears the
 * marks so that the next edit counts as the first again.
 */
#include "clientui/portable/computer_editor_rules.h"

#include "remote/portable/session_wire.h"

namespace computer_editor {

const char16_t* ResolutionText(int choice) {
    switch (choice) {
        case 0:
            return u"800*600";
        case 1:
            return u"1024*768";
        default:
            return u"Server native resolution";
    }
}

// The inverse of ResolutionText: a text that is neither of the two sizes, the empty one included,
// reads as the native resolution.
int ResolutionChoice(const std::u16string& text) {
    if (text == u"800*600") {
        return 0;
    }
    if (text == u"1024*768") {
        return 1;
    }
    return 2;
}

bool HasNonBlank(const std::u16string& text) {
    for (char16_t c : text) {
        // Only the space character is a blank; a tab counts as content.
        if (c != u' ') {
            return true;
        }
    }
    return false;
}

bool IsValidPort(const std::u16string& text) {
    // Five digits at most keep the value at 99999 or below, so the sum cannot overflow before the
    // range check.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    long value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c - u'0');
    }
    return cvr::IsHelloPortWithRoom(value);
}

// Finds the inserted part by cutting off what both texts share at the front and at the back:
// stored "abc" and field "abXc" share "ab" and "c", which leaves "X".
std::u16string FirstPasswordEdit(const std::u16string& stored, const std::u16string& field) {
    if (field.size() <= stored.size()) {
        return std::u16string();
    }
    size_t prefix = 0;
    while (prefix < stored.size() && stored[prefix] == field[prefix]) {
        ++prefix;
    }
    size_t suffix = 0;
    // The suffix may use only characters the prefix has not taken. With stored "aa" and field
    // "aaa" the prefix is 2 and the suffix stays 0, leaving "a"; without the bound both would be 2
    // and the length below would wrap around.
    while (suffix < stored.size() - prefix &&
           stored[stored.size() - 1 - suffix] == field[field.size() - 1 - suffix]) {
        ++suffix;
    }
    return field.substr(prefix, field.size() - prefix - suffix);
}

ChangeResult Model::FieldChanged() {
    ChangeResult result;
    if (!changed) {
        changed = true;
        result.sendChanged = true;
    }
    saveAllowed = CanSave();
    result.saveAllowed = saveAllowed;
    return result;
}

// Weaker than IsComplete for a new entry: an address made of blanks passes here and fails there,
// and the Yes button needs both.
bool Model::CanSave() const {
    return HasNonBlank(name) && !address.empty() && IsValidPort(port);
}

bool Model::IsComplete() const {
    if (index != -1) {
        return true;
    }
    return HasNonBlank(name) && HasNonBlank(address) && IsValidPort(port);
}

LeaveAnswer Model::Answer(int result) {
    switch (result) {
        // Yes leaves passwordSet as it is, because the save is still to come; Saved clears it
        // afterwards.
        case 1:
            changed = false;
            return LeaveAnswer::kSave;
        case 2:
            passwordSet = false;
            changed = false;
            return LeaveAnswer::kDiscard;
        case 3:
            return LeaveAnswer::kStay;
        default:
            return LeaveAnswer::kNothingToAsk;
    }
}

void Model::Saved() {
    passwordSet = false;
    changed = false;
}

void Model::Cancelled() {
    Saved();
}

}  // namespace computer_editor
