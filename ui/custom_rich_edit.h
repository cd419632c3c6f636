// CCustomRichEdit: a rich edit used as a read-only display of formatted text on a skinned
// dialog: RTF from a file or a resource, a background picture instead of its own background,
// mouse buttons ignored, cursor unchanged; embedded objects through an OLE callback.
#pragma once

#include "compat/afx/afxrich.h"
#include "core/scoped_win.h"

class CCustomRichEdit : public CRichEditCtrl {
    DECLARE_DYNAMIC(CCustomRichEdit)
public:
    class IExRichEditOleCallback : public IRichEditOleCallback {
    public:
        IExRichEditOleCallback() = default;
        virtual ~IExRichEditOleCallback() = default;
        IExRichEditOleCallback(const IExRichEditOleCallback&) = delete;
        IExRichEditOleCallback& operator=(const IExRichEditOleCallback&) = delete;

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetNewStorage(LPSTORAGE* storage) override;
        HRESULT STDMETHODCALLTYPE GetInPlaceContext(LPOLEINPLACEFRAME*, LPOLEINPLACEUIWINDOW*,
                                                    LPOLEINPLACEFRAMEINFO) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE ShowContainerUI(BOOL) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueryInsertObject(LPCLSID, LPSTORAGE, LONG) override {
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE DeleteObject(LPOLEOBJECT) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueryAcceptData(LPDATAOBJECT, CLIPFORMAT*, DWORD, BOOL,
                                                  HGLOBAL) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetClipboardData(CHARRANGE*, DWORD, LPDATAOBJECT*) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE GetDragDropEffect(BOOL, DWORD, LPDWORD) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE GetContextMenu(WORD, LPOLEOBJECT, CHARRANGE*, HMENU*) override {
            return E_NOTIMPL;
        }

    private:
        LONG m_nRefs = 0;
    };

    CCustomRichEdit() = default;
    ~CCustomRichEdit() override;

    void InstallOleCallback();
    // The background picture: the source area at (x, y) plus the control's origin ((0, 0), or
    // with `relative` its position in the parent's client area).
    void SetBackground(CDC* source, int x, int y, BOOL relative);
    void SetBackgroundBitmap(UINT bitmap_id, int x, int y, BOOL relative);
    BOOL LoadRtfFile(LPCWSTR path);
    BOOL LoadRtfResource(UINT id, LPCWSTR type);

    MemoryDC m_background;  // the part of the source behind the view, copied once
    IExRichEditOleCallback* m_pCallback = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnSetCursor(CWnd*, UINT, UINT) { return TRUE; }
    BOOL OnEraseBkgnd(CDC* dc);
};
