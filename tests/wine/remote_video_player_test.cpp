// The video player under Wine: real H.264 frames read, decoded and handed over by the session
// loop's own frame step (PlayNextFrame) on one thread, presented by a window thread through
// Direct3D 9, and read back from the presented surface. Frames come from the test encoder through
// a loopback connection the test writes them into, and from the test streamers that
// remote_video_player_test.sh starts.
#include "wine_gtest.h"

#include "streamer_session.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/ipp/portable/band_pool.h"
#include "core/portable/byte_order.h"
#include "remote/av_clock.h"
#include "remote/portable/h264_decoder.h"
#include "remote/session.h"
#include "remote/session_loop.h"
#include "remote/video_player_ffmpeg.h"
#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct Presented {
    bool read = false;
    uint32_t number = 0;
    uint8_t patch[4] = {};
    std::vector<uint8_t> pixels;  // kWidth x 4 bytes a row
};

struct Fixture {
    HWND window = nullptr;
    HANDLE ready = nullptr;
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
    for (int row = 0; row < kHeight; ++row)
        out.pixels.insert(out.pixels.end(), bits + row * locked.Pitch,
                          bits + row * locked.Pitch + kWidth * 4);
    surface->UnlockRect();
    return out;
}

// The session window's part: present the handed-over picture, then read it back.
LRESULT CALLBACK VideoWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == DISPLAYBUFFER_YUV) {
        int filled = g_videoSurfaceIndex;
        g_players.video->ffmpeg_play();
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

std::vector<std::vector<uint8_t>> EncodeBodies(int w, int h, uint32_t first, int count) {
    std::string error;
    auto bodies = cvr::peers::EncodePatternBodies(w, h, first, count, &error);
    EXPECT_EQ(error, "");
    return bodies;
}

// The streamer's end of a video connection on loopback: the session's own connect reaches it,
// and the test writes whole frames (length and body) into it.
class FrameFeeder {
public:
    ~FrameFeeder() {
        for (SOCKET s : {listener_, peer_}) {
            if (s != INVALID_SOCKET) {
                closesocket(s);
            }
        }
    }
    // Listens on 127.0.0.1 and aims the session's channel port at it.
    bool Listen() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(at);
        if (listener_ == INVALID_SOCKET ||
            bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            return false;
        }
        g_session = SessionParameters();
        strcpy(g_session.address, "127.0.0.1");
        g_session.channelPort = ntohs(at.sin_port);
        return true;
    }
    // After the session connected: takes its connection.
    bool Accept() {
        peer_ = accept(listener_, nullptr, nullptr);
        return peer_ != INVALID_SOCKET;
    }
    // One frame as the streamer sends it without timestamps: the body's length, then the body.
    bool Send(const std::vector<uint8_t>& body) {
        std::vector<uint8_t> frame(4);
        cvr::StoreLE32(frame.data(), static_cast<uint32_t>(body.size()));
        frame.insert(frame.end(), body.begin(), body.end());
        size_t sent = 0;
        while (sent < frame.size()) {
            const int n = send(peer_, reinterpret_cast<const char*>(frame.data() + sent),
                               static_cast<int>(frame.size() - sent), 0);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
};

class VideoPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        g_fixture = &fixture_;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
        // As the program's start: the events and the frame buffer the loop uses.
        ASSERT_TRUE(InitSessionGlobals(false));
        ResetSessionState();
        SetExitCode(0);
        ResetEvent(FramePresentedEvent);
        fixture_.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, WindowThread, nullptr, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(fixture_.ready, 10000), WAIT_OBJECT_0);
        ASSERT_NE(fixture_.window, nullptr);
    }
    void TearDown() override {
        // As the session closes: surfaces, players and connections first, then the window.
        SetExitCode(cvr::kExitApplication);
        CloseSession();
        SetExitCode(0);
        PostMessageW(fixture_.window, WM_CLOSE, 0, 0);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(fixture_.ready);
        g_fixture = nullptr;
        WSACleanup();
    }
    // The player as the session's set-up makes it, presenting on the fixture's window: false when
    // its initialisation failed.
    bool Init(int w, int h) {
        g_players.video = new video_player_ffmpeg;
        video_player_ffmpeg::SessionLinks links;
        links.frame_presented_event = FramePresentedEvent;
        g_players.video->set_session_links(links);
        g_session.sessionWindow = fixture_.window;
        g_session.videoWindow = fixture_.window;
        g_session.requestedWidth = w;
        g_session.requestedHeight = h;
        return InitVideo();
    }
    // The video connection to the feeder, made by the session's own connect.
    void ConnectToFeeder() {
        ASSERT_TRUE(feeder_.Listen());
        ASSERT_TRUE(ConnectVideo());
        ASSERT_TRUE(feeder_.Accept());
    }
    // Writes `body` as one frame and lets the session loop's frame step take it: 0, or the exit
    // code it ended the session with.
    int PlayFed(const std::vector<uint8_t>& body) {
        EXPECT_TRUE(feeder_.Send(body));
        return PlayNextFrame() ? 0 : GetExitCode();
    }
    Fixture fixture_;
    HANDLE thread_ = nullptr;
    WSADATA wsa_ = {};
    FrameFeeder feeder_;
};

TEST_F(VideoPlayerTest, FramesArePresentedInOrderWithTheirPixels) {
    ConnectToFeeder();
    ASSERT_TRUE(Init(kWidth, kHeight));
    EXPECT_TRUE(g_players.video->extended());
    EXPECT_EQ(g_players.video->swap_effect(), D3DSWAPEFFECT_FLIPEX);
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
        ASSERT_EQ(PlayFed(frame), 0);
        if (next == 1) {
            // The loop goes on to the next frame as soon as the picture is posted; once the
            // window took it, surface 0 is shown and surface 1 is being filled.
            WaitForHandOff();
            EXPECT_EQ(g_videoSurfaceIndex, 1);
        }
    }
    // A frame without a body asks for the next one and presents nothing.
    ASSERT_EQ(PlayFed({}), 0);
    // The last picture taken, the window thread finishes its read-back before it takes a sent
    // message.
    WaitForHandOff();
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

TEST_F(VideoPlayerTest, PicturesAreConvertedByTheWorkersAndReleaseEndsThem) {
    ConnectToFeeder();
    ASSERT_TRUE(Init(kWidth, kHeight));
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const int workers =
        cvr::ipp::BandPool::WorkersFor(static_cast<int>(system.dwNumberOfProcessors));
    EXPECT_EQ(g_players.video->conversion_workers(), workers);

    // Every presented byte is what one conversion of the whole picture gives.
    auto bodies = EncodeBodies(kWidth, kHeight, 70, 3);
    cvr::remote::H264Decoder decoder;
    ASSERT_EQ(decoder.Open(), cvr::remote::DecodeOpenResult::kOk);
    std::vector<std::vector<uint8_t>> want;
    for (const auto& body : bodies) {
        size_t consumed = 0;
        bool got = false;
        ASSERT_TRUE(decoder.Decode(body.data(), body.size(), &consumed, &got));
        ASSERT_TRUE(got);
        want.emplace_back(static_cast<size_t>(kWidth) * 4 * kHeight);
        ASSERT_TRUE(cvr::remote::ConvertPicture(decoder.picture(), kWidth, kHeight,
                                                want.back().data(), kWidth * 4));
        ASSERT_EQ(PlayFed(body), 0);
    }
    WaitForHandOff();
    SendMessageW(fixture_.window, WM_NULL, 0, 0);
    ASSERT_EQ(fixture_.presented.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(fixture_.presented[i].pixels == want[i]) << "picture " << i;

    // The device's release, as the window's close makes it, waits until every worker left.
    g_players.video->release();
    EXPECT_EQ(g_players.video->conversion_workers(), 0);
}

TEST_F(VideoPlayerTest, DecodeFailureIsCode14) {
    ConnectToFeeder();
    ASSERT_TRUE(Init(kWidth, kHeight));
    std::vector<uint8_t> junk(300, 0x5A);
    EXPECT_EQ(PlayFed(junk), 14);
    EXPECT_TRUE(fixture_.presented.empty());
}

TEST_F(VideoPlayerTest, ConversionFailureIsCode15) {
    // A picture smaller than the session's surfaces is never read past its planes.
    ConnectToFeeder();
    ASSERT_TRUE(Init(640, 480));
    auto tiny = EncodeBodies(kWidth, kHeight, 1, 1);
    EXPECT_EQ(PlayFed(tiny[0]), 15);
    EXPECT_TRUE(fixture_.presented.empty());
}

TEST_F(VideoPlayerTest, NoLockedSurfaceIsCode15) {
    ConnectToFeeder();
    ASSERT_TRUE(Init(kWidth, kHeight));
    // As after a failed lock: the surface is not locked and there are no bits to write.
    g_pVideoSurfaces[g_videoSurfaceIndex]->UnlockRect();
    g_lRectARGB.pBits = nullptr;
    auto bodies = EncodeBodies(kWidth, kHeight, 1, 1);
    EXPECT_EQ(PlayFed(bodies[0]), 15);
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
        VideoPlayerTest::SetUp();
    }
    void TearDown() override {
        if (base_ != 0) {
            VideoPlayerTest::TearDown();
        }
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
    // One frame as the session loop takes it: 0, or the code the session ended with.
    static int PlaySessionFrame() { return PlayNextFrame() ? 0 : GetExitCode(); }
    int base_ = 0;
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
        // The next frame is asked for as soon as this one was read.
        ASSERT_EQ(PlaySessionFrame(), 0) << token;
    }
    EXPECT_NE(g_statistics.roundTripEnd(), 0u) << "no converted frame ended the round trip";
    EXPECT_GE(g_statistics.roundTripEnd(), g_statistics.roundTripStart());
    WaitForHandOff();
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
