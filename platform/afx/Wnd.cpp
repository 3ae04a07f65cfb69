// The window class: the handle-to-object map, subclassing and the dispatch
// of messages to the virtual handlers.
#include <mutex>
#include <unordered_map>

#include "vl/afx.h"

namespace vl::afx {

namespace {

// Maps each bound window to its object without owning either. Attach adds an entry and Detach
// removes it, and a window has at most one object at a time.
struct Map {
    std::mutex lock;
    std::unordered_map<HWND, Wnd*> objects;
};
Map& map()
{
    // Never destroyed, so a Wnd with static lifetime can still detach itself while the process
    // exits.
    static Map* m = new Map;
    return *m;
}

} // namespace

LRESULT CALLBACK afx_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    Wnd* w = Wnd::FromHandle(hwnd);
    if (!w) {
        // Unbound already (a message after WM_NCDESTROY): the class's procedure.
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
    // A handler can cause another message to the same window before it returns. Saving the outer
    // message and restoring it afterwards keeps a later Default() in the outer handler from
    // forwarding the inner one.
    Wnd::Current saved = w->m_current;
    w->m_current = { msg, wp, lp };
    LRESULT result = w->WindowProc(msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        // Read before Detach, which clears it.
        WNDPROC previous = w->m_previous_proc;
        w->Detach();
        if (previous)
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, LONG_PTR(previous));
        // Comes last because an override may delete the object here; that is also why m_current is
        // not restored on this path.
        w->PostNcDestroy();
        return result;
    }
    w->m_current = saved;
    return result;
}

Wnd::Wnd() = default;

// Unbinds the object but leaves the window alive, handing it back to its earlier procedure so that
// messages no longer look for this object.
Wnd::~Wnd()
{
    if (m_hwnd) {
        HWND hwnd = m_hwnd;
        WNDPROC previous = m_previous_proc;
        Detach();
        if (previous && IsWindow(hwnd))
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, LONG_PTR(previous));
    }
}

Wnd* Wnd::FromHandle(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    std::lock_guard guard(map().lock);
    auto it = map().objects.find(hwnd);
    return it == map().objects.end() ? nullptr : it->second;
}

// Refuses a null or dead handle, an object that already has a window, and a window that already
// has an object. Nothing changes on failure.
bool Wnd::Attach(HWND hwnd)
{
    if (!hwnd || m_hwnd || !IsWindow(hwnd))
        return false;
    std::lock_guard guard(map().lock);
    if (map().objects.count(hwnd))
        return false;
    map().objects[hwnd] = this;
    m_hwnd = hwnd;
    return true;
}

HWND Wnd::Detach()
{
    HWND hwnd = m_hwnd;
    if (hwnd) {
        std::lock_guard guard(map().lock);
        map().objects.erase(hwnd);
    }
    m_hwnd = nullptr;
    m_previous_proc = nullptr;
    return hwnd;
}

bool Wnd::SubclassWindow(HWND hwnd)
{
    // The map entry must exist before the procedure is swapped: afx_window_proc finds the object
    // through it and would otherwise send messages to DefWindowProcA.
    if (!Attach(hwnd))
        return false;
    m_previous_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, LONG_PTR(afx_window_proc)));
    return true;
}

bool Wnd::SubclassDlgItem(int id, Wnd* parent)
{
    return parent && SubclassWindow(::GetDlgItem(parent->m_hwnd, id));
}

bool Wnd::CreateEx(DWORD ex_style, const char* class_name, const char* text, DWORD style, const RECT& r, Wnd* parent,
                   int id)
{
    // The object is bound only after this returns, so messages sent during creation, such as
    // WM_CREATE, go to the class's own procedure and not to WindowProc. For a child window the
    // menu argument carries the control id.
    HWND hwnd = CreateWindowExA(ex_style, class_name, text, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                parent ? parent->m_hwnd : nullptr, reinterpret_cast<HMENU>(intptr_t(id)), nullptr,
                                nullptr);
    return hwnd && SubclassWindow(hwnd);
}

bool Wnd::DestroyWindow() { return m_hwnd && ::DestroyWindow(m_hwnd); }

std::string Wnd::GetWindowText() const
{
    int n = GetWindowTextLengthA(m_hwnd);
    std::string text(size_t(n) + 1, '\0');
    int got = GetWindowTextA(m_hwnd, text.data(), n + 1);
    text.resize(size_t(got > 0 ? got : 0));
    return text;
}

LRESULT Wnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    // Set only by SubclassWindow; a window bound through Attach alone falls through to
    // DefWindowProcA.
    if (m_previous_proc)
        return CallWindowProcA(m_previous_proc, m_hwnd, msg, wp, lp);
    return DefWindowProcA(m_hwnd, msg, wp, lp);
}

// Forwards the message as it arrived. A derived handler that calls its base with changed arguments
// therefore does not change what the default procedure sees.
LRESULT Wnd::Default() { return DefWindowProc(m_current.msg, m_current.wp, m_current.lp); }

BOOL Wnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT Wnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_ERASEBKGND:
        return OnEraseBkgnd(reinterpret_cast<HDC>(wp));
    case WM_TIMER:
        OnTimer(wp);
        return 0;
    case WM_SIZE:
        OnSize(UINT(wp), int16_t(LOWORD(lp)), int16_t(HIWORD(lp)));
        return 0;
    case WM_MOVE:
        // Positions are signed: a window ten pixels left of the origin arrives as 0xFFF6, which
        // must become -10 and not 65526.
        OnMove(int16_t(LOWORD(lp)), int16_t(HIWORD(lp)));
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_SETFOCUS:
        OnSetFocus(reinterpret_cast<HWND>(wp));
        return 0;
    case WM_KILLFOCUS:
        OnKillFocus(reinterpret_cast<HWND>(wp));
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(UINT(wp), lp);
        return 0;
    case WM_COMMAND:
        if (OnCommand(wp, lp))
            return 0;
        return Default();
    case WM_DRAWITEM:
        OnDrawItem(int(wp), reinterpret_cast<DRAWITEMSTRUCT*>(lp));
        return TRUE;
    }
    return Default();
}

void Wnd::OnPaint() { Default(); }
BOOL Wnd::OnEraseBkgnd(HDC) { return BOOL(Default()); }
void Wnd::OnTimer(UINT_PTR) { Default(); }
void Wnd::OnSize(UINT, int, int) { Default(); }
void Wnd::OnMove(int, int) { Default(); }
void Wnd::OnClose() { Default(); }
void Wnd::OnDestroy() { Default(); }
void Wnd::OnSetFocus(HWND) { Default(); }
void Wnd::OnKillFocus(HWND) { Default(); }
void Wnd::OnSysCommand(UINT, LPARAM) { Default(); }
BOOL Wnd::OnCommand(WPARAM, LPARAM) { return FALSE; }

void Wnd::OnDrawItem(int, DRAWITEMSTRUCT* dis)
{
    // Windows sends the draw request to the owner, so it is turned back to the control's own
    // object when there is one. Otherwise, as for a menu item, whose hwndItem is a menu handle, it
    // takes the default path.
    if (dis && dis->hwndItem)
        if (Wnd* control = FromHandle(dis->hwndItem)) {
            control->DrawItem(dis);
            return;
        }
    Default();
}

void Wnd::DrawItem(DRAWITEMSTRUCT*) { }
void Wnd::PostNcDestroy() { }

} // namespace vl::afx
