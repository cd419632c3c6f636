// The rich edit control (RichEdit 2.0 of riched20.dll) in the framework's shape.
#pragma once

#include "compat/afx/afxwin.h"

#include <richedit.h>
#include <richole.h>

// Loads riched20.dll once for the process; the class "RichEdit20W" exists afterwards.
BOOL AfxInitRichEdit2();

// Each method sends one message to the control, so the window must exist before they are called.
class CRichEditCtrl : public CWnd {
    DECLARE_DYNAMIC(CRichEditCtrl)
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // The control calls the stream's callback during this call, so `stream` need not outlive it.
    long StreamIn(int format, EDITSTREAM& stream) {
        return long(SendMessage(EM_STREAMIN, WPARAM(format), LPARAM(&stream)));
    }
    BOOL SetReadOnly(BOOL read_only = TRUE) { return BOOL(SendMessage(EM_SETREADONLY, read_only)); }
    // With `system` TRUE the control uses the system's window colour and ignores `colour`.
    COLORREF SetBackgroundColor(BOOL system, COLORREF colour) {
        return COLORREF(SendMessage(EM_SETBKGNDCOLOR, system, LPARAM(colour)));
    }
    BOOL SetOLECallback(IRichEditOleCallback* callback) {
        return BOOL(SendMessage(EM_SETOLECALLBACK, 0, LPARAM(callback)));
    }
    // Positions count characters from 0 and `end` is exclusive; equal values mean a bare caret.
    void GetSel(long& start, long& end) const {
        CHARRANGE range = {};
        SendMessage(EM_EXGETSEL, 0, LPARAM(&range));
        start = range.cpMin;
        end = range.cpMax;
    }
    // The pair 0 and -1 selects the whole text.
    void SetSel(long start, long end) {
        CHARRANGE range = {LONG(start), LONG(end)};
        SendMessage(EM_EXSETSEL, 0, LPARAM(&range));
    }
};
