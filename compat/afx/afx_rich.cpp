/*
 * Creates rich edit controls, first loading, once per process, the library that registers their
 * window class; creation fails without it.
 */
#include "compat/afx/afxrich.h"

IMPLEMENT_DYNAMIC(CRichEditCtrl, CWnd)

BOOL AfxInitRichEdit2() {
    static HMODULE module = ::LoadLibraryW(L"riched20.dll");
    return module != nullptr;
}

BOOL CRichEditCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    if (!AfxInitRichEdit2()) {
        return FALSE;
    }
    return CWnd::Create(L"RichEdit20W", nullptr, style, rect, parent, id);
}
