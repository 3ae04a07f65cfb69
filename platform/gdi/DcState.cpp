// The state setters of a DC: colours, background mode, raster operation,
// fill and stretch modes, and text alignment.
#include <utility>

#include "Dc.h"
#include "vl/core.h"

using namespace vl::gdi;

// Reads and replaces the drawing settings kept in a DC's state. Calls take the drawing lock and
// look up the DC through DC_OR, which sets the last error and returns the function's failure value
// for an unknown handle. Setters hand back the previous value, so a caller can restore it later.
// Since the values live in DcState, SaveDC and RestoreDC carry them along.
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
    // The codes must stay in one unbroken range because apply_rop2 uses rop2 - 1 as a four-bit
    // truth table: R2_COPYPEN is 13, so 12 = 1100 selects both terms that contain the pen.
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
