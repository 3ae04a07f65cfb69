// Device contexts: creation over a caller's surface or as memory DCs, their
// state calls, coordinate spaces, clipping, device capabilities, and the
// display's depth and system palette.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Dc.h"
#include "vl/core.h"

namespace vl::gdi {

namespace {

    struct DcTable {
        std::unordered_map<uint32_t, std::shared_ptr<Dc>> dcs;
    };

    DcTable& dc_table()
    {
        static auto* instance = new DcTable;
        return *instance;
    }

    struct Display {
        int bits = 32;
        SIZE size = { 1024, 768 };
        std::vector<uint32_t> system_palette; // xrgb, 256 entries
        std::unordered_map<uint32_t, uint32_t> nearest;
    };

    std::vector<uint32_t> default_system_palette()
    {
        // The 20 static colours (10 at each end), a 6 x 6 x 6 colour cube and a
        // ramp of greys in between.
        auto stat = std::static_pointer_cast<Palette>(stock_object(DEFAULT_PALETTE));
        std::vector<uint32_t> out(256);
        auto rgb
            = [](const PALETTEENTRY& e) { return (uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue; };
        for (int i = 0; i < 10; ++i) {
            out[size_t(i)] = rgb(stat->entries[size_t(i)]);
            out[size_t(246 + i)] = rgb(stat->entries[size_t(10 + i)]);
        }
        int k = 10;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    out[size_t(k++)] = (uint32_t(r * 51) << 16) | (uint32_t(g * 51) << 8) | uint32_t(b * 51);
        for (int i = 0; i < 20; ++i) {
            uint32_t v = uint32_t(8 + i * 12);
            out[size_t(k++)] = (v << 16) | (v << 8) | v;
        }
        return out;
    }

    Display& display()
    {
        static auto* instance = [] {
            auto* d = new Display;
            d->system_palette = default_system_palette();
            return d;
        }();
        return *instance;
    }

    std::shared_ptr<Dc> new_dc(const DeviceInfo& info)
    {
        auto dc = std::make_shared<Dc>();
        dc->info = info;
        dc->state.pen = Held<Pen>(std::static_pointer_cast<Pen>(stock_object(BLACK_PEN)));
        dc->state.brush = Held<Brush>(std::static_pointer_cast<Brush>(stock_object(WHITE_BRUSH)));
        dc->state.font = Held<Font>(default_font());
        dc->state.palette = Held<Palette>(std::static_pointer_cast<Palette>(stock_object(DEFAULT_PALETTE)));
        return dc;
    }

    HDC insert_dc(std::shared_ptr<Dc> dc)
    {
        // DCs share the number space of the other drawing objects.
        auto placeholder = std::make_shared<GdiObject>(OBJ_DC);
        uint32_t value = insert_object(placeholder);
        erase_object(handle_value(value));
        dc->handle = value;
        dc_table().dcs.emplace(value, std::move(dc));
        return static_cast<HDC>(handle_value(value));
    }

    bool is_empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

    RECT intersect(const RECT& a, const RECT& b)
    {
        RECT r = { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom) };
        if (is_empty(r))
            r = { 0, 0, 0, 0 };
        return r;
    }

} // namespace

std::shared_ptr<Dc> find_dc(HDC handle)
{
    VL_GDI_LOCK;
    auto& t = dc_table().dcs;
    auto it = t.find(handle_number(handle));
    return it == t.end() ? nullptr : it->second;
}

bool display_has_palette() { return display().bits <= 8; }

uint32_t quantise_to_system_palette(uint32_t xrgb)
{
    Display& d = display();
    auto it = d.nearest.find(xrgb);
    if (it != d.nearest.end())
        return it->second;
    uint32_t best = 0, best_d = UINT32_MAX;
    for (uint32_t c : d.system_palette) {
        int dr = int((c >> 16) & 0xFF) - int((xrgb >> 16) & 0xFF);
        int dg = int((c >> 8) & 0xFF) - int((xrgb >> 8) & 0xFF);
        int db = int(c & 0xFF) - int(xrgb & 0xFF);
        uint32_t dist = uint32_t(dr * dr + dg * dg + db * db);
        if (dist < best_d) {
            best_d = dist;
            best = c;
        }
    }
    if (d.nearest.size() > 65536)
        d.nearest.clear();
    d.nearest.emplace(xrgb, best);
    return best;
}

void realise_into_system_palette(const Palette& palette)
{
    // The 20 static colours keep their slots; the logical palette's colours
    // take the 236 in between, in order, skipping those the statics have.
    Display& d = display();
    std::vector<uint32_t> out = default_system_palette();
    size_t slot = 10;
    for (const PALETTEENTRY& e : palette.entries) {
        if (slot >= 246)
            break;
        uint32_t c = (uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue;
        bool is_static = false;
        for (int i = 0; i < 10 && !is_static; ++i)
            is_static = out[size_t(i)] == c || out[size_t(246 + i)] == c;
        if (!is_static)
            out[slot++] = c;
    }
    // Slots not taken keep black, as the free entries of a palette display.
    for (; slot < 246; ++slot)
        out[slot] = 0;
    d.system_palette = std::move(out);
    d.nearest.clear();
}

// The clones are for speed only: sanitized builds, which nobody times, keep
// the one plain loop and no resolver that runs before the sanitizer starts.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void fill_pixels(uint32_t* p, size_t count, uint32_t value)
{
    for (size_t i = 0; i < count; ++i)
        p[i] = value;
}

uint32_t Target::store(uint32_t xrgb) const
{
    if (mono) {
        // Nearest of black and white.
        int sum = int((xrgb >> 16) & 0xFF) + int((xrgb >> 8) & 0xFF) + int(xrgb & 0xFF);
        return sum >= 384 ? 0xFFFFFF : 0;
    }
    if (quantise)
        return quantise_to_system_palette(xrgb & 0xFFFFFF);
    return xrgb & 0xFFFFFF;
}

void Target::span(int y, int x0, int x1, uint32_t value, int rop2) const
{
    if (y < clip.top || y >= clip.bottom)
        return;
    x0 = std::max(x0, int(clip.left));
    x1 = std::min(x1, int(clip.right));
    if (x0 >= x1)
        return;
    uint32_t* row = surface->row(y);
    if (rop2 == R2_COPYPEN) {
        fill_pixels(row + x0, size_t(x1 - x0), value);
        return;
    }
    for (int x = x0; x < x1; ++x)
        row[x] = store(apply_rop2(rop2, value, row[x]));
}

void Target::pixel(int x, int y, uint32_t value, int rop2) const
{
    if (!inside(x, y))
        return;
    uint32_t& p = surface->row(y)[x];
    p = rop2 == R2_COPYPEN ? value : store(apply_rop2(rop2, value, p));
}

Target target_of(Dc& dc)
{
    Target t;
    t.dc = &dc;
    RECT bounds;
    if (dc.memory) {
        Bitmap* bm = dc.state.bitmap.get();
        if (!bm)
            return t;
        t.surface = &bm->pixels;
        t.mono = bm->mono;
        bounds = { 0, 0, bm->pixels.width(), bm->pixels.height() };
    } else {
        if (!dc.surface)
            return t;
        t.surface = dc.surface;
        t.origin = dc.origin;
        bounds = intersect({ 0, 0, dc.surface->width(), dc.surface->height() }, dc.area);
        t.quantise = dc.info.kind == DeviceInfo::Kind::Display && display_has_palette();
    }
    if (dc.state.clip) {
        RECT c = *dc.state.clip;
        c = { c.left + t.origin.x, c.top + t.origin.y, c.right + t.origin.x, c.bottom + t.origin.y };
        bounds = intersect(bounds, c);
    }
    t.clip = bounds;
    return t;
}

BrushPaint brush_paint(const Dc& dc, const Target& target, const Brush* brush)
{
    BrushPaint p;
    if (!brush || brush->style == BS_NULL)
        return p;
    p.null = false;
    p.brush = brush;
    const Palette* pal = dc.state.palette.get();
    if (brush->has_pattern) {
        uint32_t fg = target.store(resolve_color(dc.state.text_color, pal));
        uint32_t bg = target.store(resolve_color(dc.state.bk_color, pal));
        for (int i = 0; i < 64; ++i)
            p.pattern[i] = brush->pattern_mono ? (brush->pattern[i] ? bg : fg) : target.store(brush->pattern[i]);
    } else {
        p.solid = target.store(resolve_color(brush->color, pal));
    }
    return p;
}

void fill_surface_rect(const Target& target, const BrushPaint& paint, RECT r, int rop2)
{
    if (paint.null)
        return;
    r = intersect(r, target.clip);
    if (is_empty(r))
        return;
    if (!paint.brush->has_pattern) {
        for (int y = r.top; y < r.bottom; ++y)
            target.span(y, r.left, r.right, paint.solid, rop2);
        return;
    }
    // Patterns are aligned to the device origin (the brush origin 0, 0).
    for (int y = r.top; y < r.bottom; ++y) {
        const uint32_t* pattern_row = paint.pattern + ((y - target.origin.y) & 7) * 8;
        uint32_t* row = target.surface->row(y);
        const int phase = -target.origin.x;
        if (rop2 == R2_COPYPEN) {
            for (int x = r.left; x < r.right; ++x)
                row[x] = pattern_row[(x + phase) & 7];
            continue;
        }
        for (int x = r.left; x < r.right; ++x)
            row[x] = target.store(apply_rop2(rop2, pattern_row[(x + phase) & 7], row[x]));
    }
}

} // namespace vl::gdi

using namespace vl::gdi;

namespace vl {

HDC create_dc_for_surface(Surface& surface, POINT origin, RECT clip, const DeviceInfo& info)
{
    VL_GDI_LOCK;
    auto dc = new_dc(info);
    dc->surface = &surface;
    dc->origin = origin;
    dc->area = clip;
    return insert_dc(std::move(dc));
}

bool release_dc(HDC dc) { return DeleteDC(dc) != FALSE; }

bool set_dc_surface_area(HDC handle, POINT origin, RECT clip)
{
    VL_GDI_LOCK;
    auto dc = find_dc(handle);
    if (!dc || dc->memory)
        return false;
    dc->origin = origin;
    dc->area = clip;
    return true;
}

Surface* dc_surface(HDC handle)
{
    VL_GDI_LOCK;
    auto dc = find_dc(handle);
    if (!dc)
        return nullptr;
    if (dc->memory)
        return dc->state.bitmap ? &dc->state.bitmap->pixels : nullptr;
    return dc->surface;
}

const Surface* bitmap_surface(HBITMAP bitmap)
{
    auto bm = find<Bitmap>(bitmap);
    return bm ? &bm->pixels : nullptr;
}

bool bitmap_is_monochrome(HBITMAP bitmap)
{
    auto bm = find<Bitmap>(bitmap);
    return bm && bm->mono;
}

void set_display_bits_per_pixel(int bits)
{
    VL_GDI_LOCK;
    display().bits = bits;
    display().nearest.clear();
}

int display_bits_per_pixel()
{
    VL_GDI_LOCK;
    return display().bits;
}

void set_display_size(int width, int height)
{
    VL_GDI_LOCK;
    display().size = { width, height };
}

SIZE display_size()
{
    VL_GDI_LOCK;
    return display().size;
}

void reset_system_palette()
{
    VL_GDI_LOCK;
    display().system_palette = default_system_palette();
    display().nearest.clear();
}

size_t dc_count()
{
    VL_GDI_LOCK;
    return dc_table().dcs.size();
}

} // namespace vl

#define DC_OR(fail)                                                                                                    \
    VL_GDI_LOCK;                                                                                                       \
    auto d = find_dc(dc);                                                                                              \
    if (!d) {                                                                                                          \
        SetLastError(ERROR_INVALID_HANDLE);                                                                            \
        return fail;                                                                                                   \
    }

VL_API HDC WINAPI CreateCompatibleDC(HDC dc)
{
    VL_GDI_LOCK;
    vl::DeviceInfo info;
    if (dc) {
        auto parent = find_dc(dc);
        if (!parent) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        info = parent->info;
    }
    auto m = new_dc(info);
    m->memory = true;
    // A fresh memory DC holds a 1 x 1 monochrome bitmap.
    m->state.bitmap = Held<Bitmap>(default_bitmap());
    return insert_dc(std::move(m));
}

VL_API BOOL WINAPI DeleteDC(HDC dc)
{
    VL_GDI_LOCK;
    auto& t = dc_table().dcs;
    auto it = t.find(handle_number(dc));
    if (it == t.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<Dc> doomed = std::move(it->second);
    t.erase(it);
    if (doomed->state.bitmap && doomed->state.bitmap->selected_in == dc)
        doomed->state.bitmap->selected_in = nullptr;
    return TRUE;
}

VL_API HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object)
{
    VL_GDI_LOCK;
    auto d = find_dc(dc);
    auto o = find_object(object);
    if (!d || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DcState& s = d->state;
    auto previous = [](const auto& held) { return held ? handle_value(held->handle) : nullptr; };
    switch (o->type()) {
    case OBJ_PEN: {
        HGDIOBJ old = previous(s.pen);
        s.pen = Held<Pen>(std::static_pointer_cast<Pen>(o));
        return old;
    }
    case OBJ_BRUSH: {
        HGDIOBJ old = previous(s.brush);
        s.brush = Held<Brush>(std::static_pointer_cast<Brush>(o));
        return old;
    }
    case OBJ_FONT: {
        HGDIOBJ old = previous(s.font);
        s.font = Held<Font>(std::static_pointer_cast<Font>(o));
        return old;
    }
    case OBJ_BITMAP: {
        auto bm = std::static_pointer_cast<Bitmap>(o);
        if (!d->memory || (bm->selected_in && bm->selected_in != dc)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        Bitmap* prev = s.bitmap.get();
        HGDIOBJ old = prev ? handle_value(prev->handle) : nullptr;
        if (prev && prev->selected_in == dc)
            prev->selected_in = nullptr;
        s.bitmap = Held<Bitmap>(bm);
        // The stock 1 x 1 bitmap may sit in any number of DCs.
        if (!bm->stock)
            bm->selected_in = dc;
        return old;
    }
    case OBJ_REGION: {
        auto r = std::static_pointer_cast<Region>(o);
        s.clip = r->box;
        return reinterpret_cast<HGDIOBJ>(intptr_t(is_empty(r->box) ? NULLREGION : SIMPLEREGION));
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

VL_API HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type)
{
    DC_OR(nullptr);
    const DcState& s = d->state;
    switch (type) {
    case OBJ_PEN:
        return handle_value(s.pen->handle);
    case OBJ_BRUSH:
        return handle_value(s.brush->handle);
    case OBJ_FONT:
        return handle_value(s.font->handle);
    case OBJ_PAL:
        return handle_value(s.palette->handle);
    case OBJ_BITMAP:
        return s.bitmap ? handle_value(s.bitmap->handle) : nullptr;
    default:
        return nullptr;
    }
}

VL_API int WINAPI SaveDC(HDC dc)
{
    DC_OR(0);
    d->saved.push_back(d->state);
    return int(d->saved.size());
}

VL_API BOOL WINAPI RestoreDC(HDC dc, int level)
{
    DC_OR(FALSE);
    int count = int(d->saved.size());
    int index = level > 0 ? level - 1 : count + level;
    if (level == 0 || index < 0 || index >= count)
        return FALSE;
    DcState restored = d->saved[size_t(index)];
    // A memory DC's bitmap follows the restored state.
    if (d->memory && restored.bitmap.get() != d->state.bitmap.get()) {
        Bitmap* want = restored.bitmap.get();
        if (want && want->selected_in && want->selected_in != dc)
            return FALSE;
        if (d->state.bitmap && d->state.bitmap->selected_in == dc)
            d->state.bitmap->selected_in = nullptr;
        if (want && !want->stock)
            want->selected_in = dc;
    }
    d->saved.resize(size_t(index));
    d->state = restored;
    return TRUE;
}

VL_API int WINAPI GetDeviceCaps(HDC dc, int index)
{
    DC_OR(0);
    const vl::DeviceInfo& info = d->info;
    bool printer = info.kind == vl::DeviceInfo::Kind::Printer;
    int bits = printer ? 24 : display().bits;
    int width = display().size.cx, height = display().size.cy;
    if (printer && d->surface) {
        width = d->surface->width();
        height = d->surface->height();
    }
    switch (index) {
    case DRIVERVERSION:
        return 0x4000;
    case TECHNOLOGY:
        return printer ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZSIZE:
        return int(int64_t(width) * 254 / (int64_t(info.dpi_x) * 10));
    case VERTSIZE:
        return int(int64_t(height) * 254 / (int64_t(info.dpi_y) * 10));
    case HORZRES:
        return width;
    case VERTRES:
        return height;
    case BITSPIXEL:
        return bits;
    case PLANES:
        return 1;
    case NUMCOLORS:
        return bits <= 8 ? (bits <= 4 ? (1 << bits) : 20) : -1;
    case RASTERCAPS: {
        int caps
            = RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
        if (printer)
            caps |= RC_BANDING;
        if (!printer && bits <= 8)
            caps |= RC_PALETTE;
        return caps;
    }
    case LOGPIXELSX:
        return info.dpi_x;
    case LOGPIXELSY:
        return info.dpi_y;
    case SIZEPALETTE:
        return !printer && bits <= 8 ? (1 << bits) : 0;
    case NUMRESERVED:
        return !printer && bits <= 8 ? 20 : 0;
    case COLORRES:
        return !printer && bits <= 8 ? 18 : 24;
    case PHYSICALWIDTH:
        return printer ? info.physical_width : 0;
    case PHYSICALHEIGHT:
        return printer ? info.physical_height : 0;
    case PHYSICALOFFSETX:
        return printer ? info.physical_offset_x : 0;
    case PHYSICALOFFSETY:
        return printer ? info.physical_offset_y : 0;
    case ASPECTX:
    case ASPECTY:
        return 36;
    case ASPECTXY:
        return 51;
    default:
        return 0;
    }
}

VL_API COLORREF WINAPI SetBkColor(HDC dc, COLORREF color)
{
    DC_OR(CLR_INVALID);
    return std::exchange(d->state.bk_color, color);
}
VL_API COLORREF WINAPI GetBkColor(HDC dc)
{
    DC_OR(CLR_INVALID);
    return d->state.bk_color;
}
VL_API COLORREF WINAPI SetTextColor(HDC dc, COLORREF color)
{
    DC_OR(CLR_INVALID);
    return std::exchange(d->state.text_color, color);
}
VL_API COLORREF WINAPI GetTextColor(HDC dc)
{
    DC_OR(CLR_INVALID);
    return d->state.text_color;
}
VL_API int WINAPI SetBkMode(HDC dc, int mode)
{
    DC_OR(0);
    if (mode != OPAQUE && mode != TRANSPARENT)
        return 0;
    return std::exchange(d->state.bk_mode, mode);
}
VL_API int WINAPI GetBkMode(HDC dc)
{
    DC_OR(0);
    return d->state.bk_mode;
}
VL_API int WINAPI SetROP2(HDC dc, int mode)
{
    DC_OR(0);
    if (mode < R2_BLACK || mode > R2_WHITE)
        return 0;
    return std::exchange(d->state.rop2, mode);
}
VL_API int WINAPI GetROP2(HDC dc)
{
    DC_OR(0);
    return d->state.rop2;
}
VL_API int WINAPI SetPolyFillMode(HDC dc, int mode)
{
    DC_OR(0);
    if (mode != ALTERNATE && mode != WINDING)
        return 0;
    return std::exchange(d->state.fill_mode, mode);
}
VL_API int WINAPI GetPolyFillMode(HDC dc)
{
    DC_OR(0);
    return d->state.fill_mode;
}
VL_API int WINAPI SetStretchBltMode(HDC dc, int mode)
{
    DC_OR(0);
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return std::exchange(d->state.stretch_mode, mode);
}
VL_API UINT WINAPI SetTextAlign(HDC dc, UINT align)
{
    DC_OR(GDI_ERROR);
    return std::exchange(d->state.text_align, align);
}
VL_API UINT WINAPI GetTextAlign(HDC dc)
{
    DC_OR(GDI_ERROR);
    return d->state.text_align;
}

VL_API HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL force_background)
{
    DC_OR(nullptr);
    auto p = find<Palette>(palette);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HPALETTE old = static_cast<HPALETTE>(handle_value(d->state.palette->handle));
    d->state.palette = Held<Palette>(p);
    d->palette_foreground = !force_background;
    return old;
}

VL_API UINT WINAPI RealizePalette(HDC dc)
{
    DC_OR(GDI_ERROR);
    const Palette* p = d->state.palette.get();
    // Only a palette display has a system palette to change, and only a
    // foreground palette on a display DC (or a memory DC of the display) takes it.
    if (!display_has_palette() || d->info.kind != vl::DeviceInfo::Kind::Display || !p || p->stock
        || !d->palette_foreground)
        return 0;
    realise_into_system_palette(*p);
    return UINT(std::min<size_t>(p->entries.size(), 236));
}
