/*
 * Sets up a tooltip window whose tools hold no text of their own, and answers its requests for
 * text. Each tool is a control's window handle, so a request brings that handle back, and the
 * control ID found from it picks a string resource.
 */
#include "clientui/tooltips.h"

#include <commctrl.h>

#include "compat/afx/afxwin.h"

HWND AddCallbackTooltips(HWND owner, const HWND* controls, size_t count) {
    HWND tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!tips) {
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        TTTOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        // TTF_SUBCLASS lets the tooltip watch the control's mouse messages itself, so the dialog
        // need not relay them.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = owner;
        tool.uId = reinterpret_cast<UINT_PTR>(controls[i]);
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return tips;
}

bool AnswerTooltipText(LPARAM lparam, std::initializer_list<TooltipText> texts, LRESULT* result) {
    NMHDR* header = reinterpret_cast<NMHDR*>(lparam);
    if (!header || header->code != TTN_NEEDTEXTW) {
        return false;
    }
    NMTTDISPINFOW* info = reinterpret_cast<NMTTDISPINFOW*>(lparam);
    *result = FALSE;
    if (!(info->uFlags & TTF_IDISHWND)) {
        return true;
    }
    const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
    if (id == 0) {
        return true;
    }
    for (const TooltipText& t : texts) {
        if (t.controlId == id) {
            // With hinst set to a module, lpszText is read as a string resource ID, so the two
            // belong together.
            info->lpszText = MAKEINTRESOURCEW(t.textId);
            info->hinst = AfxGetResourceHandle();
            break;
        }
    }
    *result = TRUE;
    return true;
}
