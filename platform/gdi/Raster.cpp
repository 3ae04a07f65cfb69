// Lines, rectangles, polygons, paths and single pixels. Coordinates are
// converted to device pixels once; the fill rule is the one GDI uses:
// a pixel is inside when its integer point is, left and top edges included,
// right and bottom edges excluded.
#include <algorithm>
#include <cmath>

#include "Dc.h"
#include "vl/core.h"

namespace vl::gdi {

namespace {

    // Device coordinates count from the DC's origin, surface coordinates from the surface's top
    // left pixel. Target::span, Target::pixel and fill_surface_rect expect the latter.
    RECT to_surface(const Target& t, RECT r)
    {
        return { r.left + t.origin.x, r.top + t.origin.y, r.right + t.origin.x, r.bottom + t.origin.y };
    }

    int64_t floor_div(int64_t a, int64_t b)
    {
        // C++ division truncates towards zero, so a negative inexact quotient is one too high: -7
        // / 2 gives -3 and is lowered to -4. Without this, lines and edges would round differently
        // on either side of zero.
        int64_t q = a / b;
        if ((a % b != 0) && ((a < 0) != (b < 0)))
            --q;
        return q;
    }

    // Round-to-nearest of a / b (b > 0), halves upwards.
    int64_t round_div(int64_t a, int64_t b) { return floor_div(2 * a + b, 2 * b); }

    // On/off runs of the styled cosmetic pens, in pixels.
    const std::vector<int>& style_runs(UINT style)
    {
        // Even entries are drawn, odd entries are gaps. An empty list means an unbroken line, and
        // callers must check for it before they call style_on(). The lists are static because
        // references to them are returned.
        static const std::vector<int> dash = { 18, 6 }, dot = { 3, 3 }, dashdot = { 9, 6, 3, 6 },
                                      dashdotdot = { 9, 3, 3, 3, 3, 3 }, solid = {};
        switch (style) {
        case PS_DASH:
            return dash;
        case PS_DOT:
            return dot;
        case PS_DASHDOT:
            return dashdot;
        case PS_DASHDOTDOT:
            return dashdotdot;
        default:
            return solid;
        }
    }

    // Tells whether the pixel at this distance along the line is drawn. With dash runs { 18, 6 },
    // phase 20 is past the first run by 2, which falls in the second run, so it is a gap. The runs
    // must not be empty, since the period is used as a divisor.
    bool style_on(const std::vector<int>& runs, int phase)
    {
        int period = 0;
        for (int r : runs)
            period += r;
        phase %= period;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (phase < runs[i])
                return i % 2 == 0;
            phase -= runs[i];
        }
        return true;
    }

} // namespace

// Draws from a up to but not including b, both in device coordinates, by taking one step per pixel
// along the longer axis. If a equals b nothing is drawn. The phase is the caller's, so a dash
// pattern can run on from one segment into the next.
void draw_line(const Target& t, const Dc& dc, POINT a, POINT b, int& phase)
{
    const Pen* pen = dc.state.pen.get();
    if (!pen || pen->style == PS_NULL)
        return;
    const Palette* pal = dc.state.palette.get();
    uint32_t color = t.store(resolve_color(pen->color, pal));
    uint32_t back = t.store(resolve_color(dc.state.bk_color, pal));
    const std::vector<int>& runs = style_runs(pen->style);
    int width = std::max(1, std::abs(scale_x(dc, pen->width)));
    // Widths 0 and 1 stay one pixel wide however the DC scales.
    if (pen->width <= 1)
        width = 1;
    int rop = dc.state.rop2;
    int64_t dx = b.x - a.x, dy = b.y - a.y;
    int64_t n = std::max(std::abs(dx), std::abs(dy));
    // From (0, 0) to (4, 2) n is 4 and the steps give y = 0, 1, 1, 2 for x = 0 to 3. Each point is
    // worked out from the start, so rounding errors do not add up.
    for (int64_t i = 0; i < n; ++i) {
        int x = int(a.x + round_div(i * dx, n)) + t.origin.x;
        int y = int(a.y + round_div(i * dy, n)) + t.origin.y;
        uint32_t value = color;
        // The phase advances before any clipping, so hiding part of a line does not shift its
        // dashes. Gaps are left untouched unless the background mode is OPAQUE, which paints them
        // in the background colour.
        if (!runs.empty() && !style_on(runs, phase++)) {
            if (dc.state.bk_mode != OPAQUE)
                continue;
            value = back;
        }
        if (width == 1) {
            t.pixel(x, y, value, rop);
        } else {
            // A wide pen stamps a square at each step: width 3 covers x - 1 to x + 1, width 4
            // covers x - 2 to x + 1.
            int x0 = x - width / 2, y0 = y - width / 2;
            for (int yy = y0; yy < y0 + width; ++yy)
                t.span(yy, x0, x0 + width, value, rop);
        }
    }
}

// Scan conversion: each row collects the places where it crosses an edge, sorts them from left to
// right and paints between them as fill_mode says. The polygons are in device coordinates and are
// filled together, so one can cut a hole in another.
void fill_polygons(
    const Target& t, const std::vector<std::vector<POINT>>& polygons, const BrushPaint& paint, int rop2, int fill_mode)
{
    if (paint.null)
        return;
    struct Edge {
        int64_t x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    int64_t ymin = INT64_MAX, ymax = INT64_MIN;
    for (const auto& poly : polygons) {
        size_t n = poly.size();
        if (n < 3)
            continue;
        for (size_t i = 0; i < n; ++i) {
            // The modulo joins the last point to the first, so each polygon is closed for filling
            // even if its outline is open.
            POINT p = poly[i], q = poly[(i + 1) % n];
            if (p.y == q.y)
                continue;
            // Edges are stored from top to bottom, which keeps the divisor below positive; dir
            // remembers the original direction for the winding count.
            Edge e = p.y < q.y ? Edge { p.x, p.y, q.x, q.y, 1 } : Edge { q.x, q.y, p.x, p.y, -1 };
            ymin = std::min(ymin, e.y0);
            ymax = std::max(ymax, e.y1);
            edges.push_back(e);
        }
    }
    if (edges.empty())
        return;
    // Only the rows inside the clip matter.
    ymin = std::max<int64_t>(ymin, t.clip.top - t.origin.y);
    // The clip is in surface rows and the edges are in device rows, hence the subtraction of the
    // origin.
    ymax = std::min<int64_t>(ymax, t.clip.bottom - t.origin.y);
    std::vector<std::pair<int64_t, int>> crossings;
    for (int64_t y = ymin; y < ymax; ++y) {
        crossings.clear();
        for (const Edge& e : edges) {
            // The top row of an edge counts and its bottom row does not. A vertex where one edge
            // ends and the next continues downwards is therefore crossed once, and polygons
            // sharing a boundary do not both paint it.
            if (y < e.y0 || y >= e.y1)
                continue;
            // First pixel at or right of the crossing: ceil(x0 + (y - y0) * dx / dy).
            int64_t num = (y - e.y0) * (e.x1 - e.x0);
            // For an edge from (0, 0) to (3, 2), row 1 has num 3 and den 2; floor_div(-3, 2) is
            // -2, so x is 2, the first pixel at or after 1.5.
            int64_t den = e.y1 - e.y0;
            int64_t x = e.x0 - floor_div(-num, den);
            crossings.push_back({ x, e.dir });
        }
        std::sort(crossings.begin(), crossings.end());
        int sy = int(y + t.origin.y);
        if (fill_mode == WINDING) {
            // The running sum of directions is non-zero inside. A row through two nested squares
            // drawn the same way round gives 1, 2, 1, 0, so the inner square stays filled; the
            // alternate rule would leave it as a hole.
            int winding = 0;
            for (size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].second;
                if (winding != 0 && crossings[i].first < crossings[i + 1].first) {
                    int x0 = int(crossings[i].first + t.origin.x), x1 = int(crossings[i + 1].first + t.origin.x);
                    for (int x = x0; x < x1; ++x)
                        if (t.inside(x, sy))
                            t.pixel(x, sy, paint.at(x - t.origin.x, int(y)), rop2);
                }
            }
        } else {
            // Alternate fill paints between crossings 0 and 1, 2 and 3, and so on. Closed polygons
            // cross a row an even number of times, so the pairs come out complete.
            for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
                int x0 = int(crossings[i].first + t.origin.x), x1 = int(crossings[i + 1].first + t.origin.x);
                // A solid colour can go out as whole spans. A pattern is looked up pixel by pixel
                // in device coordinates, so that it stays aligned to the DC's origin.
                if (paint.brush && !paint.brush->has_pattern) {
                    t.span(sy, x0, x1, paint.solid, rop2);
                    continue;
                }
                for (int x = x0; x < x1; ++x)
                    t.pixel(x, sy, paint.at(x - t.origin.x, int(y)), rop2);
            }
        }
    }
}

} // namespace vl::gdi

using namespace vl::gdi;

// DC_OR, then the DC's pixel writer as `t`.
#define DRAW_DC(fail)                                                                                                  \
    DC_OR(fail);                                                                                                       \
    Target t = target_of(*d);                                                                                          \
    (void)t

namespace {

// FillRect and friends take a brush handle or a system colour index + 1.
std::shared_ptr<Brush> brush_from_handle(HBRUSH brush)
{
    // Values 1 to 31 stand for system colours 0 to 30: COLOR_WINDOW + 1 is 6 and gives the brush
    // of colour 5. A handle that is not a brush gives null, since find() checks the type.
    uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    if (value >= 1 && value <= 31)
        return find<Brush>(GetSysColorBrush(int(value - 1)));
    return find<Brush>(brush);
}

// Starts a new figure; LineTo is what extends an existing one. The points must already be in
// device coordinates, because later changes to the DC's mapping are not applied to a stored path.
void add_to_path(Dc& d, const std::vector<POINT>& device_points, bool closed)
{
    PathFigure f;
    f.points = device_points;
    f.closed = closed;
    d.path.push_back(std::move(f));
}

std::vector<POINT> device_points(const Dc& d, const POINT* points, int count)
{
    std::vector<POINT> out;
    // A negative count would turn into a huge size here, so callers reject small counts first.
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back(to_device(d, points[i]));
    return out;
}

void stroke_polyline(const Target& t, const Dc& d, const std::vector<POINT>& pts, bool closed)
{
    // One phase serves the whole outline, so dashes carry on round the corners. Each segment
    // leaves out its end pixel and the next one draws it; the final point of an open line stays
    // undrawn.
    int phase = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        draw_line(t, d, pts[i], pts[i + 1], phase);
    if (closed && pts.size() > 1)
        draw_line(t, d, pts.back(), pts.front(), phase);
}

// The rectangle outline of a pen of width w, inside (l, t, r, b).
void frame_with_pen(const Target& t, const Dc& d, RECT r)
{
    const Pen* pen = d.state.pen.get();
    if (!pen || pen->style == PS_NULL || is_empty(r))
        return;
    int w = pen->width <= 1 ? 1 : std::max(1, std::abs(scale_x(d, pen->width)));
    // A styled one-pixel outline is drawn as four joined lines. Each omits its end pixel, so each
    // corner is drawn once, by the side that starts there. The - 1 is needed because the right and
    // bottom edges are excluded.
    if (pen->style != PS_SOLID && pen->style != PS_INSIDEFRAME && w == 1) {
        int phase = 0;
        draw_line(t, d, { r.left, r.top }, { r.right - 1, r.top }, phase);
        draw_line(t, d, { r.right - 1, r.top }, { r.right - 1, r.bottom - 1 }, phase);
        draw_line(t, d, { r.right - 1, r.bottom - 1 }, { r.left, r.bottom - 1 }, phase);
        draw_line(t, d, { r.left, r.bottom - 1 }, { r.left, r.top }, phase);
        return;
    }
    uint32_t c = t.store(resolve_color(pen->color, d.state.palette.get()));
    RECT s = to_surface(t, r);
    int rop = d.state.rop2;
    for (int y = s.top; y < s.bottom; ++y) {
        if (y < s.top + w || y >= s.bottom - w)
            t.span(y, s.left, s.right, c, rop);
        else {
            t.span(y, s.left, std::min(s.left + w, s.right), c, rop);
            // Starting no further left than the end of the left side keeps the two from
            // overlapping, which would apply the raster operation twice. With columns 0 to 2 and w
            // = 2, the left side takes 0 and 1 and the right side only 2.
            t.span(y, std::max(s.right - w, s.left + w), s.right, c, rop);
        }
    }
}

} // namespace

// Fills with R2_COPYPEN whatever raster operation the DC has set. A DC without a surface still
// reports success, but a missing rectangle or an unusable brush does not.
VL_API int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    DRAW_DC(0);
    auto b = brush_from_handle(brush);
    if (!rect || !b)
        return 0;
    if (!t.valid())
        return 1;
    fill_surface_rect(t, brush_paint(*d, t, b.get()), to_surface(t, to_device_rect(*d, *rect)), R2_COPYPEN);
    record_fill(*d, t, *b, to_device_rect(*d, *rect));
    return 1;
}

VL_API int WINAPI FrameRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    DRAW_DC(0);
    auto b = brush_from_handle(brush);
    if (!rect || !b)
        return 0;
    // Reversed rectangles fail here, in logical units, while one that is merely empty after
    // conversion succeeds below without drawing.
    if (rect->right < rect->left || rect->bottom < rect->top)
        return 0;
    if (!t.valid())
        return 1;
    RECT r = to_surface(t, to_device_rect(*d, *rect));
    if (is_empty(r))
        return 1;
    BrushPaint p = brush_paint(*d, t, b.get());
    // The top and bottom rows take the corners and the sides fill in between. A rectangle one
    // pixel high paints the same row twice, which R2_COPYPEN leaves with the same result.
    fill_surface_rect(t, p, { r.left, r.top, r.right, r.top + 1 }, R2_COPYPEN);
    fill_surface_rect(t, p, { r.left, r.bottom - 1, r.right, r.bottom }, R2_COPYPEN);
    fill_surface_rect(t, p, { r.left, r.top + 1, r.left + 1, r.bottom - 1 }, R2_COPYPEN);
    fill_surface_rect(t, p, { r.right - 1, r.top + 1, r.right, r.bottom - 1 }, R2_COPYPEN);
    // The recorder gets the four sides as separate fills, in device coordinates rather than
    // surface ones.
    if (d->recorder) {
        RECT dev = to_device_rect(*d, *rect);
        for (RECT side : { RECT { dev.left, dev.top, dev.right, dev.top + 1 },
                 RECT { dev.left, dev.bottom - 1, dev.right, dev.bottom },
                 RECT { dev.left, dev.top + 1, dev.left + 1, dev.bottom - 1 },
                 RECT { dev.right - 1, dev.top + 1, dev.right, dev.bottom - 1 } })
            record_fill(*d, t, *b, side);
    }
    return 1;
}

VL_API BOOL WINAPI InvertRect(HDC dc, const RECT* rect)
{
    DRAW_DC(FALSE);
    if (!rect)
        return FALSE;
    if (!t.valid())
        return TRUE;
    RECT r = to_surface(t, to_device_rect(*d, *rect));
    // R2_NOT works on the destination alone, so the 0 passed as the value has no effect.
    for (int y = r.top; y < r.bottom; ++y)
        t.span(y, r.left, r.right, 0, R2_NOT);
    record_other(*d, t, "InvertRect", to_device_rect(*d, *rect));
    return TRUE;
}

VL_API BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect)
{
    DRAW_DC(FALSE);
    if (!rect)
        return FALSE;
    if (!t.valid())
        return TRUE;
    RECT dev = to_device_rect(*d, *rect);
    if (is_empty(dev))
        return TRUE;
    // Every other pixel of the outline, on the device's checkerboard, is
    // inverted; each outline pixel is touched once, so a second call undoes it.
    auto dot = [&](int x, int y) {
        // The test uses device coordinates, so the dots do not depend on where the DC's origin
        // lies on the surface.
        if (((x + y) & 1) == 0)
            t.pixel(x + t.origin.x, y + t.origin.y, 0, R2_NOT);
    };
    for (int x = dev.left; x < dev.right; ++x) {
        dot(x, dev.top);
        // In a rectangle one pixel high both edges are the same row, and inverting it twice would
        // erase the dots. The loop below guards a one-pixel width in the same way and skips the
        // corners, which are already done.
        if (dev.bottom - 1 > dev.top)
            dot(x, dev.bottom - 1);
    }
    for (int y = dev.top + 1; y < dev.bottom - 1; ++y) {
        dot(dev.left, y);
        if (dev.right - 1 > dev.left)
            dot(dev.right - 1, y);
    }
    record_other(*d, t, "DrawFocusRect", dev);
    return TRUE;
}

// Inside a path the corners are only collected as a closed figure, before the surface is checked,
// so a path can be built on a DC that has nothing to draw on.
VL_API BOOL WINAPI Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    DRAW_DC(FALSE);
    RECT r = to_device_rect(*d, { left, top, right, bottom });
    if (d->in_path) {
        add_to_path(*d, { { r.left, r.top }, { r.right, r.top }, { r.right, r.bottom }, { r.left, r.bottom } }, true);
        return TRUE;
    }
    if (!t.valid())
        return TRUE;
    const Pen* pen = d->state.pen.get();
    bool null_pen = !pen || pen->style == PS_NULL;
    BrushPaint paint = brush_paint(*d, t, d->state.brush.get());
    // Without a pen the fill covers one pixel less on the right and bottom;
    // with one, the outline takes the edge pixels.
    RECT fill = null_pen ? RECT { r.left, r.top, r.right - 1, r.bottom - 1 }
                         : RECT { r.left + 1, r.top + 1, r.right - 1, r.bottom - 1 };
    // The fill comes before the frame because a pen wider than one pixel overlaps it, and the
    // outline has to end up on top. For a 10 x 10 rectangle at 0 the fill covers columns 1 to 8
    // with a pen and 0 to 8 without.
    fill_surface_rect(t, paint, to_surface(t, fill), d->state.rop2);
    frame_with_pen(t, *d, r);
    record_rectangle(*d, t, r);
    return TRUE;
}

VL_API BOOL WINAPI Ellipse(HDC dc, int left, int top, int right, int bottom)
{
    DRAW_DC(FALSE);
    RECT r = to_device_rect(*d, { left, top, right, bottom });
    if (!t.valid() || r.right - r.left < 2 || r.bottom - r.top < 2)
        return TRUE;
    // Rows of the ellipse inscribed in the pixels l..r-1, t..b-1.
    double cx = (r.left + r.right - 1) / 2.0, cy = (r.top + r.bottom - 1) / 2.0;
    double rx = (r.right - r.left) / 2.0, ry = (r.bottom - r.top) / 2.0;
    // Finds the pixels x0 up to but not including x1 that row y covers, or returns false if there
    // are none. A shrink of 0 gives the outer ellipse and 1 the area inside the outline.
    auto span_of = [&](int y, double shrink, int& x0, int& x1) {
        double ax = rx - shrink, ay = ry - shrink;
        if (ax <= 0 || ay <= 0)
            return false;
        double v = (y - cy) / ay;
        if (v * v > 1.0)
            return false;
        double h = ax * std::sqrt(1.0 - v * v);
        // In an 11 x 11 box at 0, row 5 has cx = 5 and h = 5.5, so x0 is 0 and x1 is 11; with
        // shrink 1 they are 1 and 10. The 1e-9 keeps a tiny floating-point error from dropping an
        // edge pixel.
        x0 = int(std::ceil(cx - h + 0.5 - 1e-9));
        x1 = int(std::floor(cx + h + 0.5 + 1e-9));
        return x0 < x1;
    };
    BrushPaint paint = brush_paint(*d, t, d->state.brush.get());
    const Pen* pen = d->state.pen.get();
    bool has_pen = pen && pen->style != PS_NULL;
    uint32_t pc = has_pen ? t.store(resolve_color(pen->color, d->state.palette.get())) : 0;
    for (int y = r.top; y < r.bottom; ++y) {
        int o0, o1, i0, i1;
        if (!span_of(y, 0, o0, o1))
            continue;
        int sy = y + t.origin.y;
        if (!has_pen) {
            fill_surface_rect(t, paint, { o0 + t.origin.x, sy, o1 + t.origin.x, sy + 1 }, d->state.rop2);
            continue;
        }
        // The brush takes the inner span and the pen what remains on both sides, so no pixel is
        // mixed twice. Rows near the top and bottom that have no inner span belong wholly to the
        // pen.
        if (span_of(y, 1, i0, i1)) {
            fill_surface_rect(t, paint, { i0 + t.origin.x, sy, i1 + t.origin.x, sy + 1 }, d->state.rop2);
            t.span(sy, o0 + t.origin.x, i0 + t.origin.x, pc, d->state.rop2);
            t.span(sy, i1 + t.origin.x, o1 + t.origin.x, pc, d->state.rop2);
        } else {
            t.span(sy, o0 + t.origin.x, o1 + t.origin.x, pc, d->state.rop2);
        }
    }
    record_other(*d, t, "Ellipse", r);
    return TRUE;
}

VL_API BOOL WINAPI PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop)
{
    DRAW_DC(FALSE);
    if (!t.valid())
        return TRUE;
    RECT r = to_surface(t, to_device_rect(*d, { x, y, x + width, y + height }));
    record_other(*d, t, "PatBlt", to_device_rect(*d, { x, y, x + width, y + height }));
    // The third byte of a raster operation code selects one of 256 operations: PATCOPY,
    // 0x00F00021, gives 0xF0.
    unsigned index = (rop >> 16) & 0xFF;
    BrushPaint paint = brush_paint(*d, t, d->state.brush.get());
    // Both loops below write to the rows directly, without span() or pixel(), so the clip has to
    // be applied here.
    r = { std::max(r.left, t.clip.left), std::max(r.top, t.clip.top), std::min(r.right, t.clip.right),
        std::min(r.bottom, t.clip.bottom) };
    if (index == 0xF0 && !t.mono && !t.quantise) {
        // PATCOPY onto plain pixels: the brush's rows as they are.
        for (int yy = r.top; yy < r.bottom; ++yy) {
            uint32_t* row = t.surface->row(yy);
            if (paint.null || !paint.brush->has_pattern) {
                if (r.left < r.right)
                    fill_pixels(row + r.left, size_t(r.right - r.left), paint.null ? 0 : paint.solid);
                continue;
            }
            for (int xx = r.left; xx < r.right; ++xx)
                row[xx] = paint.at(xx - t.origin.x, yy - t.origin.y);
        }
        return TRUE;
    }
    for (int yy = r.top; yy < r.bottom; ++yy) {
        uint32_t* row = t.surface->row(yy);
        for (int xx = r.left; xx < r.right; ++xx) {
            // There is no source bitmap, so the operation sees 0 as its source; a null brush
            // likewise counts as 0.
            uint32_t p = paint.null ? 0 : paint.at(xx - t.origin.x, yy - t.origin.y);
            row[xx] = t.store(apply_rop3(index, p, 0, row[xx]));
        }
    }
    return TRUE;
}

// The position is kept in logical units and converted when a line is drawn, so a change of mapping
// in between moves the line's start. Inside a path a move also opens a new figure holding just
// this point.
VL_API BOOL WINAPI MoveToEx(HDC dc, int x, int y, LPPOINT previous)
{
    DRAW_DC(FALSE);
    if (previous)
        *previous = d->state.position;
    d->state.position = { x, y };
    if (d->in_path)
        add_to_path(*d, { to_device(*d, { x, y }) }, false);
    return TRUE;
}

VL_API BOOL WINAPI GetCurrentPositionEx(HDC dc, LPPOINT position)
{
    DRAW_DC(FALSE);
    if (position)
        *position = d->state.position;
    return TRUE;
}

VL_API BOOL WINAPI LineTo(HDC dc, int x, int y)
{
    DRAW_DC(FALSE);
    // The start is read before the position is overwritten. The position then moves even if the
    // line only goes into a path or there is no surface to draw on.
    POINT from = to_device(*d, d->state.position);
    POINT to = to_device(*d, { x, y });
    d->state.position = { x, y };
    if (d->in_path) {
        // After CloseFigure, or with an empty path, the line opens a new figure at the old
        // position; otherwise it extends the last figure, whose points already include its start.
        if (d->path.empty() || d->path.back().closed)
            add_to_path(*d, { from }, false);
        d->path.back().points.push_back(to);
        return TRUE;
    }
    if (t.valid()) {
        // The phase starts at 0, so the dash pattern begins afresh with each LineTo, unlike the
        // joined segments of Polyline.
        int phase = 0;
        draw_line(t, *d, from, to, phase);
        record_lines(*d, t, { from, to }, false);
    }
    return TRUE;
}

// Neither reads nor moves the current position. Inside a path the points form a figure of their
// own, even if the previous figure is still open.
VL_API BOOL WINAPI Polyline(HDC dc, const POINT* points, int count)
{
    DRAW_DC(FALSE);
    if (!points || count < 2)
        return FALSE;
    auto pts = device_points(*d, points, count);
    if (d->in_path) {
        add_to_path(*d, pts, false);
        return TRUE;
    }
    if (t.valid()) {
        stroke_polyline(t, *d, pts, false);
        record_lines(*d, t, pts, false);
    }
    return TRUE;
}

VL_API BOOL WINAPI Polygon(HDC dc, const POINT* points, int count)
{
    DRAW_DC(FALSE);
    if (!points || count < 2)
        return FALSE;
    auto pts = device_points(*d, points, count);
    if (d->in_path) {
        add_to_path(*d, pts, true);
        return TRUE;
    }
    if (!t.valid())
        return TRUE;
    // Filling first lets the outline cover the edge pixels. Two points are accepted: fill_polygons
    // skips them for having no area, and the stroke runs there and back.
    fill_polygons(t, { pts }, brush_paint(*d, t, d->state.brush.get()), d->state.rop2, d->state.fill_mode);
    stroke_polyline(t, *d, pts, true);
    record_polygon(*d, t, pts);
    return TRUE;
}

// Starting a path discards any earlier one, finished or not. While in_path is set, the calls that
// support paths collect points instead of drawing.
VL_API BOOL WINAPI BeginPath(HDC dc)
{
    DRAW_DC(FALSE);
    d->path.clear();
    d->in_path = true;
    d->path_done = false;
    return TRUE;
}

// Keeps the collected figures and marks them ready; use_path() refuses to work until path_done is
// set.
VL_API BOOL WINAPI EndPath(HDC dc)
{
    DRAW_DC(FALSE);
    if (!d->in_path)
        return FALSE;
    d->in_path = false;
    d->path_done = true;
    return TRUE;
}

VL_API BOOL WINAPI AbortPath(HDC dc)
{
    DRAW_DC(FALSE);
    d->in_path = false;
    d->path_done = false;
    d->path.clear();
    return TRUE;
}

VL_API BOOL WINAPI CloseFigure(HDC dc)
{
    DRAW_DC(FALSE);
    if (!d->in_path || d->path.empty())
        return FALSE;
    // Only sets a flag: stroking adds the closing line later, and the next LineTo sees the flag
    // and begins a new figure.
    d->path.back().closed = true;
    return TRUE;
}

namespace {

enum class PathUse { Fill, Stroke, Both };

// Shared by the three calls that draw a path. The path is used up by the call, even when there is
// no surface, so each one needs a fresh BeginPath and EndPath.
BOOL use_path(HDC dc, PathUse use)
{
    DRAW_DC(FALSE);
    if (!d->path_done) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<PathFigure> path = std::move(d->path);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly for the next
    // path.
    d->path.clear();
    d->path_done = false;
    if (!t.valid())
        return TRUE;
    if (use != PathUse::Stroke) {
        std::vector<std::vector<POINT>> polys;
        // All figures go to fill_polygons together, so the fill mode decides what happens where
        // they overlap.
        for (const PathFigure& f : path)
            polys.push_back(f.points);
        fill_polygons(t, polys, brush_paint(*d, t, d->state.brush.get()), d->state.rop2, d->state.fill_mode);
    }
    if (use != PathUse::Fill)
        for (const PathFigure& f : path)
            stroke_polyline(t, *d, f.points, f.closed);
    if (d->recorder) {
        // The path's points, widened by the pen.
        RECT b { INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN };
        // The box starts inside out and grows with each point; a path without points leaves it
        // that way and is not recorded. With a one-pixel pen, points (10, 10) and (20, 10) give
        // (9, 9, 22, 12), where the extra 1 allows for the excluded right and bottom edges.
        int w = d->state.pen ? std::max(1, std::abs(scale_x(*d, d->state.pen->width))) : 1;
        for (const PathFigure& f : path)
            for (POINT p : f.points)
                b = { std::min<LONG>(b.left, p.x - w), std::min<LONG>(b.top, p.y - w),
                    std::max<LONG>(b.right, p.x + w + 1), std::max<LONG>(b.bottom, p.y + w + 1) };
        if (b.left < b.right)
            record_other(*d, t, "path", b);
    }
    return TRUE;
}

} // namespace

VL_API BOOL WINAPI FillPath(HDC dc) { return use_path(dc, PathUse::Fill); }

VL_API BOOL WINAPI StrokePath(HDC dc) { return use_path(dc, PathUse::Stroke); }

VL_API BOOL WINAPI StrokeAndFillPath(HDC dc) { return use_path(dc, PathUse::Both); }

// Writes the colour directly, ignoring the DC's raster operation, and returns what was stored,
// which can differ from the request: on a monochrome bitmap RGB(200, 200, 200) comes back as
// white.
VL_API COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color)
{
    DRAW_DC(CLR_INVALID);
    POINT p = to_device(*d, { x, y });
    int sx = p.x + t.origin.x, sy = p.y + t.origin.y;
    if (!t.valid() || !t.inside(sx, sy))
        return CLR_INVALID;
    uint32_t v = t.store(resolve_color(color, d->state.palette.get()));
    t.surface->row(sy)[sx] = v;
    record_other(*d, t, "SetPixel", { p.x, p.y, p.x + 1, p.y + 1 });
    return vl::colorref_from_xrgb(v);
}

VL_API COLORREF WINAPI GetPixel(HDC dc, int x, int y)
{
    DRAW_DC(CLR_INVALID);
    POINT p = to_device(*d, { x, y });
    int sx = p.x + t.origin.x, sy = p.y + t.origin.y;
    // Reading obeys the clip as well: a pixel that exists on the surface but lies outside the clip
    // gives CLR_INVALID.
    if (!t.valid() || !t.inside(sx, sy))
        return CLR_INVALID;
    return vl::colorref_from_xrgb(t.surface->row(sy)[sx]);
}
