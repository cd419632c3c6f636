// The video player: decodes the streamer's H.264 frames, converts each picture into a locked
// Direct3D 9 offscreen surface and presents it on the video window.
//
// Two X8R8G8B8 surfaces form a double buffer. The session loop (main thread) converts into the
// locked one and posts DISPLAYBUFFER_YUV; it reads and decodes the next frame meanwhile and waits
// for the frame-presented event before it converts again. The session window (UI thread)
// answers with ffmpeg_play, which unlocks the filled surface, locks the other, sets the event,
// then stretches the filled one onto the back buffer and presents it.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <cstddef>
#include <cstdint>

#include "compat/ipp/portable/band_pool.h"
#include "core/thread.h"
#include "remote/portable/h264_decoder.h"

// Surfaces and lock of the frame being filled; shared by the player, the session loop and the
// session window, one session at a time.
extern IDirect3DSurface9* g_pVideoSurfaces[2];
extern int g_videoSurfaceIndex;
extern D3DLOCKED_RECT g_lRectARGB;

// Runs on its callers' threads: the worker base is never started and run() does nothing.
class video_player_ffmpeg : public thread {
public:
    // The event the player sets once the next surface is locked. A failed Present ends the
    // session through SetExitCode (22).
    struct SessionLinks {
        HANDLE frame_presented_event = nullptr;
    };

    video_player_ffmpeg();
    ~video_player_ffmpeg() override;
    video_player_ffmpeg(const video_player_ffmpeg&) = delete;
    video_player_ffmpeg& operator=(const video_player_ffmpeg&) = delete;

    void set_session_links(const SessionLinks& links) { links_ = links; }

    bool init(int width, int height, HWND device_window, HWND session_window);
    // Decodes from data (the frame buffer's read position) at most size bytes.
    bool ffmpeg_decode_data(const uint8_t* data, size_t size, size_t* consumed, bool* got_picture);
    // Converts the last decoded picture into the locked surface (ConvertVideoData adds the
    // frame timing).
    bool ffmpeg_convert_data();
    // UI thread: presents the filled surface and hands the other one to the main thread.
    // `source`: the part of the picture to present (all of it when null).
    bool ffmpeg_play(const RECT* source = nullptr);
    // UI thread: presents the picture ffmpeg_play presented last once more (the window it is
    // presented in moved or changed size); false when there is none yet.
    bool present_again(const RECT* source = nullptr);
    // UI thread: the picture ffmpeg_play presented last, width() x height() pixels of 32 bits
    // (blue, green, red, unused), row after row; false when there is none yet.
    bool read_presented(uint32_t* pixels);
    // Gives up the device and the Direct3D object (the library stays loaded) and stops the
    // conversion's worker threads (later conversions run on the caller's thread alone).
    void release();
    // Session close: unlocks and releases both surfaces.
    static void ReleaseSurfaces();

    bool extended() const { return extended_; }
    D3DSWAPEFFECT swap_effect() const { return swap_effect_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Threads converting beside the caller's (0 when none started, and once all left after the
    // release).
    int conversion_workers() const { return convert_pool_.workers(); }

protected:
    void run() override {}

private:
    bool ffmpeg_init();
    bool CreateD3D();
    void LockCurrent(DWORD flags, const char* where);
    // Stretches `surface` onto the back buffer and presents it; `timed`: as a frame's stages.
    void Draw(IDirect3DSurface9* surface, const RECT* source, bool timed);

    int width_ = 0, height_ = 0;
    HWND device_window_ = nullptr;
    cvr::remote::H264Decoder decoder_;
    D3DFORMAT surface_format_ = D3DFMT_X8R8G8B8;
    IDirect3D9* d3d_ = nullptr;
    IDirect3D9Ex* d3d_ex_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DDevice9Ex* device_ex_ = nullptr;
    HMODULE d3d_library_ = nullptr;
    bool extended_ = false;
    D3DSWAPEFFECT swap_effect_ = D3DSWAPEFFECT_DISCARD;
    bool presented_ = false;  // a picture was presented since the surfaces were made
    SessionLinks links_;
    // Started once with the player: rows of each picture split over these and the caller.
    cvr::ipp::BandPool convert_pool_;
};

// The session loop's conversion step: converts the decoded picture and records the frame
// timing: the round-trip end when this picture answers a probe (video timestamps and command
// connections in use), the local delay and the presentation time. The conversion's result.
bool ConvertVideoData(video_player_ffmpeg* player);
