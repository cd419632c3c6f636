// What the framework's own files share: the per-thread state (window map, temporary objects,
// the creation hook, the message being handled), the application object and resource module,
// and the precondition check at the top of the wrappers. Not for code outside compat/afx.
#pragma once

#include <memory>
#include <unordered_map>

#include "compat/afx/afxwin.h"

namespace afx_internal {

struct AfxThreadState {
    std::unordered_map<HWND, CWnd*> permanent;
    std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary_windows;
    std::unordered_map<HDC, std::unique_ptr<CDC>> temporary_dcs;
    std::unordered_map<HGDIOBJ, std::unique_ptr<CGdiObject>> temporary_objects;
    HHOOK cbt_hook = nullptr;
    CWnd* creating = nullptr;
    MSG current = {};
    CWinThread* thread = nullptr;

    void FreeTemporaries() {
        for (auto& entry : temporary_windows) {
            entry.second->m_hWnd = nullptr;
        }
        temporary_windows.clear();
        for (auto& entry : temporary_dcs) {
            entry.second->Detach();
        }
        temporary_dcs.clear();
        for (auto& entry : temporary_objects) {
            entry.second->Detach();
        }
        temporary_objects.clear();
    }
    ~AfxThreadState() {
        FreeTemporaries();
        if (cbt_hook) {
            UnhookWindowsHookEx(cbt_hook);
        }
    }
};

AfxThreadState& State();

extern CWinApp* g_app;
extern HINSTANCE g_resource;

template <typename T>
T* TemporaryGdiObject(HGDIOBJ handle) {
    if (!handle) {
        return nullptr;
    }
    auto& map = State().temporary_objects;
    auto found = map.find(handle);
    if (found == map.end()) {
        auto object = std::make_unique<T>();
        object->m_hObject = handle;
        found = map.emplace(handle, std::move(object)).first;
    }
    found->second->m_hObject = handle;
    return static_cast<T*>(found->second.get());
}

// The dialog procedure of framework dialogs: everything reaches the object through AfxWndProc.
INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);

// A caller's precondition at the top of a wrapper (attaching an attached object, creating over
// an existing window): returns whether it holds. Debug builds also report a failed one to the
// debugger output and stderr.
bool Check(bool condition, const char* what, const char* function);

}  // namespace afx_internal

#define AFX_PRECONDITION(condition) afx_internal::Check((condition), #condition, __FUNCTION__)
