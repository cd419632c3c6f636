// Tooltips for controls of a dialog whose texts the dialog gives on TTN_NEEDTEXTW (the tool is
// named by its window handle).
#pragma once

#include <windows.h>

#include <cstddef>
#include <initializer_list>

// A tooltip window owned by `owner` with one tool per control; null when it cannot be made.
// The tooltip window goes with its owner.
HWND AddCallbackTooltips(HWND owner, const HWND* controls, size_t count);

// A control's tooltip: the string resource of its text.
struct TooltipText {
    int controlId;
    UINT textId;
};

// The dialog's answer to a WM_NOTIFY from those tooltips. False when the notification is not
// TTN_NEEDTEXTW (the dialog handles it as any other). Else true with *result: FALSE for a tool not
// named by a control's handle or a control without an ID; TRUE otherwise, with the text of the
// control's entry in `texts` (none for a control not listed).
bool AnswerTooltipText(LPARAM lparam, std::initializer_list<TooltipText> texts, LRESULT* result);
