// The pixel writer under every drawing call: stores through the raster
// operation and the clip, in the display's palette when it has one, and
// brush fills of surface rectangles.
#include "Dc.h"

namespace vl::gdi {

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

// Turns an 0x00RRGGBB colour into the value this target keeps in its surface. Colours go through
// here before they reach span() or pixel(), and the results of raster operations come back through
// it.
uint32_t Target::store(uint32_t xrgb) const
{
    if (mono) {
        // Nearest of black and white.
        int sum = int((xrgb >> 16) & 0xFF) + int((xrgb >> 8) & 0xFF) + int(xrgb & 0xFF);
        // A grey of 0x80 in each channel adds up to 384 and becomes white; 0x7F gives 381 and
        // becomes black.
        return sum >= 384 ? 0xFFFFFF : 0;
    }
    if (quantise)
        return quantise_to_system_palette(xrgb & 0xFFFFFF);
    return xrgb & 0xFFFFFF;
}

// Covers x0 up to but not including x1, in surface coordinates. The value must already have been
// through store(), because R2_COPYPEN writes it unchanged.
void Target::span(int y, int x0, int x1, uint32_t value, int rop2) const
{
    if (y < clip.top || y >= clip.bottom)
        return;
    x0 = std::max(x0, int(clip.left));
    x1 = std::min(x1, int(clip.right));
    if (x0 >= x1)
        return;
    // Fetched only after the clip tests, so a row outside the clip is not asked for.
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

// Finds the pixels a DC draws on: the selected bitmap of a memory DC, otherwise the DC's surface
// at its origin. With neither, the Target comes back without a surface, so callers test valid()
// before they touch pixels.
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
        // The DC's clip is relative to its origin, while bounds are in surface pixels: with the
        // origin at (100, 50), a clip starting at (10, 10) starts at (110, 60) here.
        RECT c = *dc.state.clip;
        c = { c.left + t.origin.x, c.top + t.origin.y, c.right + t.origin.x, c.bottom + t.origin.y };
        bounds = intersect(bounds, c);
    }
    t.clip = bounds;
    return t;
}

// Resolves the brush's colours once, so that the fill loops only copy or mix stored values. The
// result keeps a plain pointer, so the brush must outlive it.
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
    // The pattern loops below write to the rows directly; this intersection is what keeps them in
    // bounds.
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
        // Masking with 7 wraps negative offsets too: -1 gives 7. With the origin at y = 10,
        // surface row 13 uses pattern row 3, which starts at index 24.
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
