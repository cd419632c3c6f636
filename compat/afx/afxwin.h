// A small window framework over the Win32 API in the shape of the class library the program's
// code was written against: application and thread objects, windows attached to C++ objects
// through a per-thread handle map, message maps with the usual handler signatures, notification
// reflection, dialogs with their own modal loop, device contexts, GDI objects and controls.
//
// How it works, in short:
//  - Every attached window runs AfxWndProc, which finds the object in the calling thread's map
//    and calls its virtual WindowProc: the message maps are walked from the most derived class to
//    CWnd; what no entry handles goes to the window's previous procedure (Default).
//  - Windows made through the framework (CWnd::CreateEx, CDialog::Create, DoModal) are attached
//    by a thread-local WH_CBT hook before their first message; existing windows (template
//    controls) are attached by subclassing (SubclassWindow, SubclassDlgItem, DDX_Control).
//  - A parent first offers WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, WM_MEASUREITEM, WM_COMPAREITEM and
//    WM_CTLCOLOR* to the child's object (OnChildNotify); a reflect entry there consumes it.
//  - Message loops (CWinThread::Run, CDialog::DoModal) offer each message to PreTranslateMessage
//    of every attached window from the target up to its top-level window, then to the thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "compat/afx/afxstr.h"

// Wraps Win32 windows, device contexts, GDI objects and threads in C++ objects whose small members
// forward straight to the API. A window message goes from AfxWndProc through the object's
// WindowProc to a map entry, whose lambda unpacks WPARAM and LPARAM and calls a member function; a
// handler that still wants the normal processing calls Default(). The CRuntimeClass records
// identify an object's class at run time and let AfxBeginThread create a thread object from its
// class. Pointers from CWnd::FromHandle and CDC::FromHandle may be temporaries of the calling
// thread, so keep the handle instead of the pointer. The wrappers pass m_hWnd or m_hDC on
// unchecked, so a window or DC must be created or attached before they are used.
class CWnd;
class CDC;
class CDataExchange;
class CWinThread;
class CWinApp;

// ---------------------------------------------------------------------------------------------
// Geometry

class CPoint : public POINT {
public:
    CPoint() { x = y = 0; }
    CPoint(int px, int py) {
        x = px;
        y = py;
    }
    // Implicit on purpose of use: a POINT filled in by the API can be passed wherever a CPoint is
    // expected, and the operators below accept either.
    CPoint(POINT p) {
        x = p.x;
        y = p.y;
    }
    // Packed coordinates of a mouse message (signed 16-bit each).
    explicit CPoint(LPARAM packed) {
        // The cast to short restores the sign that LOWORD drops. A packed value of 0x0014FFF6
        // gives x = -10 and y = 20; without the cast x would be 65526. Negative values occur while
        // the mouse is captured and on monitors left of or above the primary one.
        x = short(LOWORD(packed));
        y = short(HIWORD(packed));
    }
    void Offset(int dx, int dy) {
        x += dx;
        y += dy;
    }
    bool operator==(POINT p) const { return x == p.x && y == p.y; }
    bool operator!=(POINT p) const { return !(*this == p); }
    CPoint operator+(POINT p) const { return CPoint(x + p.x, y + p.y); }
    CPoint operator-(POINT p) const { return CPoint(x - p.x, y - p.y); }
};

class CSize : public SIZE {
public:
    CSize() { cx = cy = 0; }
    CSize(int w, int h) {
        cx = w;
        cy = h;
    }
    CSize(SIZE s) {
        cx = s.cx;
        cy = s.cy;
    }
    bool operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
};

// Adds no data members to RECT, so its address can be handed to the API as a RECT. Right and
// bottom are exclusive: Width() of left 10, right 30 is 20. Edges may be stored in the wrong
// order; Width() or Height() is then negative until NormalizeRect is called.
class CRect : public RECT {
public:
    CRect() { left = top = right = bottom = 0; }
    CRect(int l, int t, int r, int b) { SetRect(l, t, r, b); }
    CRect(const RECT& r) { SetRect(r.left, r.top, r.right, r.bottom); }
    // Reads through the pointer at once, so it must not be null, unlike the many API calls where a
    // null rectangle means the whole client area.
    CRect(const RECT* r) { SetRect(r->left, r->top, r->right, r->bottom); }
    CRect(POINT p, SIZE s) { SetRect(p.x, p.y, p.x + s.cx, p.y + s.cy); }

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division drops the half: edges 0 and 5 give 2. For negative sums it rounds towards
    // zero, so -3 and 0 give -1.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // A rectangle with crossed edges counts as empty as well, so normalize one made by dragging up
    // or left before testing it.
    bool IsRectEmpty() const { return left >= right || top >= bottom; }
    // Left and top belong to the rectangle, right and bottom do not. With (0, 0, 10, 10) the point
    // (9, 9) is inside and (10, 10) is outside, so two rectangles sharing an edge do not both
    // claim a point on it.
    bool PtInRect(POINT p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    void SetRect(int l, int t, int r, int b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    void OffsetRect(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    // Moves the top left corner to (x, y) and keeps the size, because the same offset goes to
    // opposite edges. (10, 10, 30, 20) moved to (0, 5) is offset by -10 and -5 and becomes (0, 5,
    // 20, 15).
    void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
    // Each amount is applied to both opposite edges, so the size changes by twice that much: a 10
    // by 10 rectangle inflated by (2, 3) becomes 14 by 16 around the same centre.
    void InflateRect(int dx, int dy) {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
    }
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
    // Here each edge has its own amount, counted inwards. Amounts larger than the rectangle make
    // the edges cross; nothing clamps them, and IsRectEmpty then returns TRUE.
    void DeflateRect(int l, int t, int r, int b) {
        left += l;
        top += t;
        right -= r;
        bottom -= b;
    }
    // Swaps crossed edges, so that (30, 5, 10, 20) becomes (10, 5, 30, 20). PtInRect finds no
    // point inside a rectangle that still has crossed edges.
    void NormalizeRect() {
        if (left > right) {
            std::swap(left, right);
        }
        if (top > bottom) {
            std::swap(top, bottom);
        }
    }
    // These conversions let a CRect stand directly as an argument for RECT pointers. A non-const
    // object converts to a writable pointer, so a call such as GetClientRect(r) fills it in place.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    bool operator==(const RECT& r) const {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    bool operator!=(const RECT& r) const { return !(*this == r); }
};

// ---------------------------------------------------------------------------------------------
// Run-time class information

class CObject;

// One record per class, linked to its base class through m_pBaseClass. Classes are compared by the
// address of their record, not by name, so each class must have exactly one definition of it.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;

    // Returns nullptr for a class declared without dynamic creation. An object made by the
    // IMPLEMENT_DYNCREATE creator comes from new, and the caller then owns it.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    // Walks from this record towards the root until the addresses match or the chain ends. A class
    // counts as derived from itself, because the walk starts with its own record.
    BOOL IsDerivedFrom(const CRuntimeClass* base) const {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
            if (c == base) {
                return TRUE;
            }
        }
        return FALSE;
    }
};

// Builds the record's name by token pasting: RUNTIME_CLASS(CWnd) becomes &CWnd::classCWnd. The
// argument must therefore be a plain class name, not one qualified with a namespace.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Leaves the class in public access, so members written after it are public until the next access
// specifier.
#define DECLARE_DYNAMIC(class_name)               \
public:                                           \
    static const CRuntimeClass class##class_name; \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

// The initializer holds only constants and addresses, so the record is ready before constructors
// of global objects run, whichever source file those are in. Use it once per class, in a source
// file; a second definition would break the identity by address.
#define IMPLEMENT_RUNTIMECLASS_(class_name, base_name, creator)                                \
    const CRuntimeClass class_name::class##class_name = {#class_name, int(sizeof(class_name)), \
                                                         creator, RUNTIME_CLASS(base_name)};   \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                                 \
        return RUNTIME_CLASS(class_name);                                                      \
    }

// Passes no creator, so CRuntimeClass::CreateObject returns nullptr for such a class while
// IsKindOf still works.
#define IMPLEMENT_DYNAMIC(class_name, base_name) \
    IMPLEMENT_RUNTIMECLASS_(class_name, base_name, nullptr)

// The class needs a default constructor for this. The creator has the signature stored in
// m_pfnCreateObject and returns the new object as a CObject pointer.
#define IMPLEMENT_DYNCREATE(class_name, base_name) \
    CObject* class_name::CreateObject() {          \
        return new class_name;                     \
    }                                              \
    IMPLEMENT_RUNTIMECLASS_(class_name, base_name, class_name::CreateObject)

// Root of the framework's classes. The virtual destructor allows deletion through a CObject
// pointer, and copying is deleted so that two objects cannot end up destroying the same handle.
class CObject {
public:
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    virtual ~CObject() = default;
    // Asks the object's dynamic class, since GetRuntimeClass is virtual. A class that omits the
    // DECLARE macros inherits the answer of its nearest base that has them.
    BOOL IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }

protected:
    CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};

// Adds nothing but its class record. GetMessageMap first appears in CWnd, so message maps can be
// declared for window classes but not for CWinThread or CWinApp.
class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
};

// ---------------------------------------------------------------------------------------------
// Message maps

// One entry: a message (or a reflected message, WM_REFLECT_BASE + message), a notification code
// for WM_COMMAND / WM_NOTIFY entries, a control id range, and the handler. The handler cracks the
// arguments, calls the member function and reports whether the message was handled; *result is
// the value returned to the system.
typedef BOOL (*AFX_PMSG)(CWnd* target, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

// One row of a message map. nID to nLastID is an inclusive range, and a table ends with a row
// whose pfn is null, so no separate length is stored.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    AFX_PMSG pfn;
};

// The base map is held as a function, not as a pointer to data, because each map is a local static
// built when its function is first called. This keeps the chain independent of the order in which
// source files are initialized.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Shifts a parent's message to a separate number for the control's own map: WM_COMMAND (0x0111)
// becomes 0xBD11 and WM_NOTIFY (0x004E) becomes 0xBC4E. These sums lie in the WM_APP range, so the
// program's private messages must keep clear of them.
#define WM_REFLECT_BASE 0xBC00

// Leaves the class in protected access, so put it last or follow it with an access specifier. The
// override requires CWnd somewhere among the base classes.
#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens the body of GetThisMessageMap and its table, which END_MESSAGE_MAP must close. Because the
// rows are written inside a member function, their lambdas may call protected handlers of the
// class. Name the direct base here: a class skipped over loses its own entries for this window.
// The sizeof keeps ThisClass used when the map has no rows.
#define BEGIN_MESSAGE_MAP(the_class, base_class)         \
    const AFX_MSGMAP* the_class::GetMessageMap() const { \
        return GetThisMessageMap();                      \
    }                                                    \
    const AFX_MSGMAP* the_class::GetThisMessageMap() {   \
        typedef the_class ThisClass;                     \
        typedef base_class TheBaseClass;                 \
        (void)sizeof(ThisClass);                         \
        static const AFX_MSGMAP_ENTRY entries[] = {
// Appends the terminating row and links the table to the base class's map. Both are local statics,
// so they are initialized once even if two threads ask for the map at the same time.
#define END_MESSAGE_MAP()                                                      \
    { 0, 0, 0, 0, nullptr }                                                    \
    }                                                                          \
    ;                                                                          \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                               \
    }

// An unchecked downcast. It holds because a map is reached through the object's own GetMessageMap,
// so the object is of the class that wrote the row or of one derived from it.
#define AFX_SELF_ static_cast<ThisClass*>(self_)
// Wraps the body in a lambda without captures, which converts to the plain function pointer
// AFX_PMSG. The body is a single macro argument, so a comma in it must stand inside parentheses,
// and each path through it must return whether the message was handled.
#define AFX_HANDLER_(body)                                                                     \
    [](CWnd* self_, UINT message_, WPARAM wparam_, LPARAM lparam_, LRESULT* result_) -> BOOL { \
        (void)message_;                                                                        \
        (void)wparam_;                                                                         \
        (void)lparam_;                                                                         \
        body                                                                                   \
    }
// For handlers without a result: the message counts as handled and the system receives 0, so the
// handler itself must call the base handler or Default() if the normal processing is still wanted.
// The trailing comma lets rows follow each other without separators.
#define AFX_VOID_(msg, call)                                                    \
    { msg, 0, 0, 0, AFX_HANDLER_(AFX_SELF_->call; *result_ = 0; return TRUE;) } \
    ,

// The handler must validate the window, through BeginPaint and EndPaint or by calling Default().
// Otherwise the update region stays invalid and Windows keeps producing WM_PAINT.
#define ON_WM_PAINT() AFX_VOID_(WM_PAINT, OnPaint())
#define ON_WM_DESTROY() AFX_VOID_(WM_DESTROY, OnDestroy())
#define ON_WM_CLOSE() AFX_VOID_(WM_CLOSE, OnClose())
#define ON_WM_MOUSELEAVE() AFX_VOID_(WM_MOUSELEAVE, OnMouseLeave())
#define ON_WM_MOUSEMOVE() AFX_VOID_(WM_MOUSEMOVE, OnMouseMove(UINT(wparam_), CPoint(lparam_)))
#define ON_WM_MOUSEHOVER() AFX_VOID_(WM_MOUSEHOVER, OnMouseHover(UINT(wparam_), CPoint(lparam_)))
#define ON_WM_LBUTTONDOWN() AFX_VOID_(WM_LBUTTONDOWN, OnLButtonDown(UINT(wparam_), CPoint(lparam_)))
#define ON_WM_LBUTTONUP() AFX_VOID_(WM_LBUTTONUP, OnLButtonUp(UINT(wparam_), CPoint(lparam_)))
#define ON_WM_LBUTTONDBLCLK() \
    AFX_VOID_(WM_LBUTTONDBLCLK, OnLButtonDblClk(UINT(wparam_), CPoint(lparam_)))
#define ON_WM_RBUTTONDOWN() AFX_VOID_(WM_RBUTTONDOWN, OnRButtonDown(UINT(wparam_), CPoint(lparam_)))
#define ON_WM_RBUTTONUP() AFX_VOID_(WM_RBUTTONUP, OnRButtonUp(UINT(wparam_), CPoint(lparam_)))
// Passes the virtual key, the repeat count and the high word of LPARAM as flags. An LPARAM of
// 0x40390001 arrives as count 1 and flags 0x4039: scan code 0x39, with bit 0x4000 saying that the
// key was already down. That bit separates auto-repeat from a fresh press.
#define ON_WM_KEYDOWN() \
    AFX_VOID_(WM_KEYDOWN, OnKeyDown(UINT(wparam_), UINT(LOWORD(lparam_)), UINT(HIWORD(lparam_))))
#define ON_WM_KEYUP() \
    AFX_VOID_(WM_KEYUP, OnKeyUp(UINT(wparam_), UINT(LOWORD(lparam_)), UINT(HIWORD(lparam_))))
#define ON_WM_CHAR() \
    AFX_VOID_(WM_CHAR, OnChar(UINT(wparam_), UINT(LOWORD(lparam_)), UINT(HIWORD(lparam_))))
#define ON_WM_SIZE()   \
    AFX_VOID_(WM_SIZE, \
              OnSize(UINT(wparam_), int(short(LOWORD(lparam_))), int(short(HIWORD(lparam_)))))
// Positions are signed 16-bit values, as for the mouse: a low word of 0xFFF8 is x = -8, which a
// window partly off the left of the screen can have.
#define ON_WM_MOVE() \
    AFX_VOID_(WM_MOVE, OnMove(int(short(LOWORD(lparam_))), int(short(HIWORD(lparam_)))))
#define ON_WM_TIMER() AFX_VOID_(WM_TIMER, OnTimer(UINT_PTR(wparam_)))
#define ON_WM_ENABLE() AFX_VOID_(WM_ENABLE, OnEnable(BOOL(wparam_)))
#define ON_WM_SHOWWINDOW() AFX_VOID_(WM_SHOWWINDOW, OnShowWindow(BOOL(wparam_), UINT(lparam_)))
// WPARAM names the window that lost the focus and may be null, for example when it belonged to
// another program, so the handler must accept nullptr. The pointer may also be a temporary one and
// must not be stored.
#define ON_WM_SETFOCUS() \
    AFX_VOID_(WM_SETFOCUS, OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wparam_))))
#define ON_WM_KILLFOCUS() \
    AFX_VOID_(WM_KILLFOCUS, OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wparam_))))
// The system uses the low four bits of the command itself, so a handler must compare (id &
// 0xFFF0): dragging the caption can send 0xF012, which masks to SC_MOVE, 0xF010.
#define ON_WM_SYSCOMMAND() AFX_VOID_(WM_SYSCOMMAND, OnSysCommand(UINT(wparam_), lparam_))
// The pointer is null when the message comes from the window's own scroll bar instead of a
// control. The cast is not checked: a trackbar sends this message too, so call only what the real
// control understands. The position has just 16 bits; for larger ranges read nTrackPos through
// GetScrollInfo.
#define ON_WM_VSCROLL()                                                                  \
    AFX_VOID_(WM_VSCROLL, OnVScroll(UINT(LOWORD(wparam_)), UINT(short(HIWORD(wparam_))), \
                                    reinterpret_cast<CScrollBar*>(                       \
                                        CWnd::FromHandle(reinterpret_cast<HWND>(lparam_)))))
// LPARAM is the window that gains the capture, or null when the capture was simply released, so
// the handler must accept nullptr.
#define ON_WM_CAPTURECHANGED()   \
    AFX_VOID_(WM_CAPTURECHANGED, \
              OnCaptureChanged(CWnd::FromHandle(reinterpret_cast<HWND>(lparam_))))
#define ON_WM_SYSCOLORCHANGE() AFX_VOID_(WM_SYSCOLORCHANGE, OnSysColorChange())
// The distance is signed, in multiples or fractions of WHEEL_DELTA (120): a high word of 0xFF88 is
// -120, one notch towards the user. The point is in screen coordinates, unlike in the other mouse
// messages, so convert it with ScreenToClient before a hit test.
#define ON_WM_MOUSEWHEEL()                                                            \
    {                                                                                 \
        WM_MOUSEWHEEL, 0, 0, 0,                                                       \
            AFX_HANDLER_(*result_ = AFX_SELF_->OnMouseWheel(                          \
                             UINT(LOWORD(wparam_)), short(HIWORD(wparam_)),           \
                             CPoint(short(LOWORD(lparam_)), short(HIWORD(lparam_)))); \
                         return TRUE;)                                                \
    }                                                                                 \
    ,
#define ON_WM_HELPINFO()                                                                         \
    {                                                                                            \
        WM_HELP, 0, 0, 0,                                                                        \
            AFX_HANDLER_(*result_ = AFX_SELF_->OnHelpInfo(reinterpret_cast<HELPINFO*>(lparam_)); \
                         return TRUE;)                                                           \
    }                                                                                            \
    ,
// Messages of a control's own class (LRESULT OnMessage(WPARAM, LPARAM)) use ON_MESSAGE.
#define ON_WM_ERASEBKGND()                                                     \
    {                                                                          \
        WM_ERASEBKGND, 0, 0, 0,                                                \
            AFX_HANDLER_(*result_ = AFX_SELF_->OnEraseBkgnd(                   \
                             CDC::FromHandle(reinterpret_cast<HDC>(wparam_))); \
                         return TRUE;)                                         \
    }                                                                          \
    ,
// The handler's return value goes back to the system: 0 continues the creation, while -1 destroys
// the window and makes the creating call return null.
#define ON_WM_CREATE()                                                                        \
    {                                                                                         \
        WM_CREATE, 0, 0, 0,                                                                   \
            AFX_HANDLER_(*result_ =                                                           \
                             AFX_SELF_->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lparam_)); \
                         return TRUE;)                                                        \
    }                                                                                         \
    ,
// Returning nonzero tells the system that the cursor is set and ends the processing. Returning 0
// after setting a cursor lets later processing replace it.
#define ON_WM_SETCURSOR()                                                       \
    {                                                                           \
        WM_SETCURSOR, 0, 0, 0,                                                  \
            AFX_HANDLER_(*result_ = AFX_SELF_->OnSetCursor(                     \
                             CWnd::FromHandle(reinterpret_cast<HWND>(wparam_)), \
                             UINT(LOWORD(lparam_)), UINT(HIWORD(lparam_)));     \
                         return TRUE;)                                          \
    }                                                                           \
    ,
#define ON_WM_QUERYDRAGICON()                                                                \
    {                                                                                        \
        WM_QUERYDRAGICON, 0, 0, 0,                                                           \
            AFX_HANDLER_(*result_ = reinterpret_cast<LRESULT>(AFX_SELF_->OnQueryDragIcon()); \
                         return TRUE;)                                                       \
    }                                                                                        \
    ,
// Expands to three rows that share one handler, covering static, edit and dialog colours. Buttons,
// list boxes and scroll bars have messages of their own that these rows do not match. Read-only
// and disabled edit controls ask as CTLCOLOR_STATIC. The system paints with the returned brush
// after the handler has ended and does not free it, so the brush must be a longer-lived object.
#define ON_WM_CTLCOLOR()                                                                           \
    {                                                                                              \
        WM_CTLCOLORSTATIC, 0, 0, 0,                                                                \
            AFX_HANDLER_(*result_ = reinterpret_cast<LRESULT>(AFX_SELF_->OnCtlColor(               \
                             CDC::FromHandle(reinterpret_cast<HDC>(wparam_)),                      \
                             CWnd::FromHandle(reinterpret_cast<HWND>(lparam_)), CTLCOLOR_STATIC)); \
                         return TRUE;)                                                             \
    }                                                                                              \
    , {                                                                                            \
        WM_CTLCOLOREDIT, 0, 0, 0,                                                                  \
            AFX_HANDLER_(*result_ = reinterpret_cast<LRESULT>(AFX_SELF_->OnCtlColor(               \
                             CDC::FromHandle(reinterpret_cast<HDC>(wparam_)),                      \
                             CWnd::FromHandle(reinterpret_cast<HWND>(lparam_)), CTLCOLOR_EDIT));   \
                         return TRUE;)                                                             \
    }                                                                                              \
    , {                                                                                            \
        WM_CTLCOLORDLG, 0, 0, 0,                                                                   \
            AFX_HANDLER_(*result_ = reinterpret_cast<LRESULT>(AFX_SELF_->OnCtlColor(               \
                             CDC::FromHandle(reinterpret_cast<HDC>(wparam_)),                      \
                             CWnd::FromHandle(reinterpret_cast<HWND>(lparam_)), CTLCOLOR_DLG));    \
                         return TRUE;)                                                             \
    }                                                                                              \
    ,

// LRESULT OnMessage(WPARAM, LPARAM)
#define ON_MESSAGE(msg, fn)                                                                  \
    { msg, 0, 0, 0, AFX_HANDLER_(*result_ = AFX_SELF_->fn(wparam_, lparam_); return TRUE;) } \
    ,
// The table copies the variable's value when the map is first used, so RegisterWindowMessage must
// have filled the variable before then. A variable still 0 at that point stays 0 in the table,
// even if it is set later.
#define ON_REGISTERED_MESSAGE(msg_variable, fn) ON_MESSAGE(msg_variable, fn)

// void OnCommand() for a menu or accelerator command, or a button's BN_CLICKED (code 0).
#define ON_COMMAND(id, fn)                                            \
    {                                                                 \
        WM_COMMAND, 0, UINT(id), UINT(id),                            \
            AFX_HANDLER_(AFX_SELF_->fn(); *result_ = 0; return TRUE;) \
    }                                                                 \
    ,
// Both ends of the range are included, and the handler is told which id it was: with 100 to 103, a
// command 102 calls fn(102).
#define ON_COMMAND_RANGE(first, last, fn)                                                  \
    {                                                                                      \
        WM_COMMAND, 0, UINT(first), UINT(last),                                            \
            AFX_HANDLER_(AFX_SELF_->fn(UINT(LOWORD(wparam_))); *result_ = 0; return TRUE;) \
    }                                                                                      \
    ,
// The handler receives neither the id nor the code, so controls that share a function cannot be
// told apart inside it.
#define ON_CONTROL(code, id, fn)                                      \
    {                                                                 \
        WM_COMMAND, UINT(code), UINT(id), UINT(id),                   \
            AFX_HANDLER_(AFX_SELF_->fn(); *result_ = 0; return TRUE;) \
    }                                                                 \
    ,
// BN_CLICKED is 0, so this makes the same row as ON_COMMAND for that id. A menu command with the
// same id therefore reaches the same handler.
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_VSCROLL(id, fn) ON_CONTROL(EN_VSCROLL, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(EN_SETFOCUS, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
// void OnNotify(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, fn)                                                                   \
    {                                                                                             \
        WM_NOTIFY, UINT(code), UINT(id), UINT(id),                                                \
            AFX_HANDLER_(*result_ = 0; AFX_SELF_->fn(reinterpret_cast<NMHDR*>(lparam_), result_); \
                         return TRUE;)                                                            \
    }                                                                                             \
    ,

// Reflected notifications, handled by the control's own object. The plain forms consume the
// notification; the _EX forms return BOOL: FALSE lets the parent handle it as well.
#define ON_CONTROL_REFLECT(code, fn)                                  \
    {                                                                 \
        WM_REFLECT_BASE + WM_COMMAND, UINT(code), 0, 0,               \
            AFX_HANDLER_(AFX_SELF_->fn(); *result_ = 0; return TRUE;) \
    }                                                                 \
    ,
// The handler's answer becomes the row's answer: TRUE consumes the notification, FALSE leaves it
// for the parent. The result is 0 in both cases unless the parent sets another.
#define ON_CONTROL_REFLECT_EX(code, fn)                                        \
    {                                                                          \
        WM_REFLECT_BASE + WM_COMMAND, UINT(code), 0, 0,                        \
            AFX_HANDLER_(*result_ = 0; return AFX_SELF_->fn() ? TRUE : FALSE;) \
    }                                                                          \
    ,
// The result is cleared first and then passed to the handler, which may overwrite it. Codes such
// as NM_CUSTOMDRAW are negative numbers stored as unsigned, hence the conversion to UINT.
#define ON_NOTIFY_REFLECT(code, fn)                                                               \
    {                                                                                             \
        WM_REFLECT_BASE + WM_NOTIFY, UINT(code), 0, 0,                                            \
            AFX_HANDLER_(*result_ = 0; AFX_SELF_->fn(reinterpret_cast<NMHDR*>(lparam_), result_); \
                         return TRUE;)                                                            \
    }                                                                                             \
    ,
#define ON_NOTIFY_REFLECT_EX(code, fn)                                                    \
    {                                                                                     \
        WM_REFLECT_BASE + WM_NOTIFY, UINT(code), 0, 0,                                    \
            AFX_HANDLER_(*result_ = 0;                                                    \
                         return AFX_SELF_->fn(reinterpret_cast<NMHDR*>(lparam_), result_) \
                                    ? TRUE                                                \
                                    : FALSE;)                                             \
    }                                                                                     \
    ,
// The class must supply CtlColor(CDC*, UINT) itself, since CWnd has none. A null brush makes the
// row report the message as not handled, so the parent's OnCtlColor still gets its turn; a real
// brush ends the search.
#define ON_WM_CTLCOLOR_REFLECT()                                                                 \
    {                                                                                            \
        WM_REFLECT_BASE + WM_CTLCOLORSTATIC, 0, 0, 0,                                            \
            AFX_HANDLER_(*result_ = reinterpret_cast<LRESULT>(AFX_SELF_->CtlColor(               \
                             CDC::FromHandle(reinterpret_cast<HDC>(wparam_)), CTLCOLOR_STATIC)); \
                         return *result_ != 0;)                                                  \
    }                                                                                            \
    , {                                                                                          \
        WM_REFLECT_BASE + WM_CTLCOLOREDIT, 0, 0, 0,                                              \
            AFX_HANDLER_(*result_ = reinterpret_cast<LRESULT>(AFX_SELF_->CtlColor(               \
                             CDC::FromHandle(reinterpret_cast<HDC>(wparam_)), CTLCOLOR_EDIT));   \
                         return *result_ != 0;)                                                  \
    }                                                                                            \
    ,

// ---------------------------------------------------------------------------------------------
// GDI objects and device contexts

class CGdiObject : public CObject {
    DECLARE_DYNAMIC(CGdiObject)
public:
    // The handle this object is responsible for: the destructor passes it to DeleteObject. Call
    // Detach first if the handle must outlive the object, for example a region given to
    // SetWindowRgn, which then belongs to the system.
    HGDIOBJ m_hObject = nullptr;

    // Select the object out of its device context before this runs. GDI refuses to delete a pen,
    // brush, font or bitmap that is still selected, and the handle would leak.
    ~CGdiObject() override { DeleteObject(); }
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    // Returns 0 when no handle is attached, otherwise the number of bytes written, so callers can
    // test for 0 in both failure cases.
    int GetObject(int size, void* out) const {
        return m_hObject ? ::GetObjectW(m_hObject, size, out) : 0;
    }
};

class CBitmap : public CGdiObject {
    DECLARE_DYNAMIC(CBitmap)
public:
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
    static CBitmap* FromHandle(HBITMAP bitmap);
    // Pass a window or screen DC, not a fresh memory DC. A new memory DC holds a monochrome bitmap
    // of one pixel, and a bitmap made compatible with it is monochrome as well.
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    BOOL CreateBitmap(int width, int height, UINT planes, UINT bits, const void* data) {
        return Attach(::CreateBitmap(width, height, planes, bits, data));
    }
    BOOL LoadBitmap(UINT id);
    int GetBitmap(BITMAP* out) const { return GetObject(sizeof(BITMAP), out); }
    // Stores a size in tenths of a millimetre with the bitmap and returns the previous one. GDI
    // does not use it and the pixel size stays as it was, so it serves as a note for the program.
    CSize SetBitmapDimension(int w, int h) {
        SIZE old = {};
        ::SetBitmapDimensionEx(*this, w, h, &old);
        return CSize(old);
    }
    CSize GetBitmapDimension() const {
        SIZE s = {};
        ::GetBitmapDimensionEx(*this, &s);
        return CSize(s);
    }
};

class CFont : public CGdiObject {
    DECLARE_DYNAMIC(CFont)
public:
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    static CFont* FromHandle(HFONT font);
    BOOL CreateFontIndirect(const LOGFONTW* font) { return Attach(::CreateFontIndirectW(font)); }
    // The size is in tenths of a point: 90 asks for a font of 9 points.
    BOOL CreatePointFont(int tenths, LPCWSTR face, CDC* dc = nullptr);
    int GetLogFont(LOGFONTW* out) const { return GetObject(sizeof(LOGFONTW), out); }
};

class CBrush : public CGdiObject {
    DECLARE_DYNAMIC(CBrush)
public:
    CBrush() = default;
    // A constructor cannot report failure, so a brush that could not be created shows up as a null
    // GetSafeHandle(). Construct empty and call CreateSolidBrush where the result matters.
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
    static CBrush* FromHandle(HBRUSH brush);
    BOOL CreateSolidBrush(COLORREF colour) { return Attach(::CreateSolidBrush(colour)); }
};

class CPen : public CGdiObject {
    DECLARE_DYNAMIC(CPen)
public:
    CPen() = default;
    CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
    BOOL CreatePen(int style, int width, COLORREF colour) {
        return Attach(::CreatePen(style, width, colour));
    }
};

class CRgn : public CGdiObject {
    DECLARE_DYNAMIC(CRgn)
public:
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
    BOOL CreateRectRgnIndirect(LPCRECT rect) { return Attach(::CreateRectRgnIndirect(rect)); }
    BOOL CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) {
        return Attach(::CreateRoundRectRgn(l, t, r, b, w, h));
    }
    BOOL CreateEllipticRgn(int l, int t, int r, int b) {
        return Attach(::CreateEllipticRgn(l, t, r, b));
    }
    // This object must already hold a region, even an empty one, because the API overwrites an
    // existing region and does not create one. The pointer a is dereferenced; b may be null, as
    // for RGN_COPY, which uses one source. The return value is the kind of region, or ERROR.
    int CombineRgn(CRgn* a, CRgn* b, int mode) {
        return ::CombineRgn(*this, *a, b ? HRGN(*b) : nullptr, mode);
    }
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(*this, x, y); }
};

class CDC : public CObject {
    DECLARE_DYNAMIC(CDC)
public:
    HDC m_hDC = nullptr;

    CDC() = default;
    ~CDC() override;
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const { return m_hDC; }
    // A temporary object for a handle, valid until the thread next goes idle.
    static CDC* FromHandle(HDC dc);
    BOOL Attach(HDC dc);
    HDC Detach();
    // A null dc gives a memory DC compatible with the screen. Select a bitmap into it before
    // drawing, because it starts with a single monochrome pixel.
    BOOL CreateCompatibleDC(CDC* dc) {
        return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr));
    }
    BOOL DeleteDC();

    // Keep the returned previous object and select it back before the new one is destroyed or the
    // DC goes away; otherwise the new object cannot be deleted.
    CBitmap* SelectObject(CBitmap* bitmap);
    CFont* SelectObject(CFont* font);
    CBrush* SelectObject(CBrush* brush);
    CPen* SelectObject(CPen* pen);
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    CGdiObject* SelectStockObject(int index);
    CBitmap* GetCurrentBitmap() const;

    // The source may be null for raster operations that use no source, such as PATCOPY or
    // BLACKNESS.
    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
    }
    BOOL StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh,
                    DWORD rop) {
        return ::StretchBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh, rop);
    }
    void FillSolidRect(LPCRECT rect, COLORREF colour);
    // Turns a position and size into exclusive edges: x = 5 with w = 10 fills columns 5 to 14,
    // since right becomes 15.
    void FillSolidRect(int x, int y, int w, int h, COLORREF colour) {
        CRect r(x, y, x + w, y + h);
        FillSolidRect(&r, colour);
    }
    void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, *brush); }
    // Draws by XOR, so a second call with the same rectangle removes the frame. Calls must be
    // paired exactly, and a repaint in between upsets the pairing.
    void DrawFocusRect(LPCRECT rect) { ::DrawFocusRect(m_hDC, rect); }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    BOOL TextOut(int x, int y, const CString& text) {
        return ::TextOutW(m_hDC, x, y, text, text.GetLength());
    }
    // With DT_CALCRECT in the format nothing is drawn and the rectangle is changed to fit the
    // text. The usual order is one such call to measure and a second one to draw.
    int DrawText(const CString& text, LPRECT rect, UINT format) {
        return ::DrawTextW(m_hDC, text, text.GetLength(), rect, format);
    }
    BOOL GetTextMetrics(TEXTMETRICW* out) const { return ::GetTextMetricsW(m_hDC, out); }
    // Measures with the font currently selected, so select the font before measuring. Line breaks
    // are not interpreted: the text is measured as a single line.
    CSize GetTextExtent(LPCWSTR text, int count) const {
        SIZE s = {};
        ::GetTextExtentPoint32W(m_hDC, text, count, &s);
        return CSize(s);
    }
    CSize GetTextExtent(const CString& text) const { return GetTextExtent(text, text.GetLength()); }
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
    DWORD SetLayout(DWORD layout) { return ::SetLayout(m_hDC, layout); }
    DWORD GetLayout() const { return ::GetLayout(m_hDC); }
    // Returns an identifier for RestoreDC, or 0 on failure. RestoreDC brings back the selected
    // objects and modes, and also discards states saved after the given one.
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    // A null region removes the clipping. The DC works on a copy of the region, so the CRgn may be
    // changed or destroyed afterwards.
    int SelectClipRgn(CRgn* region) {
        return ::SelectClipRgn(m_hDC, region ? HRGN(*region) : nullptr);
    }
};

class CPaintDC : public CDC {
    DECLARE_DYNAMIC(CPaintDC)
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    // Holds the rectangle to be repainted in rcPaint, which a handler can use to limit its
    // drawing.
    PAINTSTRUCT m_ps = {};

protected:
    HWND m_hWnd;
};

class CClientDC : public CDC {
    DECLARE_DYNAMIC(CClientDC)
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

protected:
    HWND m_hWnd;
};

class CWindowDC : public CDC {
    DECLARE_DYNAMIC(CWindowDC)
public:
    explicit CWindowDC(CWnd* wnd);
    ~CWindowDC() override;

protected:
    HWND m_hWnd;
};

// ---------------------------------------------------------------------------------------------
// Windows

class CScrollBar;

// The C++ object and the window have separate lifetimes: the object exists before its window is
// created and may remain after it is destroyed, with m_hWnd linking the two while they are
// attached. Handles are mapped per thread, so use an object on the thread that owns its window.
class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    // Null until a window is created or attached. GetSafeHwnd returns it as it stands and does not
    // check that the window still exists; IsWindow asks the system.
    HWND m_hWnd = nullptr;

    CWnd() = default;
    ~CWnd() override;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    // Compares handles, not objects, so a temporary object equals the attached one for the same
    // window. Two objects without a window are equal as well.
    bool operator==(const CWnd& other) const { return m_hWnd == other.m_hWnd; }

    // The object attached to `hwnd` on this thread, or a temporary one valid until the thread
    // next goes idle. nullptr for a null handle.
    static CWnd* FromHandle(HWND hwnd);
    // The attached object on this thread, or nullptr.
    static CWnd* FromHandlePermanent(HWND hwnd);

    // Attach without subclassing; Detach forgets the handle.
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Attach and route the window's messages through this object.
    BOOL SubclassWindow(HWND hwnd);
    // Combines the lookup of a dialog child by id with SubclassWindow. The child must already
    // exist, so call it from OnInitDialog or later, not from the dialog's constructor.
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    virtual BOOL Create(LPCWSTR class_name, LPCWSTR window_name, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id);
    virtual BOOL CreateEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                          const RECT& rect, CWnd* parent, UINT id, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();

    // Message processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual void PreSubclassWindow() {}
    virtual void PostNcDestroy() {}
    virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
    virtual BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result);
    virtual BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
    BOOL ReflectChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
    // The current message handed to the previous window procedure.
    LRESULT Default();
    // An override lists its DDX calls here. The same list runs in both directions, as
    // m_bSaveAndValidate says, so avoid side effects that suit just one of them.
    virtual void DoDataExchange(CDataExchange*) {}
    // TRUE copies from the controls to the variables, FALSE from the variables to the controls.
    // Calling it with the wrong direction overwrites the newer values.
    BOOL UpdateData(BOOL save = TRUE);
    // PreTranslateMessage of every attached window from msg->hwnd up to `stop` (inclusive).
    static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);
    static const AFX_MSGMAP* GetThisMessageMap();
    // A class without DECLARE_MESSAGE_MAP inherits this and so uses the map of its nearest base
    // that has one.
    virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }

    // Thin wrappers.
    LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const {
        return ::SendMessageW(m_hWnd, m, w, l);
    }
    // Returns before the message is handled, so data that the parameters point to must still exist
    // later; SendMessage waits for the receiver and allows pointers to local variables.
    BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const {
        return ::PostMessageW(m_hWnd, m, w, l);
    }
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    // For a top-level popup the API returns the owner here, not a parent. GetOwner asks for the
    // owner specifically and gives nullptr for a child window.
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
    CWnd* GetWindow(UINT cmd) const { return FromHandle(::GetWindow(m_hWnd, cmd)); }
    CWnd* GetTopWindow() const { return FromHandle(::GetTopWindow(m_hWnd)); }
    void SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
    void GetWindowText(CString& out) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
    // Treats the RECT as two points, left/top and right/bottom, and converts each. With the client
    // area at screen position (100, 50), (0, 0, 20, 10) becomes (100, 50, 120, 60).
    void ClientToScreen(LPRECT r) const {
        ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(r));
        ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(r) + 1);
    }
    void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
    void ScreenToClient(LPRECT r) const {
        ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(r));
        ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(r) + 1);
    }
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, w, h, repaint);
    }
    // Converts edges to a size: (10, 20, 110, 70) gives a width of 100 and a height of 50. A child
    // is placed relative to its parent's client area, so a rectangle from GetWindowRect must first
    // go through the parent's ScreenToClient.
    void MoveWindow(LPCRECT r, BOOL repaint = TRUE) {
        MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
    }
    // A null after is HWND_TOP, which raises the window. Pass SWP_NOZORDER when just the position
    // or size should change.
    BOOL SetWindowPos(const CWnd* after, int x, int y, int w, int h, UINT flags) {
        return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, w, h, flags);
    }
    // Returns whether the window was visible before the call, not whether the call succeeded.
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    // The parents count too: a child with WS_VISIBLE inside a hidden dialog is reported as not
    // visible. Test GetStyle() & WS_VISIBLE for the child's own state.
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    // Marks the client area for a later WM_PAINT and draws nothing itself, so several calls end in
    // one repaint. UpdateWindow forces the pending paint at once.
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    // With the defaults the whole client area is invalidated, erased and painted before the call
    // returns, so the paint handler runs inside the caller.
    BOOL RedrawWindow(LPCRECT rect = nullptr, HRGN region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
        return ::RedrawWindow(m_hWnd, rect, region, flags);
    }
    DWORD GetStyle() const { return DWORD(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return DWORD(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    // The control keeps the handle without copying the font, so the CFont must live at least as
    // long as the control uses it. A null font selects the system font.
    void SetFont(CFont* font, BOOL redraw = TRUE) {
        SendMessage(WM_SETFONT, WPARAM(font ? HFONT(*font) : nullptr), redraw);
    }
    CFont* GetFont() const { return CFont::FromHandle(HFONT(SendMessage(WM_GETFONT))); }
    HICON SetIcon(HICON icon, BOOL big) {
        return HICON(SendMessage(WM_SETICON, big, LPARAM(icon)));
    }
    // Each call needs a matching ReleaseDC on the same window and thread. The returned object may
    // be a temporary one, so release it before control goes back to the message loop.
    CDC* GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
    // The handle is detached from the object before it is released, so the object does not go on
    // holding a DC that is no longer valid.
    int ReleaseDC(CDC* dc) { return dc ? ::ReleaseDC(m_hWnd, dc->Detach()) : 0; }
    // Using an id again on the same window replaces that timer. Without a callback the ticks
    // arrive as WM_TIMER, which has low priority, and missed ticks are merged.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    // Returns the window that had the focus before, or nullptr if there was none or the call
    // failed.
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    BOOL BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }
    void CenterWindow(CWnd* alternate = nullptr);
    int GetDlgItemText(int id, CString& out) const;
    void SetDlgItemText(int id, LPCWSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    // Fails while another window holds the clipboard open, so test the result, and call
    // CloseClipboard after each success or other programs stay locked out.
    BOOL OpenClipboard() { return ::OpenClipboard(m_hWnd); }

protected:
    // Handlers with the conventional names; the defaults hand the message on (Default()).
    void OnPaint() { Default(); }
    // Nonzero means that the background has been erased. A handler that paints everything in
    // OnPaint can return TRUE here to avoid flicker.
    BOOL OnEraseBkgnd(CDC*) { return BOOL(Default()); }
    // These handlers are not virtual. A derived class declares one with the same name and its map
    // row calls that version through ThisClass, so without a row in the map it is not called.
    // Default() takes the message in progress, so changed arguments passed to a base handler do
    // not reach the system.
    void OnMouseMove(UINT, CPoint) { Default(); }
    void OnMouseHover(UINT, CPoint) { Default(); }
    void OnMouseLeave() { Default(); }
    void OnLButtonDown(UINT, CPoint) { Default(); }
    void OnLButtonUp(UINT, CPoint) { Default(); }
    void OnLButtonDblClk(UINT, CPoint) { Default(); }
    void OnRButtonDown(UINT, CPoint) { Default(); }
    void OnRButtonUp(UINT, CPoint) { Default(); }
    void OnKeyDown(UINT, UINT, UINT) { Default(); }
    void OnKeyUp(UINT, UINT, UINT) { Default(); }
    void OnChar(UINT, UINT, UINT) { Default(); }
    void OnSize(UINT, int, int) { Default(); }
    void OnMove(int, int) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnEnable(BOOL) { Default(); }
    void OnShowWindow(BOOL, UINT) { Default(); }
    void OnSetFocus(CWnd*) { Default(); }
    void OnKillFocus(CWnd*) { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }
    void OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
    void OnCaptureChanged(CWnd*) { Default(); }
    void OnSysColorChange() { Default(); }
    BOOL OnMouseWheel(UINT, short, CPoint) { return BOOL(Default()); }
    BOOL OnHelpInfo(HELPINFO*) { return BOOL(Default()); }
    void OnDestroy() { Default(); }
    // The default processing destroys the window, so an override that should keep it open must not
    // call this.
    void OnClose() { Default(); }
    // Passes on the result of the default processing, where -1 stops the creation. An override
    // should call the base first and return -1 at once if it gets -1.
    int OnCreate(LPCREATESTRUCTW) { return int(Default()); }
    BOOL OnSetCursor(CWnd*, UINT, UINT) { return BOOL(Default()); }
    HCURSOR OnQueryDragIcon() { return HCURSOR(Default()); }
    HBRUSH OnCtlColor(CDC*, CWnd*, UINT) { return HBRUSH(Default()); }

public:
    // The previous window procedure (set by subclassing).
    WNDPROC m_pfnSuper = nullptr;

    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend struct AfxThreadState;
};

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The next window created on this thread is attached to `wnd` (by the WH_CBT hook) before its
// first message. Unhook after the creation call whether it succeeded or not.
void AfxHookWindowCreate(CWnd* wnd);
BOOL AfxUnhookWindowCreate();

// ---------------------------------------------------------------------------------------------
// Dialogs and data exchange

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
    // TRUE while data goes from the controls to the variables, FALSE while the controls are being
    // filled. Code in DoDataExchange tests it before checking values the user entered.
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    // Set when a DDX call failed; UpdateData then reports failure.
    BOOL m_bFailed = FALSE;
};

// Binds `control` to the dialog's child with `id` (subclassing it) the first time it is called.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The value is taken by reference because the direction decides whether it is read or written.
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Check(CDataExchange* dx, int id, int& value);

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    // Stores the arguments and creates no window. The parent is kept as a plain pointer, so it
    // must still exist when DoModal runs.
    explicit CDialog(UINT template_id, CWnd* parent = nullptr)
        : m_nIDHelp(template_id),
          m_lpszTemplateName(MAKEINTRESOURCEW(template_id)),
          m_pParentWnd(parent) {}
    ~CDialog() override;

    // Runs the dialog in its own modal loop: IDOK, IDCANCEL or EndDialog's value; -1 when the
    // dialog cannot be created.
    virtual INT_PTR DoModal();
    // Modeless creation from the template.
    virtual BOOL Create(UINT template_id, CWnd* parent = nullptr);
    // Returning TRUE lets the system give the focus to the first suitable control. Return FALSE
    // after setting the focus here, or that choice is overwritten.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);
    // With both parameters 0 the focus goes to the next control that has WS_TABSTOP. The dialog
    // also updates its default button, which a plain SetFocus does not do.
    void NextDlgCtrl() const { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
    bool IsModal() const { return m_bModal; }

    UINT m_nIDHelp = 0;
    // May hold a resource number in the form MAKEINTRESOURCE makes, not the address of a string,
    // so do not print, copy or compare it as text.
    LPCWSTR m_lpszTemplateName = nullptr;
    CWnd* m_pParentWnd = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    HWND CreateFromTemplate(HWND parent);
    // The message this dialog's own modal loop is dispatching, or nullptr: a message handled
    // while it is not the one was given out by another loop (the system's while the window is
    // moved or sized, a menu, a scroll bar held, another dialog's), or sent.
    const MSG* LoopMessage() const { return m_pLoopMsg; }

    bool m_bModal = false;
    bool m_bEndModal = false;
    // Starts as -1, the value that DoModal gives for a dialog that cannot be created, so an early
    // exit does not look like IDOK or IDCANCEL.
    INT_PTR m_nModalResult = -1;

private:
    // Borrowed from the running loop and meaningful just while that message is being dispatched,
    // so neither free it nor keep a copy of the pointer.
    const MSG* m_pLoopMsg = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Controls

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
public:
    // Has other parameters than CWnd::Create and therefore hides it instead of overriding it. A
    // call through a CWnd pointer still reaches the general version.
    BOOL Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCheck() const { return int(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, WPARAM(check)); }
    // Combines the check state in the low two bits with flags: a checked button held down gives
    // BST_CHECKED | BST_PUSHED, 1 + 4 = 5. Mask the value before comparing it.
    UINT GetState() const { return UINT(SendMessage(BM_GETSTATE)); }
    // Changes just the pressed look. The check state stays as it is and no BN_CLICKED is sent.
    void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, highlight); }
    // The low word of a window style belongs to the control class and the high word holds the WS_
    // flags. A style of 0x50010009 gives 9, BS_AUTORADIOBUTTON, without the child, visible and tab
    // stop flags.
    UINT GetButtonStyle() const { return UINT(GetStyle() & 0xFFFF); }
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
    // Owner-drawn buttons draw here (the parent's WM_DRAWITEM is reflected to it).
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}
    virtual void MeasureItem(LPMEASUREITEMSTRUCT) {}
    BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
};

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
public:
    // Statics made with the default id share it, so pass a distinct id when GetDlgItem or an
    // ON_STN_CLICKED row has to find this one. Clicks also need the SS_NOTIFY style.
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    HICON SetIcon(HICON icon) { return HICON(SendMessage(STM_SETICON, WPARAM(icon))); }
    // Returns the bitmap shown before, which the control does not delete; the caller has to free
    // it when it is no longer used. The new bitmap must exist for as long as it is shown.
    HBITMAP SetBitmap(HBITMAP bitmap) {
        return HBITMAP(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, LPARAM(bitmap)));
    }
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}
    BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
};

class CEdit : public CWnd {
    DECLARE_DYNAMIC(CEdit)
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Positions count characters and end is exclusive. (0, -1) selects all the text, and equal
    // values place the caret, so passing the text length twice prepares for appending. The caret
    // is scrolled into view unless no_scroll is set, which keeps the visible part still.
    void SetSel(int start, int end, BOOL no_scroll = FALSE) {
        SendMessage(EM_SETSEL, WPARAM(start), LPARAM(end));
        if (!no_scroll) {
            SendMessage(EM_SCROLLCARET);
        }
    }
    void SetReadOnly(BOOL read_only = TRUE) { SendMessage(EM_SETREADONLY, read_only); }
    // Limits what the user can type or paste, not text set by the program. 0 means the control's
    // largest size, not that input is forbidden.
    void LimitText(int chars = 0) { SendMessage(EM_LIMITTEXT, WPARAM(chars)); }
    // An empty control still has one line, so the result is at least 1. Wrapped lines count
    // separately.
    int GetLineCount() const { return int(SendMessage(EM_GETLINECOUNT)); }
    int GetFirstVisibleLine() const { return int(SendMessage(EM_GETFIRSTVISIBLELINE)); }
    // Widths are in pixels, each packed into 16 bits: (4, 8) is sent as 0x00080004. Both flags are
    // set, so both margins change together.
    void SetMargins(UINT left, UINT right) {
        SendMessage(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(left, right));
    }
};

class CScrollBar : public CWnd {
    DECLARE_DYNAMIC(CScrollBar)
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Overwrites the size and mask in the caller's structure, so the fields to read are chosen by
    // the argument. nTrackPos holds the full 32-bit position during a drag.
    BOOL GetScrollInfo(LPSCROLLINFO info, UINT mask = SIF_ALL) const {
        info->cbSize = sizeof(SCROLLINFO);
        info->fMask = mask;
        return ::GetScrollInfo(m_hWnd, SB_CTL, info);
    }
    // Sets the size, but the caller must set fMask, since just the fields named there are used.
    // The API returns the thumb position, which may be 0, so it is not passed on as a success
    // value. With a page size the largest reachable position is nMax - nPage + 1: range 0 to 99
    // and page 10 end at 90.
    BOOL SetScrollInfo(LPSCROLLINFO info, BOOL redraw = TRUE) {
        info->cbSize = sizeof(SCROLLINFO);
        ::SetScrollInfo(m_hWnd, SB_CTL, info, redraw);
        return TRUE;
    }
    int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
    int SetScrollPos(int pos, BOOL redraw = TRUE) {
        return ::SetScrollPos(m_hWnd, SB_CTL, pos, redraw);
    }
};

// The common controls' trackbar.
class CSliderCtrl : public CWnd {
    DECLARE_DYNAMIC(CSliderCtrl)
public:
    int GetPos() const { return int(SendMessage(TBM_GETPOS)); }
    // TRUE asks for the thumb to be redrawn. A position outside the range is moved to the nearest
    // end, so set the range first.
    void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, LPARAM(pos)); }
    // Sends the two ends separately, each as a full value; the combined TBM_SETRANGE packs both
    // into 16 bits each, too small for a range up to 100000. The first message does not redraw, so
    // the control is painted at most once, with both ends in place.
    void SetRange(int low, int high, BOOL redraw = FALSE) {
        SendMessage(TBM_SETRANGEMIN, FALSE, LPARAM(low));
        SendMessage(TBM_SETRANGEMAX, redraw, LPARAM(high));
    }
    int GetRangeMin() const { return int(SendMessage(TBM_GETRANGEMIN)); }
    int GetRangeMax() const { return int(SendMessage(TBM_GETRANGEMAX)); }
    void GetThumbRect(LPRECT rect) const { SendMessage(TBM_GETTHUMBRECT, 0, LPARAM(rect)); }
    // Takes effect for trackbars created with TBS_FIXEDLENGTH.
    void SetThumbLength(int length) { SendMessage(TBM_SETTHUMBLENGTH, WPARAM(length)); }
};

class CListBox : public CWnd {
    DECLARE_DYNAMIC(CListBox)
public:
    // Returns the new item's index, or a negative value on failure. In a sorted list the index
    // need not be the last one, so use the returned value for SetItemData.
    int AddString(LPCWSTR text) { return int(SendMessage(LB_ADDSTRING, 0, LPARAM(text))); }
    int GetCount() const { return int(SendMessage(LB_GETCOUNT)); }
    int GetCurSel() const { return int(SendMessage(LB_GETCURSEL)); }
    // Sends no LBN_SELCHANGE, so the caller must run any follow-up itself. -1 clears the selection
    // and returns LB_ERR although that is no failure.
    int SetCurSel(int i) { return int(SendMessage(LB_SETCURSEL, WPARAM(i))); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    // Returns the number of items left. Later items move down by one, so delete several from the
    // highest index to the lowest.
    int DeleteString(UINT i) { return int(SendMessage(LB_DELETESTRING, i)); }
    int GetTopIndex() const { return int(SendMessage(LB_GETTOPINDEX)); }
    int SetTopIndex(int i) { return int(SendMessage(LB_SETTOPINDEX, WPARAM(i))); }
    // An invalid index gives LB_ERR, which is -1 and cannot be told from a stored value of -1, so
    // check the index first.
    DWORD_PTR GetItemData(int i) const { return DWORD_PTR(SendMessage(LB_GETITEMDATA, WPARAM(i))); }
    int SetItemData(int i, DWORD_PTR data) {
        return int(SendMessage(LB_SETITEMDATA, WPARAM(i), LPARAM(data)));
    }
    int GetItemRect(int i, LPRECT rect) const {
        return int(SendMessage(LB_GETITEMRECT, WPARAM(i), LPARAM(rect)));
    }
    int GetText(int i, CString& out) const;

    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Owner-drawn lists draw, measure and compare here (reflected from the parent).
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}
    // For a fixed-height list in a dialog template the system sends WM_MEASUREITEM before
    // WM_INITDIALOG. A control attached in OnInitDialog is too late for it and has to set its
    // height with LB_SETITEMHEIGHT.
    virtual void MeasureItem(LPMEASUREITEMSTRUCT) {}
    // Used by sorted owner-drawn lists without stored strings. Return a negative value, 0 or a
    // positive value for the order of the two items; this default calls all items equal.
    virtual int CompareItem(LPCOMPAREITEMSTRUCT) { return 0; }
    BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
};

class CComboBox : public CWnd {
    DECLARE_DYNAMIC(CComboBox)
public:
    int AddString(LPCWSTR text) { return int(SendMessage(CB_ADDSTRING, 0, LPARAM(text))); }
    int GetCount() const { return int(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return int(SendMessage(CB_GETCURSEL)); }
    // Sends no CBN_SELCHANGE, so the handler for the user's choice does not run. -1 clears the
    // selection.
    int SetCurSel(int i) { return int(SendMessage(CB_SETCURSEL, WPARAM(i))); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    BOOL GetDroppedState() const { return BOOL(SendMessage(CB_GETDROPPEDSTATE)); }
    BOOL ShowDropDown(BOOL show = TRUE) { return BOOL(SendMessage(CB_SHOWDROPDOWN, show)); }
    int GetLBText(int i, CString& out) const;

    // Owner-drawn combo boxes draw and measure here (reflected from the parent).
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}
    // As with list boxes, a combo box from a dialog template is measured before WM_INITDIALOG, so
    // an object attached in OnInitDialog misses the first request.
    virtual void MeasureItem(LPMEASUREITEMSTRUCT) {}
    BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
};

// ---------------------------------------------------------------------------------------------
// Threads and the application

typedef UINT(__cdecl* AFX_THREADPROC)(LPVOID);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread() = default;
    // Prepares the object without starting anything; CreateThread does that. param is stored as a
    // bare pointer, so what it points to must last until the thread has finished with it.
    CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
    ~CWinThread() override;

    // Starts the thread (CreateThread, so it may use the Windows API).
    BOOL CreateThread(DWORD flags = 0, UINT stack_size = 0,
                      LPSECURITY_ATTRIBUTES security = nullptr);
    // Needed to start a thread created with CREATE_SUSPENDED. Returns the previous suspend count,
    // or DWORD(-1) on failure.
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    // Stops the thread wherever it is, possibly while it holds a lock; waiting for that lock
    // before ResumeThread then deadlocks.
    DWORD SuspendThread() { return ::SuspendThread(m_hThread); }
    BOOL SetThreadPriority(int priority) { return ::SetThreadPriority(m_hThread, priority); }
    // Fails until the target thread has a message queue, which it gets with its first message
    // call. Such messages have no window, so DispatchMessage drops them; handle them in the
    // thread's PreTranslateMessage, and expect them to be lost inside a message box's own loop.
    BOOL PostThreadMessage(UINT m, WPARAM w, LPARAM l) {
        return ::PostThreadMessageW(m_nThreadID, m, w, l);
    }
    operator HANDLE() const { return m_hThread; }

    // The default reports failure, so an application that should enter Run must override this and
    // return TRUE.
    virtual BOOL InitInstance() { return FALSE; }
    // The message pump: PreTranslateMessage of the target's windows and of the thread, then
    // TranslateMessage / DispatchMessage, until WM_QUIT; returns ExitInstance().
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnIdle(LONG count);
    virtual int ExitInstance();
    virtual CWnd* GetMainWnd() { return m_pMainWnd; }

    CWnd* m_pMainWnd = nullptr;
    // With m_bAutoDelete set, the object and this member can disappear as soon as the thread ends.
    // To wait for the thread, create it suspended, clear m_bAutoDelete, then resume it; the
    // creator then deletes the object.
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    // Delete this object when the thread ends (the default, as for threads from AfxBeginThread).
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    int m_nExitCode = 0;

private:
    // Static because the API wants a plain function; self carries the CWinThread object across to
    // the new thread.
    static DWORD WINAPI ThreadEntry(LPVOID self);
};

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stack_size = 0, DWORD flags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
// Creates an object of `thread_class` (a CWinThread with DECLARE_DYNCREATE) and runs its
// InitInstance / Run on the new thread.
CWinThread* AfxBeginThread(const CRuntimeClass* thread_class, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stack_size = 0, DWORD flags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
void AfxEndThread(UINT exit_code, BOOL destroy = TRUE);
CWinThread* AfxGetThread();

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCWSTR app_name = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication() { return TRUE; }
    void SetRegistryKey(LPCWSTR key);
    HICON LoadIcon(UINT id) const;
    // The null module selects the predefined system cursors such as IDC_ARROW. They are shared and
    // must not be destroyed.
    HCURSOR LoadStandardCursor(LPCWSTR id) const { return ::LoadCursorW(nullptr, id); }

    HINSTANCE m_hInstance = nullptr;
    LPCWSTR m_pszAppName = nullptr;
    CString m_strRegistryKey;
    CString m_strProfileName;
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
};

// Adds nothing to CWinApp but a class record of its own, so code written against either name
// behaves alike.
class CWinAppEx : public CWinApp {
    DECLARE_DYNAMIC(CWinAppEx)
public:
    explicit CWinAppEx(LPCWSTR app_name = nullptr) : CWinApp(app_name) {}
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
// Kept apart from the instance handle so that AfxSetResourceHandle can point resource lookups at
// another module, such as a language DLL, without changing the program's instance.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
// The program's WinMain: InitApplication, InitInstance, then Run when InitInstance succeeds.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);
// Message box owned by the active window, texts from the caller or the string table.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT help_id = 0);
// Chosen for an integer id. A literal 0 fits both overloads equally well and does not compile
// without a cast.
int AfxMessageBox(UINT string_id, UINT type = MB_OK, UINT help_id = 0);
// Frees the temporary window and device-context objects of the calling thread.
void AfxFreeTemporaryObjects();
