// BitBlt, StretchBlt and the transfer they share.
#include <algorithm>

#include "Blit.h"
#include "vl/core.h"

namespace vl::gdi {

namespace {

    // How source pixels become destination pixels (see BlitSource).
    enum class Convert { None, MonoToColour, ColourToMono, Store };

    // A source row of n pixels in the destination's form: the row itself
    // when it needs no conversion, else converted into buffer. Store is
    // never asked for here (a quantising target takes the per-pixel path).
    const uint32_t* convert_row(Convert convert, const uint32_t* s, int n, uint32_t bk, uint32_t fg, uint32_t key,
        std::vector<uint32_t>& buffer)
    {
        if (convert == Convert::None || convert == Convert::Store)
            return s;
        // The returned row lies in this buffer and holds only until the next call; reusing the
        // buffer saves an allocation per row.
        buffer.resize(size_t(n));
        uint32_t* out = buffer.data();
        // From mono, a nonzero pixel takes the background colour and zero the text colour. The
        // other way, pixels equal to the source's background turn white and the others black.
        if (convert == Convert::MonoToColour)
            for (int i = 0; i < n; ++i)
                out[i] = s[i] ? bk : fg;
        else
            for (int i = 0; i < n; ++i)
                out[i] = s[i] == key ? 0xFFFFFF : 0;
        return out;
    }

    // d = rop(S, D) over n pixels, for an operation without a pattern. The
    // common operations get loops of their own; the rest go through
    // apply_rop3 with the pattern 0, as the per-pixel path gives them.
    void combine_row(unsigned index, const uint32_t* s, uint32_t* d, int n)
    {
        switch (index) {
        // std::copy goes forward and relies on transfer having copied the surface when source and
        // destination are the same one.
        case 0xCC: // SRCCOPY
            std::copy(s, s + n, d);
            return;
        case 0x66: // SRCINVERT
            for (int i = 0; i < n; ++i)
                d[i] = (s[i] ^ d[i]) & 0xFFFFFF;
            return;
        case 0x88: // SRCAND
            for (int i = 0; i < n; ++i)
                d[i] = s[i] & d[i];
            return;
        case 0xEE: // SRCPAINT
            for (int i = 0; i < n; ++i)
                d[i] = s[i] | d[i];
            return;
        default:
            for (int i = 0; i < n; ++i)
                d[i] = apply_rop3(index, 0, s[i], d[i]);
            return;
        }
    }

} // namespace

// The destination position comes without the DC's origin, which is added here, while sx and sy are
// already surface coordinates. A negative extent mirrors its axis. The source may be null only if
// the operation ignores it.
void transfer(
    Dc& dest, int dx, int dy, int dw, int dh, const BlitSource* source, int sx, int sy, int sw, int sh, DWORD rop)
{
    Target t = target_of(dest);
    if (!t.valid() || dw == 0 || dh == 0)
        return;
    // The signs must be compared before the extents are made positive below. Two negative extents
    // cancel out and mirror nothing.
    bool flip_x = (dw < 0) != (sw < 0);
    bool flip_y = (dh < 0) != (sh < 0);
    // A start of 10 with a width of -4 becomes a start of 6 with a width of 4.
    if (dw < 0) {
        dx += dw;
        dw = -dw;
    }
    if (dh < 0) {
        dy += dh;
        dh = -dh;
    }
    if (sw < 0) {
        sx += sw;
        sw = -sw;
    }
    if (sh < 0) {
        sy += sh;
        sh = -sh;
    }
    // Bit n of this byte is the result for pattern, source and destination bits worth 4, 2 and 1
    // in n. Comparing the halves that differ in one input shows whether it matters: 0xCC gives
    // 0x33 against 0 for the source, so it is used; 0xF0 gives 0x30 twice, so it is not.
    unsigned index = (rop >> 16) & 0xFF;
    // Operations that ignore the source (index bits do not depend on S).
    bool uses_source = ((index >> 2) & 0x33) != (index & 0x33);
    bool uses_pattern = ((index >> 4) & 0x0F) != (index & 0x0F);
    if (uses_source && (!source || !source->pixels || sw == 0 || sh == 0))
        return;
    // Recording comes before the pixel loops because the source may be the destination surface,
    // which they overwrite.
    if (dest.recorder) {
        RECT to { dx + t.origin.x, dy + t.origin.y, dx + dw + t.origin.x, dy + dh + t.origin.y };
        // Only a plain copy between like formats is recorded as an image. Index 0xCC uses the
        // source, so the check above has already ruled out a null pointer here.
        if (index == 0xCC && source->mono == t.mono && !t.quantise) {
            // Mirroring is passed on by swapping the edges of the rectangle.
            RECT mirrored { flip_x ? to.right : to.left, flip_y ? to.bottom : to.top, flip_x ? to.left : to.right,
                flip_y ? to.top : to.bottom };
            dest.recorder->image(drawn_style(dest, t), mirrored, *source->pixels, { sx, sy, sx + sw, sy + sh });
        } else {
            dest.recorder->other(drawn_style(dest, t), "blit", to);
        }
    }
    const Palette* pal = dest.state.palette.get();
    uint32_t dest_bk = t.store(resolve_color(dest.state.bk_color, pal));
    uint32_t dest_fg = t.store(resolve_color(dest.state.text_color, pal));
    BrushPaint paint;
    if (uses_pattern)
        paint = brush_paint(dest, t, dest.state.brush.get());

    // The clip is in surface coordinates, so the origin is added for the comparison and taken off
    // again. With dx -5, origin 10 and clip edge 8, the loop starts at -2, which is surface column
    // 8. An empty overlap gives an end at or before the start, and the loops do nothing.
    int x_begin = std::max<int>(dx + t.origin.x, t.clip.left) - t.origin.x;
    int x_end = std::min<int>(dx + dw + t.origin.x, t.clip.right) - t.origin.x;
    int y_begin = std::max<int>(dy + t.origin.y, t.clip.top) - t.origin.y;
    int y_end = std::min<int>(dy + dh + t.origin.y, t.clip.bottom) - t.origin.y;
    bool same_size = sw == dw && sh == dh && !flip_x && !flip_y;
    // A transfer within one surface may overlap: read from a copy.
    Surface copy;
    const Surface* src_pixels = uses_source ? source->pixels : nullptr;
    if (src_pixels == t.surface) {
        copy = *src_pixels;
        src_pixels = &copy;
    }
    // Everything the inner loops need, in locals the compiler can keep in
    // registers (writes through the destination row could alias members).
    Convert convert = Convert::None;
    // A difference between mono and colour is settled first; Store is left for a quantising target
    // whose source agrees with it on mono.
    if (uses_source) {
        if (source->mono && !t.mono)
            convert = Convert::MonoToColour;
        else if (!source->mono && t.mono)
            convert = Convert::ColourToMono;
        else if (t.quantise)
            convert = Convert::Store;
    }
    const uint32_t key = uses_source ? source->bk_xrgb : 0;
    const bool store_result = t.quantise || t.mono;
    const int src_w = uses_source ? src_pixels->width() : 0;
    const int ox = t.origin.x;
    std::vector<uint32_t> converted; // one source row in the destination's form
    std::vector<int> columns;
    if (uses_source && !same_size) {
        // Clipping can leave the end before the start, and a negative count must not reach size_t.
        columns.resize(size_t(std::max(0, x_end - x_begin)));
        for (int x = x_begin; x < x_end; ++x) {
            int i = x - dx;
            // Samples at pixel centres: 4 source columns on 2 destination ones give 1 and 3, and 2
            // on 4 give 0, 0, 1, 1. Mirroring counts i from the far end. The 64-bit product avoids
            // overflow, and the quotient stays below sw.
            columns[size_t(x - x_begin)]
                = sx + int((2 * int64_t(flip_x ? dw - 1 - i : i) + 1) * sw / (2 * int64_t(dw)));
        }
    }
    for (int y = y_begin; y < y_end; ++y) {
        int j = y - dy;
        int srow = same_size ? sy + j : sy + int((2 * int64_t(flip_y ? dh - 1 - j : j) + 1) * sh / (2 * int64_t(dh)));
        // Rows outside the source leave the destination as it was.
        if (uses_source && (srow < 0 || srow >= src_pixels->height()))
            continue;
        // The pointer is shifted by the origin so that x, which excludes it, can index the row
        // directly.
        uint32_t* drow = t.surface->row(y + t.origin.y) + ox;
        const uint32_t* s = uses_source ? src_pixels->row(srow) : nullptr;
        int xb = x_begin, xe = x_end;
        if (uses_source && same_size) {
            // Only the columns the source has.
            xb = std::max(xb, dx - sx);
            // Solves 0 <= sx + x - dx < src_w for x. With sx -3 and dx 10 the first column is 13,
            // which reads source column 0.
            xe = std::min(xe, dx - sx + src_w);
            // The whole-row path needs a result that can be written as it is. Convert::Store
            // cannot get here, since a quantising target sets store_result.
            if (!uses_pattern && !store_result) {
                if (xb < xe)
                    combine_row(index, convert_row(convert, s + (xb - dx + sx), xe - xb, dest_bk, dest_fg, key, converted),
                        drow + xb, xe - xb);
                continue;
            }
        }
        for (int x = xb; x < xe; ++x) {
            uint32_t sv = 0;
            if (uses_source) {
                int scol = same_size ? sx + (x - dx) : columns[size_t(x - x_begin)];
                // Same-size columns were limited above; this guards stretched ones, whose source
                // rectangle may reach past the surface.
                if (scol < 0 || scol >= src_w)
                    continue;
                sv = s[scol];
                switch (convert) {
                case Convert::None:
                    break;
                case Convert::MonoToColour:
                    sv = sv ? dest_bk : dest_fg;
                    break;
                case Convert::ColourToMono:
                    sv = sv == key ? 0xFFFFFF : 0;
                    break;
                case Convert::Store:
                    sv = t.store(sv);
                    break;
                }
            }
            // A null brush counts as pattern 0.
            uint32_t pv = uses_pattern && !paint.null ? paint.at(x, y) : 0;
            uint32_t r = apply_rop3(index, pv, sv, drow[x]);
            // The combined value goes through store again, as the operation may yield a colour the
            // target cannot hold.
            drow[x] = store_result ? t.store(r) : r;
        }
    }
}

namespace {

    // out.pixels points into the DC's surface, so the caller must keep holder for as long as it
    // uses out.
    bool source_of(HDC dc, std::shared_ptr<Dc>& holder, BlitSource& out)
    {
        holder = find_dc(dc);
        if (!holder)
            return false;
        Target st = target_of(*holder);
        if (!st.valid())
            return false;
        out.pixels = st.surface;
        out.mono = st.mono;
        // The background is resolved with the source DC's own palette; it becomes the key for
        // colour to mono.
        out.bk_xrgb = resolve_color(holder->state.bk_color, holder->state.palette.get());
        return true;
    }

} // namespace

} // namespace vl::gdi

using namespace vl::gdi;

namespace {

BOOL blit(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y, int src_width, int src_height,
    DWORD rop, bool stretch)
{
    // Taken before the first lookup, so both DCs are found and used under one lock.
    VL_GDI_LOCK;
    auto d = find_dc(dest);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    unsigned index = (rop >> 16) & 0xFF;
    // The same test as in transfer, made early so that an operation such as PATCOPY succeeds with
    // a null source DC.
    bool uses_source = ((index >> 2) & 0x33) != (index & 0x33);
    POINT p = to_device(*d, { x, y });
    int dw = scale_x(*d, width), dh = scale_y(*d, height);
    if (!uses_source) {
        transfer(*d, p.x, p.y, dw, dh, nullptr, 0, 0, 0, 0, rop);
        return TRUE;
    }
    std::shared_ptr<Dc> s;
    BlitSource source;
    if (!source_of(src, s, source)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    POINT sp = to_device(*s, { src_x, src_y });
    // Without stretch the destination's logical size is measured in the source DC's mapping. If
    // the two DCs scale differently, the device sizes differ and transfer stretches even for
    // BitBlt.
    int sw = scale_x(*s, stretch ? src_width : width), sh = scale_y(*s, stretch ? src_height : height);
    // The source DC's origin places its surface pixels.
    Target st = target_of(*s);
    // The source origin is added here because transfer adds only the destination's.
    transfer(*d, p.x, p.y, dw, dh, &source, sp.x + st.origin.x, sp.y + st.origin.y, sw, sh, rop);
    return TRUE;
}

} // namespace

VL_API BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop)
{
    // The size is passed twice just to fill the parameters; with stretch false, blit ignores the
    // second pair.
    return blit(dest, x, y, width, height, src, src_x, src_y, width, height, rop, false);
}

VL_API BOOL WINAPI StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
    int src_width, int src_height, DWORD rop)
{
    return blit(dest, x, y, width, height, src, src_x, src_y, src_width, src_height, rop, true);
}
