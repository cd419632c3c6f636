// CPictureEx: a static that shows a picture and plays animated GIFs. The GIF is cut into frames
// at load; each frame is decoded once by the system picture loader into pixels. A worker thread
// composes the frames with their delays and disposal methods into a canvas of pixels, and the
// window's paint copies the canvas. Thread and window share only that canvas, under one lock;
// stopping joins the thread.
#pragma once

#include <ole2.h>
#include <olectl.h>

#include "compat/afx/afxwin.h"
#include "ui/portable/gif_canvas.h"

class CPictureEx : public CStatic {
    DECLARE_DYNAMIC(CPictureEx)
public:
    // Decoded frames stop once they hold this many pixels in all.
    static constexpr size_t kMaxDecodedPixels = size_t(32) << 20;

    CPictureEx();
    ~CPictureEx() override;
    CPictureEx(const CPictureEx&) = delete;
    CPictureEx& operator=(const CPictureEx&) = delete;

    BOOL LoadFromFile(LPCWSTR path);
    // The file `name` in the program's folder (the folder of the program file).
    BOOL LoadFromProgramFolder(LPCWSTR name);
    BOOL LoadFromResource(LPCWSTR name, LPCWSTR type);
    // The block stays the caller's; a size beyond the block is refused.
    BOOL LoadFromMemory(HGLOBAL block, DWORD size);
    // An animated GIF starts its thread (false); anything else is drawn once (true on success).
    BOOL StartAnimation();
    void StopAnimation();
    void Unload();
    CSize GetPictureSize() const { return CSize(m_nWidth, m_nHeight); }
    BOOL HasAnimation() const { return m_bIsGif && m_animation.frames.size() > 1; }
    int CountAnimationFrames() const { return HasAnimation() ? int(m_animation.frames.size()) : 0; }
    BOOL IsAnimating() const { return ::InterlockedCompareExchange(&m_bAnimating, 0, 0) != 0; }
    void SetBackgroundColor(COLORREF colour);
    COLORREF GetBackgroundColor() const { return m_crBackground; }
    void SetSourceRect(const RECT& rect) { m_rcSource = rect; }
    CRect GetSourceRect() const { return m_rcSource; }
    // A pixel of the canvas (what the next paint shows), read under the lock.
    COLORREF CanvasPixel(int x, int y);
    // How many frames the running or last animation drew (for watching progress).
    LONG FramesDrawn() const { return ::InterlockedCompareExchange(&m_nFramesDrawn, 0, 0); }

    CRect m_rcSource;
    int m_nWidth = 0, m_nHeight = 0;
    COLORREF m_crBackground = RGB(255, 255, 255);
    BOOL m_bIsGif = FALSE;
    mutable LONG m_bAnimating = 0;
    mutable LONG m_bStopRequested = 0;
    BOOL m_bCanvasReady = FALSE;
    HANDLE m_hThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    IPicture* m_pPicture = nullptr;
    gif::Animation m_animation;
    mutable LONG m_nFramesDrawn = 0;

protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint();
    void OnDestroy();
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }

    BOOL LoadBytes(const BYTE* data, DWORD size, HGLOBAL block);
    BOOL CreateCanvas(int width, int height);
    static DWORD WINAPI AnimationThreadProc(LPVOID self);
    void RunAnimation();
    bool StopRequested() const {
        return ::InterlockedCompareExchange(&m_bStopRequested, 0, 0) != 0;
    }

    CRITICAL_SECTION m_lock;
    // The window's copy of the canvas (UI thread only).
    HDC m_hPaintDC = nullptr;
    HBITMAP m_hPaintBitmap = nullptr;
    HGDIOBJ m_hPaintOld = nullptr;
    uint32_t* m_pPaintBits = nullptr;
};
