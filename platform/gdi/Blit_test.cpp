// Block transfers: raster operations, the colour/monochrome rules, the
// masked composition of a colour-keyed image, stretching and bitmap rules.
#include <gtest/gtest.h>

#include <vector>

#include "GdiTesting.h"

using vl::testing::Canvas;
using vl::testing::picture;

namespace {

// Builds small canvases and bitmaps, runs BitBlt or StretchBlt between them, and compares the
// resulting pixels with values worked out in the test. Source pixels reach a transfer through a
// bitmap selected into a memory DC, and results are read back from the canvas or from the bitmap's
// own surface. A bitmap can sit in one DC at a time, so the order of selecting, releasing and
// deleting is part of what keeps the tests working. Colours appear both as COLORREF and as xrgb
// values, which order red and blue differently.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// A colour bitmap from rows of COLORREFs.
HBITMAP colour_bitmap(HDC compatible, const std::vector<std::vector<COLORREF>>& rows)
{
    // The first row sets the width, so rows must not be empty and later rows must be at least as
    // long as the first.
    int h = int(rows.size()), w = int(rows[0].size());
    // The bitmap takes its format from what the given DC draws on, so callers pass a DC that holds
    // colour.
    HBITMAP bm = CreateCompatibleBitmap(compatible, w, h);
    HDC dc = CreateCompatibleDC(compatible);
    HGDIOBJ old = SelectObject(dc, bm);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPixel(dc, x, y, rows[size_t(y)][size_t(x)]);
    // The bitmap leaves this DC before it is returned, because callers select it into a DC of
    // their own.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bm;
}

TEST(Blit, TernaryOperationsOnOnePixel)
{
    // The three values differ in their bit patterns so that mixing up operands shows. For example
    // SRCERASE gives F0F0F0 & ~CC33AA = F0F0F0 & 33CC55 = 30C050, and MERGECOPY gives 123456 &
    // F0F0F0 = 103050.
    const uint32_t src = 0x00F0F0F0 & 0xFFFFFF, dst = 0x00CC33AA, pat = 0x00123456;
    struct Case {
        DWORD rop;
        uint32_t expected;
    };
    const Case cases[] = {
        { SRCCOPY, src },
        { SRCINVERT, src ^ dst },
        { SRCAND, src & dst },
        { SRCPAINT, src | dst },
        { NOTSRCCOPY, ~src & 0xFFFFFF },
        { SRCERASE, src & ~dst & 0xFFFFFF },
        { PATCOPY, pat },
        { PATINVERT, pat ^ dst },
        { DSTINVERT, ~dst & 0xFFFFFF },
        { BLACKNESS, 0 },
        { WHITENESS, 0xFFFFFF },
        { MERGECOPY, pat & src },
    };
    Canvas source(1, 1, src);
    for (const Case& c : cases) {
        // The transfer overwrites its destination, so a new canvas restores dst for the next
        // operation; the source is just read and can be shared.
        Canvas canvas(1, 1, dst);
        // The pattern operand comes from the brush selected in the destination DC. Brushes take a
        // COLORREF, so the xrgb value is converted first.
        HBRUSH brush = CreateSolidBrush(vl::colorref_from_xrgb(pat));
        HGDIOBJ old = SelectObject(canvas.dc, brush);
        EXPECT_TRUE(BitBlt(canvas.dc, 0, 0, 1, 1, source.dc, 0, 0, c.rop));
        EXPECT_EQ(canvas.surface.xrgb(0, 0), c.expected) << std::hex << c.rop;
        SelectObject(canvas.dc, old);
        DeleteObject(brush);
    }
}

TEST(Blit, MonochromeToColourUsesDestinationColours)
{
    Canvas canvas(4, 1);
    // Bits 1, 0, 0, 1 in one 16-bit-aligned row.
    const BYTE bits[2] = { 0x90, 0x00 };
    // Rows are padded to 16 bits, so four pixels still take two bytes. The top bit is the leftmost
    // pixel: 0x90 is 1001 0000.
    HBITMAP mono = CreateBitmap(4, 1, 1, 1, bits);
    ASSERT_TRUE(vl::bitmap_is_monochrome(mono));
    HDC mdc = CreateCompatibleDC(canvas.dc);
    HGDIOBJ old = SelectObject(mdc, mono);
    // The two colours belong to the destination DC, not to the one holding the monochrome bitmap,
    // and must be set before the transfer.
    SetBkColor(canvas.dc, RGB(10, 20, 30));
    SetTextColor(canvas.dc, RGB(200, 100, 50));
    BitBlt(canvas.dc, 0, 0, 4, 1, mdc, 0, 0, SRCCOPY);
    EXPECT_EQ(canvas.at(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(canvas.at(1, 0), RGB(200, 100, 50));
    EXPECT_EQ(canvas.at(3, 0), RGB(10, 20, 30));
    SelectObject(mdc, old);
    DeleteDC(mdc);
    DeleteObject(mono);
}

TEST(Blit, ColourToMonochromeMarksTheSourceBackground)
{
    Canvas canvas(4, 1);
    HBITMAP src = colour_bitmap(canvas.dc, { { kMagenta, RGB(0, 0, 0), RGB(255, 255, 255), kMagenta } });
    HDC sdc = CreateCompatibleDC(canvas.dc);
    SelectObject(sdc, src);
    // Here it is the source DC's background colour that decides which pixels become 1.
    SetBkColor(sdc, kMagenta);
    // Null bits supply no starting picture; the transfer below writes all four pixels.
    HBITMAP mask = CreateBitmap(4, 1, 1, 1, nullptr);
    HDC mdc = CreateCompatibleDC(nullptr);
    SelectObject(mdc, mask);
    BitBlt(mdc, 0, 0, 4, 1, sdc, 0, 0, SRCCOPY);
    const vl::Surface* m = vl::bitmap_surface(mask);
    // The surface belongs to the mask bitmap, so it has to be read before the mask is deleted.
    ASSERT_NE(m, nullptr);
    // The background colour becomes 1 (white); white itself is not it.
    EXPECT_EQ(picture(*m, RGB(255, 255, 255), RGB(0, 0, 0)), "#..#\n");
    // Deleting a DC releases the bitmap selected in it, so the DCs go before their bitmaps.
    DeleteDC(mdc);
    DeleteDC(sdc);
    DeleteObject(mask);
    DeleteObject(src);
}

// The light-unit picture: bars show through the magenta parts of the image.
TEST(Blit, MaskedCompositionOverColourKey)
{
    const int w = 5, h = 2;
    Canvas window(w, h, 0x777777);
    const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
    const COLORREF bar = RGB(0, 128, 0), empty = RGB(255, 255, 255);
    HBITMAP source = colour_bitmap(
        window.dc, { { kMagenta, red, kMagenta, blue, kMagenta }, { red, kMagenta, kMagenta, kMagenta, blue } });
    HDC mem = CreateCompatibleDC(window.dc);
    // A new memory DC starts with a monochrome bitmap; its handle is kept in original so that it
    // can be put back at the end.
    HBITMAP first = CreateCompatibleBitmap(window.dc, w, h);
    HGDIOBJ original = SelectObject(mem, first);
    SelectObject(mem, source);
    // Magenta must be the background while mem is the source of the mask transfer, so that keyed
    // pixels become 1 in the mask.
    SetBkColor(mem, kMagenta);
    // Created while mem holds the colour source, so the composition is a colour bitmap too.
    HBITMAP composition = CreateCompatibleBitmap(mem, w, h);
    EXPECT_FALSE(vl::bitmap_is_monochrome(composition));
    HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
    HDC mask_dc = CreateCompatibleDC(mem);
    HGDIOBJ mask_old = SelectObject(mask_dc, mask);
    BitBlt(mask_dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    // Selecting the composition also releases source from mem; without that, src_dc could not take
    // it below.
    SelectObject(mem, composition);

    HDC src_dc = CreateCompatibleDC(mem);
    HGDIOBJ src_old = SelectObject(src_dc, source);
    // mem is now the destination of the mask, so these colours expand mask bit 1 to FFFFFF and bit
    // 0 to 000000, making SRCAND keep or clear a pixel.
    SetBkColor(mem, RGB(255, 255, 255));
    SetTextColor(mem, RGB(0, 0, 0));
    HBRUSH bar_brush = CreateSolidBrush(bar), empty_brush = CreateSolidBrush(empty);
    // The right edge is exclusive: the bar covers columns 0 to 2 and the empty part columns 3 and
    // 4.
    RECT filled = { 0, 0, 3, h }, rest = { 3, 0, w, h };
    FillRect(mem, &filled, bar_brush);
    FillRect(mem, &rest, empty_brush);
    // XOR, AND, XOR lets the background through where the mask is 1. A magenta pixel over the bar
    // goes 008000 ^ FF00FF = FF80FF, is kept by the mask, and returns to 008000 on the second XOR.
    // A red pixel is cleared to 000000 by the mask and becomes FF0000.
    BitBlt(mem, 0, 0, w, h, src_dc, 0, 0, SRCINVERT);
    BitBlt(mem, 0, 0, w, h, mask_dc, 0, 0, SRCAND);
    BitBlt(mem, 0, 0, w, h, src_dc, 0, 0, SRCINVERT);
    BitBlt(window.dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);

    const COLORREF expected[2][5] = { { bar, red, bar, blue, empty }, { red, bar, bar, empty, blue } };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(window.at(x, y), expected[y][x]) << x << "," << y;

    SelectObject(src_dc, src_old);
    SelectObject(mask_dc, mask_old);
    SelectObject(mem, original);
    DeleteDC(src_dc);
    DeleteDC(mask_dc);
    DeleteDC(mem);
    // A bitmap still selected in a DC refuses deletion, so these checks also show that the bitmaps
    // were released.
    for (HGDIOBJ o : { HGDIOBJ(source), HGDIOBJ(first), HGDIOBJ(composition), HGDIOBJ(mask), HGDIOBJ(bar_brush),
             HGDIOBJ(empty_brush) })
        EXPECT_TRUE(DeleteObject(o));
}

TEST(Blit, StretchAndClipToSource)
{
    Canvas canvas(4, 2);
    HBITMAP src = colour_bitmap(canvas.dc, { { RGB(1, 1, 1), RGB(2, 2, 2) } });
    HDC sdc = CreateCompatibleDC(canvas.dc);
    SelectObject(sdc, src);
    // Doubling both directions makes one source pixel cover a 2 x 2 block, so columns 0 and 1 take
    // source column 0.
    StretchBlt(canvas.dc, 0, 0, 4, 2, sdc, 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(canvas.at(0, 0), RGB(1, 1, 1));
    EXPECT_EQ(canvas.at(1, 1), RGB(1, 1, 1));
    EXPECT_EQ(canvas.at(2, 0), RGB(2, 2, 2));
    EXPECT_EQ(canvas.at(3, 1), RGB(2, 2, 2));
    // Mirrored.
    StretchBlt(canvas.dc, 4, 0, -4, 1, sdc, 0, 0, 2, 1, SRCCOPY);
    // Width -4 from x = 4 covers columns 3 down to 0, so source column 0 lands on the right. Just
    // row 0 is redrawn.
    EXPECT_EQ(canvas.at(0, 0), RGB(2, 2, 2));
    EXPECT_EQ(canvas.at(3, 0), RGB(1, 1, 1));
    // Pixels beyond the source bitmap are left alone.
    Canvas other(4, 1, 0x555555);
    // Four columns are asked of a source two wide; columns 2 and 3 have no source pixel and keep
    // 555555.
    BitBlt(other.dc, 0, 0, 4, 1, sdc, 0, 0, SRCCOPY);
    EXPECT_EQ(other.surface.xrgb(1, 0), 0x020202u);
    EXPECT_EQ(other.surface.xrgb(2, 0), 0x555555u);
    DeleteDC(sdc);
    DeleteObject(src);
}

// Whole rows of a transfer, colour and monochrome sources, through the
// operations that have row loops of their own and through others: every
// destination pixel takes the operation's rule or stays as it was (outside
// the clip, or past the source's right edge), under a DC origin.
TEST(Blit, RowsFollowTheRuleAtEveryPixel)
{
    constexpr int kSrcW = 6, kSrcH = 3, kDstW = 9, kDstH = 5;
    const POINT origin = { 2, 1 }; // surface pixel of device (0, 0)
    // Both formulas vary with x and y, so reading a neighbouring pixel shows up as a wrong value.
    // For example source_value(2, 0) is 306090 + 1E1C1A = 4E7CAA.
    auto source_value = [](int x, int y) { return uint32_t(0x102030 * (x + 1) + 0x0F0E0D * (y + 2)) & 0xFFFFFF; };
    auto dest_value = [](int x, int y) { return uint32_t(0x0A0B0C * (x + 3) ^ 0x332211 * (y + 1)) & 0xFFFFFF; };
    // Monochrome source bits: 1 where x + 2y is a multiple of 3.
    auto mono_bit = [](int x, int y) { return (x + 2 * y) % 3 == 0; };
    const uint32_t bk = 0x0A141E, fg = 0xC86432; // destination DC's background and text colours

    // The rules capture nothing, so they convert to plain function pointers.
    struct Op {
        DWORD rop;
        uint32_t (*rule)(uint32_t s, uint32_t d);
    };
    const Op ops[] = {
        { SRCCOPY, [](uint32_t s, uint32_t) { return s; } },
        { SRCINVERT, [](uint32_t s, uint32_t d) { return s ^ d; } },
        { SRCAND, [](uint32_t s, uint32_t d) { return s & d; } },
        { SRCPAINT, [](uint32_t s, uint32_t d) { return s | d; } },
        { SRCERASE, [](uint32_t s, uint32_t d) { return s & ~d & 0xFFFFFF; } },
        { NOTSRCERASE, [](uint32_t s, uint32_t d) { return ~(s | d) & 0xFFFFFF; } },
    };
    for (bool mono : { false, true }) {
        // Serves just as a colour DC for the memory DC to be compatible with.
        Canvas reference(1, 1);
        HBITMAP bitmap;
        if (mono) {
            // Two bytes per row, leftmost pixel in the top bit. Row 0 has bits at x = 0 and 3,
            // giving 0x80 | 0x10 = 0x90.
            BYTE bits[kSrcH * 2] = {};
            for (int y = 0; y < kSrcH; ++y)
                for (int x = 0; x < kSrcW; ++x)
                    if (mono_bit(x, y))
                        bits[y * 2] |= BYTE(0x80 >> x);
            bitmap = CreateBitmap(kSrcW, kSrcH, 1, 1, bits);
        } else {
            std::vector<uint32_t> cells;
            for (int y = 0; y < kSrcH; ++y)
                for (int x = 0; x < kSrcW; ++x)
                    cells.push_back(source_value(x, y));
            bitmap = CreateBitmap(kSrcW, kSrcH, 1, 32, cells.data());
        }
        ASSERT_NE(bitmap, nullptr);
        HDC sdc = CreateCompatibleDC(reference.dc);
        HGDIOBJ old = SelectObject(sdc, bitmap);
        for (const Op& op : ops) {
            Canvas canvas(kDstW, kDstH, 0, origin);
            // The background is written straight to the surface, so the whole canvas is covered
            // regardless of the DC's origin and clip.
            for (int y = 0; y < kDstH; ++y)
                for (int x = 0; x < kDstW; ++x)
                    canvas.surface.set_xrgb(x, y, dest_value(x, y));
            SetBkColor(canvas.dc, vl::colorref_from_xrgb(bk));
            SetTextColor(canvas.dc, vl::colorref_from_xrgb(fg));
            // Device columns 0..5 on surface columns 2..7; the clip takes
            // away device column 0 and the last device row.
            IntersectClipRect(canvas.dc, 1, 0, 7, 3);
            // Source columns 1..6: the last one is past the bitmap.
            EXPECT_TRUE(BitBlt(canvas.dc, 0, 0, 6, 4, sdc, 1, 0, op.rop));
            for (int y = 0; y < kDstH; ++y)
                for (int x = 0; x < kDstW; ++x) {
                    // Works back from the surface pixel: (3, 1) is device (1, 0), which reads
                    // source (2, 0).
                    const int dx = x - origin.x, dy = y - origin.y; // device
                    const int sx = dx + 1, sy = dy;
                    uint32_t expected = dest_value(x, y);
                    // The clip allows device columns 1 to 5, but column 5 would read source column
                    // 6, past the bitmap. Columns 1 to 4 on device rows 0 to 2 are therefore the
                    // pixels that change.
                    if (dx >= 1 && dx < 6 && dy >= 0 && dy < 3 && sx < kSrcW && sy < kSrcH) {
                        // A monochrome source is turned into colours before the operation's rule
                        // is applied.
                        const uint32_t s = mono ? (mono_bit(sx, sy) ? bk : fg) : source_value(sx, sy);
                        expected = op.rule(s, expected);
                    }
                    EXPECT_EQ(canvas.surface.xrgb(x, y), expected)
                        << (mono ? "mono " : "colour ") << std::hex << op.rop << std::dec << " at " << x << "," << y;
                }
        }
        SelectObject(sdc, old);
        DeleteDC(sdc);
        DeleteObject(bitmap);
    }
}

TEST(Bitmaps, CompatibilityAndSelectionRules)
{
    Canvas canvas(2, 2);
    HDC a = CreateCompatibleDC(canvas.dc);
    // A fresh memory DC holds a monochrome bitmap, so its compatible bitmaps are too.
    HBITMAP mono = CreateCompatibleBitmap(a, 3, 3);
    EXPECT_TRUE(vl::bitmap_is_monochrome(mono));
    HBITMAP colour = CreateCompatibleBitmap(canvas.dc, 3, 3);
    EXPECT_FALSE(vl::bitmap_is_monochrome(colour));
    BITMAP info;
    ASSERT_EQ(GetObjectA(colour, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(info.bmBitsPixel, 32);
    GetObjectA(mono, sizeof info, &info);
    EXPECT_EQ(info.bmBitsPixel, 1);
    // Three one-bit pixels round up to a 16-bit row.
    EXPECT_EQ(info.bmWidthBytes, 2);

    HGDIOBJ initial = SelectObject(a, colour);
    ASSERT_NE(initial, nullptr);
    HDC b = CreateCompatibleDC(canvas.dc);
    // One bitmap, one DC at a time.
    EXPECT_EQ(SelectObject(b, colour), nullptr);
    // Deletion is refused while DC a still holds the bitmap.
    EXPECT_FALSE(DeleteObject(colour));
    // Putting the initial bitmap back returns the one it replaces and frees it for DC b.
    EXPECT_EQ(SelectObject(a, initial), colour);
    EXPECT_NE(SelectObject(b, colour), nullptr);
    // Deleting b releases the bitmap without selecting another one first, so the deletion below
    // succeeds.
    DeleteDC(b);
    EXPECT_TRUE(DeleteObject(colour));
    EXPECT_TRUE(DeleteObject(mono));
    DeleteDC(a);
    // Bitmaps cannot go into a DC over a surface.
    HBITMAP x = CreateCompatibleBitmap(canvas.dc, 1, 1);
    EXPECT_EQ(SelectObject(canvas.dc, x), nullptr);
    DeleteObject(x);
}

} // namespace
