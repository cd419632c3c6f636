// The video player under Wine: real H.264 frames decoded on one thread, presented by a window
// thread through Direct3D 9, and read back from the presented surface. Frames come from the test
// encoder directly and, through the session's connections and frame reader, from the test
// streamers that remote_video_player_test.sh starts.
#include "wine_gtest.h"

#include "streamer_session.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "remote/av_clock.h"
#include "remote/session.h"
#include "remote/video_player_ffmpeg.h"
#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

namespace {

constexpr UINT kDisplayMessage = WM_APP + 0x6F;
constexpr int kWidth = 320, kHeight = 240;

struct Presented {
    bool read = false;
    uint32_t number = 0;
    uint8_t patch[4] = {};
};

struct Fixture {
    video_player_ffmpeg* player = nullptr;
    HWND window = nullptr;
    HANDLE ready = nullptr;
    HANDLE presented_event = nullptr;
    std::vector<Presented> presented;
};
Fixture* g_fixture = nullptr;

// Reads the frame number and the patch colour from the surface that was just presented.
Presented ReadBack(int presented_index) {
    Presented out;
    IDirect3DSurface9* surface = g_pVideoSurfaces[presented_index];
    D3DLOCKED_RECT locked = {};
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return out;
    cvr::peers::TestPattern pattern(kWidth, kHeight);
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    out.read = pattern.ReadFromBgra(bits, locked.Pitch, &out.number);
    auto p = pattern.Patch();
    const uint8_t* px = bits + (p.y + p.height / 2) * locked.Pitch + (p.x + p.width / 2) * 4;
    for (int i = 0; i < 4; ++i)
        out.patch[i] = px[i];
    surface->UnlockRect();
    return out;
}

LRESULT CALLBACK VideoWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kDisplayMessage) {
        int filled = g_videoSurfaceIndex;
        g_fixture->player->ffmpeg_play();
        g_fixture->presented.push_back(ReadBack(filled));
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The window thread: owns the video window and presents.
DWORD WINAPI WindowThread(void*) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = VideoWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CvrVideoTestWindow";
    RegisterClassW(&wc);
    g_fixture->window =
        CreateWindowExW(0, wc.lpszClassName, L"video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                        kWidth, kHeight, nullptr, nullptr, wc.hInstance, nullptr);
    SetEvent(g_fixture->ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// What the session loop does after a conversion: post, wait for the hand-off, reset.
bool HandOff(void*) {
    PostMessageW(g_fixture->window, kDisplayMessage, 0, 0);
    if (WaitForSingleObject(g_fixture->presented_event, 10000) != WAIT_OBJECT_0)
        return false;
    ResetEvent(g_fixture->presented_event);
    return true;
}

std::vector<std::vector<uint8_t>> EncodeBodies(int w, int h, uint32_t first, int count) {
    cvr::peers::H264Encoder encoder;
    std::string error;
    EXPECT_TRUE(encoder.Open({w, h, 30, 100, 20, 1}, &error)) << error;
    cvr::peers::TestPattern pattern(w, h);
    cvr::peers::I420Picture picture;
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < count; ++i) {
        pattern.Render(first + i, &picture);
        std::vector<uint8_t> body;
        EXPECT_TRUE(encoder.Encode(picture, i == 0, &body, &error)) << error;
        bodies.push_back(body);
    }
    return bodies;
}

class VideoPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        g_fixture = &fixture_;
        ASSERT_TRUE(InitSessionLocks());
        ResetSessionState();
        SetExitCode(0);
        fixture_.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        fixture_.presented_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, WindowThread, nullptr, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(fixture_.ready, 10000), WAIT_OBJECT_0);
        ASSERT_NE(fixture_.window, nullptr);
    }
    void TearDown() override {
        // As the session closes: surfaces and player first, then the window.
        video_player_ffmpeg::ReleaseSurfaces();
        delete fixture_.player;
        PostMessageW(fixture_.window, WM_CLOSE, 0, 0);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(fixture_.ready);
        CloseHandle(fixture_.presented_event);
        g_fixture = nullptr;
    }
    bool Init(int w, int h) {
        fixture_.player = new video_player_ffmpeg;
        fixture_.player->set_session_links({fixture_.presented_event});
        return fixture_.player->init(w, h, fixture_.window, fixture_.window);
    }
    Fixture fixture_;
    HANDLE thread_ = nullptr;
};

TEST_F(VideoPlayerTest, FramesArePresentedInOrderWithTheirPixels) {
    ASSERT_TRUE(Init(kWidth, kHeight));
    EXPECT_TRUE(fixture_.player->extended());
    EXPECT_EQ(fixture_.player->swap_effect(), D3DSWAPEFFECT_FLIPEX);
    EXPECT_EQ(g_videoSurfaceIndex, 0);
    ASSERT_NE(g_lRectARGB.pBits, nullptr);
    EXPECT_GE(g_lRectARGB.Pitch, kWidth * 4);

    // Frames of 1, 1, 3 and 5 pictures.
    auto bodies = EncodeBodies(kWidth, kHeight, 500, 10);
    const int split[] = {1, 1, 3, 5};
    size_t next = 0;
    for (int count : split) {
        std::vector<uint8_t> frame;
        for (int i = 0; i < count; ++i, ++next) {
            frame.insert(frame.end(), bodies[next].begin(), bodies[next].end());
        }
        ASSERT_EQ(fixture_.player->play_frame(frame.data(), frame.size(), HandOff, nullptr), 0);
        if (next == 1) {
            EXPECT_EQ(g_videoSurfaceIndex, 1);  // surface 0 shown, surface 1 being filled
        }
    }
    // The window thread finishes its last read-back before it takes a sent message.
    SendMessageW(fixture_.window, WM_NULL, 0, 0);
    ASSERT_EQ(fixture_.presented.size(), 10u);
    for (size_t i = 0; i < fixture_.presented.size(); ++i) {
        const Presented& p = fixture_.presented[i];
        ASSERT_TRUE(p.read) << i;
        EXPECT_EQ(p.number, 500 + i);
        EXPECT_NEAR(p.patch[0], cvr::peers::TestPattern::kPatchB, 4);
        EXPECT_NEAR(p.patch[1], cvr::peers::TestPattern::kPatchG, 4);
        EXPECT_NEAR(p.patch[2], cvr::peers::TestPattern::kPatchR, 4);
    }
    EXPECT_EQ(GetExitCode(), 0);
}

TEST_F(VideoPlayerTest, DecodeFailureIsCode14) {
    ASSERT_TRUE(Init(kWidth, kHeight));
    std::vector<uint8_t> junk(300, 0x5A);
    EXPECT_EQ(fixture_.player->play_frame(junk.data(), junk.size(), HandOff, nullptr), 14);
    EXPECT_TRUE(fixture_.presented.empty());
}

TEST_F(VideoPlayerTest, ConversionFailureIsCode15) {
    // A picture smaller than the session's surfaces is never read past its planes.
    ASSERT_TRUE(Init(640, 480));
    auto tiny = EncodeBodies(kWidth, kHeight, 1, 1);
    EXPECT_EQ(fixture_.player->play_frame(tiny[0].data(), tiny[0].size(), HandOff, nullptr), 15);
    EXPECT_TRUE(fixture_.presented.empty());
}

TEST_F(VideoPlayerTest, NoLockedSurfaceIsCode15) {
    ASSERT_TRUE(Init(kWidth, kHeight));
    // As after a failed lock: the surface is not locked and there are no bits to write.
    g_pVideoSurfaces[g_videoSurfaceIndex]->UnlockRect();
    g_lRectARGB.pBits = nullptr;
    auto bodies = EncodeBodies(kWidth, kHeight, 1, 1);
    EXPECT_EQ(fixture_.player->play_frame(bodies[0].data(), bodies[0].size(), HandOff, nullptr),
              15);
}

// ---- frames through the session --------------------------------------------------------------

// Streamers started by the wrapper, by their offset from the base port.
enum Peer {
    kH264Frames = StreamerSlot(0),
    kFixtureFrames = StreamerSlot(1),
    kSmallH264Frames = StreamerSlot(2)
};

class VideoSessionTest : public VideoPlayerTest {
protected:
    void SetUp() override {
        const char* base = getenv("CVR_STREAMER_PORT_BASE");
        if (base == nullptr) {
            GTEST_SKIP() << "run through remote_video_player_test.sh";
        }
        base_ = atoi(base);
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
        VideoPlayerTest::SetUp();
        frame_.assign(cvr::kMaxFrameBody + cvr::kFrameBufferPadding, 0);
    }
    void TearDown() override {
        if (base_ == 0) {
            return;
        }
        SetExitCode(cvr::kExitApplication);  // closes the connections
        VideoPlayerTest::TearDown();
        SetExitCode(0);
        WSACleanup();
    }
    int Port(int offset) const { return base_ + offset; }
    // The session's set-up as far as the frames need it: hello, connections, the first token.
    void Start(Peer peer) {
        AimSessionAtStreamer(Port(peer), "abc");
        int status = 0;
        ASSERT_TRUE(AuthAccess(&status)) << status;
        ASSERT_TRUE(EstablishTCPConnection());
        ASSERT_TRUE(SendVideoRequestToken(cvr::kFirstFrameToken));
    }
    // One frame as the session loop takes it: read, then played; a failure becomes the code.
    int PlaySessionFrame() {
        uint32_t size = 0;
        int code = cvr::kExitFrameRead;
        if (ReadVideoData(frame_.data(), &size)) {
            code = fixture_.player->play_frame(frame_.data(), size, HandOff, nullptr);
        }
        if (code != 0) {
            SetExitCode(code);
        }
        return code;
    }
    int base_ = 0;
    WSADATA wsa_ = {};
    std::vector<uint8_t> frame_;
};

TEST_F(VideoSessionTest, StreamerFramesArePresentedOnePerToken) {
    Start(kH264Frames);
    ASSERT_TRUE(Init(kWidth, kHeight));
    ASSERT_TRUE(g_useCommandChannel && g_facts.videoTimestamps);
    g_statistics.Reset(true);
    constexpr int kFrames = 30;
    for (int token = 0; token < kFrames; ++token) {
        if (token == 10) {
            // A round-trip probe: the streamer marks its next frame, whose conversion ends it.
            ASSERT_TRUE(SendRTTCommandMsg());
        }
        ASSERT_EQ(PlaySessionFrame(), 0) << token;
        ASSERT_TRUE(SendVideoRequestToken(cvr::kNextFrameToken));
    }
    EXPECT_NE(g_statistics.roundTripEnd(), 0u) << "no converted frame ended the round trip";
    EXPECT_GE(g_statistics.roundTripEnd(), g_statistics.roundTripStart());
    SendMessageW(fixture_.window, WM_NULL, 0, 0);
    ASSERT_EQ(fixture_.presented.size(), size_t(kFrames));
    for (size_t i = 0; i < fixture_.presented.size(); ++i) {
        const Presented& p = fixture_.presented[i];
        ASSERT_TRUE(p.read) << i;
        EXPECT_EQ(p.number, i);
        EXPECT_NEAR(p.patch[0], cvr::peers::TestPattern::kPatchB, 4);
        EXPECT_NEAR(p.patch[1], cvr::peers::TestPattern::kPatchG, 4);
        EXPECT_NEAR(p.patch[2], cvr::peers::TestPattern::kPatchR, 4);
    }
    EXPECT_EQ(GetExitCode(), 0);
    // The streamer stamps its frames: the picture's time on its clock is known to the audio.
    EXPECT_GE(g_avClock.localDelay, 0);
    EXPECT_EQ(g_avClock.presentationTime, g_live.lastTimestamp + g_avClock.localDelay);
}

TEST_F(VideoSessionTest, UndecodableFrameEndsTheSessionWithCode14) {
    Start(kFixtureFrames);
    ASSERT_TRUE(Init(kWidth, kHeight));
    EXPECT_EQ(PlaySessionFrame(), 14);
    EXPECT_EQ(GetExitCode(), cvr::kExitDecode);
    EXPECT_TRUE(fixture_.presented.empty());
}

TEST_F(VideoSessionTest, PictureThatDoesNotFitEndsTheSessionWithCode15) {
    Start(kSmallH264Frames);
    ASSERT_TRUE(Init(640, 480));
    EXPECT_EQ(PlaySessionFrame(), 15);
    EXPECT_EQ(GetExitCode(), cvr::kExitConvert);
    EXPECT_TRUE(fixture_.presented.empty());
}

}  // namespace
