// The drawing recorder of a DC: each call reported in surface pixels with
// the pen, brush, colours and clip it was drawn with. A call the recorder
// cannot describe (a raster operation other than copying, a pattern brush)
// is reported as pixels in its bounds.
#include <algorithm>

#include "Dc.h"

namespace vl::gdi {

namespace {

    // Shifts by the target's origin on the surface: with origin (2,1), {0,0,3,2} becomes
    // {2,1,5,3}.
    RECT to_surface(const Target& t, RECT r)
    {
        return { r.left + t.origin.x, r.top + t.origin.y, r.right + t.origin.x, r.bottom + t.origin.y };
    }

    std::vector<POINT> to_surface(const Target& t, const std::vector<POINT>& points)
    {
        std::vector<POINT> out;
        out.reserve(points.size());
        for (POINT p : points)
            out.push_back({ p.x + t.origin.x, p.y + t.origin.y });
        return out;
    }

    RECT bounds_of(const std::vector<POINT>& points, int margin)
    {
        // Starts inverted so that the first point sets all four sides. The extra 1 makes right and
        // bottom exclusive: the point (3,3) with margin 1 gives {2,2,5,5}. With no points an empty
        // rectangle is returned instead of these extremes.
        RECT b { INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN };
        for (POINT p : points) {
            b.left = std::min<LONG>(b.left, p.x - margin);
            b.top = std::min<LONG>(b.top, p.y - margin);
            b.right = std::max<LONG>(b.right, p.x + margin + 1);
            b.bottom = std::max<LONG>(b.bottom, p.y + margin + 1);
        }
        return points.empty() ? RECT {} : b;
    }

    // Only copying solid pens and solid or null brushes have a description.
    bool describable(const Dc& dc, bool uses_brush)
    {
        if (dc.state.rop2 != R2_COPYPEN)
            return false;
        // An inside-frame pen counts as solid, and a null or absent pen passes because it leaves
        // no line to describe.
        if (const Pen* p = dc.state.pen.get(); p && p->style != PS_SOLID && p->style != PS_INSIDEFRAME && p->style != PS_NULL)
            return false;
        // The brush matters only to calls that fill; record_lines passes false, so a selected
        // pattern brush does not turn a line into a pixel report.
        const Brush* b = dc.state.brush.get();
        return !uses_brush || !b || !b->has_pattern;
    }

} // namespace

DrawnStyle drawn_style(const Dc& dc, const Target& t)
{
    const DcState& s = dc.state;
    const Palette* pal = s.palette.get();
    // Resolves the colour through the selected palette, then converts it back to a COLORREF, so
    // the recorder gets final colours.
    auto colour = [&](COLORREF c) { return colorref_from_xrgb(resolve_color(c, pal)); };
    DrawnStyle out;
    out.clip = t.clip;
    if (const Pen* pen = s.pen.get(); pen && pen->style != PS_NULL) {
        out.pen_style = pen->style;
        // Widths of 0 and 1 mean one pixel at any scale. Wider pens are scaled along x, with the
        // sign dropped for mirrored axes and a minimum of 1.
        out.pen_width = pen->width <= 1 ? 1 : std::max(1, std::abs(scale_x(dc, pen->width)));
        out.pen_color = colour(pen->color);
    }
    if (const Brush* b = s.brush.get(); b && b->style != BS_NULL) {
        out.brush_style = BS_SOLID;
        out.brush_color = colour(b->color);
    }
    out.fill_mode = s.fill_mode;
    out.text_color = colour(s.text_color);
    out.bk_color = colour(s.bk_color);
    out.bk_mode = s.bk_mode;
    return out;
}

void record_lines(const Dc& dc, const Target& t, const std::vector<POINT>& points, bool closed)
{
    if (!dc.recorder || !t.valid())
        return;
    DrawnStyle style = drawn_style(dc, t);
    // With no visible pen the line leaves no mark, so nothing is reported. record_polygon has no
    // such exit, because its fill may still show.
    if (style.pen_style == PS_NULL)
        return;
    std::vector<POINT> pts = to_surface(t, points);
    if (describable(dc, false))
        dc.recorder->lines(style, pts, closed);
    else
        dc.recorder->other(style, "lines", bounds_of(pts, style.pen_width));
}

void record_polygon(const Dc& dc, const Target& t, const std::vector<POINT>& points)
{
    if (!dc.recorder || !t.valid())
        return;
    DrawnStyle style = drawn_style(dc, t);
    std::vector<POINT> pts = to_surface(t, points);
    if (describable(dc, true))
        dc.recorder->polygon(style, pts);
    else
        dc.recorder->other(style, "polygon", bounds_of(pts, style.pen_width));
}

void record_rectangle(const Dc& dc, const Target& t, RECT r)
{
    if (!dc.recorder || !t.valid())
        return;
    DrawnStyle style = drawn_style(dc, t);
    if (describable(dc, true))
        dc.recorder->rectangle(style, to_surface(t, r));
    else
        dc.recorder->other(style, "rectangle", to_surface(t, r));
}

void record_fill(const Dc& dc, const Target& t, const Brush& brush, RECT r)
{
    if (!dc.recorder || !t.valid())
        return;
    DrawnStyle style = drawn_style(dc, t);
    if (brush.has_pattern) {
        dc.recorder->other(style, "fill", to_surface(t, r));
        return;
    }
    // The brush passed to the call replaces the selected one in the style. The raster operation is
    // not checked here, since FillRect does not depend on it.
    style.brush_style = brush.style == BS_NULL ? BS_NULL : BS_SOLID;
    style.brush_color = colorref_from_xrgb(resolve_color(brush.color, dc.state.palette.get()));
    dc.recorder->fill(style, to_surface(t, r));
}

void record_other(const Dc& dc, const Target& t, const char* call, RECT bounds)
{
    if (dc.recorder && t.valid())
        dc.recorder->other(drawn_style(dc, t), call, to_surface(t, bounds));
}

} // namespace vl::gdi

using namespace vl::gdi;

namespace vl {

bool set_dc_recorder(HDC dc, std::shared_ptr<DrawingRecorder> recorder)
{
    // The lock covers both the lookup and the swap. An empty pointer turns recording off, because
    // each record function tests dc.recorder first; an unknown DC returns false.
    VL_GDI_LOCK;
    auto d = find_dc(dc);
    if (!d)
        return false;
    d->recorder = std::move(recorder);
    return true;
}

} // namespace vl
