// Coordinate spaces (mapping modes, origins, extents) and clipping.
#include <algorithm>
#include <cstdlib>

#include "Dc.h"
#include "vl/core.h"

namespace vl::gdi {

namespace {

    // Computes a * b / c in 64 bits, so the product of two 32-bit values cannot overflow. Halves
    // round away from zero: (5, 1, 2) gives (5 + 1) / 2 = 3 and (-5, 1, 2) gives (-5 - 1) / 2 =
    // -3.
    int64_t mul_div(int64_t a, int64_t b, int64_t c)
    {
        // A zero extent leaves the value unscaled instead of dividing by zero.
        if (c == 0)
            return a;
        // Rounded to nearest, as the mapping of Windows does.
        int64_t n = a * b;
        // The factor after c / 2 makes the rounding term positive for either sign of c, so
        // mirrored axes round like the others.
        return n >= 0 ? (n + c / 2 * (c > 0 ? 1 : -1)) / c : (n - c / 2 * (c > 0 ? 1 : -1)) / c;
    }

} // namespace

// The window origin is in logical units and comes off before scaling; the viewport origin is in
// device units and goes on after it. With window origin 10, viewport origin 5 and extents 1 to 2,
// x = 12 becomes (12 - 10) * 2 + 5 = 9. The result is relative to the DC, so drawing code still
// adds the target's origin to reach surface pixels.
POINT to_device(const Dc& dc, POINT p)
{
    const DcState& s = dc.state;
    if (s.map_mode == MM_TEXT)
        return { p.x - s.window_org.x + s.viewport_org.x, p.y - s.window_org.y + s.viewport_org.y };
    return { LONG(mul_div(p.x - s.window_org.x, s.viewport_ext.cx, s.window_ext.cx) + s.viewport_org.x),
        LONG(mul_div(p.y - s.window_org.y, s.viewport_ext.cy, s.window_ext.cy) + s.viewport_org.y) };
}

// The inverse of to_device with the extents swapped. Rounding means that a round trip need not
// return the same point: with window 2 and viewport 1, logical 1 maps to device 1, which maps back
// to 2.
POINT to_logical(const Dc& dc, POINT p)
{
    const DcState& s = dc.state;
    if (s.map_mode == MM_TEXT)
        return { p.x - s.viewport_org.x + s.window_org.x, p.y - s.viewport_org.y + s.window_org.y };
    return { LONG(mul_div(p.x - s.viewport_org.x, s.window_ext.cx, s.viewport_ext.cx) + s.window_org.x),
        LONG(mul_div(p.y - s.viewport_org.y, s.window_ext.cy, s.viewport_ext.cy) + s.window_org.y) };
}

// Lengths ignore both origins but keep the sign of the scale, so a mirrored axis turns a positive
// length negative. A caller that needs a size takes the absolute value, as realised_height does.
int scale_x(const Dc& dc, int length)
{
    const DcState& s = dc.state;
    return s.map_mode == MM_TEXT ? length : int(mul_div(length, s.viewport_ext.cx, s.window_ext.cx));
}

int scale_y(const Dc& dc, int length)
{
    const DcState& s = dc.state;
    return s.map_mode == MM_TEXT ? length : int(mul_div(length, s.viewport_ext.cy, s.window_ext.cy));
}

// A mirrored axis swaps the edges, so they are sorted again. With y negated, top 0 and bottom 10
// become 0 and -10, and the result has top -10 and bottom 0.
RECT to_device_rect(const Dc& dc, const RECT& r)
{
    POINT a = to_device(dc, { r.left, r.top });
    POINT b = to_device(dc, { r.right, r.bottom });
    return { std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) };
}

} // namespace vl::gdi

using namespace vl::gdi;

VL_API int WINAPI SetMapMode(HDC dc, int mode)
{
    DC_OR(0);
    // The mapping modes are consecutive numbers from MM_TEXT to MM_ANISOTROPIC, so a range test is
    // enough. Zero is no mode and serves as the failure result.
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return 0;
    DcState& s = d->state;
    int old = s.map_mode;
    s.map_mode = mode;
    // The fixed modes take their scale from the device resolution (logical
    // units per inch), with y growing upwards.
    auto fixed = [&](int units_per_inch) {
        // Mapping one inch of units to one inch of pixels gives the scale. At 96 dpi, MM_LOMETRIC
        // maps 254 units to 96 pixels in x and to -96 in y.
        s.window_ext = { units_per_inch, units_per_inch };
        s.viewport_ext = { d->info.dpi_x, -d->info.dpi_y };
    };
    switch (mode) {
    case MM_TEXT:
        s.window_ext = s.viewport_ext = { 1, 1 };
        break;
    case MM_LOMETRIC:
        fixed(254);
        break;
    case MM_HIMETRIC:
        fixed(2540);
        break;
    case MM_LOENGLISH:
        fixed(100);
        break;
    case MM_HIENGLISH:
        fixed(1000);
        break;
    case MM_TWIPS:
        fixed(1440);
        break;
    // Moving between the two scalable modes keeps the extents already set; coming from a fixed
    // mode starts again at one to one.
    default:
        if (old != MM_ISOTROPIC && old != MM_ANISOTROPIC)
            s.window_ext = s.viewport_ext = { 1, 1 };
        break;
    }
    return old;
}

VL_API int WINAPI GetMapMode(HDC dc)
{
    DC_OR(0);
    return d->state.map_mode;
}

namespace {

void store_point(LPPOINT out, POINT p)
{
    if (out)
        *out = p;
}
void store_size(LPSIZE out, SIZE s)
{
    if (out)
        *out = s;
}

// Isotropic mode keeps one unit the same size on both axes: the viewport
// extent shrinks on the axis that would scale more.
void fix_isotropic(DcState& s)
{
    // Window extents are divisors below, so a zero one ends the fit here.
    if (s.map_mode != MM_ISOTROPIC || !s.window_ext.cx || !s.window_ext.cy)
        return;
    // Compares the scales viewport / window of both axes by cross-multiplying, which avoids
    // fractions. Window (1,1) with viewport (200,100) gives 200 against 100, so cx shrinks to 100
    // * 1 / 1 = 100.
    int64_t sx = std::abs(int64_t(s.viewport_ext.cx)) * std::abs(int64_t(s.window_ext.cy));
    int64_t sy = std::abs(int64_t(s.viewport_ext.cy)) * std::abs(int64_t(s.window_ext.cx));
    // The sign is put back after the fit, so a mirrored axis stays mirrored.
    auto sign = [](LONG v) { return v < 0 ? -1 : 1; };
    if (sx > sy)
        s.viewport_ext.cx = LONG(sign(s.viewport_ext.cx) * int64_t(std::abs(s.viewport_ext.cy))
            * std::abs(s.window_ext.cx) / std::abs(s.window_ext.cy));
    else if (sy > sx)
        s.viewport_ext.cy = LONG(sign(s.viewport_ext.cy) * int64_t(std::abs(s.viewport_ext.cx))
            * std::abs(s.window_ext.cy) / std::abs(s.window_ext.cx));
}

} // namespace

VL_API BOOL WINAPI SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous)
{
    DC_OR(FALSE);
    // The old origin goes out before the new one is stored; a caller that does not want it passes
    // null.
    store_point(previous, d->state.window_org);
    d->state.window_org = { x, y };
    return TRUE;
}
VL_API BOOL WINAPI GetWindowOrgEx(HDC dc, LPPOINT origin)
{
    DC_OR(FALSE);
    store_point(origin, d->state.window_org);
    return TRUE;
}
// Moves the origin in logical units. A positive dx shifts later drawing to the left when the scale
// is positive, since to_device subtracts this origin.
VL_API BOOL WINAPI OffsetWindowOrgEx(HDC dc, int dx, int dy, LPPOINT previous)
{
    DC_OR(FALSE);
    store_point(previous, d->state.window_org);
    d->state.window_org.x += dx;
    d->state.window_org.y += dy;
    return TRUE;
}
VL_API BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous)
{
    DC_OR(FALSE);
    store_point(previous, d->state.viewport_org);
    d->state.viewport_org = { x, y };
    return TRUE;
}
VL_API BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin)
{
    DC_OR(FALSE);
    store_point(origin, d->state.viewport_org);
    return TRUE;
}
// Moves the origin in device units, whatever the scale, and a positive dx shifts later drawing to
// the right.
VL_API BOOL WINAPI OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous)
{
    DC_OR(FALSE);
    store_point(previous, d->state.viewport_org);
    d->state.viewport_org.x += dx;
    d->state.viewport_org.y += dy;
    return TRUE;
}
VL_API BOOL WINAPI SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous)
{
    DC_OR(FALSE);
    store_size(previous, d->state.window_ext);
    // Only the scalable modes take extents; a zero extent is refused.
    if (d->state.map_mode != MM_ISOTROPIC && d->state.map_mode != MM_ANISOTROPIC)
        return TRUE;
    if (x == 0 || y == 0)
        return FALSE;
    d->state.window_ext = { x, y };
    // In isotropic mode the fit shrinks the viewport extent and starts from what an earlier fit
    // left, so the order of calls matters. Viewport (100,100) becomes (100,50) when the window
    // changes to (2,1), and setting the window back does not restore it; the viewport extent has
    // to be set again.
    fix_isotropic(d->state);
    return TRUE;
}
VL_API BOOL WINAPI GetWindowExtEx(HDC dc, LPSIZE extent)
{
    DC_OR(FALSE);
    store_size(extent, d->state.window_ext);
    return TRUE;
}
VL_API BOOL WINAPI SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous)
{
    DC_OR(FALSE);
    store_size(previous, d->state.viewport_ext);
    // As for the window extent, a fixed mode reports success and changes nothing, and previous is
    // filled even when the call is refused.
    if (d->state.map_mode != MM_ISOTROPIC && d->state.map_mode != MM_ANISOTROPIC)
        return TRUE;
    if (x == 0 || y == 0)
        return FALSE;
    d->state.viewport_ext = { x, y };
    fix_isotropic(d->state);
    return TRUE;
}
VL_API BOOL WINAPI GetViewportExtEx(HDC dc, LPSIZE extent)
{
    DC_OR(FALSE);
    store_size(extent, d->state.viewport_ext);
    return TRUE;
}
VL_API BOOL WINAPI LPtoDP(HDC dc, LPPOINT points, int count)
{
    DC_OR(FALSE);
    // Points are converted in place. A null array or a count of zero or less converts nothing and
    // still succeeds.
    for (int i = 0; points && i < count; ++i)
        points[i] = to_device(*d, points[i]);
    return TRUE;
}
VL_API BOOL WINAPI DPtoLP(HDC dc, LPPOINT points, int count)
{
    DC_OR(FALSE);
    for (int i = 0; points && i < count; ++i)
        points[i] = to_logical(*d, points[i]);
    return TRUE;
}

namespace {

// The clip is one rectangle or none, so COMPLEXREGION is not among the answers. No clip at all
// counts as a simple region.
int clip_type(const Dc& d)
{
    if (!d.state.clip)
        return SIMPLEREGION;
    return is_empty(*d.state.clip) ? NULLREGION : SIMPLEREGION;
}

} // namespace

VL_API int WINAPI IntersectClipRect(HDC dc, int left, int top, int right, int bottom)
{
    DC_OR(ERROR);
    // The clip is kept in device units, so a later change of the mapping does not move it.
    RECT r = to_device_rect(*d, { left, top, right, bottom });
    // Without a clip the rectangle is taken whole; otherwise the clip can only shrink. Widening it
    // again takes SelectClipRgn.
    d->state.clip = d->state.clip ? intersect(*d->state.clip, r) : r;
    return clip_type(*d);
}

// Replaces the clip instead of intersecting with it, and takes the region's box as device units
// without mapping it. A null region removes the clip.
VL_API int WINAPI SelectClipRgn(HDC dc, HRGN region)
{
    DC_OR(ERROR);
    if (!region) {
        d->state.clip.reset();
        return SIMPLEREGION;
    }
    auto r = find<Region>(region);
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    // The DC keeps a copy: the region may be deleted afterwards.
    d->state.clip = r->box;
    return clip_type(*d);
}

VL_API int WINAPI GetClipBox(HDC dc, LPRECT rect)
{
    DC_OR(ERROR);
    Target t = target_of(*d);
    if (!rect)
        return ERROR;
    if (!t.valid() || is_empty(t.clip)) {
        *rect = { 0, 0, 0, 0 };
        return NULLREGION;
    }
    // The target's clip is in surface pixels, so its origin comes off before the mapping is
    // undone. With origin (10,20) and a scale of 2, the clip 10,20-50,80 is 0,0-40,60 in device
    // units and 0,0-20,30 in logical ones.
    RECT dev
        = { t.clip.left - t.origin.x, t.clip.top - t.origin.y, t.clip.right - t.origin.x, t.clip.bottom - t.origin.y };
    POINT a = to_logical(*d, { dev.left, dev.top });
    POINT b = to_logical(*d, { dev.right, dev.bottom });
    *rect = { std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) };
    return SIMPLEREGION;
}
