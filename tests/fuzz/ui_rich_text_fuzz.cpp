// Rich-text layout and the skinned edit's line handling. With a measurer that returns NaN,
// infinities, negatives, empty answers or more boxes than asked for, the layout ends, asks for
// no character past the text and gives no more boxes than characters; the boxes go out to the
// runs without overrun and the link hit test takes any point. Line joining keeps every line and
// every character; the drawing form has no carriage return and no empty line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "ui/portable/edit_text.h"
#include "ui/portable/rich_text.h"

namespace {

float AnyFloat(FuzzedDataProvider& in) {
    static const float kSpecial[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, -5.0f, 1e30f, 7.0f};
    return in.ConsumeBool() ? kSpecial[in.ConsumeIntegralInRange<int>(0, 7)]
                            : in.ConsumeFloatingPointInRange<float>(-100.0f, 400.0f);
}

void CheckLayout(FuzzedDataProvider& in) {
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 300);
    const float width = AnyFloat(in), height = AnyFloat(in);
    size_t calls = 0;
    const std::vector<uint8_t> script =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
    size_t cursor = 0;
    auto next = [&]() -> uint8_t { return script.empty() ? 0 : script[cursor++ % script.size()]; };
    const richtext::Measure measure = [&](size_t first, BoxF, bool) {
        ++calls;
        FUZZ_CHECK(first <= length);
        std::vector<BoxF> boxes(next() % (richtext::kBatch + 8));  // up to 39: too many too
        for (BoxF& b : boxes) {
            const uint8_t kind = next();
            const float v = kind < 16   ? NAN
                            : kind < 32 ? INFINITY
                            : kind < 48 ? -INFINITY
                                        : float(int(kind) - 100);
            b = BoxF{v, float(next() % 4) * 12.0f, float(next() % 16) - 3.0f, 12.0f};
        }
        return boxes;
    };
    const std::vector<BoxF> boxes = richtext::Layout(length, width, height, measure);
    FUZZ_CHECK(boxes.size() <= length);
    FUZZ_CHECK(calls <= 4 * length + 64);

    // Runs of the text take the boxes in order and never more than their characters.
    RichText rich;
    rich.enabled = true;
    rich.boxes = boxes;
    size_t left = length;
    while (left > 0) {
        const size_t take = in.ConsumeIntegralInRange<size_t>(1, left);
        TextRun run;
        run.text.assign(take, u'x');
        if (in.ConsumeBool()) {
            run.link = u"https://example.invalid/";
        }
        rich.runs.push_back(run);
        rich.full_text += run.text;
        left -= take;
    }
    FUZZ_CHECK(length == 0 || rich.IsConsistent());
    richtext::DistributeBoxes(rich);
    size_t handed = 0;
    for (const TextRun& run : rich.runs) {
        FUZZ_CHECK(run.boxes.size() <= run.text.size());
        handed += run.boxes.size();
    }
    FUZZ_CHECK(handed == boxes.size());
    std::u16string url;
    richtext::HitTestLink(rich, in.ConsumeBool(), u"https://example.invalid/w", AnyFloat(in),
                          AnyFloat(in), &url);
}

void CheckLines(const std::string& content) {
    const std::string joined = uiedit::JoinLinesCrLf(content);
    // Every line ends in CR LF, and the characters between the line ends are the content's.
    size_t lines = 0;
    std::string kept;
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\n') {
            ++lines;
        } else if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')) {
            kept.push_back(content[i]);
        }
    }
    if (!content.empty() && content.back() != '\n') {
        ++lines;  // a last line without its end still counts
    }
    std::string between;
    size_t ends = 0;
    for (size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n') {
            ++ends;
            ++i;
        } else {
            FUZZ_CHECK(joined[i] != '\n');
            between.push_back(joined[i]);
        }
    }
    FUZZ_CHECK(ends == lines);
    FUZZ_CHECK(joined.size() < 2 || joined.compare(joined.size() - 2, 2, "\r\n") == 0);
    FUZZ_CHECK(between == kept);

    // The drawing form of the same text as 16-bit characters.
    const std::u16string text(content.begin(), content.end());
    const std::u16string drawn = uiedit::TextForDrawing(text);
    size_t breaks = 0, others = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' ||
            (text[i] == u'\r' && !(i + 1 < text.size() && text[i + 1] == u'\n'))) {
            ++breaks;
        } else if (text[i] != u'\r') {
            ++others;
        }
    }
    size_t drawn_breaks = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        FUZZ_CHECK(drawn[i] != u'\r');
        if (drawn[i] == u'\n') {
            ++drawn_breaks;
            FUZZ_CHECK(i > 0 && drawn[i - 1] != u'\n');  // an empty line keeps a blank
        }
    }
    FUZZ_CHECK(drawn_breaks == breaks);
    FUZZ_CHECK(drawn.size() >= breaks + others);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        CheckLayout(in);
    } else {
        CheckLines(in.ConsumeRemainingBytesAsString());
    }
    return 0;
}
