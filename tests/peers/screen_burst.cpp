// The screen as a user sees it, read many times a second: the root window's pixels (what the
// display shows, whatever window draws them) as fast as the display gives them, each written as a
// binary PPM: one read of the whole screen a screenshot, where xwd reads each window of another
// visual on its own and takes a few hundred milliseconds.
//
//   cvr_screen_burst MILLISECONDS FOLDER
//
// Writes FOLDER/look-NNN.ppm and FOLDER/look-times.txt ("NNN MS" a line: the screenshot's number
// and the milliseconds from the start when it was read) until MILLISECONDS have passed (at most
// 200 screenshots, one every 10 ms at most). Exits 0, or 2 when the display or the folder fails.
// (tests/e2e/client_drive.sh)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The image as P6 (8 bits a channel), from an image of a 24-bit TrueColor screen.
bool WritePpm(const std::string& path, XImage* image) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        return false;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
    std::vector<unsigned char> row(static_cast<size_t>(image->width) * 3);
    bool written = true;
    // The usual layout (32 bits a pixel, blue first) is read byte by byte, anything else pixel
    // by pixel.
    const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff;
    for (int y = 0; y < image->height && written; ++y) {
        const auto* line = reinterpret_cast<const unsigned char*>(image->data) +
                           static_cast<size_t>(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x) {
            if (bgrx) {
                row[x * 3] = line[x * 4 + 2];
                row[x * 3 + 1] = line[x * 4 + 1];
                row[x * 3 + 2] = line[x * 4];
                continue;
            }
            const unsigned long pixel = XGetPixel(image, x, y);
            row[x * 3] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(pixel & image->blue_mask);
        }
        written = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MILLISECONDS FOLDER\n", argv[0]);
        return 2;
    }
    const long duration = std::strtol(argv[1], nullptr, 10);
    const std::string folder = argv[2];
    Display* display = XOpenDisplay(nullptr);
    if (!display || duration <= 0) {
        std::fprintf(stderr, "cvr_screen_burst: %s\n", display ? "a duration" : "no display");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    FILE* times = std::fopen((folder + "/look-times.txt").c_str(), "w");
    if (!times) {
        std::perror(folder.c_str());
        return 2;
    }
    const Clock::time_point start = Clock::now();
    for (int n = 1; n <= 200; ++n) {
        const Clock::time_point taken = Clock::now();
        XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        const long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (!image) {
            std::fprintf(stderr, "cvr_screen_burst: the screen could not be read\n");
            return 2;
        }
        char name[32];
        std::snprintf(name, sizeof(name), "/look-%03d.ppm", n);
        const bool written = WritePpm(folder + name, image);
        XDestroyImage(image);
        if (!written) {
            std::perror((folder + name).c_str());
            return 2;
        }
        std::fprintf(times, "%03d %ld\n", n, ms);
        if (ms >= duration) {
            break;
        }
        std::this_thread::sleep_until(taken + std::chrono::milliseconds(10));
    }
    XCloseDisplay(display);
    return std::fclose(times) == 0 ? 0 : 2;
}
