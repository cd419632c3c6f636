// Dialog templates from resources: header, font and item walk read only the template's bytes
// (it lies in a buffer of exactly its size); the walk stays 4-byte aligned, strictly increasing
// and inside the template, and ends within the announced item count.
#include <cstdint>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "ui/portable/dialog_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const dlgtpl::Bytes t{bytes.empty() ? nullptr : bytes.data(), bytes.size()};
    dlgtpl::Header header;
    const bool extended = dlgtpl::IsExtended(t);
    const bool has_header = dlgtpl::ReadHeader(t, &header);
    FUZZ_CHECK(!has_header || extended);
    dlgtpl::Font font;
    if (dlgtpl::ParseFont(t, &font)) {
        FUZZ_CHECK(dlgtpl::NormalisePoints(font.points) <= 0x8000);
    }
    const int count = dlgtpl::ItemCount(t);
    FUZZ_CHECK(count >= 0 && count <= 0xFFFF);
    size_t item = dlgtpl::FirstItem(t);
    FUZZ_CHECK(item < size || item == 0);
    FUZZ_CHECK(item % 4 == 0);
    if (!extended) {
        return 0;  // the walk past the first item is for extended templates only
    }
    for (int i = 0; i < count && item != 0; ++i) {
        dlgtpl::Item fields;
        dlgtpl::ReadItem(t, item, &fields);
        const size_t next = dlgtpl::NextItem(t, item);
        FUZZ_CHECK(next == 0 || (next > item && next < size && next % 4 == 0));
        item = next;
    }
    return 0;
}
