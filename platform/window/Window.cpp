// Window records: classes, creation and destruction, geometry, text,
// visibility, enabling and focus.
#include <algorithm>
#include <map>

#include "WindowSystem.h"
#include "vl/core.h"

namespace vl::win {

namespace {

// Keeps the process's window classes and window records and implements the Win32 calls that
// create, destroy, place, show, enable, focus and query windows. Calls turn a handle into a shared
// record through find, which holds the table lock only for the lookup; the record's fields are
// then used without it. Creation enters the record before its first message, and destruction
// removes it after the last, so a window procedure can look up its own window throughout. A
// child's rectangle is relative to its parent's client area and only top-level windows get a
// surface, so screen positions and drawing targets come from walking up the parents.
struct ClassInfo {
    WNDPROC proc;
    HBRUSH background;
    HINSTANCE instance;
};

struct Tables {
    // Covers both maps and is not recursive. It must not be held while calling find or sending a
    // message, since both lock it again.
    std::mutex lock;
    std::map<uint32_t, WindowPtr> windows; // ordered: parents before children
    // Keyed by the upper-case name, which makes class names independent of case.
    std::map<std::string, ClassInfo> classes;
};
Tables& tables()
{
    static Tables* t = new Tables;
    return *t;
}

// Focus and active window are kept per thread. Either handle can outlive its window, so GetFocus
// and GetActiveWindow check it before returning it.
thread_local HWND t_focus = nullptr;
thread_local HWND t_active = nullptr;

RECT offset(RECT r, int dx, int dy) { return { r.left + dx, r.top + dy, r.right + dx, r.bottom + dy }; }
// Rectangles that do not meet give an empty result, not a negative one: 0..10 and 20..30 give left
// 20 and right 10, and right is then raised to 20.
RECT intersect(const RECT& a, const RECT& b)
{
    RECT r { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom) };
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

void send(HWND h, UINT m, WPARAM wp = 0, LPARAM lp = 0) { SendMessageA(h, m, wp, lp); }

void destroy_tree(HWND hwnd);

} // namespace

std::mutex& table_lock() { return tables().lock; }

// The shared pointer keeps the record in memory even after the window is removed. Holding it
// therefore does not prove that the window still exists; after sending a message, ask IsWindow.
WindowPtr find(uint32_t handle)
{
    if (!handle)
        return nullptr;
    std::lock_guard guard(tables().lock);
    auto it = tables().windows.find(handle);
    return it == tables().windows.end() ? nullptr : it->second;
}
WindowPtr find(HWND hwnd) { return find(hwnd_value(hwnd)); }

// Returns a copy, so callers can send messages or destroy windows while they go through it. Later
// entries may have been destroyed by then.
std::vector<WindowPtr> all_windows()
{
    std::lock_guard guard(tables().lock);
    std::vector<WindowPtr> out;
    out.reserve(tables().windows.size());
    for (auto& [h, w] : tables().windows)
        out.push_back(w);
    return out;
}

void add_window(const WindowPtr& w)
{
    std::lock_guard guard(tables().lock);
    tables().windows[w->handle] = w;
}

void remove_window(uint32_t handle)
{
    std::lock_guard guard(tables().lock);
    tables().windows.erase(handle);
}

// Changes only a to z, so the result does not depend on the locale.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

int frame_border(const Window& w)
{
    if (w.style & WS_CHILD) {
        // The edges of a child do not add up: a client edge gives 2 even when WS_BORDER is set
        // too.
        if (w.ex_style & WS_EX_CLIENTEDGE)
            return 2;
        if ((w.style & WS_BORDER) || (w.ex_style & WS_EX_STATICEDGE))
            return 1;
        return 0;
    }
    // WS_CAPTION contains the WS_DLGFRAME bit, so a window with a caption also gets the 3 pixel
    // frame.
    if (w.style & (WS_DLGFRAME | WS_THICKFRAME) || (w.ex_style & WS_EX_DLGMODALFRAME))
        return 3;
    return (w.style & WS_BORDER) ? 1 : 0;
}

int caption_height(const Window& w)
{
    if (w.style & WS_CHILD)
        return 0;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Both must be set, or a plain border would
    // count as a caption.
    return (w.style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
}

// The result is relative to the window's own top left corner. A 200 by 100 window with a border of
// 3 and no caption gives 3, 3, 197, 97. A window smaller than its frame gets an empty client area.
RECT client_rect_of(const Window& w)
{
    int b = frame_border(w);
    int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    RECT r { b, b + caption_height(w), width - b, height - b };
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// Adds up the offsets from the window to its top-level ancestor. With a top-level window at 100,
// 100 whose border is 3, a borderless child at 10, 20 has its client origin at 113, 123. The
// parent of a top-level window is its owner and adds nothing.
POINT client_origin_on_screen(const Window& w)
{
    RECT c = client_rect_of(w);
    POINT p { w.rect.left + c.left, w.rect.top + c.top };
    if (w.style & WS_CHILD) {
        if (WindowPtr parent = find(w.parent)) {
            POINT po = client_origin_on_screen(*parent);
            p.x += po.x;
            p.y += po.y;
        }
    }
    return p;
}

// A child counts as visible only if it and each ancestor up to the top-level window have
// WS_VISIBLE. A child whose parent is gone counts as hidden.
bool visible_on_screen(const Window& w)
{
    if (!(w.style & WS_VISIBLE))
        return false;
    if (w.style & WS_CHILD) {
        WindowPtr parent = find(w.parent);
        return parent && visible_on_screen(*parent);
    }
    return true;
}

// Stops at the first window without WS_CHILD and does not go on to its owner. If a parent is gone,
// the last window found is returned.
HWND top_level_of(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    while (w && (w->style & WS_CHILD)) {
        WindowPtr p = find(w->parent);
        if (!p)
            break;
        w = p;
    }
    return w ? hwnd_from_value(w->handle) : nullptr;
}

// Finds the surface that w draws on and where w lies in it. For a borderless 100 by 100 top-level
// window and a borderless child at 80..130 by 10..40, the origin is 80, 10 and the visible part is
// 80..100 by 10..40. Both outputs are optional and are filled only on success.
Surface* surface_of(const Window& w, POINT* client_origin, RECT* visible_client)
{
    // Walk up to the top-level window, intersecting with each parent's client area.
    RECT client = client_rect_of(w);
    RECT visible { 0, 0, client.right - client.left, client.bottom - client.top };
    POINT origin { 0, 0 }; // the client origin in the current ancestor's frame
    origin.x = client.left;
    origin.y = client.top;
    RECT vis = offset(visible, origin.x, origin.y); // in w's window frame
    const Window* cur = &w;
    WindowPtr hold;
    while (cur->style & WS_CHILD) {
        WindowPtr parent = find(cur->parent);
        if (!parent)
            return nullptr;
        // From cur's window frame to the parent's client frame, then window frame.
        RECT pc = client_rect_of(*parent);
        int dx = cur->rect.left + pc.left, dy = cur->rect.top + pc.top;
        origin.x += dx;
        origin.y += dy;
        vis = intersect(offset(vis, dx, dy), pc);
        // cur is a plain pointer, so hold must keep the parent's record alive until the next step
        // up.
        hold = parent;
        cur = parent.get();
    }
    if (!cur->surface)
        return nullptr;
    RECT whole { 0, 0, cur->surface->width(), cur->surface->height() };
    // Also clipped to the surface itself, so the visible part does not reach past its pixels.
    vis = intersect(vis, whole);
    if (client_origin)
        *client_origin = origin;
    if (visible_client)
        *visible_client = vis;
    // The caller borrows this pointer: hold is released on return, and the surface belongs to the
    // top-level window's record.
    return cur->surface.get();
}

// Changes the focus without sending WM_KILLFOCUS or WM_SETFOCUS, unlike SetFocus.
void set_focus_internal(HWND hwnd) { t_focus = hwnd; }

HWND next_dirty_window(DWORD thread)
{
    for (const WindowPtr& w : all_windows())
        if (w->thread == thread && w->dirty)
            return hwnd_from_value(w->handle);
    return nullptr;
}

namespace {

// Replaces an existing entry of the same name, where RegisterClassA reports an error.
void register_class_entry(const std::string& name, WNDPROC proc, HBRUSH background, HINSTANCE instance)
{
    std::lock_guard guard(tables().lock);
    tables().classes[upper(name)] = { proc, background, instance };
}

void destroy_tree(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    if (!w || w->destroying)
        return;
    // Set before the first message, so a WM_DESTROY handler that destroys the same window again
    // does not start a second pass.
    w->destroying = true;
    if (t_focus == hwnd)
        t_focus = nullptr;
    send(hwnd, WM_DESTROY);
    // A copy, because each child erases itself from w->children while it is destroyed. The parent
    // gets WM_DESTROY before its children and WM_NCDESTROY after them.
    std::vector<uint32_t> kids = w->children;
    for (uint32_t child : kids)
        destroy_tree(hwnd_from_value(child));
    send(hwnd, WM_NCDESTROY);
    // Follows the last message, so timers and posts made by the handlers above are dropped too.
    forget_timers(w->handle);
    if (w->parent && (w->style & WS_CHILD))
        if (WindowPtr parent = find(w->parent))
            std::erase(parent->children, w->handle);
    if (w->system_menu)
        destroy_menu(w->system_menu);
    release_handle(w->handle);
    // The local shared pointer still holds the record, but from here on find no longer returns it.
    remove_window(w->handle);
    if (t_active == hwnd)
        t_active = nullptr;
}

} // namespace

void register_class(const std::string& name, WNDPROC proc, HBRUSH background)
{
    register_class_entry(name, proc, background, nullptr);
}

} // namespace vl::win

using namespace vl::win;
using vl::hwnd_from_value;
using vl::hwnd_value;

VL_API ATOM WINAPI RegisterClassA(const WNDCLASSA* wc)
{
    // Stands before the duplicate check and before the lock, which register_class takes as well.
    register_builtin_classes();
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = upper(wc->lpszClassName);
    std::lock_guard guard(tables().lock);
    if (tables().classes.count(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    tables().classes[name] = { wc->lpfnWndProc, wc->hbrBackground, wc->hInstance };
    return ATOM(0xC000 + tables().classes.size());
}

VL_API BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE)
{
    if (!name)
        return FALSE;
    std::lock_guard guard(tables().lock);
    // Existing windows keep working, since each one copied the procedure and background when it
    // was created.
    return tables().classes.erase(upper(name)) ? TRUE : FALSE;
}

VL_API HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                                   int width, int height, HWND parent, HMENU menu_or_id, HINSTANCE instance,
                                   LPVOID param)
{
    register_builtin_classes();
    if (!class_name) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // A class given as a number becomes a name: 32770 turns into "#32770", the name tested for
    // dialogs below.
    std::string cls = IS_INTRESOURCE(class_name) ? "#" + std::to_string(LOWORD(class_name)) : upper(class_name);
    ClassInfo info;
    {
        std::lock_guard guard(tables().lock);
        auto it = tables().classes.find(cls);
        if (it == tables().classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Copied while locked, so the entry may be unregistered or replaced during the rest of the
        // creation.
        info = it->second;
    }
    WindowPtr parent_window = find(parent);
    if ((style & WS_CHILD) && !parent_window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    ThreadQueue& q = this_queue();
    auto w = std::make_shared<Window>();
    w->handle = allocate_handle(q);
    if (!w->handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    w->class_name = cls;
    w->proc = info.proc;
    w->background = info.background;
    w->is_dialog = cls == "#32770";
    w->style = style;
    w->ex_style = ex_style;
    w->text = title ? title : "";
    w->instance = instance;
    w->thread = q.thread_id;
    // The default in x also discards y, and the default in width also discards height.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (width == CW_USEDEFAULT)
        width = height = 100;
    // Negative sizes become zero here, while the surface below is at least one pixel each way.
    w->rect = { x, y, x + std::max(width, 0), y + std::max(height, 0) };
    if (style & WS_CHILD) {
        w->parent = hwnd_value(parent);
        // For a child the menu argument is its control id.
        w->id = int(reinterpret_cast<intptr_t>(menu_or_id));
    } else {
        // For a top-level window this field holds the owner. A child passed as parent is replaced
        // by its own top-level window.
        w->parent = parent ? hwnd_value(top_level_of(parent)) : 0;
        w->surface = std::make_unique<vl::Surface>(std::max(width, 1), std::max(height, 1), 0x00C0C0C0);
    }
    // Must come before the messages below, because SendMessageA looks the window up in the table.
    add_window(w);
    if (parent_window && (style & WS_CHILD))
        parent_window->children.push_back(w->handle);
    HWND hwnd = hwnd_from_value(w->handle);
    // Lives on this stack frame, so a window procedure may use the pointer only while it handles
    // the two messages.
    CREATESTRUCTA cs { param, instance, menu_or_id, parent, height, width, y, x, LONG(style), title, class_name, ex_style };
    // If WM_NCCREATE returns zero, WM_CREATE is not sent. Either refusal takes the window down
    // through destroy_tree, so its procedure still sees WM_DESTROY and WM_NCDESTROY.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, LPARAM(&cs)) || SendMessageA(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1) {
        destroy_tree(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The procedure may have destroyed the window while handling WM_CREATE. The check at the end
    // covers the messages sent in this block.
    if (IsWindow(hwnd)) {
        RECT c = client_rect_of(*w);
        SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(c.right - c.left, c.bottom - c.top));
        SendMessageA(hwnd, WM_MOVE, 0, MAKELONG(w->rect.left + c.left, w->rect.top + c.top));
        if (style & WS_VISIBLE)
            InvalidateRect(hwnd, nullptr, TRUE);
        if (!(style & WS_CHILD) && (style & WS_VISIBLE))
            t_active = hwnd;
        if (!(style & WS_CHILD))
            backend_notify(hwnd, BackendEvent::Created);
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

VL_API BOOL WINAPI DestroyWindow(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Parent and visibility are read now, because the window is gone when they are needed. A null
    // parent here marks a top-level window.
    HWND parent = (w->style & WS_CHILD) ? hwnd_from_value(w->parent) : nullptr;
    bool visible = w->style & WS_VISIBLE;
    // Owned top-level windows go first, as on Windows.
    for (const WindowPtr& other : all_windows())
        if (!(other->style & WS_CHILD) && other->parent == w->handle && other->handle != w->handle)
            DestroyWindow(hwnd_from_value(other->handle));
    // Sent while the record is still in the table, so the window can still be looked up by its
    // handle.
    if (!parent)
        backend_notify(hwnd, BackendEvent::Destroyed);
    destroy_tree(hwnd);
    if (parent && visible)
        InvalidateRect(parent, nullptr, TRUE);
    return TRUE;
}

VL_API BOOL WINAPI IsWindow(HWND hwnd) { return find(hwnd) ? TRUE : FALSE; }

// For a top-level window this is the owner, or null if it has none.
VL_API HWND WINAPI GetParent(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    return w ? hwnd_from_value(w->parent) : nullptr;
}

VL_API int WINAPI GetDlgCtrlID(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    return w ? w->id : 0;
}

VL_API int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int size)
{
    WindowPtr w = find(hwnd);
    if (!w || !buffer || size <= 0)
        return 0;
    std::string name = w->class_name == "#32770" ? "#32770" : w->class_name;
    // Leaves room for the closing zero: "BUTTON" with a size of 4 gives "BUT" and returns 3.
    int n = std::min<int>(int(name.size()), size - 1);
    std::copy_n(name.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

VL_API HWND WINAPI GetWindow(HWND hwnd, UINT cmd)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return nullptr;
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : hwnd_from_value(w->children.front());
    WindowPtr parent = find(w->parent);
    // Only children have siblings here. They stand in the order in which they were created, and
    // top-level windows give null.
    if (!parent || !(w->style & WS_CHILD))
        return nullptr;
    auto& kids = parent->children;
    auto it = std::find(kids.begin(), kids.end(), w->handle);
    if (it == kids.end())
        return nullptr;
    if (cmd == GW_HWNDNEXT)
        return ++it == kids.end() ? nullptr : hwnd_from_value(*it);
    if (cmd == GW_HWNDPREV)
        return it == kids.begin() ? nullptr : hwnd_from_value(*--it);
    return nullptr;
}

VL_API LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return 0;
    switch (index) {
    // Goes through the signed LONG, so a style with the top bit set, such as WS_POPUP, comes out
    // negative where LONG_PTR has 64 bits.
    case GWL_STYLE: return LONG_PTR(LONG(w->style));
    case GWL_EXSTYLE: return LONG_PTR(LONG(w->ex_style));
    case GWL_ID: return w->id;
    case GWLP_USERDATA: return w->user_data;
    case GWLP_WNDPROC: return LONG_PTR(w->proc);
    case DWLP_MSGRESULT: return w->msg_result;
    }
    return 0;
}

// Changes only the field: it sends no message and repaints nothing. A new procedure applies from
// the next message on, and the returned old one can be passed to CallWindowProcA to chain to it.
VL_API LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return 0;
    LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    switch (index) {
    case GWL_STYLE: w->style = DWORD(value); break;
    case GWL_EXSTYLE: w->ex_style = DWORD(value); break;
    case GWL_ID: w->id = int(value); break;
    case GWLP_USERDATA: w->user_data = value; break;
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case DWLP_MSGRESULT: w->msg_result = value; break;
    }
    return old;
}

VL_API LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return proc ? proc(hwnd, msg, wp, lp) : 0;
}

VL_API BOOL WINAPI ShowWindow(HWND hwnd, int cmd)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return FALSE;
    bool was = w->style & WS_VISIBLE;
    bool show = cmd != SW_HIDE;
    // No change means no messages and no repaint. The result is the previous visibility, not
    // success.
    if (was == show)
        return was;
    // Sent before the style changes, so a handler still sees the old visibility.
    SendMessageA(hwnd, WM_SHOWWINDOW, show, 0);
    if (show)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~DWORD(WS_VISIBLE);
    if (w->style & WS_CHILD) {
        // The parent repaints the area the child covered or now covers.
        RECT r = w->rect;
        InvalidateRect(hwnd_from_value(w->parent), &r, TRUE);
    } else if (show) {
        InvalidateRect(hwnd, nullptr, TRUE);
        // SW_SHOWNA shows the window but leaves the active window as it was.
        if (cmd != SW_SHOWNA)
            t_active = hwnd;
    }
    // A hidden window must not keep the keyboard, whether it holds the focus itself or through a
    // descendant.
    if (!show && t_focus && (t_focus == hwnd || is_descendant(hwnd, t_focus)))
        SetFocus(nullptr);
    if (!(w->style & WS_CHILD))
        backend_notify(hwnd, BackendEvent::Changed);
    return was;
}

VL_API BOOL WINAPI IsWindowVisible(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    return w && visible_on_screen(*w);
}

VL_API BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return FALSE;
    bool was_disabled = w->style & WS_DISABLED;
    // was_disabled has the opposite sense to enable: disabling a window that is already disabled
    // compares true with true and stops here.
    if (was_disabled == !enable)
        return was_disabled;
    if (enable)
        w->style &= ~DWORD(WS_DISABLED);
    else
        w->style |= WS_DISABLED;
    SendMessageA(hwnd, WM_ENABLE, enable, 0);
    // Checks only the window itself, so focus in one of its children stays, unlike in ShowWindow.
    if (!enable && t_focus == hwnd)
        SetFocus(nullptr);
    InvalidateRect(hwnd, nullptr, TRUE);
    return was_disabled;
}

VL_API BOOL WINAPI IsWindowEnabled(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    // Looks only at the window's own bit. A child of a disabled parent still counts as enabled.
    return w && !(w->style & WS_DISABLED);
}

VL_API HWND WINAPI SetFocus(HWND hwnd)
{
    HWND old = t_focus;
    if (hwnd && !IsWindow(hwnd))
        return nullptr;
    if (hwnd == old)
        return old;
    // Changed before any message goes out, so GetFocus already returns the new window inside the
    // WM_KILLFOCUS handler.
    t_focus = hwnd;
    if (old && IsWindow(old))
        SendMessageA(old, WM_KILLFOCUS, WPARAM(hwnd), 0);
    // The WM_KILLFOCUS handler may have moved the focus elsewhere, and WM_SETFOCUS would then go
    // to the wrong window. A null hwnd ends here and leaves the active window alone.
    if (hwnd && t_focus == hwnd) {
        HWND top = top_level_of(hwnd);
        t_active = top;
        SendMessageA(hwnd, WM_SETFOCUS, WPARAM(old), 0);
    }
    return old;
}

VL_API HWND WINAPI GetFocus() { return t_focus && IsWindow(t_focus) ? t_focus : nullptr; }

VL_API HWND WINAPI GetActiveWindow() { return t_active && IsWindow(t_active) ? t_active : nullptr; }

VL_API HWND WINAPI SetActiveWindow(HWND hwnd)
{
    HWND old = GetActiveWindow();
    // Only records the top-level window and sends no message. An invalid handle changes nothing.
    if (IsWindow(hwnd))
        t_active = top_level_of(hwnd);
    return old;
}

VL_API BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect)
{
    WindowPtr w = find(hwnd);
    if (!w || !rect)
        return FALSE;
    RECT r = w->rect;
    // A child's rectangle is stored relative to its parent's client area and has to be shifted to
    // the screen. That of a top-level window already is in screen coordinates.
    if (w->style & WS_CHILD) {
        if (WindowPtr parent = find(w->parent)) {
            POINT o = client_origin_on_screen(*parent);
            r = offset(r, o.x, o.y);
        }
    }
    *rect = r;
    return TRUE;
}

VL_API BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect)
{
    WindowPtr w = find(hwnd);
    if (!w || !rect)
        return FALSE;
    RECT c = client_rect_of(*w);
    *rect = { 0, 0, c.right - c.left, c.bottom - c.top };
    return TRUE;
}

VL_API BOOL WINAPI SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return FALSE;
    RECT old = w->rect;
    RECT r = old;
    // A move keeps the size: 10, 10, 110, 60 moved to 20, 30 gives 20, 30, 120, 80. The size step
    // below then works from the new corner.
    if (!(flags & SWP_NOMOVE))
        r = { x, y, x + (old.right - old.left), y + (old.bottom - old.top) };
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(cx, 0);
        r.bottom = r.top + std::max(cy, 0);
    }
    bool moved = r.left != old.left || r.top != old.top;
    bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
    if (moved || sized) {
        // The parent repaints the area being left. The new area is covered by invalidating the
        // window itself further down.
        if ((w->style & WS_CHILD) && !(flags & SWP_NOREDRAW))
            InvalidateRect(hwnd_from_value(w->parent), &old, TRUE);
        w->rect = r;
        // Done before WM_SIZE is sent, so a handler that draws finds the surface at its new size.
        if (w->surface && sized)
            w->surface->resize(std::max<int>(r.right - r.left, 1), std::max<int>(r.bottom - r.top, 1), 0x00C0C0C0);
        RECT c = client_rect_of(*w);
        if (moved) {
            POINT o { r.left + c.left, r.top + c.top };
            SendMessageA(hwnd, WM_MOVE, 0, MAKELONG(o.x, o.y));
        }
        if (sized)
            SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(c.right - c.left, c.bottom - c.top));
        if (!(flags & SWP_NOREDRAW))
            InvalidateRect(hwnd, nullptr, TRUE);
    }
    if ((moved || sized) && !(w->style & WS_CHILD))
        backend_notify(hwnd, BackendEvent::Changed);
    // Comes after the geometry, so the window appears in its final place, and SW_SHOWNA keeps it
    // from becoming active.
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

VL_API BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

VL_API BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point)
{
    WindowPtr w = find(hwnd);
    if (!w || !point)
        return FALSE;
    // The origin includes the offsets of all ancestors up to the top-level window, so this works
    // for nested children too. ClientToScreen adds the same origin back.
    POINT o = client_origin_on_screen(*w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

VL_API BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point)
{
    WindowPtr w = find(hwnd);
    if (!w || !point)
        return FALSE;
    POINT o = client_origin_on_screen(*w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

VL_API BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text)
{
    if (!IsWindow(hwnd))
        return FALSE;
    // The text goes through WM_SETTEXT, so the window procedure decides what is stored. A null
    // text is sent as an empty string.
    return SendMessageA(hwnd, WM_SETTEXT, 0, LPARAM(text ? text : "")) ? TRUE : FALSE;
}

VL_API int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    // Cleared first, so the caller gets an empty string when the window does not exist or its
    // procedure writes nothing.
    buffer[0] = 0;
    if (!IsWindow(hwnd))
        return 0;
    return int(SendMessageA(hwnd, WM_GETTEXT, WPARAM(size), LPARAM(buffer)));
}

VL_API int WINAPI GetWindowTextLengthA(HWND hwnd) { return int(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

namespace vl {

// Counts the windows of all threads in this process, children included.
size_t window_count()
{
    std::lock_guard guard(win::tables().lock);
    return win::tables().windows.size();
}

} // namespace vl
