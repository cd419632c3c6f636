/*
 * Decodes the session's video, converts each picture into a Direct3D 9 surface and shows it in a
 * window. Two surfaces take turns: the one at g_videoSurfaceIndex is locked and receives pixels
 * through g_lRectARGB, while the other holds the picture shown last. After init, a picture goes
 * through ffmpeg_decode_data, ConvertVideoData and ffmpeg_play, and the last step swaps the
 * surfaces and locks the next one before it draws. present_again and read_presented use the other
 * surface, so they work only once a picture has been played.
 */
#include "remote/video_player_ffmpeg.h"

#include <cstring>

#include "compat/ipp/ippi.h"
#include "compat/jingle/win32_thread.h"
#include "core/log.h"
#include "core/scoped_win.h"
#include "remote/av_clock.h"
#include "remote/frame_timing.h"
#include "remote/session.h"

IDirect3DSurface9* g_pVideoSurfaces[2] = {nullptr, nullptr};
int g_videoSurfaceIndex = 0;
// Describes the lock on the current surface. A null pBits means that nothing is locked, and
// ffmpeg_convert_data then refuses to write.
D3DLOCKED_RECT g_lRectARGB = {0, nullptr};
AvClock g_avClock;

namespace {

const char kInit[] = "video_player_ffmpeg::init";
const char kFfmpegInit[] = "video_player_ffmpeg::ffmpeg_init";
const char kCreateD3D[] = "video_player_ffmpeg::CreateD3D";
const char kDecode[] = "video_player_ffmpeg::ffmpeg_decode_data";
const char kConvert[] = "video_player_ffmpeg::ffmpeg_convert_data";
// Draw logs under this name too, even when present_again called it.
const char kPlay[] = "video_player_ffmpeg::ffmpeg_play";

// Windows Vista and Server 2008 (6.0) lack the flip-model swap effect.
bool IsVistaOrServer2008Version() {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // A failed query counts as "not 6.0", so CreateD3D then picks the flip model whenever the Ex
    // interface exists.
    if (!GetVersionExW(&info))
        return false;
#pragma GCC diagnostic pop
    return info.dwMajorVersion == 6 && info.dwMinorVersion == 0;
}

}  // namespace

video_player_ffmpeg::video_player_ffmpeg() {
    // A failed load is not reported here; CreateD3D checks the handle and makes init fail.
    d3d_library_ = LoadLibraryW(L"d3d9.dll");
    // The conversion's helpers, for the player's life; without them the session loop's thread
    // converts alone.
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    convert_pool_.Start(
        cvr::ipp::BandPool::WorkersFor(static_cast<int>(system.dwNumberOfProcessors)),
        &talk_base::StartWithCreateThread);
}

video_player_ffmpeg::~video_player_ffmpeg() {
    decoder_.Close();
    release();
    // The library goes last, because the code behind the Release calls in release() lives in it.
    if (d3d_library_) {
        FreeLibrary(d3d_library_);
        d3d_library_ = nullptr;
    }
}

// On the extended path device_ and device_ex_ point to one object, as do d3d_ and d3d_ex_.
// CreateD3D took a separate reference for each pointer, so each is released here in its own right.
void video_player_ffmpeg::release() {
    convert_pool_.Stop();
    SafeRelease(device_ex_);
    SafeRelease(device_);
    SafeRelease(d3d_ex_);
    SafeRelease(d3d_);
}

void video_player_ffmpeg::ReleaseSurfaces() {
    for (IDirect3DSurface9*& surface : g_pVideoSurfaces) {
        if (surface) {
            surface->UnlockRect();  // fails harmlessly on the surface that is not locked
            SafeRelease(surface);
        }
    }
    // With the lock record cleared, a later conversion returns false instead of writing into a
    // freed surface.
    g_lRectARGB.pBits = nullptr;
    g_lRectARGB.Pitch = 0;
    g_videoSurfaceIndex = 0;
}

// The size stored here governs the back buffer, both surfaces and the row lengths of every later
// copy. When a step fails, whatever was already made stays in the members until release() or the
// destructor frees it.
bool video_player_ffmpeg::init(int width, int height, HWND device_window, HWND) {
    width_ = width;
    height_ = height;
    device_window_ = device_window;
    if (!ffmpeg_init()) {
        CVR_LOG_AT(cvr::kLogNormal, kInit, "video_player_ffmpeg init fail");
        return false;
    }
    if (!CreateD3D()) {
        CVR_LOG_AT(cvr::kLogNormal, kInit, "Video_player init fail");
        return false;
    }
    return true;
}

bool video_player_ffmpeg::ffmpeg_init() {
    CVR_LOG_AT(cvr::kLogNormal, kFfmpegInit, "Video_decoder_ffmpeg on_init +");
    // This format takes four bytes a pixel; the pitch check in ffmpeg_convert_data and the row
    // copy in read_presented both count on that.
    surface_format_ = D3DFMT_X8R8G8B8;
    // Accepts 1 to 16384 in each direction, so a row is at most 16384 * 4 = 65536 bytes.
    if (width_ <= 0 || height_ <= 0 || width_ > 16384 || height_ > 16384) {
        CVR_LOG_AT(cvr::kLogNormal, kFfmpegInit,
                   "Video_decoder_ffmpeg on_init: bad picture size %dx%d", width_, height_);
        return false;
    }
    switch (decoder_.Open()) {
        case cvr::remote::DecodeOpenResult::kOk:
            break;
        case cvr::remote::DecodeOpenResult::kNoDecoder:
            CVR_LOG_AT(cvr::kLogNormal, kFfmpegInit,
                       "Video_decoder_ffmpeg on_init: avcodec_find_decoder fail");
            return false;
        case cvr::remote::DecodeOpenResult::kNoContext:
            CVR_LOG_AT(cvr::kLogNormal, kFfmpegInit,
                       "Video_decoder_ffmpeg on_init: avcodec_alloc_context fail");
            return false;
        case cvr::remote::DecodeOpenResult::kNoFrame:
            CVR_LOG_AT(cvr::kLogNormal, kFfmpegInit,
                       "Video_decoder_ffmpeg on_init: avcodec_alloc_frame fail");
            return false;
        case cvr::remote::DecodeOpenResult::kOpenFailed:
            CVR_LOG_AT(cvr::kLogNormal, kFfmpegInit,
                       "Video_decoder_ffmpeg on_init: avcodec_open fail");
            return false;
    }
    CVR_LOG_AT(cvr::kLogNormal, kFfmpegInit, "Video_decoder_ffmpeg on_init -");
    return true;
}

// Builds the interface, then the device, then the two surfaces, and ends with surface 0 locked so
// that the first picture can be converted before any ffmpeg_play. A lock that fails at the end
// does not fail the call; it leaves pBits null.
bool video_player_ffmpeg::CreateD3D() {
    if (!d3d_library_) {
        CVR_LOG_AT(cvr::kLogNormal, kCreateD3D, "Video_player CreateD3D: load d3d9.dll fail");
        return false;
    }
    using Create9Ex = HRESULT(WINAPI*)(UINT, IDirect3D9Ex**);
    using Create9 = IDirect3D9*(WINAPI*)(UINT);
    // Looked up at run time because systems before Vista have no such export, and a static import
    // would keep the program from starting there.
    auto create_ex = reinterpret_cast<Create9Ex>(
        reinterpret_cast<void*>(GetProcAddress(d3d_library_, "Direct3DCreate9Ex")));
    HRESULT hr;
    if (create_ex) {
        // Once the Ex entry point exists, its failure ends the call; the plain interface is used
        // only where the export is absent.
        extended_ = true;
        hr = create_ex(D3D_SDK_VERSION, &d3d_ex_);
        if (FAILED(hr) || !d3d_ex_) {
            CVR_LOG_AT(cvr::kLogNormal, kCreateD3D,
                       "Video_player CreateD3D: Direct3DCreate9Ex fail: err[0x%X]",
                       static_cast<unsigned>(hr));
            return false;
        }
        // IDirect3D9Ex derives from IDirect3D9, so the code below can use d3d_ on either path. The
        // extra reference pays for the second Release in release().
        d3d_ = d3d_ex_;
        d3d_->AddRef();
    } else {
        g_logManager.Print(
            1,
            "(%s) Video_player CreateD3D: not support Direct3DCreate9Ex, use Direct3DCreate9 "
            "instead",
            kCreateD3D);
        auto create = reinterpret_cast<Create9>(
            reinterpret_cast<void*>(GetProcAddress(d3d_library_, "Direct3DCreate9")));
        if (!create) {
            CVR_LOG_AT(cvr::kLogNormal, kCreateD3D,
                       "Video_player CreateD3D: not support Direct3DCreate9");
            return false;
        }
        d3d_ = create(D3D_SDK_VERSION);
        if (!d3d_) {
            CVR_LOG_AT(cvr::kLogNormal, kCreateD3D, "Video_player CreateD3D: Direct3DCreate9 fail");
            return false;
        }
    }

    D3DDISPLAYMODE mode = {};
    hr = d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    if (FAILED(hr)) {
        CVR_LOG_AT(cvr::kLogNormal, kCreateD3D,
                   "Video_player CreateD3D: GetAdapterDisplayMode fail: err[0x%X]",
                   static_cast<unsigned>(hr));
        return false;
    }

    D3DPRESENT_PARAMETERS params = {};
    // The back buffer has the picture's size, not the window's: Draw copies into it without
    // scaling, and presenting fits it to the window.
    params.BackBufferWidth = width_;
    params.BackBufferHeight = height_;
    params.BackBufferFormat = mode.Format;
    params.Windowed = TRUE;
    // The flip model needs both the Ex interface and a system other than 6.0. On 6.1 with Ex this
    // gives FLIPEX and two back buffers; on 6.0 with Ex it gives DISCARD, where the count stays 0
    // and Direct3D takes it as one.
    swap_effect_ =
        extended_ && !IsVistaOrServer2008Version() ? D3DSWAPEFFECT_FLIPEX : D3DSWAPEFFECT_DISCARD;
    params.SwapEffect = swap_effect_;
    // Presenting does not wait for the vertical blank, so the calling thread is not held to the
    // monitor's refresh rate.
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (swap_effect_ == D3DSWAPEFFECT_FLIPEX)
        params.BackBufferCount = 2;  // the flip model needs at least two

    if (extended_) {
        hr = d3d_ex_->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, device_window_,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, nullptr,
                                     &device_ex_);
        if (SUCCEEDED(hr)) {
            device_ = device_ex_;
            device_->AddRef();
        }
    } else {
        hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, device_window_,
                                D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device_);
    }
    if (FAILED(hr) || !device_) {
        CVR_LOG_AT(cvr::kLogNormal, kCreateD3D,
                   "Video_player CreateD3D: CreateDevice fail: err[0x%X]",
                   static_cast<unsigned>(hr));
        return false;
    }

    for (IDirect3DSurface9*& surface : g_pVideoSurfaces) {
        // Starting from E_NOTIMPL sends a device without Ex straight to the plain call below. Any
        // other failure of the Ex call is final.
        hr = E_NOTIMPL;
        if (extended_)
            hr = device_ex_->CreateOffscreenPlainSurfaceEx(width_, height_, surface_format_,
                                                           D3DPOOL_DEFAULT, &surface, nullptr, 0);
        // Without the Ex call (some runtimes leave it unimplemented) the plain one makes the same
        // surface: no shared handle, no usage.
        if (hr == E_NOTIMPL)
            hr = device_->CreateOffscreenPlainSurface(width_, height_, surface_format_,
                                                      D3DPOOL_DEFAULT, &surface, nullptr);
        if (FAILED(hr)) {
            g_logManager.Print(
                1, "(%s) Video_player CreateD3D: CreateOffscreenPlainSurface fail: err[0x%X]",
                kCreateD3D, static_cast<unsigned>(hr));
            // If the second surface fails, the first is freed here as well; the device stays until
            // release().
            ReleaseSurfaces();
            return false;
        }
    }
    g_videoSurfaceIndex = 0;
    presented_ = false;
    LockCurrent(0, kCreateD3D);
    return true;
}

// Locks the surface that g_videoSurfaceIndex selects, so the index must be set first and that
// surface must not be locked already. Success shows only in g_lRectARGB.pBits, since nothing is
// returned; a missing surface is handled as a failed lock.
void video_player_ffmpeg::LockCurrent(DWORD flags, const char* where) {
    g_lRectARGB.pBits = nullptr;
    g_lRectARGB.Pitch = 0;
    IDirect3DSurface9* surface = g_pVideoSurfaces[g_videoSurfaceIndex];
    HRESULT hr = surface ? surface->LockRect(&g_lRectARGB, nullptr, flags) : E_POINTER;
    if (FAILED(hr)) {
        // Never leave a pointer into a surface that is not locked.
        g_lRectARGB.pBits = nullptr;
        g_lRectARGB.Pitch = 0;
        CVR_LOG_AT(cvr::kLogNormal, where, "lockrect err[0x%X]", static_cast<unsigned>(hr));
    } else if (!g_lRectARGB.pBits) {
        CVR_LOG_AT(cvr::kLogNormal, where, "g_lRectARGB.pBits is NULL");
    }
}

bool video_player_ffmpeg::ffmpeg_decode_data(const uint8_t* data, size_t size, size_t* consumed,
                                             bool* got_picture) {
    // Decoding goes on without a locked surface, as only the conversion needs one.
    if (!g_lRectARGB.pBits)
        CVR_LOG_AT(cvr::kLogNormal, kDecode, "bad D3D RectRBG");
    StageClock clock(cvr::remote::FrameStage::kDecode);
    return decoder_.Decode(data, size, consumed, got_picture);
}

bool video_player_ffmpeg::ffmpeg_convert_data() {
    // The pitch may exceed the row but not fall short of it. A 1366-pixel row needs 5464 bytes, so
    // a pitch of 5504 passes and 5120 is refused, with the same log text as a null pointer.
    if (!g_lRectARGB.pBits || g_lRectARGB.Pitch < width_ * 4) {
        CVR_LOG_AT(cvr::kLogNormal, kConvert, "g_lRectARGB.pBits is NULL");
        return false;
    }
    int status = ippStsNoErr;
    StageClock clock(cvr::remote::FrameStage::kConvert);
    if (!cvr::remote::ConvertPicture(decoder_.picture(), width_, height_,
                                     static_cast<uint8_t*>(g_lRectARGB.pBits), g_lRectARGB.Pitch,
                                     &status, &convert_pool_)) {
        CVR_LOG_AT(cvr::kLogNormal, kConvert, "ippiYCbCr420ToBGR_8u_P3C4R convertion fail: [%d]",
                   status);
        return false;
    }
    return true;
}

bool ConvertVideoData(video_player_ffmpeg* player) {
    if (!player->ffmpeg_convert_data()) {
        return false;
    }
    // Taken after the conversion, so the delay below includes the time spent decoding and
    // converting.
    const DWORD now = timeGetTime();
    // The picture that answers a round-trip probe ends the round trip.
    if (g_facts.videoTimestamps && g_useCommandChannel &&
        InterlockedCompareExchange(&g_live.probeFrame, 0, 0) != 0) {
        g_statistics.SetRoundTripEnd(now);
    }
    // How long the picture took here since its timestamp arrived, and when it shows on the
    // streamer's clock.
    const LONG delay = static_cast<LONG>(now - static_cast<DWORD>(g_live.lastTimestampTick));
    InterlockedExchange(&g_avClock.localDelay, delay);
    // With a last timestamp of 5000 and a delay of 40, the picture counts as shown at 5040.
    InterlockedExchange(&g_avClock.presentationTime, g_live.lastTimestamp + delay);
    return true;
}

// Unlocks the filled surface, since a locked one cannot be copied from, then hands the other
// surface to the filling thread and only afterwards draws. The next picture can thus be converted
// while this one is being presented. It returns true even when unlocking or drawing fails; those
// errors are logged.
bool video_player_ffmpeg::ffmpeg_play(const RECT* source) {
    // Read before the main thread is let go to the next frame.
    const LONGLONG received = g_frameReceivedAt;
    IDirect3DSurface9* filled = g_pVideoSurfaces[g_videoSurfaceIndex];
    HRESULT hr = TimedStage(cvr::remote::FrameStage::kUnlock,
                            [&] { return filled ? filled->UnlockRect() : E_POINTER; });
    if (FAILED(hr))
        CVR_LOG_AT(cvr::kLogNormal, kPlay, "unlockrect err[0x%X]", static_cast<unsigned>(hr));

    // The index alternates 0, 1, 0; from here on 1 - g_videoSurfaceIndex is the surface just
    // filled.
    g_videoSurfaceIndex = 1 - g_videoSurfaceIndex;
    TimedStage(cvr::remote::FrameStage::kLock, [&] { LockCurrent(D3DLOCK_DISCARD, kPlay); });
    // Signalled only after the new lock, because the thread it wakes writes through g_lRectARGB.
    if (links_.frame_presented_event)
        SetEvent(links_.frame_presented_event);

    if (!device_ || !filled)
        return true;
    Draw(filled, source, true);
    RecordSince(cvr::remote::FrameStage::kLatency, received);
    presented_ = true;
    return true;
}

// Draws untimed, so repeats do not count in the stage timings. Returns false until ffmpeg_play has
// drawn a first picture.
bool video_player_ffmpeg::present_again(const RECT* source) {
    // The surface ffmpeg_play presented last stays unlocked and untouched until the next
    // ffmpeg_play: the main thread fills the other one.
    IDirect3DSurface9* last = g_pVideoSurfaces[1 - g_videoSurfaceIndex];
    if (!device_ || !last || !presented_)
        return false;
    Draw(last, source, false);
    return true;
}

// The caller's buffer must hold width_ * height_ pixels of four bytes. Rows are packed there but
// lie Pitch bytes apart in the surface: at width 1366, row 2 starts at pixel 2732 of the buffer
// and at byte 2 * Pitch of the surface.
bool video_player_ffmpeg::read_presented(uint32_t* pixels) {
    IDirect3DSurface9* last = g_pVideoSurfaces[1 - g_videoSurfaceIndex];
    if (!device_ || !last || !presented_ || !pixels)
        return false;
    D3DLOCKED_RECT locked = {};
    if (FAILED(last->LockRect(&locked, nullptr, D3DLOCK_READONLY)) || !locked.pBits)
        return false;
    for (int y = 0; y < height_; ++y) {
        memcpy(pixels + static_cast<size_t>(y) * width_,
               static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
               static_cast<size_t>(width_) * 4);
    }
    // Must be undone before the next present_again, which copies from this same surface.
    last->UnlockRect();
    return true;
}

// Copies the surface to the back buffer and presents it. Presenting happens even when the copy
// failed.
void video_player_ffmpeg::Draw(IDirect3DSurface9* surface, const RECT* source, bool timed) {
    IDirect3DSurface9* back = nullptr;
    HRESULT hr = device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (FAILED(hr) || !back) {
        CVR_LOG_AT(cvr::kLogNormal, kPlay, "getbackbuffer err[0x%X]", static_cast<unsigned>(hr));
    } else {
        const auto stretch = [&] {
            return device_->StretchRect(surface, nullptr, back, nullptr, D3DTEXF_NONE);
        };
        hr = timed ? TimedStage(cvr::remote::FrameStage::kStretch, stretch) : stretch();
        if (FAILED(hr))
            CVR_LOG_AT(cvr::kLogNormal, kPlay, "stretchrect err[0x%X]", static_cast<unsigned>(hr));
    }
    const auto present = [&] {
        if (extended_) {
            device_ex_->PresentEx(source, nullptr, nullptr, nullptr, 0);
            return;
        }
        // Without Ex, any result other than D3D_OK, a lost device included, sets the exit code
        // that ends the session.
        hr = device_->Present(source, nullptr, nullptr, nullptr);
        if (hr != D3D_OK) {
            CVR_LOG_AT(cvr::kLogNormal, kPlay, "D3D present err[0x%X], terminate the session",
                       static_cast<unsigned>(hr));
            SetExitCode(cvr::kExitWindowClosed);
        }
    };
    if (timed) {
        TimedStage(cvr::remote::FrameStage::kPresent, present);
    } else {
        present();
    }
    // GetBackBuffer added a reference, which would otherwise pile up with every picture and keep
    // the buffer alive.
    SafeRelease(back);
}
