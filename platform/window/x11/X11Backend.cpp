// The X11 back end: every top-level window of the window system gets an X
// window of its size at its screen position; what the paints of a loop turn
// changed on the window's surface (frame, caption and children included) is
// put to it once they are done, and all of it on expose.
// X input comes back as the window system's messages: left clicks on the
// control under the pointer, keys to the focus window, moves as WM_MOVE, the
// window manager's close as WM_CLOSE. The X connection is read from the queue
// reads of the message loops and its descriptor is waited on beside theirs.
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "../WindowSystem.h"
#include "Xlib.h"
#include "vl/core.h"

namespace vl::win {

namespace {

using namespace vl::x11;

struct XWin {
    XWindow id = 0;
    RECT known {}; // where the X window is (screen)
    bool mapped = false;
    std::string name; // the title the X window carries
};

// X keysyms to virtual keys.
UINT virtual_key(unsigned long sym)
{
    if (sym >= 'a' && sym <= 'z')
        return UINT(sym - 'a' + 'A');
    if ((sym >= 'A' && sym <= 'Z') || (sym >= '0' && sym <= '9') || sym == ' ')
        return UINT(sym);
    if (sym >= 0xFFBE && sym <= 0xFFC9) // F1..F12
        return UINT(VK_F1 + (sym - 0xFFBE));
    switch (sym) {
    case 0xFF09:
    case 0xFE20: return VK_TAB; // Tab, ISO_Left_Tab (Shift+Tab)
    case 0xFF0D:
    case 0xFF8D: return VK_RETURN;
    case 0xFF1B: return VK_ESCAPE;
    case 0xFF08: return VK_BACK;
    case 0xFFFF: return VK_DELETE;
    case 0xFF51: return VK_LEFT;
    case 0xFF52: return VK_UP;
    case 0xFF53: return VK_RIGHT;
    case 0xFF54: return VK_DOWN;
    case 0xFF50: return VK_HOME;
    case 0xFF57: return VK_END;
    case 0xFFE1:
    case 0xFFE2: return VK_SHIFT;
    case 0xFFE3:
    case 0xFFE4: return VK_CONTROL;
    case 0xFFE9:
    case 0xFFEA: return VK_MENU;
    }
    return 0;
}

class X11Backend final : public Backend {
public:
    X11Backend(const Xlib& x, XDisplay* display) : m_x(x), m_display(display)
    {
        m_screen = x.XDefaultScreen(display);
        m_root = x.XRootWindow(display, m_screen);
        m_delete_atom = x.XInternAtom(display, "WM_DELETE_WINDOW", 0);
        m_protocols_atom = x.XInternAtom(display, "WM_PROTOCOLS", 0);
        m_net_wm_name_atom = x.XInternAtom(display, "_NET_WM_NAME", 0);
        m_utf8_atom = x.XInternAtom(display, "UTF8_STRING", 0);
    }
    ~X11Backend() override
    {
        std::lock_guard guard(m_lock);
        for (auto& [hwnd, xw] : m_windows)
            m_x.XDestroyWindow(m_display, xw.id);
        m_x.XCloseDisplay(m_display);
    }

    void window_created(HWND hwnd) override
    {
        WindowPtr w = find(hwnd);
        if (!w)
            return;
        {
            std::lock_guard guard(m_lock);
            XWin xw;
            xw.known = w->rect;
            xw.id = m_x.XCreateSimpleWindow(m_display, m_root, w->rect.left, w->rect.top, width(w->rect),
                                            height(w->rect), 0, 0, 0xC0C0C0);
            if (!xw.id)
                return;
            m_x.XSelectInput(m_display, xw.id,
                             ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                                 KeyPressMask | KeyReleaseMask | FocusChangeMask);
            m_x.XSetWMProtocols(m_display, xw.id, &m_delete_atom, 1);
            set_title(xw, w->text);
            if (w->parent) {
                auto owner = m_windows.find(w->parent);
                if (owner != m_windows.end())
                    m_x.XSetTransientForHint(m_display, xw.id, owner->second.id);
            }
            m_windows[w->handle] = xw;
            m_by_x[xw.id] = w->handle;
        }
        window_changed(hwnd);
    }

    void window_destroyed(HWND hwnd) override
    {
        std::lock_guard guard(m_lock);
        std::erase_if(m_painted, [&](const Painted& p) { return p.handle == hwnd_value(hwnd); });
        auto it = m_windows.find(hwnd_value(hwnd));
        if (it == m_windows.end())
            return;
        m_x.XDestroyWindow(m_display, it->second.id);
        m_x.XSync(m_display, 0); // gone from the screen when DestroyWindow returns
        m_by_x.erase(it->second.id);
        m_windows.erase(it);
    }

    // What a paint changed is put before the loop sleeps (input_waiting),
    // once: a status window that shows its status anew paints some twenty
    // controls, and each put of the whole surface would be a quarter of a
    // megabyte on the connection. Only the painted rectangles go, as many as
    // max_areas a window; past that their bounding box.
    void window_painted(HWND hwnd, const RECT& area) override
    {
        std::lock_guard guard(m_lock);
        const uint32_t handle = hwnd_value(hwnd);
        auto it = std::find_if(m_painted.begin(), m_painted.end(), [&](const Painted& p) { return p.handle == handle; });
        if (it == m_painted.end()) {
            m_painted.push_back({ handle, { area } });
            return;
        }
        std::vector<RECT>& areas = it->areas;
        if (std::any_of(areas.begin(), areas.end(), [&](const RECT& r) { return contains(r, area); }))
            return;
        std::erase_if(areas, [&](const RECT& r) { return contains(area, r); });
        areas.push_back(area);
        if (areas.size() > max_areas) {
            RECT box = areas[0];
            for (const RECT& r : areas)
                box = { std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
                        std::max(box.bottom, r.bottom) };
            areas.assign(1, box);
        }
    }

    void window_changed(HWND hwnd) override
    {
        WindowPtr w = find(hwnd);
        if (!w)
            return;
        bool visible = w->style & WS_VISIBLE;
        {
            std::lock_guard guard(m_lock);
            auto it = m_windows.find(w->handle);
            if (it == m_windows.end())
                return;
            XWin& xw = it->second;
            retitle(xw, *w);
            const RECT& r = w->rect;
            if (r.left != xw.known.left || r.top != xw.known.top || width(r) != width(xw.known) ||
                height(r) != height(xw.known)) {
                m_x.XMoveResizeWindow(m_display, xw.id, r.left, r.top, width(r), height(r));
                xw.known = r;
            }
            if (visible && !xw.mapped)
                m_x.XMapRaised(m_display, xw.id);
            else if (!visible && xw.mapped)
                m_x.XUnmapWindow(m_display, xw.id);
            xw.mapped = visible;
            m_x.XFlush(m_display);
        }
        if (visible)
            put(*w);
    }

    int wait_fd() override { return m_x.XConnectionNumber(m_display); }

    bool input_waiting() override
    {
        // XPending flushes the requests and counts the events read so far,
        // reading more only when the connection has some.
        std::lock_guard guard(m_lock);
        put_painted();
        return m_x.XPending(m_display) > 0;
    }

    void service() override
    {
        // Handling an event can run window procedures that read the queue
        // again; those reads leave the connection to the outer one.
        static thread_local bool busy = false;
        if (busy)
            return;
        busy = true;
        std::vector<XEvent> events;
        {
            std::lock_guard guard(m_lock);
            while (m_x.XPending(m_display) > 0 && events.size() < 256) {
                XEvent e;
                m_x.XNextEvent(m_display, &e);
                events.push_back(e);
            }
        }
        for (XEvent& e : events)
            handle(e);
        busy = false;
    }

private:
    // A caption set after creation (SetWindowTextA) goes to the X window's
    // title, where window managers and tools find the window by name.
    void retitle(XWin& xw, const Window& w)
    {
        if (xw.name != w.text)
            set_title(xw, w.text);
    }

    // Window texts are in the system's code page; X titles are Latin-1
    // (WM_NAME as STRING) or UTF-8. An ASCII title goes out as it is; any
    // other is converted, and WM_NAME then carries it as UTF8_STRING too, so
    // that older window managers do not show code-page bytes as Latin-1.
    void set_title(XWin& xw, const std::string& text)
    {
        xw.name = text;
        const std::string utf8 = vl::cp932_to_utf8(text);
        const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
        m_x.XChangeProperty(m_display, xw.id, m_net_wm_name_atom, m_utf8_atom, 8, PropModeReplace, bytes,
                            int(utf8.size()));
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
        if (ascii)
            m_x.XStoreName(m_display, xw.id, text.c_str());
        else
            m_x.XChangeProperty(m_display, xw.id, XA_WM_NAME, m_utf8_atom, 8, PropModeReplace, bytes,
                                int(utf8.size()));
    }

    static unsigned width(const RECT& r) { return unsigned(std::max<LONG>(r.right - r.left, 1)); }
    static unsigned height(const RECT& r) { return unsigned(std::max<LONG>(r.bottom - r.top, 1)); }

    static bool contains(const RECT& outer, const RECT& inner)
    {
        return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right
            && outer.bottom >= inner.bottom;
    }

    // Puts what was painted since the last time in the windows of this
    // thread; other threads' windows wait for their own thread's loop.
    void put_painted()
    {
        std::vector<Painted> painted;
        painted.swap(m_painted);
        for (Painted& p : painted) {
            WindowPtr w = find(hwnd_from_value(p.handle));
            if (!w)
                continue;
            if (w->thread == this_queue().thread_id)
                put(*w, p.areas);
            else
                m_painted.push_back(std::move(p));
        }
    }

    // Puts the window's surface to its X window: the given rectangles of
    // it, or all of it. Only from the window's own thread, which is the one
    // drawing on the surface.
    void put(Window& w, const std::vector<RECT>& areas = {})
    {
        if (!w.surface || w.thread != this_queue().thread_id || !(w.style & WS_VISIBLE))
            return;
        std::lock_guard guard(m_lock);
        auto it = m_windows.find(w.handle);
        if (it == m_windows.end())
            return;
        retitle(it->second, w);
        Surface& s = *w.surface;
        XImage image = xrgb_image(s.data(), s.width(), s.height(), 24);
        if (!m_x.XInitImage(&image))
            return;
        const RECT whole { 0, 0, s.width(), s.height() };
        for (const RECT& area : areas.empty() ? std::vector<RECT> { whole } : areas) {
            const RECT r { std::max(area.left, whole.left), std::max(area.top, whole.top),
                           std::min(area.right, whole.right), std::min(area.bottom, whole.bottom) };
            if (r.right > r.left && r.bottom > r.top)
                m_x.XPutImage(m_display, it->second.id, m_x.XDefaultGC(m_display, m_screen), &image, int(r.left),
                              int(r.top), int(r.left), int(r.top), unsigned(r.right - r.left),
                              unsigned(r.bottom - r.top));
        }
        m_x.XFlush(m_display);
    }

    HWND window_of(XWindow id)
    {
        std::lock_guard guard(m_lock);
        auto it = m_by_x.find(id);
        return it == m_by_x.end() ? nullptr : hwnd_from_value(it->second);
    }

    void handle(XEvent& e)
    {
        HWND hwnd = window_of(e.any.window);
        if (e.type == ConfigureNotify)
            hwnd = window_of(e.configure.window);
        WindowPtr w = find(hwnd);
        // Windows of other threads are left to their own thread's state.
        if (!w || w->thread != this_queue().thread_id)
            return;
        switch (e.type) {
        case Expose:
            if (e.expose.count == 0)
                put(*w);
            break;
        case MapNotify:
            if (GetActiveWindow() == hwnd)
                m_x.XSetInputFocus(m_display, e.any.window, RevertToParent, 0);
            break;
        case FocusIn:
            if (IsWindowEnabled(hwnd) && GetActiveWindow() != hwnd)
                SetActiveWindow(hwnd);
            break;
        case ConfigureNotify: moved(hwnd, *w, e.configure.window); break;
        case ButtonPress:
        case ButtonRelease: button(hwnd, e.key); break;
        case KeyPress:
        case KeyRelease:
            if (UINT vk = virtual_key(m_x.XLookupKeysym(&e.key, 0)))
                inject_key(vk, e.type == KeyPress);
            break;
        case ClientMessage:
            if (e.client.message_type == m_protocols_atom && XAtom(e.client.l[0]) == m_delete_atom &&
                IsWindowEnabled(hwnd))
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
            break;
        }
    }

    // The window manager (or a person dragging) moved the window: the window
    // takes the new position, which sends WM_MOVE.
    void moved(HWND hwnd, Window& w, XWindow id)
    {
        int x = 0, y = 0;
        XWindow child = 0;
        {
            std::lock_guard guard(m_lock);
            if (!m_x.XTranslateCoordinates(m_display, id, m_root, 0, 0, &x, &y, &child))
                return;
            auto it = m_windows.find(w.handle);
            if (it == m_windows.end())
                return;
            RECT& k = it->second.known;
            k = { x, y, x + (k.right - k.left), y + (k.bottom - k.top) };
        }
        if (x != w.rect.left || y != w.rect.top)
            SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }

    // Left clicks go to the control under the pointer; the release goes to
    // the window that took the press, as with a captured mouse.
    void button(HWND top, const XKeyEvent& b)
    {
        if (b.keycode != 1)
            return;
        POINT screen {};
        {
            WindowPtr w = find(top);
            screen = { w->rect.left + b.x, w->rect.top + b.y };
        }
        HWND target = m_pressed;
        if (b.type == ButtonPress) {
            POINT client = screen;
            ScreenToClient(top, &client);
            target = window_at(top, client);
            if (!accepts_input(target))
                return;
            m_pressed = target;
        } else {
            m_pressed = nullptr;
            if (!target || !IsWindow(target))
                return;
        }
        POINT local = screen;
        ScreenToClient(target, &local);
        LPARAM lp = MAKELONG(local.x, local.y);
        if (b.type == ButtonPress)
            PostMessageA(target, WM_LBUTTONDOWN, 1, lp); // 1: left button held
        else
            PostMessageA(target, WM_LBUTTONUP, 0, lp);
    }

    const Xlib& m_x;
    XDisplay* m_display;
    int m_screen = 0;
    XWindow m_root = 0;
    XAtom m_delete_atom = 0, m_protocols_atom = 0, m_net_wm_name_atom = 0, m_utf8_atom = 0;
    std::recursive_mutex m_lock;
    std::unordered_map<uint32_t, XWin> m_windows; // by window handle
    // Windows painted since their last put, and where.
    struct Painted {
        uint32_t handle;
        std::vector<RECT> areas;
    };
    static constexpr size_t max_areas = 32;
    std::vector<Painted> m_painted;
    std::unordered_map<XWindow, uint32_t> m_by_x;
    HWND m_pressed = nullptr;
};

} // namespace

std::unique_ptr<Backend> open_x11_backend(const char* display_name, std::string* error)
{
    const Xlib* x = load_xlib(error);
    if (!x)
        return nullptr;
    XDisplay* display = x->XOpenDisplay(display_name);
    if (!display) {
        if (error)
            *error = std::string("cannot open display ") + (display_name ? display_name : "$DISPLAY");
        return nullptr;
    }
    int depth = x->XDefaultDepth(display, x->XDefaultScreen(display));
    if (depth != 24 && depth != 32) {
        x->XCloseDisplay(display);
        if (error)
            *error = "the display's depth is " + std::to_string(depth) + " bits; 24 or 32 are needed";
        return nullptr;
    }
    return std::make_unique<X11Backend>(*x, display);
}

} // namespace vl::win
