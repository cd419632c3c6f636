// Small helpers of the client's dialogs: string-table texts and control offsets.
#pragma once

#include "compat/afx/afxwin.h"

namespace clientui {

inline CString LoadText(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// The control's offset in the dialog's client area (the origin of its part of the skin).
inline CPoint OffsetInClient(CWnd* dialog, CWnd* control) {
    CRect window;
    control->GetWindowRect(&window);
    POINT origin = {0, 0};
    dialog->ClientToScreen(&origin);
    return CPoint(window.left - origin.x, window.top - origin.y);
}

}  // namespace clientui
