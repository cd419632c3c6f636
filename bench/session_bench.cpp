// A whole session at the streamer's native size against the test streamers that
// bench/session_bench.sh starts (flat pattern at the base port, moving grain three ports above),
// started the way the session window starts one, with the session loop on a thread of its own.
// Prints frames per second, the median and 99th percentile of each stage of a frame (from the
// timing hooks in remote/), of the latency from a frame's last byte read to its Present returned
// and of the session loop's whole turn per frame, the largest frame against the session's frame
// limit, the resident memory after 1,000 frames and at the end, the minor page faults per frame
// in between, and the Direct3D adapter Wine reports.
//   CVR_BENCH_FRAMES   frames per session (default 10000)
//   CVR_BENCH_BOUND_S  time bound of one session in seconds (default 1800)
//   CVR_BENCH_DUMP     a folder: each session's per-frame samples go to PATTERN.csv there, one
//                      line a frame in the order they came, one column a stage
#include "streamer_session.h"

#include <d3d9.h>
#include <dirent.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "remote/frame_timing.h"
#include "remote/portable/session_wire.h"
#include "remote/session_window.h"

namespace {

using cvr::remote::FrameStage;

constexpr size_t kEarlyFrames = 1000;

size_t EnvNumber(const char* name, size_t fallback) {
    const char* text = getenv(name);
    return text && atol(text) > 0 ? size_t(atol(text)) : fallback;
}

// Resident memory of this process in MiB.
double ResidentMiB() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return -1;
    }
    return double(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

// Minor page faults of this process so far (the tenth field of /proc/self/stat), or -1.
long long MinorFaults() {
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) {
        return -1;
    }
    char text[1024] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    // After the command name in parentheses: state, ppid, pgrp, session, tty, tpgid, flags,
    // minflt.
    const char* at = strrchr(text, ')');
    long long minflt = -1;
    if (!at || sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %lld", &minflt) != 1) {
        return -1;
    }
    return minflt;
}

// The time this process's threads (those alive now) have spent on a CPU and runnable but waiting
// for one, in nanoseconds, from /proc/self/task/*/schedstat; false when it cannot be read. A run
// delay of the order of the run time says the machine, not the session, sets the tail.
struct CpuTimes {
    long long running = 0;
    long long waiting = 0;
};
bool ThreadCpuTimes(CpuTimes* times) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        return false;
    }
    *times = CpuTimes();
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/schedstat";
        if (FILE* f = fopen(path.c_str(), "r")) {
            long long running = 0, waiting = 0;
            if (fscanf(f, "%lld %lld", &running, &waiting) == 2) {
                times->running += running;
                times->waiting += waiting;
            }
            fclose(f);
        }
    }
    closedir(tasks);
    return true;
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

class QuietPrompts : public ISessionPrompts {
public:
    void ShowWarning(CWnd*, UINT id) override { printf("warning %u\n", id); }
    bool AskReconnect(CWnd*) override { return false; }
    bool AskPassword(CWnd*, ServerInfo*, bool*) override { return false; }
};

class NoTilePanel : public ISessionTilePanel {
public:
    bool TryGetWanIpListInfo(ServerInfo*) override { return true; }
    void SaveServerPassword(const ServerInfo&) override {}
};

// The session window, closing itself after `frames` presented frames and noting the time and
// memory at the checkpoints.
class BenchWindow : public DlgVideoControll {
public:
    BenchWindow(size_t frames, ISessionTilePanel* panel)
        : DlgVideoControll(nullptr, panel), frames_(frames) {}
    size_t presented = 0;
    LARGE_INTEGER first = {}, early = {}, last = {};
    double earlyMiB = 0, lastMiB = 0;
    long long earlyFaults = 0, lastFaults = 0;
    CpuTimes earlyCpu, lastCpu;
    bool cpuKnown = false;

protected:
    void OnFramePresented(int) override {
        ++presented;
        if (presented == 1) {
            QueryPerformanceCounter(&first);
        }
        if (presented == kEarlyFrames) {
            QueryPerformanceCounter(&early);
            earlyMiB = ResidentMiB();
            earlyFaults = MinorFaults();
            cpuKnown = ThreadCpuTimes(&earlyCpu);
        }
        if (presented == frames_) {
            QueryPerformanceCounter(&last);
            lastMiB = ResidentMiB();
            lastFaults = MinorFaults();
            cpuKnown = cpuKnown && ThreadCpuTimes(&lastCpu);
            PostMessage(WM_CLOSE);
        }
    }

private:
    size_t frames_;
};

HWND g_window = nullptr;
void CALLBACK CloseAtBound(HWND, UINT, UINT_PTR, DWORD) {
    printf("the time bound ended the session\n");
    if (g_window) {
        PostMessageW(g_window, WM_CLOSE, 0, 0);
    }
}

// Every sample of every stage, one line a frame, to CVR_BENCH_DUMP/PATTERN.csv (when set), for
// finding which frames make a stage's tail.
void DumpFrames(const char* pattern, const cvr::remote::StageTimer& timer) {
    const char* folder = getenv("CVR_BENCH_DUMP");
    if (!folder || !*folder) {
        return;
    }
    const std::string path = std::string(folder) + "/" + pattern + ".csv";
    FILE* out = fopen(path.c_str(), "w");
    if (!out) {
        printf("cannot write %s\n", path.c_str());
        return;
    }
    std::vector<uint32_t> series[int(FrameStage::kCount)];
    size_t rows = 0;
    for (int s = 0; s < int(FrameStage::kCount); ++s) {
        series[s] = timer.Series(FrameStage(s)).Copy();
        rows = series[s].size() > rows ? series[s].size() : rows;
        fprintf(out, "%s%s", s ? "," : "n,", cvr::remote::FrameStageName(FrameStage(s)));
    }
    fputc('\n', out);
    for (size_t row = 0; row < rows; ++row) {
        fprintf(out, "%zu", row);
        for (const auto& values : series) {
            if (row < values.size()) {
                fprintf(out, ",%u", values[row]);
            } else {
                fputs(",", out);
            }
        }
        fputc('\n', out);
    }
    fclose(out);
    printf("per-frame samples: %s\n", path.c_str());
}

class SessionBench : public StreamerPromptsTest<QuietPrompts> {
protected:
    void TearDown() override {
        StreamerPromptsTest::TearDown();
        g_frameStageTimer = nullptr;
    }

    void Run(const char* pattern, int offset) {
        const size_t frames = EnvNumber("CVR_BENCH_FRAMES", 10000);
        const size_t bound = EnvNumber("CVR_BENCH_BOUND_S", 1800);
        auto timer = std::make_unique<cvr::remote::StageTimer>(frames + 64);
        g_frameStageTimer = timer.get();
        ServerInfo server = Computer(offset);
        server.resolution = u"native";  // the streamer's own size
        BenchWindow window(frames, &panel_);
        window.SetServer(server);
        struct Hook {
            static LRESULT CALLBACK Proc(int code, WPARAM wparam, LPARAM lparam) {
                if (code == HCBT_CREATEWND && !g_window &&
                    reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs->hwndParent == nullptr) {
                    g_window = reinterpret_cast<HWND>(wparam);
                }
                return CallNextHookEx(nullptr, code, wparam, lparam);
            }
        };
        g_window = nullptr;
        HHOOK hook = SetWindowsHookExW(WH_CBT, Hook::Proc, nullptr, GetCurrentThreadId());
        UINT_PTR bound_timer = SetTimer(nullptr, 0, UINT(bound * 1000), CloseAtBound);
        window.DoModal();
        KillTimer(nullptr, bound_timer);
        UnhookWindowsHookEx(hook);
        g_window = nullptr;
        EndLoop();
        g_frameStageTimer = nullptr;

        printf("\n== %s pattern, %dx%d, %zu frames presented (asked %zu), exit code %d\n", pattern,
               g_session.requestedWidth, g_session.requestedHeight, window.presented, frames,
               GetExitCode());
        if (window.presented >= frames) {
            printf("frames per second: %.1f over all frames, %.1f after the first %zu\n",
                   double(frames - 1) / Seconds(window.first, window.last),
                   double(frames - kEarlyFrames) / Seconds(window.early, window.last),
                   kEarlyFrames);
        }
        printf("resident memory: %.1f MiB after %zu frames, %.1f MiB after %zu frames\n",
               window.earlyMiB, kEarlyFrames, window.lastMiB, frames);
        if (window.presented >= frames && frames > kEarlyFrames && window.earlyFaults >= 0 &&
            window.lastFaults >= 0) {
            printf("minor page faults: %.1f per frame after the first %zu\n",
                   double(window.lastFaults - window.earlyFaults) / double(frames - kEarlyFrames),
                   kEarlyFrames);
        }
        // "max at": the frame (counted from 0) whose sample is the largest; "late p99": the 99th
        // percentile of the frames after the first kEarlyFrames, to tell a start-up tail apart.
        if (window.presented >= frames && frames > kEarlyFrames && window.cpuKnown) {
            const double per_frame = 1e6 * double(frames - kEarlyFrames);
            printf(
                "the process's threads per frame after the first %zu: %.2f ms on a CPU, %.2f ms "
                "runnable but waiting for one\n",
                kEarlyFrames, double(window.lastCpu.running - window.earlyCpu.running) / per_frame,
                double(window.lastCpu.waiting - window.earlyCpu.waiting) / per_frame);
        }
        printf("%-12s %8s %10s %10s %10s %7s %12s %10s\n", "stage", "samples", "median", "p99",
               "max", "max at", "mean", "late p99");
        for (int s = 0; s < int(FrameStage::kCount); ++s) {
            const auto stage = FrameStage(s);
            const cvr::remote::SeriesSummary sum = timer->Series(stage).Summarize();
            const cvr::remote::SeriesSummary late = timer->Series(stage).Summarize(kEarlyFrames);
            const std::vector<uint32_t> samples = timer->Series(stage).Copy();
            size_t max_at = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                max_at = samples[i] > samples[max_at] ? i : max_at;
            }
            const char* unit = stage == FrameStage::kFrameBytes ? "B" : "us";
            printf("%-12s %8zu %8u%-2s %8u%-2s %8u%-2s %7zu %10.1f%-2s %8u%-2s\n",
                   cvr::remote::FrameStageName(stage), sum.count, sum.median, unit, sum.p99, unit,
                   sum.max, unit, max_at, sum.count ? double(sum.total) / double(sum.count) : 0.0,
                   unit, late.p99, unit);
        }
        DumpFrames(pattern, *timer);
        const auto bytes = timer->Series(FrameStage::kFrameBytes).Summarize();
        printf("largest frame %u bytes = %.0f %% of the session's limit of %u bytes\n", bytes.max,
               100.0 * bytes.max / cvr::kMaxFrameBody, unsigned(cvr::kMaxFrameBody));
        fflush(stdout);
        // The loop may hand over one more picture before the window takes its close.
        EXPECT_GE(window.presented, frames) << "the session ended early";
    }

    NoTilePanel panel_;
};

// The OpenGL renderer under Wine's Direct3D (Wine draws Direct3D 9 with OpenGL): asked through
// a context of our own on a hidden window of the same display.
std::string OpenGlRenderer() {
    HMODULE gl = LoadLibraryW(L"opengl32.dll");
    if (!gl) {
        return "(no opengl32)";
    }
    using GetString = const unsigned char*(WINAPI*)(unsigned);
    auto get_string =
        reinterpret_cast<GetString>(reinterpret_cast<void*>(GetProcAddress(gl, "glGetString")));
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                                  nullptr, nullptr);
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    std::string name = "(no context)";
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format && SetPixelFormat(dc, format, &pfd)) {
        HGLRC context = wglCreateContext(dc);
        if (context && wglMakeCurrent(dc, context)) {
            const unsigned char* renderer =
                get_string ? get_string(0x1F01) : nullptr;  // GL_RENDERER
            const unsigned char* version = get_string ? get_string(0x1F02) : nullptr;  // GL_VERSION
            name = std::string(renderer ? reinterpret_cast<const char*>(renderer) : "?") +
                   ", OpenGL " + (version ? reinterpret_cast<const char*>(version) : "?");
            wglMakeCurrent(nullptr, nullptr);
        }
        if (context) {
            wglDeleteContext(context);
        }
    }
    ReleaseDC(window, dc);
    DestroyWindow(window);
    return name;
}

TEST(SessionBenchRenderer, Adapter) {
    printf("OpenGL renderer under Wine's Direct3D: %s\n", OpenGlRenderer().c_str());
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER9 id = {};
    ASSERT_EQ(d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id), D3D_OK);
    printf("Direct3D adapter: \"%s\", driver \"%s\", vendor 0x%04x, device 0x%04x\n",
           id.Description, id.Driver, unsigned(id.VendorId), unsigned(id.DeviceId));
    d3d->Release();
}

TEST_F(SessionBench, Flat) {
    Run("flat", StreamerSlot(0));
}

TEST_F(SessionBench, Grain) {
    Run("grain", StreamerSlot(1));
}

}  // namespace
