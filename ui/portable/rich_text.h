// Coloured, optionally linked text runs laid out character by character, and the link hit test
// of the text statics. The measuring itself is done by the caller (GDI+ on the Win32 side).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct BoxF {
    float x = 0, y = 0, width = 0, height = 0;
};

struct TextRun {
    std::u16string text;
    std::u16string link;  // empty: not a link
    uint32_t colour = 0xFFFFFFFFu;
    std::vector<BoxF> boxes;
};

struct RichText {
    bool enabled = false;
    std::u16string full_text;
    std::vector<BoxF> boxes;
    std::vector<TextRun> runs;

    // The full text must be the runs' texts joined in order, and not empty.
    bool IsConsistent() const;
};

namespace richtext {

constexpr int kBatch = 32;      // measurable character ranges per measuring call
constexpr float kExtra = 1.3f;  // every character box is this much wider than measured

// Measures up to kBatch characters of the full text from `first` inside the layout box (x, y,
// width, height); `near_alignment` asks for near alignment instead of the control's own. Returns
// one box per character measured (empty on failure).
using Measure = std::function<std::vector<BoxF>(size_t first, BoxF layout, bool near_alignment)>;

// Lays out every character of a text of `length` characters in a client area of the given size.
// Stops early (fewer boxes than characters) when measuring fails or makes no progress.
std::vector<BoxF> Layout(size_t length, float client_width, float client_height,
                         const Measure& measure);

// Hands the boxes out to the runs in order, each run taking as many as it has characters.
void DistributeBoxes(RichText& rich);

// The link under the point: a linked run's character box of an enabled rich text first, then the
// whole-control link when it is enabled.
bool HitTestLink(const RichText& rich, bool whole_link_enabled, const std::u16string& whole_link,
                 float px, float py, std::u16string* url);

}  // namespace richtext
