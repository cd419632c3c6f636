// The animated picture's GIF reader on arbitrary bytes: frames lie within the data and the
// limits, waits are floored and capped, every frame file reads back as one frame, and the
// frames compose on a canvas without touching memory outside it.
#include <cstddef>
#include <cstdint>

#include "ui/portable/gif_canvas.h"
#include "ui/portable/gif_reader.h"

// Parses the input once, then tests each frame record in turn: its offsets and wait, the
// standalone file rebuilt from it and, if it is small, its part in a looping animation. Input the
// reader refuses ends the run quietly, while a broken promise traps, which the fuzzer reports as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gif::Info info;
    if (!gif::ReadGif(data, size, &info)) {
        return 0;
    }
    if (info.width <= 0 || info.height <= 0 || info.width > gif::kMaxSide ||
        info.height > gif::kMaxSide || info.frames_offset > size || info.frame_count == 0 ||
        info.frame_count > gif::kMaxFrames || info.frames.size() > info.frame_count) {
        __builtin_trap();
    }
    gif::Animation animation;
    // The cap bounds the drawing cost, yet a kept frame can still be larger than the canvas: 100
    // by 40 is 4000 pixels, under the 4096 limit below, but wider than 64.
    int canvas_w = info.width > 64 ? 64 : info.width,
        canvas_h = info.height > 64 ? 64 : info.height;
    animation.canvas.Reset(canvas_w, canvas_h, 0xFF000000u);
    for (const gif::Frame& frame : info.frames) {
        if (frame.begin < info.frames_offset || frame.begin > frame.image ||
            frame.image >= frame.end || frame.end > size || frame.width <= 0 || frame.height <= 0 ||
            frame.width > gif::kMaxSide || frame.height > gif::kMaxSide) {
            __builtin_trap();
        }
        uint32_t wait = gif::FrameWaitMs(frame.delay);
        if (wait < 50 || wait > gif::kMaxWaitMs) {
            __builtin_trap();
        }
        // An empty result traps before the reader is called on it.
        std::vector<uint8_t> file = gif::BuildFrameFile(data, size, info, frame);
        gif::Info single;
        if (file.empty() || !gif::ReadGif(file.data(), file.size(), &single) ||
            single.frame_count != 1 || single.width != frame.width ||
            single.height != frame.height) {
            __builtin_trap();
        }
        if (size_t(frame.width) * size_t(frame.height) <= 4096) {
            gif::FramePixels pixels;
            pixels.left = frame.left;
            pixels.top = frame.top;
            pixels.width = frame.width;
            pixels.height = frame.height;
            pixels.delay = frame.delay;
            pixels.disposal = frame.disposal;
            pixels.argb.assign(size_t(frame.width) * size_t(frame.height), 0xFF123456u);
            animation.frames.push_back(pixels);
        }
    }
    // Two steps per kept frame take the animation past its last frame if Advance moves one at a
    // time; with no kept frame, nothing is drawn.
    for (size_t step = 0; step < animation.frames.size() * 2; ++step) {
        animation.Settle();
        animation.DrawCurrent();
        animation.Settle();
        animation.Advance();
    }
    return 0;
}
