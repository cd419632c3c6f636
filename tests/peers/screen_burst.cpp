// The screen as a user sees it while the session window switches between a window and full
// screen: the root window's pixels (what the display shows, whatever window draws them) read
// through shared memory as fast as the display gives them, from the moment of the press, and
// each screenshot judged against the two layouts at once (tests/peers/screen_look.h).
//
//   cvr_screen_burst shot FILE
//       one screenshot, kept as a binary PPM (a windowed layout's surroundings, for `reference`)
//   cvr_screen_burst watch FOLDER picture=WxH old=LAYOUT new=LAYOUT [SETTING=VALUE...]
//       LAYOUT: "X,Y,W,H;X,Y,W,H[;X,Y,W,H...]": the picture's place and size on the screen, the
//       view area it lies in (black around it), then the layout's bars (anything may show
//       there). Settings:
//         reference=FILE   the screen in the windowed layout (shot): outside a layout's view
//                          area the screen must be as it has it
//         release=1        the pointer's first button is let go when the watch begins (the
//                          press on a bar's button is held by the caller until then)
//         settle=MS        the new layout must show by then (counted from the release)
//         move=MS          the picture must move on within MS of the new layout's first look
//         least=MS most=MS the watch lasts at least `least` and, once the picture moved on in
//                          the new layout, half a second more; never beyond `most`
//   Before the release the screen must show the old layout; "ready" is printed then (and, with
//   release=1, the button let go). Each screenshot's time (ms from the release) and look go to
//   FOLDER/looks.txt; the first, the last and the first few wrong ones are kept as
//   FOLDER/look-NNN.ppm. The last line printed sums the watch up. Exits 0 when every screenshot
//   showed the old layout whole, the screen black (a bar aside) or the new layout whole, in that
//   order (never the old one again after the new one, nor black again), the frame numbers never
//   went back, the new layout came within `settle` and its picture moved on within `move`;
//   1 otherwise (the line says what), 2 when the display, the folder or an argument fails, 3 when
//   the old layout is not on the screen at the start. (tests/e2e/client_drive.sh)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/screen_look.h"

namespace {

using Clock = std::chrono::steady_clock;
using cvr::peers::Layout;
using cvr::peers::Look;
using cvr::peers::LookRect;
using cvr::peers::LookVerdict;
using cvr::peers::ScreenPixels;

// The whole root window, read again and again into one shared-memory image.
class ScreenReader {
public:
    bool Open() {
        display_ = XOpenDisplay(nullptr);
        if (!display_ || !XShmQueryExtension(display_)) {
            return false;
        }
        const int screen = DefaultScreen(display_);
        root_ = RootWindow(display_, screen);
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, root_, &attributes);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                 static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                                 nullptr, &shm_, static_cast<unsigned>(attributes.width),
                                 static_cast<unsigned>(attributes.height));
        if (!image_ || image_->bits_per_pixel != 32 || image_->red_mask != 0xff0000 ||
            image_->green_mask != 0xff00 || image_->blue_mask != 0xff) {
            return false;
        }
        shm_.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height,
                   IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            return false;
        }
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        const bool attached = XShmAttach(display_, &shm_);
        XSync(display_, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides let go
        return attached;
    }
    ~ScreenReader() {
        if (image_ && shm_.shmaddr) {
            XShmDetach(display_, &shm_);
            XDestroyImage(image_);
            shmdt(shm_.shmaddr);
        }
        if (display_) {
            XCloseDisplay(display_);
        }
    }
    bool Read(ScreenPixels* pixels) {
        if (!XShmGetImage(display_, root_, image_, 0, 0, AllPlanes)) {
            return false;
        }
        pixels->width = image_->width;
        pixels->height = image_->height;
        pixels->pitch = image_->bytes_per_line;
        pixels->bgrx = reinterpret_cast<const uint8_t*>(image_->data);
        return true;
    }
    void ReleaseButton() {
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

private:
    Display* display_ = nullptr;
    Window root_ = 0;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_ = {};
};

bool WritePpm(const std::string& path, const ScreenPixels& pixels) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        return false;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", pixels.width, pixels.height);
    std::vector<unsigned char> row(static_cast<size_t>(pixels.width) * 3);
    bool written = true;
    for (int y = 0; y < pixels.height && written; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            const uint8_t* p = pixels.At(x, y);
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
        written = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    return std::fclose(out) == 0 && written;
}

// A PPM as written above, as 32-bit pixels.
bool ReadPpm(const std::string& path, std::vector<uint8_t>* bgrx, ScreenPixels* pixels) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        return false;
    }
    int width = 0, height = 0, depth = 0;
    const bool header = std::fscanf(in, "P6 %d %d %d", &width, &height, &depth) == 3 &&
                        std::fgetc(in) != EOF && depth == 255 && width > 0 && height > 0;
    std::vector<unsigned char> rgb(header ? static_cast<size_t>(width) * height * 3 : 0);
    const bool read = header && std::fread(rgb.data(), 1, rgb.size(), in) == rgb.size();
    std::fclose(in);
    if (!read) {
        return false;
    }
    bgrx->assign(static_cast<size_t>(width) * height * 4, 0);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        (*bgrx)[i * 4] = rgb[i * 3 + 2];
        (*bgrx)[i * 4 + 1] = rgb[i * 3 + 1];
        (*bgrx)[i * 4 + 2] = rgb[i * 3];
    }
    *pixels = ScreenPixels{width, height, width * 4, bgrx->data()};
    return true;
}

bool ParseRect(const std::string& text, LookRect* rect) {
    return std::sscanf(text.c_str(), "%d,%d,%d,%d", &rect->x, &rect->y, &rect->width,
                       &rect->height) == 4;
}

bool ParseLayout(const std::string& text, Layout* layout) {
    std::vector<LookRect> rects;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t end = std::min(text.find(';', from), text.size());
        LookRect r;
        if (!ParseRect(text.substr(from, end - from), &r)) {
            return false;
        }
        rects.push_back(r);
        from = end + 1;
    }
    if (rects.size() < 2) {
        return false;
    }
    layout->picture = rects[0];
    layout->view = rects[1];
    layout->bars.assign(rects.begin() + 2, rects.end());
    return true;
}

const char* LookName(Look look) {
    switch (look) {
        case Look::kOld:
            return "old";
        case Look::kBlack:
            return "black";
        case Look::kNew:
            return "new";
        default:
            return "wrong";
    }
}

struct Seen {
    int index;
    long ms;
    LookVerdict verdict;
};

// A copy of a screenshot, kept to be written at the end (writing takes longer than a look).
struct Kept {
    int index;
    std::vector<uint8_t> bgrx;
    ScreenPixels pixels;
};

Kept Keep(int index, const ScreenPixels& pixels) {
    Kept kept{index, {}, pixels};
    kept.bgrx.resize(static_cast<size_t>(pixels.pitch) * pixels.height);
    std::memcpy(kept.bgrx.data(), pixels.bgrx, kept.bgrx.size());
    kept.pixels.bgrx = kept.bgrx.data();
    return kept;
}

int Shot(const std::string& file) {
    ScreenReader reader;
    ScreenPixels pixels;
    if (!reader.Open() || !reader.Read(&pixels)) {
        std::fprintf(stderr, "cvr_screen_burst: the screen could not be read\n");
        return 2;
    }
    if (!WritePpm(file, pixels)) {
        std::perror(file.c_str());
        return 2;
    }
    return 0;
}

int Watch(const std::string& folder, const std::map<std::string, std::string>& settings) {
    const auto setting = [&](const char* name, const char* fallback) {
        const auto found = settings.find(name);
        return found == settings.end() ? std::string(fallback) : found->second;
    };
    int width = 0, height = 0;
    Layout old, now;
    if (std::sscanf(setting("picture", "").c_str(), "%dx%d", &width, &height) != 2 ||
        !ParseLayout(setting("old", ""), &old) || !ParseLayout(setting("new", ""), &now)) {
        std::fprintf(stderr, "cvr_screen_burst: picture=WxH old=LAYOUT new=LAYOUT\n");
        return 2;
    }
    const long settle = std::atol(setting("settle", "5000").c_str());
    const long move = std::atol(setting("move", "1000").c_str());
    const long least = std::atol(setting("least", "3000").c_str());
    const long most = std::atol(setting("most", "10000").c_str());
    std::vector<uint8_t> referenceBytes;
    ScreenPixels reference;
    const std::string referenceFile = setting("reference", "");
    if (!referenceFile.empty() && !ReadPpm(referenceFile, &referenceBytes, &reference)) {
        std::fprintf(stderr, "cvr_screen_burst: no reference screenshot %s\n",
                     referenceFile.c_str());
        return 2;
    }
    ScreenReader reader;
    if (!reader.Open()) {
        std::fprintf(stderr, "cvr_screen_burst: the screen cannot be read through shared memory\n");
        return 2;
    }
    cvr::peers::SwitchJudge judge(width, height, old, now,
                                  referenceFile.empty() ? nullptr : &reference);
    ScreenPixels pixels;
    if (!reader.Read(&pixels)) {
        std::fprintf(stderr, "cvr_screen_burst: the screen could not be read\n");
        return 2;
    }
    const LookVerdict start = judge.Judge(pixels);
    if (start.look != Look::kOld) {
        WritePpm(folder + "/look-000.ppm", pixels);
        std::printf("the old layout is not on the screen before the switch: %s\n",
                    start.look == Look::kWrong ? start.why.c_str() : LookName(start.look));
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (setting("release", "0") == "1") {
        reader.ReleaseButton();
    }
    const Clock::time_point begin = Clock::now();
    std::vector<Seen> seen;
    std::vector<Kept> kept;
    int wrongKept = 0;
    long firstNew = -1, moved = -1;
    uint32_t firstNewNumber = 0;
    for (int index = 1; index <= 2000; ++index) {
        const Clock::time_point taken = Clock::now();
        if (!reader.Read(&pixels)) {
            std::fprintf(stderr, "cvr_screen_burst: the screen could not be read\n");
            return 2;
        }
        const long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(taken - begin).count();
        const LookVerdict verdict = judge.Judge(pixels);
        seen.push_back(Seen{index, ms, verdict});
        if (index == 1 || (verdict.look == Look::kWrong && wrongKept < 6)) {
            kept.push_back(Keep(index, pixels));
            wrongKept += verdict.look == Look::kWrong ? 1 : 0;
        }
        if (verdict.look == Look::kNew) {
            if (firstNew < 0) {
                firstNew = ms;
                firstNewNumber = verdict.number;
            } else if (moved < 0 && verdict.number > firstNewNumber) {
                moved = ms;
            }
        }
        const long now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
        if (now_ms >= most || (moved >= 0 && now_ms >= least && now_ms - moved >= 500)) {
            if (kept.back().index != index) {
                kept.push_back(Keep(index, pixels));
            }
            break;
        }
    }
    FILE* looks = std::fopen((folder + "/looks.txt").c_str(), "w");
    if (!looks) {
        std::perror(folder.c_str());
        return 2;
    }
    // The judgement: the looks in their order, the frames, and the bounds.
    std::string fault;
    Look last = Look::kOld;
    long lastChange = 0, longestStill = 0;
    int previous = -1;
    std::map<Look, int> counts;
    for (const Seen& s : seen) {
        const Look look = s.verdict.look;
        ++counts[look];
        const bool shown = look == Look::kOld || look == Look::kNew;
        std::fprintf(looks, "%03d %ld %s", s.index, s.ms, LookName(look));
        if (shown) {
            std::fprintf(looks, " %u", s.verdict.number);
        }
        std::fprintf(looks, "%s%s\n", look == Look::kWrong ? ": " : "", s.verdict.why.c_str());
        std::string what;
        if (look == Look::kWrong) {
            what = s.verdict.why;
        } else if (look < last) {
            what = look == Look::kOld ? "the old layout again after the new one"
                                      : "black again after the new layout";
        } else if (shown && static_cast<long>(s.verdict.number) < previous) {
            what = "frame " + std::to_string(s.verdict.number) + " after frame " +
                   std::to_string(previous);
        }
        if (!what.empty() && fault.empty()) {
            fault = "screenshot " + std::to_string(s.index) + " (" + std::to_string(s.ms) +
                    " ms after the press): " + what;
        }
        last = std::max(last, look == Look::kWrong ? last : look);
        if (shown && static_cast<long>(s.verdict.number) != previous) {
            if (previous >= 0) {
                longestStill = std::max(longestStill, s.ms - lastChange);
            }
            lastChange = s.ms;
            previous = static_cast<int>(s.verdict.number);
        }
    }
    const long end = seen.empty() ? 0 : seen.back().ms;
    longestStill = std::max(longestStill, end - lastChange);
    std::fclose(looks);
    if (fault.empty() && firstNew < 0) {
        fault = "the new layout never showed in " + std::to_string(end) + " ms";
    } else if (fault.empty() && firstNew > settle) {
        fault = "the new layout showed only " + std::to_string(firstNew) +
                " ms after the press (bound " + std::to_string(settle) + " ms)";
    } else if (fault.empty() && moved < 0) {
        fault = "the picture stood still in the new layout from " + std::to_string(firstNew) +
                " ms to the end of the watch (" + std::to_string(end) + " ms)";
    } else if (fault.empty() && moved - firstNew > move) {
        fault = "the picture moved on only " + std::to_string(moved - firstNew) +
                " ms after the new layout showed (bound " + std::to_string(move) + " ms)";
    }
    for (const Kept& k : kept) {
        char name[32];
        std::snprintf(name, sizeof(name), "/look-%03d.ppm", k.index);
        WritePpm(folder + name, k.pixels);
    }
    std::printf(
        "%zu screenshots in %ld ms (old %d, black %d, new %d, wrong %d); the new layout "
        "from %ld ms, its picture moving on from %ld ms; the picture still for %ld ms at "
        "most%s%s\n",
        seen.size(), end, counts[Look::kOld], counts[Look::kBlack], counts[Look::kNew],
        counts[Look::kWrong], firstNew, moved, longestStill, fault.empty() ? "" : "; ",
        fault.c_str());
    return fault.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "shot" && argc == 3) {
        return Shot(argv[2]);
    }
    if (mode == "watch" && argc >= 3) {
        std::map<std::string, std::string> settings;
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t equals = arg.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "cvr_screen_burst: NAME=VALUE, not %s\n", argv[i]);
                return 2;
            }
            settings[arg.substr(0, equals)] = arg.substr(equals + 1);
        }
        return Watch(argv[2], settings);
    }
    std::fprintf(stderr,
                 "usage: %s shot FILE | watch FOLDER picture=WxH old=LAYOUT new=LAYOUT "
                 "[reference=FILE] [release=1] [settle=MS] [move=MS] [least=MS] "
                 "[most=MS]\n",
                 argv[0]);
    return 2;
}
