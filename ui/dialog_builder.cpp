/*
 * Applies one look to a dialog's text statics, check boxes and buttons and lines their backgrounds
 * up with the dialog's skin. The free functions set fonts, colours and captions; DialogBuilder
 * adds the skin, placed for texts and check boxes by OffsetInClient. That offset is read at the
 * moment of the call, so a control must be at its final place first, with MoveBy done before Text
 * or CheckBox.
 */
#include "ui/dialog_builder.h"

#include "res/ui_toolkit_ids.h"
#include "ui/dialog_ext.h"

void StyleText(CTextStaticBase& control, const TextLook& look, LPCWSTR text) {
    control.SetTextColor(look.colour);
    control.SetFontSize(look.points);
    control.SetFontName(look.face);
    if (look.style != TextLook::kKeepLook) {
        control.SetFontStyle(look.style);
    }
    if (look.align != TextLook::kKeepLook) {
        control.SetAlignment(Gdiplus::StringAlignment(look.align));
    }
    if (text) {
        control.SetText(text);
    }
}

void StyleCheckBox(CCustomCheckBox& box, const TextLook& look, LPCWSTR caption) {
    box.SetCaption(caption);
    box.SetStateImages(IDP_CHECK_CHECKED, IDP_CHECK_UNCHECKED);
    box.SetTextColor(look.colour);
    box.SetFontSize(look.points);
    box.SetFontName(look.face);
    if (look.style != TextLook::kKeepLook) {
        box.SetFontStyle(look.style);
    }
}

void BindControls(CDataExchange* dx, std::initializer_list<ControlBinding> bindings) {
    for (const ControlBinding& binding : bindings) {
        DDX_Control(dx, binding.id, binding.control);
    }
}

// LoadIconW returns shared icons, so the caller must not destroy them.
void LoadProgramIcons(HICON* big, HICON* small_icon) {
    *big = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_MAIN_BIG));
    *small_icon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_MAIN_SMALL));
}

void DialogBuilder::Text(CTextStaticBase& control, const TextLook& look, LPCWSTR text) const {
    StyleText(control, look, text);
    const CPoint offset = OffsetInClient(m_dialog, &control);
    control.SetBackground(0, m_png, offset.x, offset.y);
}

void DialogBuilder::CheckBox(CCustomCheckBox& box, const TextLook& look, LPCWSTR caption) const {
    StyleCheckBox(box, look, caption);
    const CPoint offset = OffsetInClient(m_dialog, &box);
    box.SetBackground(m_png, offset.x, offset.y);
}

void DialogBuilder::Button(CPictureButton& button, LPCWSTR caption) const {
    button.SetBackground(0, int(m_png), 0, 0);
    button.SetCaption(caption);  // rendered anew with it
}

void DialogBuilder::HeaderText(CTextStaticBase& control, UINT id, int margin, int band,
                               const TextLook& look, LPCWSTR text) const {
    CRect client;
    m_dialog->GetClientRect(&client);
    // With a client 400 wide, margin 20 and band 50, the static covers x 20 to 380 and y 0 to 50.
    // Its corner is therefore (margin, 0), which serves as the skin offset below.
    control.CreateEx(WS_EX_TRANSPARENT, L"Static", L"", WS_CHILD | WS_VISIBLE,
                     CRect(margin, 0, client.right - margin, band), m_dialog, id);
    // No text yet: it is set last, once alignment and background are in place.
    StyleText(control, look, nullptr);
    control.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    control.SetBackground(0, m_png, margin, 0);
    control.SetText(text);
}

void DialogBuilder::MoveBy(CWnd& control, int dx, int dy, int width, int height) const {
    CRect rect;
    // A control at (10, 20) in the client area moved by (5, -4) lands at (15, 16); its old size is
    // dropped.
    control.GetWindowRect(&rect);
    m_dialog->ScreenToClient(&rect);
    control.MoveWindow(rect.left + dx, rect.top + dy, width, height);
}
