// Building a skinned dialog's body: its text statics, check boxes and picture buttons over the
// dialog's background, a caption in a header band, controls moved from where the template put
// them, the controls a dialog binds, and the program's window icons. Every dialog of the
// toolkit's look sets its controls up through these, so each look is written once.
#pragma once

#include <initializer_list>

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "ui/check_box.h"
#include "ui/picture_button.h"
#include "ui/text_static.h"

// How a text shows. A style or alignment of kKeepLook leaves the control's own.
struct TextLook {
    static constexpr int kKeepLook = -1;
    float points = 9;
    Gdiplus::ARGB colour = 0xFF202020u;
    int style = kKeepLook;
    int align = kKeepLook;  // a Gdiplus::StringAlignment
    LPCWSTR face = L"Tahoma";
};

// The face, size, colour, style and alignment of `look`, and the text (none for nullptr).
void StyleText(CTextStaticBase& control, const TextLook& look, LPCWSTR text);

// The caption, the toolkit's check images and the caption's face, size, colour and style.
void StyleCheckBox(CCustomCheckBox& box, const TextLook& look, LPCWSTR caption);

// One control a dialog binds to its template's item.
struct ControlBinding {
    int id;
    CWnd& control;
};
void BindControls(CDataExchange* dx, std::initializer_list<ControlBinding> bindings);

// The program's big and small window icons from the resource module.
void LoadProgramIcons(HICON* big, HICON* small_icon);

// Sets up the controls of one dialog over its skin `background_png`.
class DialogBuilder {
public:
    DialogBuilder(CWnd* dialog, UINT background_png) : m_dialog(dialog), m_png(background_png) {}

    // A text static with the part of the skin behind it.
    void Text(CTextStaticBase& control, const TextLook& look, LPCWSTR text) const;
    // A check box with the toolkit's check images and the part of the skin behind it.
    void CheckBox(CCustomCheckBox& box, const TextLook& look, LPCWSTR caption) const;
    // A picture button over the skin from its own corner, with its caption.
    void Button(CPictureButton& button, LPCWSTR caption) const;
    // A caption created in the header band at the top of the skin: from `margin` to the client
    // width less `margin`, `band` pixels high, centred in the band's height.
    void HeaderText(CTextStaticBase& control, UINT id, int margin, int band, const TextLook& look,
                    LPCWSTR text) const;
    // Moves `control` by (dx, dy) from its place in the client area, at the new size.
    void MoveBy(CWnd& control, int dx, int dy, int width, int height) const;

private:
    CWnd* m_dialog;
    UINT m_png;
};
