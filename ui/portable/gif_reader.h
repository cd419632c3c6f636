// GIF89a block walking for the animated picture static: the file is cut into frames, and each
// frame is rebuilt as a small GIF file of its own that the system picture loader decodes.
// Every length is checked against the data given; nothing here reads outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gif {

enum class Block { Application, Comment, GraphicControl, PlainText, Image, Trailer, Unknown };

// Limits that keep a damaged or hostile file from costing unbounded time or memory.
constexpr size_t kMaxFrames = 512;
constexpr int kMaxSide = 4096;
// Frame waits: delays below 5 hundredths play at 100 ms; a frame without a control extension
// or with the delay 0xFFFF gets the same 100 ms; nothing waits longer than a minute.
constexpr uint32_t kNoDelay = 0xFFFFFFFFu;
constexpr uint32_t kShortDelayMs = 100;
constexpr uint32_t kMaxWaitMs = 60000;

// The wait after a frame with `delay` hundredths of a second.
uint32_t FrameWaitMs(uint32_t delay);

bool IsGif(const uint8_t* data, size_t size);
Block ClassifyBlock(const uint8_t* data, size_t size, size_t offset);
// The sub-block chain starting at `offset`: sum of (size byte + 1) up to and including the
// terminating zero byte; -1 when the chain runs past the end of the data.
long long SubBlockChainLength(const uint8_t* data, size_t size, size_t offset);
// Length of the block at `offset`; -1 for an unrecognised block or one that does not end
// within the data.
long long BlockLength(const uint8_t* data, size_t size, size_t offset);

struct Frame {
    size_t begin = 0, end = 0;  // the frame's bytes in the data: [begin, end)
    size_t image = 0;           // offset of its image descriptor (or plain text extension)
    bool is_image = true;
    int left = 0, top = 0, width = 0, height = 0;
    uint32_t delay = kNoDelay;  // hundredths of a second
    uint32_t disposal = 0;
};

struct Info {
    int width = 0, height = 0;     // logical screen
    size_t global_table_size = 0;  // bytes
    size_t frames_offset = 0;      // 13 + global table size
    size_t frame_count = 0;        // frames counted by the block walk
    std::vector<Frame> frames;     // frames extracted (animated files only)
};

// Reads the header and logical screen descriptor; false when the data is no GIF, too short
// for its colour table, or its logical screen is empty or larger than kMaxSide.
bool ReadScreen(const uint8_t* data, size_t size, Info* info);
// Counts frames (at most kMaxFrames) by skipping their blocks; a damaged block ends the count.
size_t CountFrames(const uint8_t* data, size_t size, const Info& info);
// Reads the screen, counts the frames and, when there is more than one, extracts them (images
// only; frames with an empty size are left out). False when there is no frame at all.
bool ReadGif(const uint8_t* data, size_t size, Info* info);
// A GIF file holding the one frame: header, a logical screen of the frame's size, the global
// colour table, the frame's blocks with its image moved to (0, 0), and the trailer.
std::vector<uint8_t> BuildFrameFile(const uint8_t* data, size_t size, const Info& info,
                                    const Frame& frame);

}  // namespace gif
