// The computer editor's bookkeeping: which fields changed, whether the entry may be saved, the
// first edit of a stored password, and the save-changes question. No Windows API here.
#pragma once

#include <string>

namespace computer_editor {

// Resolution choices and their stored texts.
const char16_t* ResolutionText(int choice);
int ResolutionChoice(const std::u16string& text);

// The text holds at least one character other than a blank.
bool HasNonBlank(const std::u16string& text);
// A hello port: decimal digits only, 1 to 65533, so that the two ports after it exist too
// (cvr::IsHelloPortWithRoom).
bool IsValidPort(const std::u16string& text);

// The text a password field keeps after the first edit of this editing pass: the characters the
// edit inserted (one typed character, or a pasted text whole) replace the stored password.
// A deletion empties it.
std::u16string FirstPasswordEdit(const std::u16string& stored, const std::u16string& field);

// What a field change leads to.
struct ChangeResult {
    bool sendChanged = false;  // SLN_EDITOR_CHANGED (the first change since save/cancel/answer)
    bool saveAllowed = false;  // Save enabled and the default button; else Cancel is
};

// The save-changes question's answers.
enum class LeaveAnswer { kNothingToAsk = 0, kSave = 1, kDiscard = 2, kStay = 3 };

class Model {
public:
    std::u16string name, address, password, port;
    int resolution = 0;
    int index = -1;  // -1: a new entry
    int mode = 0;    // 0 saved entry, 1 found computer, 2 new entry
    bool changed = false;
    bool saveAllowed = false;
    bool passwordSet = false;
    bool loading = false;
    bool ready = false;

    // A change of a field by the user (not while loading, only once ready): the counted change.
    ChangeResult FieldChanged();
    // Name, address and port may be stored: a name with a non-blank, an address, a valid port.
    bool CanSave() const;
    // An existing entry is complete; a new one when its name, address and port hold a non-blank
    // (and the port is valid).
    bool IsComplete() const;
    // The question's Yes button is enabled.
    bool YesEnabled() const { return saveAllowed && CanSave() && IsComplete(); }
    // Applies a result of the question: 1 Yes, 2 No, 3 Cancel, anything else nothing.
    LeaveAnswer Answer(int result);
    // Save and Cancel clear the marks.
    void Saved();
    void Cancelled();
};

}  // namespace computer_editor
