/*
 * Walks the blocks of a GIF held in memory and records its frames as offsets into that memory.
 * ReadGif reads the screen, then runs NextFrame over the data twice: once to count, once to
 * collect. NextFrame relies on BlockLength, which checks a block's extent before its fields are
 * read. BuildFrameFile later copies one frame's bytes out, so it needs the same data that the Info
 * and Frame were read from.
 */
#include "ui/portable/gif_reader.h"

#include <algorithm>

namespace gif {

namespace {

// Low byte first: 0x2C 0x01 gives 300. The caller makes sure that two bytes are readable.
int Le16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

size_t ColourTableSize(uint8_t packed) {
    // Bit 7 says that a table is present, and the low three bits n give 2^(n+1) entries of 3
    // bytes. For 0x81 that is 4 entries, or 12 bytes; without bit 7 it is 0.
    return (packed & 0x80) ? 3u * (1u << ((packed & 7) + 1)) : 0u;
}

// Skips application and comment extensions; returns the next block's kind.
Block SkipExtensions(const uint8_t* data, size_t size, size_t* offset) {
    for (;;) {
        Block block = ClassifyBlock(data, size, *offset);
        if (block != Block::Application && block != Block::Comment) {
            return block;
        }
        long long length = BlockLength(data, size, *offset);
        // Each round must move forward by at least one byte, otherwise the loop would not end.
        if (length <= 0) {
            return Block::Unknown;
        }
        *offset += size_t(length);
    }
}

// One frame from `*offset`: its blocks, and the offset past it. False at the trailer or at a
// block that is damaged or unrecognised.
bool NextFrame(const uint8_t* data, size_t size, size_t* offset, Frame* frame) {
    // The walk uses a copy, so a failure leaves both `*offset` and `*frame` as they were.
    size_t at = *offset;
    Block block = SkipExtensions(data, size, &at);
    if (block == Block::Trailer || block == Block::Unknown) {
        return false;
    }
    Frame f;
    // Application and comment extensions in front of the frame are left out of its bytes; those
    // between the control extension and the image stay inside.
    f.begin = at;
    if (block == Block::GraphicControl) {
        long long length = BlockLength(data, size, at);
        if (length <= 0) {
            return false;
        }
        // BlockLength has confirmed all 8 bytes of the control extension. The disposal method sits
        // in bits 2 to 4 of byte 3, so 0x09 gives 2.
        f.delay = uint32_t(Le16(data + at + 4));
        f.disposal = (data[at + 3] >> 2) & 7;
        at += size_t(length);
        block = SkipExtensions(data, size, &at);
        // A control extension must be followed by something to draw; a second one in a row ends
        // the walk.
        if (block != Block::Image && block != Block::PlainText) {
            return false;
        }
    }
    if (block != Block::Image && block != Block::PlainText) {
        return false;
    }
    long long length = BlockLength(data, size, at);
    if (length <= 0) {
        return false;
    }
    f.image = at;
    f.is_image = block == Block::Image;
    // A plain text extension counts as a frame but keeps a size of 0 x 0, which makes ReadGif
    // leave it out of the list.
    if (f.is_image) {
        f.left = Le16(data + at + 1);
        f.top = Le16(data + at + 3);
        f.width = Le16(data + at + 5);
        f.height = Le16(data + at + 7);
    }
    at += size_t(length);
    f.end = at;
    *frame = f;
    *offset = at;
    return true;
}

}  // namespace

uint32_t FrameWaitMs(uint32_t delay) {
    // A delay of 4 gives 100 ms while 5 gives 50 ms. The upper test also catches kNoDelay and
    // keeps the multiplication below from wrapping; 7000 would be 70000 ms and is cut to 60000.
    if (delay < 5 || delay >= 0xFFFFu) {
        return kShortDelayMs;
    }
    return std::min(delay * 10u, kMaxWaitMs);
}

bool IsGif(const uint8_t* data, size_t size) {
    // Only the three signature letters are compared, not the version after them.
    return data && size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
}

Block ClassifyBlock(const uint8_t* data, size_t size, size_t offset) {
    if (!data || offset >= size) {
        return Block::Unknown;
    }
    uint8_t first = data[offset];
    if (first == 0x2C) {
        return Block::Image;
    }
    if (first == 0x3B) {
        return Block::Trailer;
    }
    // An introducer in the last byte has no label to read, so it is unknown.
    if (first != 0x21 || offset + 1 >= size) {
        return Block::Unknown;
    }
    switch (data[offset + 1]) {
        case 0xFF:
            return Block::Application;
        case 0xFE:
            return Block::Comment;
        case 0xF9:
            return Block::GraphicControl;
        case 0x01:
            return Block::PlainText;
        default:
            return Block::Unknown;
    }
}

long long SubBlockChainLength(const uint8_t* data, size_t size, size_t offset) {
    long long length = 0;
    for (size_t at = offset;;) {
        // Checked before each size byte is read. The bytes 03 a b c 00 give 4 + 1 = 5.
        if (at >= size) {
            return -1;
        }
        size_t block = data[at];
        length += (long long)(block) + 1;
        at += block + 1;
        if (block == 0) {
            return length;
        }
    }
}

long long BlockLength(const uint8_t* data, size_t size, size_t offset) {
    // `head` is the number of fixed bytes in front of the sub-block chain; the result covers both,
    // or is -1 when either runs past the data.
    auto chained = [&](size_t head) -> long long {
        if (offset + head > size) {
            return -1;
        }
        long long chain = SubBlockChainLength(data, size, offset + head);
        return chain < 0 ? -1 : (long long)(head) + chain;
    };
    long long length = -1;
    switch (ClassifyBlock(data, size, offset)) {
        case Block::Application:
            // Introducer, label, size byte and 11 bytes of identifier and authentication code.
            length = chained(14);
            break;
        case Block::Comment:
            length = chained(2);
            break;
        case Block::GraphicControl:
            // The control extension has a fixed size, its terminating zero included, so no chain
            // is walked.
            length = 8;
            break;
        case Block::PlainText:
            length = chained(15);
            break;
        case Block::Image: {
            // Guards the read of the packed byte at offset + 9 as well as the smallest possible
            // head.
            if (offset + 11 > size) {
                return -1;
            }
            // The head is the 10-byte descriptor, an optional local colour table and the code size
            // byte. With a packed byte of 0x81 it is 11 + 12 = 23 bytes.
            length = chained(11 + ColourTableSize(data[offset + 9]));
            break;
        }
        case Block::Trailer:
            length = 1;
            break;
        case Block::Unknown:
            return -1;
    }
    // The chained lengths already fit; this catches a control extension cut off by the end of the
    // data.
    if (length <= 0 || offset + size_t(length) > size) {
        return -1;
    }
    return length;
}

bool ReadScreen(const uint8_t* data, size_t size, Info* info) {
    if (!IsGif(data, size) || size < 13) {
        return false;
    }
    // The fields are gathered locally, so `*info` changes only on success, and then as a whole,
    // with any earlier frames gone.
    Info out;
    out.width = Le16(data + 6);
    out.height = Le16(data + 8);
    out.global_table_size = ColourTableSize(data[10]);
    // The 13 bytes are the 6-byte signature and version plus the 7-byte screen descriptor.
    out.frames_offset = 13 + out.global_table_size;
    if (out.frames_offset > size || out.width <= 0 || out.height <= 0 || out.width > kMaxSide ||
        out.height > kMaxSide) {
        return false;
    }
    *info = out;
    return true;
}

size_t CountFrames(const uint8_t* data, size_t size, const Info& info) {
    size_t offset = info.frames_offset, count = 0;
    Frame frame;
    while (count < kMaxFrames && NextFrame(data, size, &offset, &frame)) {
        ++count;
    }
    return count;
}

bool ReadGif(const uint8_t* data, size_t size, Info* info) {
    if (!ReadScreen(data, size, info)) {
        return false;
    }
    info->frame_count = CountFrames(data, size, *info);
    info->frames.clear();
    if (info->frame_count == 0) {
        return false;
    }
    // A still picture succeeds with an empty frame list, so callers must look at frame_count to
    // tell it from a failure.
    if (info->frame_count == 1) {
        return true;
    }
    size_t offset = info->frames_offset;
    Frame frame;
    // The list can end up shorter than frame_count, even empty, because plain text and empty
    // images are counted but not kept.
    while (info->frames.size() < info->frame_count && NextFrame(data, size, &offset, &frame)) {
        if (frame.is_image && frame.width > 0 && frame.height > 0 && frame.width <= kMaxSide &&
            frame.height <= kMaxSide) {
            info->frames.push_back(frame);
        }
    }
    return true;
}

std::vector<uint8_t> BuildFrameFile(const uint8_t* data, size_t size, const Info& info,
                                    const Frame& frame) {
    std::vector<uint8_t> file;
    // These tests keep both copies inside the data and the descriptor inside the frame. A frame
    // that fails them yields an empty vector.
    if (info.frames_offset > size || frame.begin > frame.end || frame.end > size ||
        frame.image < frame.begin || frame.image + 9 > frame.end) {
        return file;
    }
    file.reserve(info.frames_offset + (frame.end - frame.begin) + 1);
    file.insert(file.end(), data, data + info.frames_offset);
    file.insert(file.end(), data + frame.begin, data + frame.end);
    file.push_back(0x3B);
    // The frame's own size as the logical screen, its image at (0, 0): the decoded picture is
    // exactly the frame, placed by the player.
    file[6] = uint8_t(frame.width);
    file[7] = uint8_t(frame.width >> 8);
    file[8] = uint8_t(frame.height);
    file[9] = uint8_t(frame.height >> 8);
    // Translates the image offset from the source data to the new file: with frames_offset 781,
    // begin 800 and image 808 it becomes 789.
    size_t image = info.frames_offset + (frame.image - frame.begin);
    // Bytes 1 to 4 of an image descriptor are its left and top; width and height behind them stay.
    for (size_t i = 1; i <= 4; ++i) {
        file[image + i] = 0;
    }
    return file;
}

}  // namespace gif
