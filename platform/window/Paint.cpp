// Invalidation and painting, drawing contexts on windows, the default window
// procedure and the window snapshot.
#include <algorithm>

#include "WindowSystem.h"
#include "vl/core.h"

namespace vl::win {

namespace {

// Tracks which parts of windows need painting and delivers WM_PAINT for them. Invalidation marks a
// window and the visible children it overlaps, with one bounding box per window; paint_now then
// draws the frame, invalidates the children again and sends WM_PAINT, whose handler calls
// BeginPaint to take the box and clear the marks. Children draw on the top-level window's surface
// through a shifted origin and a clip, so the order of painting decides what ends up on top.
// DefWindowProcA supplies the default handling, and snapshot_window paints what is still dirty
// before it writes a PNG.
RECT unite(const RECT& a, const RECT& b)
{
    return { std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom) };
}
bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
RECT clip_to(const RECT& a, const RECT& b)
{
    RECT r { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom) };
    if (empty(r))
        return { 0, 0, 0, 0 };
    return r;
}

void mark_dirty(Window& w, const RECT& client_part, bool erase)
{
    RECT c = client_rect_of(w);
    RECT whole { 0, 0, c.right - c.left, c.bottom - c.top };
    RECT r = clip_to(client_part, whole);
    // An empty area is dropped only for a window without a surface of its own; one with a surface
    // is marked all the same, so paint_now still redraws its frame.
    if (!w.surface && empty(r))
        return;
    // One box stands for the whole area: (0, 0, 10, 10) joined with (50, 50, 60, 60) becomes (0,
    // 0, 60, 60). If the window was not dirty, the old update is stale and is replaced.
    w.update = w.dirty ? unite(w.update, r) : r;
    w.dirty = true;
    // Once asked for, erasing stays due until BeginPaint or ValidateRect clears it.
    w.erase = w.erase || erase;
}

void invalidate_tree(Window& w, const RECT& rect, bool erase);

// Invalidates rect (client coordinates of w) in the visible children of w it
// overlaps, and in theirs.
void invalidate_children(Window& w, const RECT& rect, bool erase)
{
    for (uint32_t child : w.children) {
        WindowPtr c = find(child);
        if (!c || !(c->style & WS_VISIBLE))
            continue;
        RECT in_child = clip_to(rect, c->rect);
        if (empty(in_child))
            continue;
        RECT cc = client_rect_of(*c);
        // From w's client coordinates to the child's: for a child at (30, 20) with client offset
        // (2, 2), 32 and 22 come off. What falls on the child's border is cut away by mark_dirty.
        int dx = c->rect.left + cc.left, dy = c->rect.top + cc.top;
        invalidate_tree(*c, { in_child.left - dx, in_child.top - dy, in_child.right - dx, in_child.bottom - dy }, erase);
    }
}

// Invalidates rect (client coordinates of w) in w and in the children it overlaps.
void invalidate_tree(Window& w, const RECT& rect, bool erase)
{
    mark_dirty(w, rect, erase);
    invalidate_children(w, rect, erase);
}

HDC make_dc(const Window& w, const RECT* client_clip)
{
    POINT origin;
    RECT visible;
    Surface* s = surface_of(w, &origin, &visible);
    if (!s)
        return nullptr;
    // The visible area is in surface coordinates, so client_clip is shifted by the origin before
    // the two are intersected.
    RECT clip = visible;
    if (client_clip)
        clip = clip_to(visible, { client_clip->left + origin.x, client_clip->top + origin.y,
                                  client_clip->right + origin.x, client_clip->bottom + origin.y });
    return create_dc_for_surface(*s, origin, clip);
}

} // namespace

bool is_descendant(HWND ancestor, HWND hwnd)
{
    for (HWND h = hwnd; h; h = GetParent(h)) {
        WindowPtr w = find(h);
        // Stops at a window without WS_CHILD, so an owned popup is no descendant of its owner.
        if (!w || !(w->style & WS_CHILD))
            return false;
        if (hwnd_from_value(w->parent) == ancestor)
            return true;
    }
    return false;
}

void paint_nonclient(Window& w)
{
    if (!w.surface)
        return;
    Surface& s = *w.surface;
    int b = frame_border(w), cap = caption_height(w);
    if (!b && !cap)
        return;
    HDC dc = create_dc_for_surface(s, { 0, 0 }, { 0, 0, s.width(), s.height() });
    if (!dc)
        return;
    RECT whole { 0, 0, s.width(), s.height() };
    for (int i = 0; i < b; ++i) {
        // Ring i lies i pixels in from the edge: dark shadow outermost, then shadow, then button
        // face for the rest.
        RECT r { i, i, whole.right - i, whole.bottom - i };
        int color = i == 0 ? COLOR_3DDKSHADOW : (i == 1 ? COLOR_BTNSHADOW : COLOR_BTNFACE);
        FrameRect(dc, &r, GetSysColorBrush(color));
    }
    if (cap) {
        // The bar ends one row short of the caption's height: with b = 3 and cap = 19 it fills
        // rows 3 to 20 and leaves row 21.
        RECT bar { b, b, whole.right - b, b + cap - 1 };
        FillRect(dc, &bar, GetSysColorBrush(COLOR_ACTIVECAPTION));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        RECT text = bar;
        text.left += 4;
        DrawTextA(dc, w.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    }
    release_dc(dc);
}

// The part of its top-level window's surface a window may have drawn on
// while painting: its whole window rectangle, clipped to the surface.
static RECT area_on_surface(const Window& w)
{
    if (w.surface)
        return { 0, 0, w.surface->width(), w.surface->height() };
    POINT origin;
    RECT visible;
    Surface* s = surface_of(w, &origin, &visible);
    if (!s)
        return {};
    const RECT client = client_rect_of(w);
    const LONG left = origin.x - client.left, top = origin.y - client.top;
    return clip_to({ left, top, left + (w.rect.right - w.rect.left), top + (w.rect.bottom - w.rect.top) },
                   { 0, 0, s->width(), s->height() });
}

void paint_now(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    if (!w || !w->dirty)
        return;
    if (!visible_on_screen(*w)) {
        w->dirty = false;
        return;
    }
    if (w->surface)
        paint_nonclient(*w);
    // The update area is one bounding box and a window's drawing context is
    // not clipped by its children: painting w may cover any child under the
    // box, also children the separate invalidations did not reach and children
    // painted earlier in this turn. They are painted again after w, on top.
    invalidate_children(*w, w->update, true);
    w->begin_paint_seen = false;
    SendMessageA(hwnd, WM_PAINT, 0, 0);
    // A procedure that ignores WM_PAINT would be asked forever: the update
    // region counts as handled after one delivery. What the paint itself
    // invalidated after BeginPaint stays for the next turn.
    if (WindowPtr still = find(hwnd)) {
        if (!still->begin_paint_seen)
            still->dirty = false;
        backend_painted(top_level_of(hwnd), area_on_surface(*still));
    }
}

} // namespace vl::win

using namespace vl::win;
using vl::hwnd_from_value;

VL_API BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return FALSE;
    RECT c = client_rect_of(*w);
    RECT r = rect ? *rect : RECT { 0, 0, c.right - c.left, c.bottom - c.top };
    invalidate_tree(*w, r, erase);
    return TRUE;
}

VL_API BOOL WINAPI ValidateRect(HWND hwnd, const RECT*)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return FALSE;
    // The whole update area is dropped, whatever rectangle was passed.
    w->dirty = false;
    w->erase = false;
    return TRUE;
}

VL_API BOOL WINAPI UpdateWindow(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return FALSE;
    paint_now(hwnd);
    // Runs over a copy, since a paint handler may create or destroy children during the walk. The
    // parent is painted first because its drawing can cover its children.
    for (uint32_t child : std::vector<uint32_t>(w->children))
        UpdateWindow(hwnd_from_value(child));
    return TRUE;
}

VL_API BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return FALSE;
    if (rect)
        *rect = w->dirty ? w->update : RECT { 0, 0, 0, 0 };
    return w->dirty && !empty(w->update);
}

VL_API HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps)
{
    WindowPtr w = find(hwnd);
    if (!w || !ps)
        return nullptr;
    *ps = PAINTSTRUCT {};
    RECT c = client_rect_of(*w);
    // Called with no paint pending, it hands out the whole client area.
    RECT update = w->dirty ? w->update : RECT { 0, 0, c.right - c.left, c.bottom - c.top };
    bool erase = w->erase;
    w->begin_paint_seen = true;
    // Cleared before any message goes out, so that an InvalidateRect made by the erase or paint
    // code marks the window afresh and survives until the next turn.
    w->dirty = false;
    w->erase = false;
    HDC dc = make_dc(*w, &update);
    ps->hdc = dc;
    ps->rcPaint = update;
    ps->fErase = FALSE;
    // fErase becomes TRUE only when the handler returned 0, which leaves the background to the
    // caller.
    if (dc && erase)
        ps->fErase = SendMessageA(hwnd, WM_ERASEBKGND, WPARAM(dc), 0) ? FALSE : TRUE;
    return dc;
}

VL_API BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    if (!ps || !ps->hdc)
        return FALSE;
    vl::release_dc(ps->hdc);
    return TRUE;
}

VL_API HDC WINAPI GetDC(HWND hwnd)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return nullptr;
    return make_dc(*w, nullptr);
}

VL_API int WINAPI ReleaseDC(HWND, HDC dc) { return vl::release_dc(dc) ? 1 : 0; }

VL_API LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return 0;
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SETTEXT:
        w->text = lp ? reinterpret_cast<const char*>(lp) : "";
        if (w->surface)
            paint_nonclient(*w);
        if (!(w->style & WS_CHILD))
            backend_notify(hwnd, BackendEvent::Changed); // the display's title follows at once
        return TRUE;
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<char*>(lp);
        int size = int(wp);
        if (!out || size <= 0)
            return 0;
        // Room is kept for the terminator: "Hello" with a size of 4 gives "Hel" and returns 3.
        int n = std::min<int>(int(w->text.size()), size - 1);
        std::copy_n(w->text.data(), n, out);
        out[n] = 0;
        return n;
    }
    case WM_GETTEXTLENGTH:
        return LRESULT(w->text.size());
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Needed even though nothing is drawn here: BeginPaint has the background erased and
        // clears the dirty mark.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush = w->background;
        if (!brush)
            return 0;
        // A class brush may be a system colour index plus one.
        if (reinterpret_cast<uintptr_t>(brush) <= 64)
            brush = GetSysColorBrush(int(reinterpret_cast<uintptr_t>(brush)) - 1);
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, brush);
        return 1;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are not part of the command: 0xF063 still counts as
        // SC_CLOSE, 0xF060.
        if ((wp & 0xFFF0) == SC_CLOSE) {
            // Refused while the system menu's Close item is disabled.
            if (w->system_menu && (GetMenuState(w->system_menu, SC_CLOSE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)))
                return 0;
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Completes Alt+F4. Going through WM_SYSCOMMAND instead of straight to WM_CLOSE lets a
        // disabled Close item stop it.
        if (wp == VK_F4 && !(w->style & WS_CHILD))
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SETICON: {
        int which = wp == ICON_SMALL ? 0 : 1;
        HICON old = w->icons[which];
        w->icons[which] = reinterpret_cast<HICON>(lp);
        return LRESULT(old);
    }
    case WM_GETICON:
        return LRESULT(w->icons[wp == ICON_SMALL ? 0 : 1]);
    case WM_SETFONT:
        w->font = reinterpret_cast<HFONT>(wp);
        if (lp)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return LRESULT(w->font);
    case WM_DRAWITEM:
        return FALSE;
    }
    return 0;
}

namespace vl {

bool snapshot_window(HWND hwnd, const std::string& png_path)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return false;
    HWND top = top_level_of(hwnd);
    // Everything dirty on this thread is painted first, as a loop turn would.
    for (int guard = 0; guard < 1000; ++guard) {
        // The number of turns is limited, as a window that invalidates itself in each paint would
        // stay dirty forever.
        HWND dirty = next_dirty_window(this_queue().thread_id);
        if (!dirty)
            break;
        paint_now(dirty);
    }
    WindowPtr t = find(top);
    if (!t || !t->surface)
        return false;
    if (hwnd == top)
        return write_png(*t->surface, png_path);
    // A child: its window rectangle cut out of the top-level surface.
    POINT origin;
    RECT visible;
    if (!surface_of(*w, &origin, &visible))
        return false;
    RECT c = client_rect_of(*w);
    // origin is the client area's corner on the surface; taking off the client offset gives the
    // window's corner: (40, 60) less (2, 2) is (38, 58).
    int x0 = origin.x - c.left, y0 = origin.y - c.top;
    int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    // At least one pixel each way, as a child's rectangle may be empty; the loops then copy
    // nothing.
    Surface part(std::max(width, 1), std::max(height, 1), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            part.set_xrgb(x, y, t->surface->xrgb(x0 + x, y0 + y));
    return write_png(part, png_path);
}

Backend::~Backend() = default;

} // namespace vl
