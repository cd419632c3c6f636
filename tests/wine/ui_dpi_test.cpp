// A re-laid-out dialog has the same pixel geometry and font height at any screen resolution.
// Run twice by ui_dpi_test.sh: at 96 dpi (writing what it measured to CVR_DPI_RESULT) and at
// 120 dpi (comparing with it).
#include "wine_gtest.h"

#include <cstdio>
#include <cstdlib>

#include "compat/afx/afxwin.h"
#include "ui/dialog_ext.h"
#include "ui/png_resources.h"

namespace {

struct Geometry {
    int client_width = 0, client_height = 0, font_height = 0;
    int label_left = 0, label_top = 0, label_width = 0, label_height = 0;
    int text_pixels = 0;  // a 10-point GDI+ caption's em height in pixels
};

class LayoutDialog : public CDialogExt {
public:
    LayoutDialog() : CDialogExt(302) {}
};

Geometry Measure() {
    Geometry g;
    LayoutDialog dialog;
    if (!dialog.Create(302)) {
        return g;
    }
    CRect client, label;
    dialog.GetClientRect(&client);
    dialog.GetDlgItem(1002)->GetWindowRect(&label);
    dialog.ScreenToClient(&label);
    LOGFONTW font = {};
    GetObjectW(dialog.m_fontState.created, sizeof font, &font);
    g.client_width = client.Width();
    g.client_height = client.Height();
    g.font_height = font.lfHeight;
    g.label_left = label.left;
    g.label_top = label.top;
    g.label_width = label.Width();
    g.label_height = label.Height();
    CClientDC screen(nullptr);
    g.text_pixels = int(ScaleFontPoints(10) * float(screen.GetDeviceCaps(LOGPIXELSY)) / 72 + 0.5f);
    dialog.DestroyWindow();
    return g;
}

TEST(Relayout, SameGeometryAtEveryResolution) {
    const char* expected_dpi = getenv("CVR_EXPECT_DPI");
    const char* result = getenv("CVR_DPI_RESULT");
    if (!expected_dpi || !result) {
        GTEST_SKIP() << "run through ui_dpi_test.sh";
    }
    CClientDC screen(nullptr);
    ASSERT_EQ(screen.GetDeviceCaps(LOGPIXELSX), atoi(expected_dpi));

    Geometry g = Measure();
    EXPECT_EQ(g.font_height, -11);  // 8 points at 96 dpi
    EXPECT_GT(g.client_width, 0);
    EXPECT_EQ(g.text_pixels, 13);

    if (atoi(expected_dpi) == 96) {
        FILE* out = fopen(result, "wb");
        ASSERT_NE(out, nullptr);
        fwrite(&g, sizeof g, 1, out);
        fclose(out);
        return;
    }
    Geometry at96;
    FILE* in = fopen(result, "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(fread(&at96, sizeof at96, 1, in), 1u);
    fclose(in);
    EXPECT_EQ(g.client_width, at96.client_width);
    EXPECT_EQ(g.client_height, at96.client_height);
    EXPECT_EQ(g.font_height, at96.font_height);
    EXPECT_EQ(g.label_left, at96.label_left);
    EXPECT_EQ(g.label_top, at96.label_top);
    EXPECT_EQ(g.label_width, at96.label_width);
    EXPECT_EQ(g.label_height, at96.label_height);
    EXPECT_EQ(g.text_pixels, at96.text_pixels);
}

// The template as the system lays it out does grow with the resolution (the reason for the
// re-layout): its font is 8 points at the screen's resolution.
TEST(Relayout, SystemLayoutFollowsTheResolution) {
    const char* expected_dpi = getenv("CVR_EXPECT_DPI");
    if (!expected_dpi) {
        GTEST_SKIP() << "run through ui_dpi_test.sh";
    }
    CDialog plain(302);
    ASSERT_TRUE(plain.Create(302));
    LOGFONTW font = {};
    GetObjectW(HFONT(plain.SendMessage(WM_GETFONT)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(8, atoi(expected_dpi), 72));
    plain.DestroyWindow();
}

}  // namespace
