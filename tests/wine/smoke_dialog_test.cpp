// A dialog made from a DIALOGEX resource; its controls found by id and measured.
#include "wine_gtest.h"

#include <windows.h>

namespace {

// Loads dialog resource 200, first as raw bytes to check its header, then as a live modeless
// dialog whose controls are measured. Expected rectangles come from MapDialogRect and actual ones
// from ChildRectInParent, both in pixels relative to the dialog's client area.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) {
    // TRUE for WM_INITDIALOG lets the system set the default focus; FALSE for other messages
    // leaves them to default dialog handling.
    return message == WM_INITDIALOG;
}

RECT ChildRectInParent(HWND dialog, int id) {
    RECT rect = {};
    HWND child = GetDlgItem(dialog, id);
    GetWindowRect(child, &rect);
    // GetWindowRect reports screen coordinates. Treating the RECT as two POINTs converts both
    // corners to the dialog's client coordinates in one call.
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

TEST(SmokeDialog, TemplateIsTheExtendedForm) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(200), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    ASSERT_NE(found, nullptr);
    const WORD* words = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(words, nullptr);
    // A plain DLGTEMPLATE starts with its style instead, so this pair of words is what tells the
    // two forms apart.
    EXPECT_EQ(words[0], 1);       // dlgVer
    EXPECT_EQ(words[1], 0xFFFF);  // signature
}

TEST(SmokeDialog, ControlsSitWhereTheTemplatePutsThem) {
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), nullptr,
                                     PlainDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    // Windows converts a control's position and its size from dialog units separately.
    struct {
        int id;
        RECT units;  // x, y, cx, cy in dialog units
    } cases[] = {{1001, {10, 12, 50, 14}}, {1002, {70, 40, 60, 8}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(GetDlgItem(dialog, c.id), nullptr);
        // The size travels in right and bottom, so it is scaled by itself and added to the
        // position afterwards. With a base unit 7 pixels wide, x 10 becomes 18 and width 50
        // becomes 88, giving a right edge of 106, whereas converting 60 at once would give 105.
        RECT mapped = c.units;
        ASSERT_TRUE(MapDialogRect(dialog, &mapped));
        RECT expected = {mapped.left, mapped.top, mapped.left + mapped.right,
                         mapped.top + mapped.bottom};
        RECT actual = ChildRectInParent(dialog, c.id);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right, expected.right);
        EXPECT_EQ(actual.bottom, expected.bottom);
        EXPECT_GT(actual.right - actual.left, 0);
    }
    // An id that the dialog lacks must yield null, which gives the non-null checks above their
    // meaning.
    EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
    DestroyWindow(dialog);
}

}  // namespace
