// A Direct3D 9 device with an X8R8G8B8 offscreen surface, written and read back through LockRect.
#include "wine_gtest.h"

#include <windows.h>
#include <d3d9.h>

namespace {

// Creates a windowed hardware device, writes one pixel into a 64x32 offscreen surface through a
// lock, then locks again read-only and expects the same colour. The window comes first because the
// device is bound to it, and teardown runs in the reverse order of creation.
TEST(SmokeD3d9, OffscreenSurfacePixelRoundTrip) {
    HWND window = CreateWindowExW(0, L"STATIC", L"d3d9 smoke", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);

    D3DPRESENT_PARAMETERS params = {};
    params.Windowed = TRUE;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // In windowed mode, D3DFMT_UNKNOWN takes the current display format, so the test doesn't
    // depend on the desktop's colour depth.
    params.BackBufferFormat = D3DFMT_UNKNOWN;
    params.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device);
    ASSERT_EQ(hr, D3D_OK);

    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 32, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                  &surface, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked = {};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
    ASSERT_NE(locked.pBits, nullptr);
    // Pitch is in bytes and may include padding, so 64 pixels of 4 bytes give only a lower bound
    // of 256.
    EXPECT_GE(locked.Pitch, 64 * 4);
    // Rows are stepped in bytes before the cast to DWORD. With a pitch of 256, row 7 starts at
    // byte 1792 and row[5] at byte 1812.
    auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + 7 * locked.Pitch);
    row[5] = 0x00123456;
    ASSERT_EQ(surface->UnlockRect(), D3D_OK);

    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The address is worked out again because pointers from the first lock are invalid after
    // UnlockRect, and the new lock refills both pBits and Pitch.
    row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + 7 * locked.Pitch);
    // The top byte of X8R8G8B8 is unused and its content isn't guaranteed, so only the 24 colour
    // bits are compared.
    EXPECT_EQ(row[5] & 0x00FFFFFF, 0x00123456u);
    ASSERT_EQ(surface->UnlockRect(), D3D_OK);

    surface->Release();
    device->Release();
    d3d->Release();
    DestroyWindow(window);
}

}  // namespace
