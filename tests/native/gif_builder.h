// A GIF builder for tests and fuzz seeds: a 2-colour global table and frames with made-up image
// data (the reader walks the blocks, it never decodes the pictures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The low byte goes first and only 16 bits are kept: 300 (0x012C) is written as 0x2C, 0x01.
inline void PutGif16(std::vector<uint8_t>& b, int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Each call appends its block and returns the builder, so a file is chained in stream order:
// Control before the Image it applies to, Trailer last. Nothing checks that order.
struct GifBuilder {
    std::vector<uint8_t> bytes;
    explicit GifBuilder(int w, int h, bool table = true) {
        for (char c : std::string("GIF89a"))
            bytes.push_back(uint8_t(c));
        PutGif16(bytes, w);
        PutGif16(bytes, h);
        // 0x80 says a global table follows; the zero size bits mean two colours, the six bytes
        // below.
        bytes.push_back(table ? 0x80 : 0x00);
        bytes.push_back(0);
        bytes.push_back(0);
        if (table) {
            for (int i = 0; i < 6; ++i)
                bytes.push_back(uint8_t(i * 40));
        }
    }
    GifBuilder& Control(int delay, int disposal) {
        // The disposal sits above two flag bits: disposal 2 gives 0x08.
        bytes.insert(bytes.end(), {0x21, 0xF9, 0x04, uint8_t(disposal << 2)});
        PutGif16(bytes, delay);
        bytes.insert(bytes.end(), {0x00, 0x00});
        return *this;
    }
    GifBuilder& Comment(const std::string& text) {
        // The length has one byte and the text one sub-block, so a text must be 1 to 255 bytes
        // long.
        bytes.insert(bytes.end(), {0x21, 0xFE, uint8_t(text.size())});
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return *this;
    }
    GifBuilder& Application() {
        bytes.insert(bytes.end(), {0x21, 0xFF, 0x0B});
        for (char c : std::string("NETSCAPE2.0"))
            bytes.push_back(uint8_t(c));
        // A sub-block of three bytes, loop count 0 (forever), then the terminator.
        bytes.insert(bytes.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
        return *this;
    }
    GifBuilder& Image(int left, int top, int w, int h, bool local_table = false) {
        bytes.push_back(0x2C);
        PutGif16(bytes, left);
        PutGif16(bytes, top);
        PutGif16(bytes, w);
        PutGif16(bytes, h);
        bytes.push_back(local_table ? 0x80 : 0x00);
        if (local_table) {
            for (int i = 0; i < 6; ++i)
                bytes.push_back(0x11);
        }
        bytes.insert(bytes.end(), {0x02, 0x02, 0x4C, 0x01, 0x00});  // code size, one sub-block
        return *this;
    }
    GifBuilder& Trailer() {
        bytes.push_back(0x3B);
        return *this;
    }
};
