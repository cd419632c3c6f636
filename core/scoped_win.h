// Scope guards for Win32 resources: each owns one handle or pointer and gives it back when it
// goes out of scope. Header-only, no Windows call beyond the ones that free.
//
//   ScopedHandle file(CreateFileW(...));          // CloseHandle; null and INVALID_HANDLE_VALUE
//   ScopedGdiObject<HFONT> font(CreateFont...);    // DeleteObject
//   ScopedSelectObject keep(dc, font.get());       // selects, and restores the old object
//   ScopedHdc source(CreateCompatibleDC(dc));       // DeleteDC
//   MemoryDC face; face.Create(reference, w, h);   // a memory DC holding its own bitmap
//   ScopedComPtr<IAudioClient> client;             // Release; put() for out parameters
//   SafeRelease(m_device);                         // Release a raw COM member and null it
#pragma once

#include <windows.h>

class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    void Close() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }
    void reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Releases a COM pointer held in a raw member and nulls it.
template <class T>
void SafeRelease(T*& pointer) {
    if (pointer) {
        pointer->Release();
        pointer = nullptr;
    }
}

template <class T>
class ScopedComPtr {
public:
    ScopedComPtr() = default;
    explicit ScopedComPtr(T* pointer) : pointer_(pointer) {}
    ~ScopedComPtr() { SafeRelease(pointer_); }
    ScopedComPtr(const ScopedComPtr&) = delete;
    ScopedComPtr& operator=(const ScopedComPtr&) = delete;

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For an out parameter: releases what is held and hands out the slot.
    T** put() {
        SafeRelease(pointer_);
        return &pointer_;
    }
    void reset(T* pointer = nullptr) {
        SafeRelease(pointer_);
        pointer_ = pointer;
    }
    T* release() {
        T* pointer = pointer_;
        pointer_ = nullptr;
        return pointer;
    }

private:
    T* pointer_ = nullptr;
};

// A GDI object (font, bitmap, brush, pen, region) deleted with DeleteObject. Deselect it first:
// a ScopedSelectObject declared after it restores the context before it is deleted.
template <class H>
class ScopedGdiObject {
public:
    ScopedGdiObject() = default;
    explicit ScopedGdiObject(H object) : object_(object) {}
    ~ScopedGdiObject() { reset(); }
    ScopedGdiObject(const ScopedGdiObject&) = delete;
    ScopedGdiObject& operator=(const ScopedGdiObject&) = delete;

    H get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset(H object = nullptr) {
        if (object_) {
            ::DeleteObject(object_);
        }
        object_ = object;
    }

private:
    H object_ = nullptr;
};

// A context made by CreateCompatibleDC / CreateDC, deleted with DeleteDC.
class ScopedHdc {
public:
    explicit ScopedHdc(HDC dc) : dc_(dc) {}
    ~ScopedHdc() {
        if (dc_) {
            ::DeleteDC(dc_);
        }
    }
    ScopedHdc(const ScopedHdc&) = delete;
    ScopedHdc& operator=(const ScopedHdc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// Selects an object into a context and selects the previous one back at the end of the scope.
// A null object selects nothing.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object)
        : dc_(dc), old_(object ? ::SelectObject(dc, object) : nullptr) {}
    ~ScopedSelectObject() {
        if (old_) {
            ::SelectObject(dc_, old_);
        }
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// A memory device context with a bitmap of its own selected into it: the cached faces and
// back buffers of the skinned controls. Release (or the destructor) restores the context's
// first bitmap, then deletes the context and the bitmap.
class MemoryDC {
public:
    MemoryDC() = default;
    ~MemoryDC() { Release(); }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;

    // A context compatible with `reference` and a `width` x `height` bitmap compatible with it
    // (a monochrome one when `monochrome`). What was held before is released first.
    bool Create(HDC reference, int width, int height, bool monochrome = false) {
        Release();
        dc_ = ::CreateCompatibleDC(reference);
        bitmap_ = monochrome ? ::CreateBitmap(width, height, 1, 1, nullptr)
                             : ::CreateCompatibleBitmap(reference, width, height);
        if (!dc_ || !bitmap_) {
            Release();
            return false;
        }
        old_ = ::SelectObject(dc_, bitmap_);
        return true;
    }
    void Release() {
        if (dc_) {
            if (old_) {
                ::SelectObject(dc_, old_);
            }
            ::DeleteDC(dc_);
        }
        if (bitmap_) {
            ::DeleteObject(bitmap_);
        }
        dc_ = nullptr;
        bitmap_ = nullptr;
        old_ = nullptr;
    }

    HDC dc() const { return dc_; }
    operator HDC() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};
