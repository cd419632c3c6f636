// The acknowledgements viewer and its skinned text view under Wine: results, the file's text,
// the face (background and text colour by sampled pixel) and the font.
#include "wine_gtest.h"

#include "ui_test_support.h"

#include <functional>
#include <string>

#include "compat/afx/afxwin.h"
#include "res/ui_toolkit_ids.h"
#include "ui/general_dialogs.h"

namespace {

using ui_test::PumpFor;
using ui_test::WhenModal;

// A scratch folder made the current directory for one test, with or without the file.
class ScratchFolder {
public:
    // The old directory is saved first so the destructor can return to it. GetTempPathW ends its
    // result with a backslash, so the format adds none. Process id and tick count keep names apart
    // between runs.
    ScratchFolder() {
        GetCurrentDirectoryW(MAX_PATH, previous_);
        WCHAR temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        wsprintfW(folder_, L"%sack_%u_%u", temp, GetCurrentProcessId(), GetTickCount());
        CreateDirectoryW(folder_, nullptr);
        SetCurrentDirectoryW(folder_);
    }
    // Undoes the constructor in reverse: Windows does not remove a directory that is still current
    // or not empty, so the test leaves it and deletes the file first. When the test wrote no file,
    // DeleteFileW just fails and the folder still goes.
    ~ScratchFolder() {
        SetCurrentDirectoryW(previous_);
        WCHAR file[MAX_PATH * 2] = {};
        wsprintfW(file, L"%s\\Acknowledgements.txt", folder_);
        DeleteFileW(file);
        RemoveDirectoryW(folder_);
    }
    // The name is relative, so the bytes land in whichever ScratchFolder was made current last. A
    // failed ASSERT here returns from Write only; the calling test carries on, marked as failed.
    void Write(const std::string& bytes) {
        HANDLE file = CreateFileW(L"Acknowledgements.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(file);
        ASSERT_EQ(written, bytes.size());
    }

private:
    WCHAR previous_[MAX_PATH] = {};
    WCHAR folder_[MAX_PATH] = {};
};

// Reads the text from the window itself, not from a member of the control. The buffer has one unit
// more than the length for the terminating null, which GetWindowTextW leaves out of the count it
// returns.
CString WindowText(CWnd& wnd) {
    int length = wnd.GetWindowTextLength();
    std::u16string text(size_t(length) + 1, u'\0');
    int got = ::GetWindowTextW(wnd.m_hWnd, reinterpret_cast<LPWSTR>(&text[0]), length + 1);
    return CString(reinterpret_cast<LPCWSTR>(text.c_str()), got);
}

TEST(Acknowledgement, OkAndEscapeEndTheDialog) {
    ScratchFolder folder;
    struct {
        bool escape;
        INT_PTR expected;
    } cases[] = {{false, IDOK}, {true, IDCANCEL}};
    for (auto& c : cases) {
        CAcknowlegement dialog;
        // DoModal blocks until the dialog closes, so the action that closes it has to be
        // registered beforehand.
        WhenModal([&dialog, &c] {
            HWND hwnd = dialog.m_hWnd;
            if (c.escape) {
                // The key is posted, not sent, so that it passes through the modal loop, where
                // dialog key handling turns Escape into IDCANCEL. It goes to the focused window,
                // as a typed key would, or to the dialog if nothing has the focus.
                HWND focus = GetFocus();
                PostMessageW(focus ? focus : hwnd, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            } else {
                // The same WM_COMMAND a clicked button gives its parent: notification code and id
                // in WPARAM, button handle in LPARAM.
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             LPARAM(GetDlgItem(hwnd, IDOK)));
            }
        });
        EXPECT_EQ(dialog.DoModal(), c.expected) << (c.escape ? "Esc" : "OK");
    }
}

TEST(Acknowledgement, ViewShowsTheWholeFileWithCrLfLines) {
    // Line ends of either kind, a line far longer than any fixed buffer, no final line end.
    std::string long_line(3000, 'z');
    // Each line must come out ending in one CR LF, so "OpenSSL" grows from 7 bytes to 9
    // characters, while an empty file stays empty. The UTF-8 mark is dropped. The literals are
    // split before "e" because it is a hex digit and would be taken into the escape.
    struct {
        const char* name;
        std::string file;
        CString text;
    } cases[] = {
        {"unix", "zlib\nExpat\n", L"zlib\r\nExpat\r\n"},
        {"dos", "zlib\r\n\r\nExpat\r\n", L"zlib\r\n\r\nExpat\r\n"},
        {"no end", "OpenSSL", L"OpenSSL\r\n"},
        {"utf-8",
         "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
         "e\n",
         L"Gr\x00FC\x00DF"
         L"e\r\n"},
        {"empty", "", L""},
    };
    for (auto& c : cases) {
        ScratchFolder folder;
        folder.Write(c.file);
        CAcknowlegement dialog;
        CString painted, window;
        WhenModal([&] {
            // The string kept by the view and the text of the edit window are compared separately,
            // so a mismatch in either one fails. Both are read before EndDialog, while the window
            // still exists.
            painted = dialog.m_edtText.m_strText;
            window = WindowText(dialog.m_edtText);
            dialog.EndDialog(IDOK);
        });
        dialog.DoModal();
        EXPECT_EQ(painted, c.text) << c.name;
        EXPECT_EQ(window, c.text) << c.name;
    }
    ScratchFolder folder;
    std::string big;
    // Each line is 3001 bytes in the file and 3002 characters once LF becomes CR LF, hence 300200
    // characters in all.
    for (int i = 0; i < 100; ++i) {
        big += long_line + "\n";
    }
    folder.Write(big);
    CString text;
    ASSERT_TRUE(CAcknowlegement::ReadAcknowledgements(&text));
    EXPECT_EQ(text.GetLength(), 100 * 3002);
    CAcknowlegement dialog;
    int window_length = 0;
    WhenModal([&] {
        window_length = dialog.m_edtText.GetWindowTextLength();
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(window_length, 100 * 3002);  // the edit's text limit does not cut it
}

TEST(Acknowledgement, MissingFileGivesAnEmptyView) {
    ScratchFolder folder;  // no file in it
    // Starting with text in the string shows that a failed read also empties it.
    CString text = L"stale";
    EXPECT_FALSE(CAcknowlegement::ReadAcknowledgements(&text));
    EXPECT_TRUE(text.IsEmpty());
    CAcknowlegement dialog;
    // The non-empty start values make the final IsEmpty checks fail if the callback never ran.
    CString painted = L"x", window = L"x";
    WhenModal([&] {
        painted = dialog.m_edtText.m_strText;
        window = WindowText(dialog.m_edtText);
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(painted.IsEmpty());
    EXPECT_TRUE(window.IsEmpty());
}

TEST(Acknowledgement, FontIsTahomaNinePointsRegular) {
    ScratchFolder folder;
    folder.Write("zlib\n");
    CAcknowlegement dialog;
    WCHAR face[LF_FACESIZE] = {};
    // FontStyleRegular is 0, so a start value of 0 would pass without the style ever being read.
    int size = 0, style = -1, unit = -1;
    WhenModal([&] {
        CCustomEdit& edit = dialog.m_edtText;
        // Carries out any pending paint before the font fields are read.
        edit.UpdateWindow();
        edit.m_pFontFamily->GetFamilyName(face);
        size = edit.m_nFontSize;
        style = edit.m_nFontStyle;
        unit = edit.m_nFontUnit;
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(CString(face), L"Tahoma");
    EXPECT_EQ(size, 9);  // the test screen has 96 dpi
    EXPECT_EQ(style, Gdiplus::FontStyleRegular);
    EXPECT_EQ(unit, Gdiplus::UnitPoint);
}

TEST(Acknowledgement, FaceIsTheDialogSkinWithDarkText) {
    ScratchFolder folder;
    folder.Write("zlib\nExpat\nOpenSSL\n");
    CAcknowlegement dialog;
    COLORREF corner = 0, bottom = 0, skin_under = 0, darkest = RGB(255, 255, 255);
    int ink = 0;
    WhenModal([&] {
        CCustomEdit& edit = dialog.m_edtText;
        dialog.UpdateWindow();
        edit.Invalidate(FALSE);
        edit.UpdateWindow();
        CRect client;
        edit.GetClientRect(&client);
        CClientDC dc(&edit);
        corner = dc.GetPixel(0, 0);
        // Near the bottom edge, well below the three short lines, so this samples plain
        // background.
        bottom = dc.GetPixel(2, client.Height() - 2);
        // The dialog's own skin just beside the view.
        CRect window;
        // GetWindowRect gives screen coordinates, while the dialog's background is read in the
        // dialog's client coordinates.
        edit.GetWindowRect(&window);
        dialog.ScreenToClient(&window);
        skin_under = GetPixel(dialog.GetBackgroundDC()->m_hDC, window.left, window.top);
        // The three lines start at the top left, so this area is enough. Background red is 243,
        // well above the limit of 128.
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < client.Width() / 2; ++x) {
                COLORREF p = dc.GetPixel(x, y);
                if (GetRValue(p) < 128) {
                    ++ink;
                }
                // Compares brightness by channel sum: the background adds up to 735, the expected
                // text colour to 72.
                if (GetRValue(p) + GetGValue(p) + GetBValue(p) <
                    GetRValue(darkest) + GetGValue(darkest) + GetBValue(darkest)) {
                    darkest = p;
                }
            }
        }
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    // The part of the skin behind the view, not the skin's top-left corner (its edge line).
    EXPECT_EQ(corner, skin_under);
    EXPECT_EQ(corner, RGB(0xF3, 0xF5, 0xF7));
    EXPECT_EQ(bottom, RGB(0xF3, 0xF5, 0xF7));
    EXPECT_GT(ink, 30);
    EXPECT_EQ(darkest, RGB(0x18, 0x18, 0x18));
}

TEST(Acknowledgement, ScrolledViewPaintsFromTheFirstVisibleLine) {
    ScratchFolder folder;
    std::string file;
    for (int i = 0; i < 60; ++i) {
        file += "line " + std::to_string(i) + "\n";
    }
    folder.Write(file);
    CAcknowlegement dialog;
    // The start values differ, so the final comparison cannot pass on values that were never
    // filled in.
    int first_char = -1, expected = -2, before = -1;
    WhenModal([&] {
        CCustomEdit& edit = dialog.m_edtText;
        edit.UpdateWindow();
        before = edit.m_nFirstChar;
        edit.SendMessage(EM_LINESCROLL, 0, 10);
        PumpFor(200);
        edit.UpdateWindow();
        first_char = edit.m_nFirstChar;
        expected = int(edit.SendMessage(EM_LINEINDEX, WPARAM(edit.GetFirstVisibleLine())));
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(before, 0);
    EXPECT_GT(expected, 0);
    EXPECT_EQ(first_char, expected);
}

// Rows of the view's face that hold ink, grouped: one group per line of text drawn.
int InkLineGroups(CCustomEdit& edit) {
    CRect client;
    edit.GetClientRect(&client);
    CClientDC dc(&edit);
    int groups = 0;
    bool in_group = false;
    for (int y = 0; y < client.Height(); ++y) {
        bool ink = false;
        for (int x = 0; x < client.Width() && !ink; ++x) {
            COLORREF p = dc.GetPixel(x, y);
            // The limit is a sum of 480, between the background's 735 and the text's 72; the inner
            // loop stops at the first such pixel.
            ink = GetRValue(p) + GetGValue(p) + GetBValue(p) < 3 * 160;
        }
        groups += ink && !in_group;
        in_group = ink;
    }
    return groups;
}

TEST(Acknowledgement, ViewShowsWholeLinesBesideTheToolkitScrollBar) {
    ScratchFolder folder;
    std::string file;
    for (int i = 0; i < 60; ++i) {
        file += "line " + std::to_string(i) + "\n";
    }
    folder.Write(file);
    CAcknowlegement dialog;
    DWORD style = 0;
    CRect view, bar;
    int line_step = 0, groups = 0, first_after_line = -1, first_after_thumb = -1,
        first_after_click = -1, painted_from = -1, expected_from = -2;
    BOOL bar_visible = FALSE;
    SCROLLINFO info = {};
    WhenModal([&] {
        CCustomEdit& edit = dialog.m_edtText;
        dialog.UpdateWindow();
        edit.UpdateWindow();
        style = edit.GetStyle();
        edit.GetWindowRect(&view);
        dialog.ScreenToClient(&view);
        dialog.m_scrollBar.GetWindowRect(&bar);
        dialog.ScreenToClient(&bar);
        bar_visible = dialog.m_scrollBar.IsWindowVisible();
        // The edit's own line step, which its scrolling follows.
        line_step = HIWORD(edit.SendMessage(EM_POSFROMCHAR, WPARAM(int(edit.SendMessage(EM_LINEINDEX, 1))))) -
                    HIWORD(edit.SendMessage(EM_POSFROMCHAR, 0));
        groups = InkLineGroups(edit);
        // GetScrollInfo needs the structure size and the mask of wanted fields set before the
        // call.
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        dialog.m_scrollBar.GetScrollInfo(&info);

        HWND bar_window = dialog.m_scrollBar.m_hWnd;
        // A scroll bar control reports to its parent with its own handle in LPARAM, so the message
        // is sent to the dialog.
        dialog.SendMessage(WM_VSCROLL, SB_LINEDOWN, LPARAM(bar_window));
        first_after_line = edit.GetFirstVisibleLine();
        dialog.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 20), LPARAM(bar_window));
        first_after_thumb = edit.GetFirstVisibleLine();
        edit.UpdateWindow();
        painted_from = edit.m_nFirstChar;
        expected_from = int(edit.SendMessage(EM_LINEINDEX, 20));
        // A real press on the bar's bottom arrow.
        CRect arrow;
        dialog.m_scrollBar.GetClientRect(&arrow);
        dialog.m_scrollBar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON,
                                       MAKELPARAM(arrow.Width() / 2, arrow.Height() - 4));
        dialog.m_scrollBar.SendMessage(WM_LBUTTONUP, 0,
                                       MAKELPARAM(arrow.Width() / 2, arrow.Height() - 4));
        first_after_click = edit.GetFirstVisibleLine();
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(style & WS_VSCROLL, 0u) << "the stock scroll bar is gone";
    // With a height of 0 the equalities below would say little, so the test stops here.
    ASSERT_GT(dialog.m_nLineHeight, 0);
    EXPECT_EQ(line_step, dialog.m_nLineHeight);
    EXPECT_EQ(view.Height(), dialog.m_nViewLines * dialog.m_nLineHeight);
    // Every line drawn is whole: as many lines of ink as the view holds, none cut at the bottom.
    EXPECT_EQ(groups, dialog.m_nViewLines);
    EXPECT_TRUE(bar_visible);
    EXPECT_EQ(bar.left, view.right);
    EXPECT_EQ(bar.top, view.top);
    EXPECT_EQ(bar.Height(), view.Height());
    EXPECT_EQ(info.nPos, 0);
    EXPECT_EQ(int(info.nPage), dialog.m_nViewLines);
    EXPECT_EQ(info.nMax, 60);  // 61 lines: the last one is empty
    EXPECT_EQ(first_after_line, 1);
    EXPECT_EQ(first_after_thumb, 20);
    EXPECT_EQ(painted_from, expected_from);
    EXPECT_EQ(first_after_click, 21);

    // A text that fits shows no bar.
    ScratchFolder short_folder;
    // This folder is current while the first one still exists. Destructors run in reverse order,
    // so each returns to the directory that was current before it.
    short_folder.Write("zlib\n");
    CAcknowlegement fitting;
    BOOL small_bar = TRUE;
    WhenModal([&] {
        small_bar = fitting.m_scrollBar.IsWindowVisible();
        fitting.EndDialog(IDOK);
    });
    fitting.DoModal();
    EXPECT_FALSE(small_bar);
}

// --- Screenshot (run by scripts/ui-screenshots.sh) -----------------------------------------------

// Shows the viewer over the current directory's file for CVR_SHOW_MS milliseconds.
TEST(DISABLED_Screenshot, AcknowledgementsBox) {
    // Without the variable the box stays up for 3000 ms; text that is not a number makes atoi
    // return 0.
    const char* env = getenv("CVR_SHOW_MS");
    DWORD ms = DWORD(atoi(env ? env : "3000"));
    CAcknowlegement dialog;
    // Created modeless, so the test pumps the messages itself and must destroy the window at the
    // end, after the picture is taken.
    ASSERT_TRUE(dialog.Create(IDD_ACKNOWLEDGEMENT));
    dialog.CenterWindow();
    dialog.ShowWindow(SW_SHOW);
    PumpFor(ms);
    EXPECT_TRUE(ui_test::SaveWindowPictureIfAsked(dialog.m_hWnd, u"AcknowledgementsBox.png"));
    dialog.DestroyWindow();
}

}  // namespace
