// The DIB reader and the DIB calls: both header forms at every depth in both
// row orders, headers that lie, and palette realisation on an 8-bit display.
#include <gtest/gtest.h>

#include <cstring>

#include "GdiTesting.h"
#include "vl/bytes.h"
#include "vl/core.h"

using vl::testing::Canvas;
using vl::testing::DisplayDepth;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) { vl::append_le16(b, uint16_t(v)); }
void put32(Bytes& b, uint32_t v) { vl::append_le32(b, v); }

enum class Header { Core, Info };

// A packed DIB: header, colour table, bits. pixel(x, y) gives, top-down, a
// colour index (1 to 8 bits) or an 0xRRGGBB value (24 and 32 bits).
Bytes make_dib(Header form, int bpp, int width, int height, const std::vector<uint32_t>& colors,
    uint32_t (*pixel)(int, int), uint32_t clr_used = 0)
{
    // For the Info form the sign of height selects the row order. The Core form stores only the
    // absolute value, so callers give it positive heights.
    Bytes b;
    int rows = std::abs(height);
    if (form == Header::Core) {
        put32(b, 12);
        put16(b, uint32_t(width));
        put16(b, uint32_t(rows));
        put16(b, 1);
        put16(b, uint32_t(bpp));
        // Colours arrive as 0xRRGGBB and go out as blue, green, red, the three-byte entry of the
        // core form.
        for (uint32_t c : colors) {
            b.push_back(uint8_t(c));
            b.push_back(uint8_t(c >> 8));
            b.push_back(uint8_t(c >> 16));
        }
    } else {
        put32(b, 40);
        put32(b, uint32_t(width));
        put32(b, uint32_t(height));
        put16(b, 1);
        put16(b, uint32_t(bpp));
        put32(b, BI_RGB);
        // The image size is left at zero, which the reader accepts; a test that wants a wrong size
        // patches this field.
        put32(b, 0);
        put32(b, 2835);
        put32(b, 2835);
        // The count is written as given, not taken from colors, so a short table needs a matching
        // clr_used while zero promises a full one.
        put32(b, clr_used);
        put32(b, 0);
        for (uint32_t c : colors)
            put32(b, c);
    }
    size_t stride = size_t(((width * bpp + 31) / 32) * 4);
    bool top_down = height < 0;
    for (int r = 0; r < rows; ++r) {
        int y = top_down ? r : rows - 1 - r;
        // Zero filling is needed because the 1-bit and 4-bit cases OR into shared bytes, and it
        // makes the padding predictable for byte comparisons.
        Bytes line(stride, 0);
        for (int x = 0; x < width; ++x) {
            uint32_t v = pixel(x, y);
            switch (bpp) {
            case 1:
                line[size_t(x / 8)] |= uint8_t((v & 1) << (7 - x % 8));
                break;
            case 4:
                line[size_t(x / 2)] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
                break;
            case 8:
                line[size_t(x)] = uint8_t(v);
                break;
            case 24:
                line[size_t(3 * x)] = uint8_t(v);
                line[size_t(3 * x + 1)] = uint8_t(v >> 8);
                line[size_t(3 * x + 2)] = uint8_t(v >> 16);
                break;
            // The fourth byte stays zero; the reader ignores it under the default masks.
            case 32:
                line[size_t(4 * x)] = uint8_t(v);
                line[size_t(4 * x + 1)] = uint8_t(v >> 8);
                line[size_t(4 * x + 2)] = uint8_t(v >> 16);
                break;
            }
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

// Builds distinct colours, starting 0x100000, 0x110203. None of the first 256 is black, so a
// lookup that missed the table would not match by accident.
std::vector<uint32_t> ramp(int count)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(uint32_t(i * 0x010203 + 0x100000) & 0xFFFFFF);
    return out;
}

// Values can exceed the depth; make_dib keeps only the low bits when packing, and the tests mask
// the expected index in the same way.
uint32_t index_pattern(int x, int y) { return uint32_t(x * 3 + y * 5); }
// x changes only red, while y changes green and blue. Within the small images here no channel
// carries into another, so swapped rows, columns or channels would show.
uint32_t rgb_pattern(int x, int y) { return uint32_t(0x102030 + x * 0x0A0000 + y * 0x000B01); }

TEST(Dib, DecodesEveryFormDepthAndRowOrder)
{
    struct Case {
        Header form;
        int bpp;
        int height;
    };
    std::vector<Case> cases;
    for (Header form : { Header::Core, Header::Info })
        for (int bpp : { 1, 4, 8, 24, 32 })
            for (int height : { 3, -3 }) {
                // Leaves four core cases and ten info cases.
                if (form == Header::Core && (bpp == 32 || height < 0))
                    continue; // the core form has neither
                cases.push_back({ form, bpp, height });
            }
    // Seven pixels end partway through a byte at 1 and 4 bits, and leave padding at 8 and 24 bits,
    // so rounding mistakes in the row length would show.
    const int width = 7;
    for (const Case& c : cases) {
        bool indexed = c.bpp <= 8;
        std::vector<uint32_t> colors = indexed ? ramp(1 << c.bpp) : std::vector<uint32_t> {};
        Bytes dib = make_dib(c.form, c.bpp, width, c.height, colors, indexed ? index_pattern : rgb_pattern);
        vl::Surface out;
        SCOPED_TRACE(
            testing::Message() << (c.form == Header::Core ? "core " : "info ") << c.bpp << " bpp, height " << c.height);
        ASSERT_TRUE(vl::decode_dib_pixels(dib.data(), dib.size(), out));
        ASSERT_EQ(out.width(), width);
        ASSERT_EQ(out.height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
                // At 4 bits the last pixel has index 6 * 3 + 2 * 5 = 28, and 28 & 15 picks colour
                // 12.
                uint32_t want = indexed ? colors[index_pattern(x, y) & ((1u << c.bpp) - 1)] : rgb_pattern(x, y);
                EXPECT_EQ(out.xrgb(x, y), want) << x << "," << y;
            }
        // The same through CreateDIBitmap.
        Canvas canvas(1, 1);
        // The same bytes serve as both the size header and the info block; only the bits pointer
        // has to skip the header and table.
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
        size_t table = c.form == Header::Core ? 3 * colors.size() : 4 * colors.size();
        size_t header_size = c.form == Header::Core ? 12 : 40;
        HBITMAP bm = CreateDIBitmap(canvas.dc, header, CBM_INIT, dib.data() + header_size + table,
            reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
        ASSERT_NE(bm, nullptr);
        // Equality holds at 1 bit per pixel too, because the bitmap takes its format from the
        // canvas DC and not from the DIB.
        EXPECT_TRUE(*vl::bitmap_surface(bm) == out);
        DeleteObject(bm);
    }
}

TEST(Dib, ColoursUsedShortensTheTable)
{
    // Two colours in an 8-bit image: the bits follow the two entries.
    Bytes dib = make_dib(
        Header::Info, 8, 2, 1, { 0x00FF0000, 0x0000FF00 }, [](int x, int) { return uint32_t(x); }, 2);
    vl::DibImage image;
    // Two 4-byte entries make a table of 8 bytes, and two 8-bit pixels are padded to a row of 4.
    // If the count were ignored, the reader would look for 1024 table bytes and fail.
    ASSERT_TRUE(vl::parse_dib(dib.data(), dib.size(), image));
    EXPECT_EQ(image.colors_used, 2u);
    EXPECT_EQ(image.table_size, 8u);
    EXPECT_EQ(image.stride, 4u);
    EXPECT_EQ(image.colors, (std::vector<uint32_t> { 0xFF0000, 0x00FF00 }));
    vl::Surface out;
    ASSERT_TRUE(vl::decode_dib_pixels(dib.data(), dib.size(), out));
    EXPECT_EQ(out.xrgb(0, 0), 0xFF0000u);
    EXPECT_EQ(out.xrgb(1, 0), 0x00FF00u);
    // An index past the table reads as black, never past the data.
    Bytes past = make_dib(
        Header::Info, 8, 2, 1, { 0x00FF0000 }, [](int x, int) { return uint32_t(x * 200); }, 1);
    // The second pixel holds index 200 while the table has one entry, so it falls on the
    // zero-filled part of the decoder's own table.
    ASSERT_TRUE(vl::decode_dib_pixels(past.data(), past.size(), out));
    EXPECT_EQ(out.xrgb(1, 0), 0u);
}

TEST(Dib, HeadersThatLieFailCleanly)
{
    // The valid base image is 40 + 1024 + 16 = 1080 bytes, with nothing to spare, so each case
    // below breaks it in one place.
    Bytes good = make_dib(Header::Info, 8, 4, 4, ramp(256), index_pattern);
    // Takes the bytes by value, so good stays intact for the next case. The value is written low
    // byte first, as the reader expects.
    auto patch32 = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
        return b;
    };
    auto patch16 = [](Bytes b, size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
        return b;
    };
    struct Case {
        const char* what;
        Bytes data;
    };
    // The patched offsets are those of the 40-byte header: width at 4, height at 8, planes at 12,
    // bit count at 14, compression at 16, image size at 20 and colours used at 32. A width of 5
    // raises the row to 8 bytes, so four rows need 32 where 16 exist. The table cut at 1000 bytes
    // holds 250 of its 256 entries.
    const Case cases[] = {
        { "bits cut short", Bytes(good.begin(), good.end() - 1) },
        { "colour table cut short", Bytes(good.begin(), good.begin() + 40 + 1000) },
        { "header cut short", Bytes(good.begin(), good.begin() + 30) },
        { "header size between forms", patch32(good, 0, 20) },
        { "header size past the data", patch32(good, 0, 5000) },
        { "width larger than the bits", patch32(good, 4, 5) },
        { "height larger than the bits", patch32(good, 8, 5) },
        { "negative width", patch32(good, 4, uint32_t(-4)) },
        { "huge width", patch32(good, 4, 0x7FFFFFFF) },
        { "most negative height", patch32(good, 8, 0x80000000u) },
        { "zero height", patch32(good, 8, 0) },
        { "more colours than the depth allows", patch32(good, 32, 257) },
        { "image size smaller than the rows", patch32(good, 20, 8) },
        { "odd bit count", patch16(good, 14, 7) },
        { "two planes", patch16(good, 12, 2) },
        { "run-length compression", patch32(good, 16, BI_RLE8) },
        { "empty", Bytes() },
    };
    for (const Case& c : cases) {
        vl::DibImage image;
        EXPECT_FALSE(vl::parse_dib(c.data.data(), c.data.size(), image)) << c.what;
        vl::Surface out;
        EXPECT_FALSE(vl::decode_dib_pixels(c.data.data(), c.data.size(), out)) << c.what;
        // The error is cleared for each case so that a value left by the previous one can't
        // satisfy the check.
        SetLastError(0);
        EXPECT_EQ(vl::decode_dib(c.data.data(), c.data.size()), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << c.what;
    }
    // A header that lies is refused by CreateDIBitmap too, before any bits are read.
    Bytes bad = patch32(good, 32, 257);
    Canvas canvas(1, 1);
    EXPECT_EQ(CreateDIBitmap(canvas.dc, reinterpret_cast<const BITMAPINFOHEADER*>(bad.data()), CBM_INIT,
                  bad.data() + 40 + 1024, reinterpret_cast<const BITMAPINFO*>(bad.data()), DIB_RGB_COLORS),
        nullptr);
}

TEST(Dib, SetDIBitsToDevicePlacesBottomUpRows)
{
    Bytes dib = make_dib(Header::Info, 24, 3, 3, {}, rgb_pattern);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    Canvas canvas(4, 4, 0);
    // Source (1, 0) counted from the bottom: the lower two rows, right two columns.
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 1, 1, 2, 2, 1, 0, 0, 3, dib.data() + 40, info, DIB_RGB_COLORS), 3);
    // With src_y 0 and height 2 the source starts at top-down row 3 - 0 - 2 = 1, so source (1, 1)
    // lands on canvas (1, 1).
    EXPECT_EQ(canvas.surface.xrgb(1, 1), rgb_pattern(1, 1));
    EXPECT_EQ(canvas.surface.xrgb(2, 2), rgb_pattern(2, 2));
    // The corners lie outside the 2 by 2 target and must keep the canvas's zero, a value
    // rgb_pattern doesn't produce here.
    EXPECT_EQ(canvas.surface.xrgb(0, 0), 0u);
    EXPECT_EQ(canvas.surface.xrgb(3, 3), 0u);

    Canvas stretched(6, 6, 0);
    // The result is the three source lines, not the six drawn. Each source pixel covers a 2 by 2
    // block, so canvas (3, 1) shows source (1, 0).
    EXPECT_EQ(StretchDIBits(stretched.dc, 0, 0, 6, 6, 0, 0, 3, 3, dib.data() + 40, info, DIB_RGB_COLORS, SRCCOPY), 3);
    EXPECT_EQ(stretched.surface.xrgb(0, 0), rgb_pattern(0, 0));
    EXPECT_EQ(stretched.surface.xrgb(5, 5), rgb_pattern(2, 2));
    EXPECT_EQ(stretched.surface.xrgb(3, 1), rgb_pattern(1, 0));
}

TEST(Dib, GetDIBitsReadsBack)
{
    Bytes dib = make_dib(Header::Info, 24, 5, 2, {}, rgb_pattern);
    Canvas canvas(1, 1);
    HBITMAP bm = CreateDIBitmap(canvas.dc, reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), CBM_INIT,
        dib.data() + 40, reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
    ASSERT_NE(bm, nullptr);
    // BITMAPINFO declares a single colour, so the struct adds the space a full 256-entry table
    // would need.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
    } info = {};
    info.h.biSize = sizeof(BITMAPINFOHEADER);
    // biBitCount is still zero here, which makes the query fill in the header.
    EXPECT_EQ(GetDIBits(canvas.dc, bm, 0, 2, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 2);
    EXPECT_EQ(info.h.biWidth, 5);
    EXPECT_EQ(info.h.biHeight, 2);
    // The query has set the depth to 32; it is changed to match the source so that the bytes can
    // be compared.
    info.h.biBitCount = 24;
    // Five 24-bit pixels are 120 bits, padded to 16 bytes per row.
    Bytes bits(2 * 16);
    EXPECT_EQ(GetDIBits(canvas.dc, bm, 0, 2, bits.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 2);
    // Both sides are bottom-up with zero padding, so the comparison covers whole rows and not just
    // the pixels.
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), dib.begin() + 40));
    DeleteObject(bm);
}

TEST(Palettes, DeviceCapsFollowTheDisplayDepth)
{
    Canvas canvas(1, 1);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, SIZEPALETTE), 0);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, HORZRES), 1024);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, PHYSICALWIDTH), 0);
    // The canvas DC made earlier must report the new depth, so capabilities can't be fixed when a
    // DC is created.
    DisplayDepth depth(8);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, BITSPIXEL), 8);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, RASTERCAPS) & RC_PALETTE, RC_PALETTE);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, SIZEPALETTE), 256);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, NUMCOLORS), 20);
    // A memory DC reports its display's capabilities.
    HDC mem = CreateCompatibleDC(canvas.dc);
    EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), 8);
    DeleteDC(mem);

    vl::Surface page(10, 10);
    vl::DeviceInfo printer;
    printer.kind = vl::DeviceInfo::Kind::Printer;
    printer.dpi_x = printer.dpi_y = 600;
    printer.physical_width = 4960;
    printer.physical_offset_x = 100;
    HDC pdc = vl::create_dc_for_surface(page, { 0, 0 }, { 0, 0, 10, 10 }, printer);
    EXPECT_EQ(GetDeviceCaps(pdc, TECHNOLOGY), DT_RASPRINTER);
    // The 8-bit display setting is still in force here, yet the printer DC must not report a
    // palette.
    EXPECT_EQ(GetDeviceCaps(pdc, RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_EQ(GetDeviceCaps(pdc, PHYSICALWIDTH), 4960);
    EXPECT_EQ(GetDeviceCaps(pdc, PHYSICALOFFSETX), 100);
    EXPECT_EQ(GetDeviceCaps(pdc, LOGPIXELSX), 600);
    vl::release_dc(pdc);
}

TEST(Palettes, EightBitDisplayShowsRealisedColours)
{
    const COLORREF odd = RGB(17, 201, 33);
    // Matches the layout of LOGPALETTE, whose own declaration has room for just one entry.
    struct {
        WORD version, count;
        PALETTEENTRY entries[256];
    } log = { 0x300, 256, {} };
    for (int i = 0; i < 256; ++i)
        log.entries[i] = { BYTE(i), BYTE(255 - i), BYTE(i / 2), 0 };
    // The generated entries never equal this colour, so 77 is the only exact match the index check
    // below can find.
    log.entries[77] = { 17, 201, 33, 0 };
    HPALETTE palette = CreatePalette(reinterpret_cast<const LOGPALETTE*>(&log));
    ASSERT_NE(palette, nullptr);
    {
        // A true-colour display shows the colour as it is, realised or not.
        Canvas canvas(1, 1);
        // This block's canvas is gone before the display depth changes, so it sees only true
        // colour.
        SetPixel(canvas.dc, 0, 0, odd);
        EXPECT_EQ(canvas.at(0, 0), odd);
        HPALETTE old = SelectPalette(canvas.dc, palette, FALSE);
        EXPECT_EQ(RealizePalette(canvas.dc), 0u);
        SelectPalette(canvas.dc, old, FALSE);
    }
    DisplayDepth depth(8);
    Canvas canvas(2, 1);
    SetPixel(canvas.dc, 0, 0, odd);
    // Before the palette is realised the 8-bit display can't show this colour exactly, which gives
    // the later match its meaning.
    EXPECT_NE(canvas.at(0, 0), odd);
    HPALETTE old = SelectPalette(canvas.dc, palette, FALSE);
    EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
    // The check asks for more than 200 mapped entries instead of fixing an exact count.
    EXPECT_GT(RealizePalette(canvas.dc), 200u);
    // Realising affects what is drawn afterwards, so the colour is set again, on the other pixel.
    SetPixel(canvas.dc, 1, 0, odd);
    EXPECT_EQ(canvas.at(1, 0), odd);
    EXPECT_EQ(GetNearestPaletteIndex(palette, odd), 77u);
    // A DIB drawn to the display takes the realised colours too.
    Bytes dib = make_dib(
        Header::Info, 8, 1, 1, { 0x11C921 }, [](int, int) { return 0u; }, 1);
    // The bits start at 44, after the 40-byte header and one 4-byte entry. That entry, 0x11C921,
    // is red 17, green 201, blue 33, the same colour as odd although COLORREF keeps red in the low
    // byte.
    SetDIBitsToDevice(
        canvas.dc, 0, 0, 1, 1, 0, 0, 0, 1, dib.data() + 44, reinterpret_cast<BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
    EXPECT_EQ(canvas.at(0, 0), odd);
    // The old palette goes back into the DC first, so the test's palette is no longer selected
    // when it is deleted.
    SelectPalette(canvas.dc, old, FALSE);
    EXPECT_TRUE(DeleteObject(palette));
}

} // namespace
