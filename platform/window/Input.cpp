// Injected input (keys and clicks), the key state, screen metrics and the
// back-end hook.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "WindowSystem.h"

namespace vl::win {

namespace {

// Indexed by virtual key code and separate for each thread, so key_down answers only for the
// thread that asks.
thread_local std::array<bool, 256> t_keys {};
std::atomic<Backend*> g_backend { nullptr };
// Kept apart from the pointer because a null back end is a valid choice, meaning headless; the
// pointer alone could not tell that from no choice made yet.
std::atomic<bool> g_backend_chosen { false };
std::mutex g_choose_lock;

} // namespace

// The window and each ancestor up to its top-level window must be enabled and visible. The walk
// stops there, because GetParent on a top-level window would go on to its owner, whose state does
// not count.
bool accepts_input(HWND hwnd)
{
    for (HWND h = hwnd; h; h = GetParent(h)) {
        WindowPtr w = find(h);
        if (!w || (w->style & WS_DISABLED) || !(w->style & WS_VISIBLE))
            return false;
        if (!(w->style & WS_CHILD))
            break;
    }
    return true;
}

// Descends to the deepest visible child under the point. Disabled children are still found, so a
// click on one is refused by inject_click_at instead of reaching the window behind it.
HWND window_at(HWND hwnd, POINT client)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return hwnd;
    // Later children lie on top.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        WindowPtr c = find(*it);
        if (!c || !(c->style & WS_VISIBLE))
            continue;
        const RECT& r = c->rect;
        if (client.x >= r.left && client.x < r.right && client.y >= r.top && client.y < r.bottom) {
            // Group boxes are transparent to clicks.
            if (c->class_name == "BUTTON" && (c->style & BS_TYPEMASK) == BS_GROUPBOX)
                continue;
            RECT cc = client_rect_of(*c);
            // A child's rectangle is in its parent's client coordinates, so its corner and its own
            // client offset are both subtracted: x = 25 in a child at left 10 with a client offset
            // of 2 becomes 13.
            return window_at(hwnd_from_value(c->handle),
                            { client.x - r.left - cc.left, client.y - r.top - cc.top });
        }
    }
    return hwnd;
}

void backend_notify(HWND top_level, BackendEvent event)
{
    Backend* b = vl::current_backend();
    if (!b || !top_level)
        return;
    switch (event) {
    case BackendEvent::Created: b->window_created(top_level); break;
    case BackendEvent::Destroyed: b->window_destroyed(top_level); break;
    case BackendEvent::Changed: b->window_changed(top_level); break;
    }
}

void backend_painted(HWND top_level, const RECT& area)
{
    Backend* b = vl::current_backend();
    // An empty area is dropped here, so back ends are only told of real painting.
    if (b && top_level && area.right > area.left && area.bottom > area.top)
        b->window_painted(top_level, area);
}

bool key_down(int vkey) { return vkey >= 0 && vkey < 256 && t_keys[size_t(vkey)]; }
void set_key(int vkey, bool down)
{
    if (vkey >= 0 && vkey < 256)
        t_keys[size_t(vkey)] = down;
}

} // namespace vl::win

using namespace vl::win;

// Only the high "held down" bit is reported; the low toggle bit stays zero, even for keys such as
// Caps Lock.
VL_API SHORT WINAPI GetKeyState(int vkey) { return key_down(vkey) ? SHORT(0x8000) : 0; }

VL_API int WINAPI GetSystemMetrics(int index)
{
    SIZE screen = vl::display_size();
    switch (index) {
    case SM_CXSCREEN: return screen.cx;
    case SM_CYSCREEN: return screen.cy;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CYCAPTION: return 19;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    }
    return 0;
}

namespace vl {

void set_screen_size(int width, int height) { set_display_size(width, height); }

void inject_key(UINT vkey, bool down)
{
    HWND target = GetFocus();
    if (!target)
        target = GetActiveWindow();
    if (!target) {
        // With no window to post to, no message can carry the key, so the state is recorded
        // directly.
        set_key(int(vkey), down);
        return;
    }
    // Alt counts as held from its own injection on (its message may still wait).
    static thread_local bool alt_injected = false;
    if (vkey == VK_MENU)
        alt_injected = down;
    // The Alt key itself is sent as an ordinary key; only other keys pressed while it is held
    // become WM_SYSKEY messages.
    bool alt = alt_injected && vkey != VK_MENU;
    UINT msg = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    // A press carries a repeat count of 1. A release also sets bits 30 and 31, which mark the key
    // as previously down and now going up.
    PostMessageA(target, msg, vkey, down ? 1 : LPARAM(0xC0000001u));
}

void inject_key_press(UINT vkey)
{
    inject_key(vkey, true);
    inject_key(vkey, false);
}

// Returns true once both button messages are posted, not when they have been handled. Only the
// calling thread's windows are considered.
bool inject_click_at(POINT screen)
{
    // The topmost window of this thread under the point: the most recent
    // visible top-level window that contains it.
    std::vector<WindowPtr> windows = all_windows();
    DWORD me = this_queue().thread_id;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const WindowPtr& w = *it;
        if (w->thread != me || (w->style & WS_CHILD) || !(w->style & WS_VISIBLE))
            continue;
        const RECT& r = w->rect;
        if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom)
            continue;
        POINT client = screen;
        HWND top = hwnd_from_value(w->handle);
        ScreenToClient(top, &client);
        HWND target = window_at(top, client);
        // The search ends at the topmost window hit: if that refuses input, the click is lost and
        // does not fall through to a window beneath.
        if (!accepts_input(target))
            return false;
        POINT local = screen;
        ScreenToClient(target, &local);
        LPARAM lp = MAKELONG(local.x, local.y);
        PostMessageA(target, WM_LBUTTONDOWN, 1, lp);
        PostMessageA(target, WM_LBUTTONUP, 0, lp);
        return true;
    }
    return false;
}

bool inject_click(HWND dialog, int control_id)
{
    HWND control = GetDlgItem(dialog, control_id);
    if (!control)
        return false;
    RECT r;
    GetWindowRect(control, &r);
    // Clicks the centre of the control, so left 10 and right 60 give x = 35. Whatever lies on top
    // at that point receives the click, as with a real mouse.
    return inject_click_at({ (r.left + r.right) / 2, (r.top + r.bottom) / 2 });
}

void set_backend(Backend* backend)
{
    std::lock_guard guard(win::g_choose_lock);
    // The pointer is stored before the flag because current_backend reads the flag without the
    // lock; once it sees the flag set here, the new pointer is in place. Passing null selects
    // headless running and skips the environment lookup.
    win::g_backend.store(backend);
    win::g_backend_chosen.store(true);
}

Backend* current_backend()
{
    if (win::g_backend_chosen.load())
        return win::g_backend.load();
    std::lock_guard guard(win::g_choose_lock);
    // Another thread may have made the choice while this one waited for the lock.
    if (win::g_backend_chosen.load())
        return win::g_backend.load();
    win::g_backend_chosen.store(true);
    const char* choice = std::getenv("VALTO_DISPLAY_BACKEND");
    const char* display = std::getenv("DISPLAY");
    // The variable wins whenever it is set: "x11" selects X11 and any other value means headless.
    // If it is unset, a non-empty DISPLAY selects X11.
    bool x11 = choice ? std::strcmp(choice, "x11") == 0 : (display && *display);
    if (x11) {
        std::string error;
        // Chosen once for the process and kept to its end (never destroyed,
        // so windows closed by static destructors still find it).
        Backend* chosen = win::open_x11_backend(nullptr, &error).release();
        // On failure the pointer stays null and the choice stands, so later calls run headless
        // without trying to open the display again.
        if (chosen)
            win::g_backend.store(chosen);
        else
            std::fprintf(stderr, "window system: no X11 display (%s); running headless\n", error.c_str());
    }
    return win::g_backend.load();
}

} // namespace vl
