// The skinned toggles and picture statics under Wine: the picture each state shows, sampled on
// screen, and the notifications the parent gets.
#include "wine_gtest.h"

#include "ui_test_support.h"

#include "compat/afx/afxwin.h"
#include "ui/check_box.h"
#include "ui/picture_static.h"
#include "ui/png_resources.h"
#include "ui/radio_box.h"
#include "ui/skin_background.h"

namespace {

using ui_test::PumpUntil;
// The controls' own loops offer every message to the framework first.
const auto PumpFor = ui_test::PumpThroughFramework;

using ui_test::Send;
const auto& kColour = ui_test::kTestPictureColour;
const COLORREF kRed = kColour[0], kGreen = kColour[1], kBlue = kColour[2];

const auto Pixel = ui_test::ClientPixel;
const auto Painted = ui_test::RepaintedPixel;

class ControlsDialog : public CDialog {
public:
    ControlsDialog() : CDialog(301) {}
    CCustomCheckBox check, right, disabled;
    RadioBox radio;
    ChildPictureStatic child_picture;
    CPictureStatic picture;
    CPictureStatic separator;
    int check_clicks = 0, radio_clicks = 0;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, 1101, check);
        DDX_Control(dx, 1102, right);
        DDX_Control(dx, 1103, disabled);
        DDX_Control(dx, 1104, radio);
        DDX_Control(dx, 1105, child_picture);
        DDX_Control(dx, 1106, picture);
        DDX_Control(dx, 1107, separator);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Six distinct pictures, one per draw state, set before the first paint.
        for (CCustomCheckBox* box : {&check, &right, &disabled}) {
            for (int i = 0; i < CCustomCheckBox::kStates; ++i) {
                box->m_stateIds[i] = 9001 + i;
            }
            box->SetDefaultTextColor();
            box->SetFontSize(10);
        }
        check.MoveWindow(10, 10, 140, 21);
        right.MoveWindow(10, 40, 140, 21);
        disabled.MoveWindow(10, 70, 140, 21);
        radio.MoveWindow(10, 100, 140, 17);
        child_picture.MoveWindow(200, 10, 20, 20);
        picture.MoveWindow(200, 40, 20, 20);
        separator.MoveWindow(200, 70, 20, 20);
        return TRUE;
    }
    void OnCheck() { ++check_clicks; }
    void OnRadio() { ++radio_clicks; }
};

BEGIN_MESSAGE_MAP(ControlsDialog, CDialog)
ON_BN_CLICKED(1101, OnCheck)
ON_BN_CLICKED(1104, OnRadio)
END_MESSAGE_MAP()

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        const POINT at = {100, 100};
        ASSERT_TRUE(ui_test::ShowDialog(dialog, 301, &at));
    }
    void TearDown() override { dialog.DestroyWindow(); }

    // The box picture's colour (inside the 17-pixel box, band top 2 in a 21-pixel control).
    COLORREF Box(CCustomCheckBox& box) { return Pixel(box, 8, 10); }

    ControlsDialog dialog;
};

TEST_F(Controls, CheckBoxAttachesAsOwnerDrawnAndComposesItsStates) {
    CCustomCheckBox& box = dialog.check;
    EXPECT_EQ(box.GetStyle() & BS_TYPEMASK, DWORD(BS_OWNERDRAW));
    EXPECT_EQ(box.m_strCaption, L"Remember me");
    EXPECT_FALSE(box.m_bBoxOnRight);
    EXPECT_TRUE(dialog.right.m_bBoxOnRight);  // BS_LEFTTEXT
    EXPECT_TRUE(dialog.disabled.m_bDisabled);
    EXPECT_EQ(dialog.disabled.m_nDrawState, checkbox::kUncheckedDisabled);

    EXPECT_TRUE(box.m_bRendered);
    EXPECT_EQ(box.m_nLineHeight, 17);           // a 10-point caption, at least the box
    EXPECT_FALSE(box.m_background.IsLoaded());  // freed once the states exist
    EXPECT_EQ(Box(box), kColour[checkbox::kUnchecked]);
    // A 21-pixel control: the box starts 2 pixels down; above it is the parent's background.
    EXPECT_EQ(Pixel(box, 8, 2), kColour[checkbox::kUnchecked]);
    EXPECT_NE(Pixel(box, 8, 1), kColour[checkbox::kUnchecked]);
    // Box on the right: the left edge holds the caption area, the right edge the box.
    CRect client;
    dialog.right.GetClientRect(&client);
    EXPECT_EQ(Pixel(dialog.right, client.right - 8, 10), kColour[checkbox::kUnchecked]);
    EXPECT_NE(Pixel(dialog.right, 8, 10), kColour[checkbox::kUnchecked]);
    EXPECT_EQ(Box(dialog.disabled), kColour[checkbox::kUncheckedDisabled]);

    box.SetCheck(true);
    EXPECT_EQ(Box(box), kColour[checkbox::kChecked]);
    EXPECT_EQ(Painted(box, 8, 10), kColour[checkbox::kChecked]);  // and on the next paint
}

TEST_F(Controls, CheckBoxMouseClicksToggleAndNotify) {
    CCustomCheckBox& box = dialog.check;
    Send(box, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    EXPECT_EQ(Box(box), kColour[checkbox::kUncheckedHot]);
    Send(box, WM_LBUTTONUP, 0, 5, 5);
    EXPECT_TRUE(box.GetCheck());
    EXPECT_EQ(Box(box), kColour[checkbox::kChecked]);
    EXPECT_EQ(dialog.check_clicks, 1);

    // Pressed, moved out and released: no toggle, no click; moving back in shows the hot picture.
    Send(box, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    Send(box, WM_MOUSEMOVE, MK_LBUTTON, -20, 5);
    EXPECT_EQ(Box(box), kColour[checkbox::kChecked]);
    Send(box, WM_MOUSEMOVE, MK_LBUTTON, 6, 5);
    EXPECT_EQ(Box(box), kColour[checkbox::kCheckedHot]);
    Send(box, WM_MOUSEMOVE, MK_LBUTTON, -20, 5);
    Send(box, WM_LBUTTONUP, 0, -20, 5);
    EXPECT_TRUE(box.GetCheck());
    EXPECT_EQ(Box(box), kColour[checkbox::kChecked]);
    EXPECT_EQ(dialog.check_clicks, 1);

    // A double click is two clicks (through the PreTranslateMessage chain of the pump).
    LPARAM at = MAKELPARAM(5, 5);
    box.PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    box.PostMessage(WM_LBUTTONUP, 0, at);
    box.PostMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    box.PostMessage(WM_LBUTTONUP, 0, at);
    PumpUntil(2000, [&] { return dialog.check_clicks == 3; });
    EXPECT_EQ(dialog.check_clicks, 3);
    EXPECT_TRUE(box.GetCheck());
}

TEST_F(Controls, CheckBoxSpaceBar) {
    CCustomCheckBox& box = dialog.check;
    box.SetFocus();
    EXPECT_TRUE(box.m_bHasFocus);
    box.SendMessage(WM_KEYDOWN, VK_SPACE, 0x00390001);
    EXPECT_EQ(Box(box), kColour[checkbox::kUncheckedHot]);
    box.SendMessage(WM_KEYUP, VK_SPACE, 0xC0390001);
    EXPECT_TRUE(box.GetCheck());
    EXPECT_EQ(Box(box), kColour[checkbox::kChecked]);
    EXPECT_EQ(dialog.check_clicks, 1);

    // Another key while space is held cancels the toggle, and the parent hears no click.
    box.SendMessage(WM_KEYDOWN, VK_SPACE, 0x00390001);
    box.SendMessage(WM_KEYDOWN, 'A', 0x001E0001);
    EXPECT_EQ(Box(box), kColour[checkbox::kChecked]);
    box.SendMessage(WM_KEYUP, VK_SPACE, 0xC0390001);
    EXPECT_TRUE(box.GetCheck());
    EXPECT_EQ(dialog.check_clicks, 1);

    // Losing the focus while space is held cancels too, and takes the focus rectangle away.
    box.SendMessage(WM_KEYDOWN, VK_SPACE, 0x00390001);
    EXPECT_TRUE(CCustomCheckBox::s_bFocusDrawn);
    dialog.right.SetFocus();
    EXPECT_FALSE(box.m_bHasFocus);
    EXPECT_FALSE(box.m_bSpaceHeld);
    EXPECT_EQ(Box(box), kColour[checkbox::kChecked]);
    // The screen matches a fresh paint of the unfocused box along the rectangle's top edge.
    const CRect r = box.m_focusRect;
    std::vector<COLORREF> shown;
    for (int x = r.left; x < r.right; ++x) {
        shown.push_back(Pixel(box, x, r.top));
    }
    box.Invalidate(FALSE);
    box.UpdateWindow();
    for (int x = r.left; x < r.right; ++x) {
        EXPECT_EQ(shown[size_t(x - r.left)], Pixel(box, x, r.top))
            << "focus rectangle left at x " << x;
    }
    box.SendMessage(WM_KEYUP, VK_SPACE, 0xC0390001);
    EXPECT_TRUE(box.GetCheck());
    EXPECT_EQ(dialog.check_clicks, 1);
}

// Code that asks the window (BM_GETCHECK, as CButton's GetCheck does) hears the real state.
TEST_F(Controls, CheckBoxAnswersCheckMessagesWithItsState) {
    CCustomCheckBox& box = dialog.check;
    box.SetCheck(true);
    EXPECT_EQ(box.SendMessage(BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(::SendMessageW(dialog.GetDlgItem(1101)->GetSafeHwnd(), BM_GETCHECK, 0, 0),
              BST_CHECKED);
    box.SendMessage(BM_SETCHECK, BST_UNCHECKED, 0);
    EXPECT_FALSE(box.GetCheck());
    EXPECT_EQ(box.SendMessage(BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(Box(box), kColour[checkbox::kUnchecked]);
}

TEST_F(Controls, CheckBoxDisabledAndEnabled) {
    struct {
        bool checked;
        int disabled_state, enabled_state;
    } cases[] = {{true, checkbox::kCheckedDisabled, checkbox::kChecked},
                 {false, checkbox::kUncheckedDisabled, checkbox::kUnchecked}};
    for (auto& c : cases) {
        CCustomCheckBox& box = dialog.check;
        box.SetCheck(c.checked);
        box.EnableWindow(FALSE);
        EXPECT_EQ(Box(box), kColour[c.disabled_state]) << c.checked;
        EXPECT_EQ(Painted(box, 8, 10), kColour[c.disabled_state]) << c.checked;
        box.EnableWindow(TRUE);
        EXPECT_EQ(Box(box), kColour[c.enabled_state]) << c.checked;
    }
}

TEST_F(Controls, CheckBoxHoverAndLeave) {
    CCustomCheckBox& box = dialog.check;
    CRect window;
    box.GetWindowRect(&window);
    SetCursorPos(window.left + 5, window.top + 5);
    box.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(PumpUntil(2000, [&] { return Box(box) == kColour[checkbox::kUncheckedHot]; }));
    SetCursorPos(window.left - 40, window.bottom + 80);
    EXPECT_TRUE(PumpUntil(2000, [&] { return Box(box) == kColour[checkbox::kUnchecked]; }));
}

TEST_F(Controls, CheckBoxMissingPictureStopsRenderingUntilFixed) {
    CCustomCheckBox& box = dialog.check;
    box.m_bRendered = FALSE;
    box.m_stateIds[3] = 4242;
    box.Invalidate(FALSE);
    box.UpdateWindow();
    EXPECT_FALSE(box.m_bRendered);
    box.m_stateIds[3] = 9004;
    EXPECT_EQ(Painted(box, 8, 10), kColour[checkbox::kUnchecked]);
    EXPECT_TRUE(box.m_bRendered);
}

TEST_F(Controls, RadioBoxPicksTheSlotOfItsState) {
    RadioBox& radio = dialog.radio;
    ASSERT_TRUE(radio.SetImages(L"PNG", 9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008));
    radio.m_bTransparent = FALSE;
    EXPECT_EQ(Painted(radio, 5, 8), kColour[0]) << "normal";
    CRect client;
    radio.GetClientRect(&client);
    EXPECT_EQ(Pixel(radio, client.right - 2, 1), RGB(0, 0, 0));  // its black background
    radio.m_bHover = TRUE;
    EXPECT_EQ(Painted(radio, 5, 8), kColour[1]) << "hover";
    radio.m_bHover = FALSE;
    radio.SetState(TRUE);
    EXPECT_EQ(Painted(radio, 5, 8), kColour[2]) << "pressed";
    radio.SetState(FALSE);
    radio.EnableWindow(FALSE);
    EXPECT_EQ(Painted(radio, 5, 8), kColour[3]) << "disabled";
    radio.EnableWindow(TRUE);
    radio.SetCheck(BST_CHECKED);
    EXPECT_EQ(Painted(radio, 5, 8), kColour[4]) << "checked";
    radio.m_bTransparent = TRUE;  // black key: the flat pictures have no black
    radio.m_bHover = TRUE;
    EXPECT_EQ(Painted(radio, 5, 8), kColour[5]) << "hover checked";
    radio.m_bHover = FALSE;

    // A click reaches the parent.
    radio.SetCheck(BST_UNCHECKED);
    Send(radio, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    Send(radio, WM_LBUTTONUP, 0, 5, 5);
    EXPECT_EQ(dialog.radio_clicks, 1);
    EXPECT_EQ(radio.GetCheck(), BST_CHECKED);

    // A slot that does not load: the plain button look.
    EXPECT_FALSE(radio.SetImages(L"PNG", 9001, 9002, 9003, 9004, 9005, 9006, 9007, 4242));
    EXPECT_FALSE(radio.m_bImagesLoaded);
    EXPECT_FALSE(radio.SetBitmaps(1, 2, 3, 4, 5, 6, 7, 8));
}

// The templates make left-, right- and centre-aligned statics; attached, each is owner-drawn
// (right | owner-draw would be an enhanced-metafile static).
TEST_F(Controls, PictureStaticsReplaceTheirTypeWithOwnerDraw) {
    for (CWnd* wnd : {static_cast<CWnd*>(&dialog.child_picture),
                      static_cast<CWnd*>(&dialog.picture), static_cast<CWnd*>(&dialog.separator)}) {
        EXPECT_EQ(wnd->GetStyle() & SS_TYPEMASK, DWORD(SS_OWNERDRAW)) << wnd->GetDlgCtrlID();
    }
}

TEST_F(Controls, ChildPictureStaticDrawsOverTheScreenBehindIt) {
    ChildPictureStatic& picture = dialog.child_picture;
    COLORREF behind = Pixel(picture, 18, 18);
    picture.SetImage(9010);  // 16 x 16: left half red, right half blue
    EXPECT_EQ(Painted(picture, 2, 2), kRed);
    EXPECT_EQ(Pixel(picture, 12, 2), kBlue);
    EXPECT_EQ(Pixel(picture, 18, 18), behind);  // unscaled: the rest shows what was there

    picture.MoveWindow(200, 10, 10, 20);  // smaller than the picture: squeezed
    EXPECT_EQ(Painted(picture, 2, 2), kRed);
    EXPECT_EQ(Pixel(picture, 7, 2), kBlue);
    EXPECT_EQ(Pixel(picture, 7, 18), kBlue);

    // Half-transparent white over its own previous image grows lighter.
    picture.MoveWindow(200, 10, 20, 20);
    picture.SetImage(9011);
    COLORREF first = Painted(picture, 4, 4);
    COLORREF second = Painted(picture, 4, 4);
    EXPECT_GT(GetRValue(second), GetRValue(first));
    EXPECT_GT(GetRValue(first), GetRValue(behind) / 2);

    picture.SetImage(4242);  // missing: the snapshot alone
    COLORREF now = Pixel(picture, 4, 4);
    EXPECT_EQ(Painted(picture, 4, 4), now);
}

TEST_F(Controls, PictureStaticComposesOnceUntilTheImagesChange) {
    CPictureStatic& picture = dialog.picture;
    EXPECT_FALSE(picture.m_memDC.dc());  // foreground 0: nothing rendered
    // Both 40 x 40, larger than the control: both stretched. Foreground: blue top, clear bottom.
    picture.SetImages(9013, 9012);
    EXPECT_EQ(Painted(picture, 10, 4), kBlue);
    EXPECT_EQ(Pixel(picture, 10, 15), kGreen);
    EXPECT_TRUE(picture.m_bRendered);

    picture.SetImages(4242, 9012);  // a foreground that does not load: the background alone
    EXPECT_EQ(Painted(picture, 10, 4), kGreen);

    CPictureStatic& mirrored = dialog.separator;
    mirrored.SetMirrored();
    mirrored.SetImages(9010, 0);  // 16 x 16 in 20 x 20, laid out right to left
    EXPECT_EQ(Painted(mirrored, 18, 2), kRed);
    EXPECT_EQ(Pixel(mirrored, 10, 2), kBlue);
}

// The part of a skin behind a control, drawn into a 4 x 4 target: which picture, which origin,
// and a false result (the caller's own fallback) when there is nothing to copy.
TEST(SkinBackgroundTest, CopiesThePartOfTheSkinBehindTheControl) {
    HDC screen = GetDC(nullptr);
    HDC target = CreateCompatibleDC(screen);
    HBITMAP target_bitmap = CreateCompatibleBitmap(screen, 4, 4);
    HGDIOBJ target_old = SelectObject(target, target_bitmap);
    // A context the owner keeps: left half blue, right half green.
    HDC owner = CreateCompatibleDC(screen);
    HBITMAP owner_bitmap = CreateCompatibleBitmap(screen, 8, 4);
    HGDIOBJ owner_old = SelectObject(owner, owner_bitmap);
    CDC::FromHandle(owner)->FillSolidRect(0, 0, 4, 4, kBlue);
    CDC::FromHandle(owner)->FillSolidRect(4, 0, 4, 4, kGreen);
    const CRect window(100, 100, 104, 104);
    auto drawn = [&](SkinBackground& skin) {
        SetPixel(target, 1, 1, RGB(1, 2, 3));
        bool ok = skin.Draw(target, screen, window, 4, 4);
        return ok ? GetPixel(target, 1, 1) : CLR_INVALID;
    };

    SkinBackground skin;
    EXPECT_FALSE(skin.IsSet());
    EXPECT_EQ(drawn(skin), CLR_INVALID);
    skin.SetImage(0, 9001, 0, 0);
    EXPECT_FALSE(skin.IsLoaded());  // loaded at the first use
    EXPECT_EQ(drawn(skin), kColour[0]);
    EXPECT_TRUE(skin.IsLoaded());
    skin.SetImage(1, 9002, 90, 90);  // another picture replaces the loaded one
    EXPECT_EQ(drawn(skin), kColour[1]);
    skin.SetImage(0, 4242, 0, 0);  // missing resource
    EXPECT_EQ(drawn(skin), CLR_INVALID);
    skin.SetContext(owner);
    EXPECT_EQ(drawn(skin), kBlue);
    skin.SetOrigin(4, 0);
    EXPECT_EQ(drawn(skin), kGreen);
    skin.Clear();
    EXPECT_EQ(drawn(skin), CLR_INVALID);

    SelectObject(owner, owner_old);
    DeleteObject(owner_bitmap);
    DeleteDC(owner);
    SelectObject(target, target_old);
    DeleteObject(target_bitmap);
    DeleteDC(target);
    ReleaseDC(nullptr, screen);
}

}  // namespace
