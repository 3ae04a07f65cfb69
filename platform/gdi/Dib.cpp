// Bitmaps and device-independent bitmaps: creation, the checked DIB reader
// (both header forms, 1 to 32 bits per pixel, either row order), and the
// calls that draw DIBs or read a bitmap back as one.
#include <algorithm>
#include <cstring>

#include "Blit.h"
#include "vl/bytes.h"
#include "vl/core.h"

namespace vl::gdi {

namespace {

    // Images larger than this are refused before anything is allocated.
    constexpr int64_t kMaxDimension = 32767;
    // The area has its own limit because two accepted sides can still multiply to about 2^30.
    // 32767 by 2048 is 67,106,816 pixels and passes; 32767 by 2049 is 67,139,583 and does not.
    constexpr int64_t kMaxPixels = int64_t(1) << 26;

    // Counts the zero bits below the lowest set bit, so 0x7C00 gives 10. The loop tests mask first
    // because a zero mask would otherwise never end it; zero returns 0.
    int mask_shift(uint32_t mask)
    {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    }

    // Scales one masked field to 0..255 by its own largest value. With mask 0x03E0 and value
    // 0x0200 the field is 16 of 31, and 16 * 255 / 31 gives 131. The product is 64 bits wide
    // because a mask may cover all 32 bits.
    uint32_t mask_expand(uint32_t value, uint32_t mask)
    {
        if (!mask)
            return 0;
        uint32_t v = (value & mask) >> mask_shift(mask);
        uint32_t max = mask >> mask_shift(mask);
        return max ? uint32_t(uint64_t(v) * 255 / max) : 0;
    }

} // namespace

// Returning true accepts the header and, with with_table, the colour table; whether the pixel rows
// are present is left to the callers. On failure out may already be partly filled, so its fields
// count only after success.
bool parse_dib_header(
    const uint8_t* p, size_t avail, UINT usage, const Palette* palette, DibImage& out, bool with_table)
{
    // The reset matters when out is reused: colours are appended further down, so entries from an
    // earlier parse would stay in front of the new ones.
    out = DibImage();
    if (!p || avail < 4)
        return false;
    uint32_t size = le32(p);
    int64_t width, height;
    uint32_t bpp, compression = BI_RGB, clr_used = 0, size_image = 0;
    size_t entry;
    // The 12-byte form stores unsigned 16-bit sides, so its height is never negative and its rows
    // are bottom-up. Its colour entries take three bytes instead of four.
    if (size == 12) {
        if (avail < 12)
            return false;
        width = le16(p + 4);
        height = le16(p + 6);
        if (le16(p + 8) != 1)
            return false;
        bpp = le16(p + 10);
        entry = 3;
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)
            return false;
    } else if (size >= 40 && size <= 1024) {
        if (avail < size)
            return false;
        // The sides are read as signed values: a negative height is the mark of top-down rows, and
        // a negative width has to be seen as such to be refused below.
        width = int32_t(le32(p + 4));
        height = int32_t(le32(p + 8));
        if (le16(p + 12) != 1)
            return false;
        bpp = le16(p + 14);
        compression = le32(p + 16);
        size_image = le32(p + 20);
        clr_used = le32(p + 32);
        out.compression = compression;
        out.colors_used = clr_used;
        entry = 4;
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            return false;
        if (compression == BI_BITFIELDS) {
            if (bpp != 16 && bpp != 32)
                return false;
        } else if (compression != BI_RGB) {
            return false;
        }
    } else {
        return false;
    }
    // The sign is recorded before it is dropped. Because height is 64 bits wide, 0x80000000
    // negates to 2147483648 without overflow and then fails the size limit.
    out.top_down = height < 0;
    if (height < 0)
        height = -height;
    // The casts to int and the stride arithmetic below depend on these bounds. The product is
    // reached only when both sides are at most 32767.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension || width * height > kMaxPixels)
        return false;
    out.width = int(width);
    out.height = int(height);
    out.bits_per_pixel = int(bpp);
    out.header_size = size;
    // Rows are padded to whole 32-bit words: 7 pixels of 24 bits are 168 bits, (168 + 31) / 32 is
    // 6 words, so 24 bytes.
    out.stride = size_t(((width * bpp + 31) / 32) * 4);
    // Zero is accepted as "not given" for uncompressed images; only a stated size that is too
    // small is refused.
    if (compression == BI_RGB && size_image != 0 && size_image < out.stride * size_t(height))
        return false; // the header's own image size says the bits are short
    // With DIB_PAL_COLORS the table holds 16-bit palette indices whichever header form was read,
    // so this replaces the 3 or 4 set above.
    if (usage == DIB_PAL_COLORS)
        entry = 2;
    else if (usage != DIB_RGB_COLORS)
        return false;

    size_t offset = size;
    // Default channel masks, 5-5-5 for 16 bits and 8-8-8 for 32. The BI_BITFIELDS branch
    // overwrites them, but only when the table is read as well.
    if (bpp == 16) {
        out.masks[0] = 0x7C00;
        out.masks[1] = 0x03E0;
        out.masks[2] = 0x001F;
    } else if (bpp == 32) {
        out.masks[0] = 0xFF0000;
        out.masks[1] = 0x00FF00;
        out.masks[2] = 0x0000FF;
    }
    // Callers that want only the dimensions stop here, so nothing after the header is read and the
    // colour list stays empty.
    if (!with_table)
        return true;
    if (compression == BI_BITFIELDS) {
        // A 40-byte header is followed by the three masks; longer ones hold them.
        const uint8_t* m = size >= 52 ? p + 40 : p + size;
        // 52 is 40 plus three 4-byte masks. Masks lying after the header push the colour table 12
        // bytes further on; masks inside it leave offset alone.
        if (size < 52) {
            if (avail < offset + 12)
                return false;
            offset += 12;
        }
        for (int i = 0; i < 3; ++i)
            out.masks[i] = le32(m + 4 * i);
    }
    uint64_t colors = 0;
    // A count of zero stands for the full table, 256 entries at 8 bits. A larger count than the
    // depth can index is refused, which also limits the loop below.
    if (bpp <= 8) {
        uint32_t max = 1u << bpp;
        if (clr_used > max)
            return false;
        colors = clr_used ? clr_used : max;
    } else {
        // A colour table beside true-colour bits is only a display hint.
        if (clr_used > 256)
            return false;
        colors = clr_used;
    }
    // Dividing the remaining bytes avoids a product that could wrap, and testing avail < offset
    // first keeps the subtraction from going below zero.
    if (avail < offset || (avail - offset) / entry < colors)
        return false;
    const uint8_t* table = p + offset;
    for (uint64_t i = 0; i < colors; ++i) {
        const uint8_t* e = table + i * entry;
        // True-colour entries are not stored, yet they still count towards table_size, since the
        // pixel bits start after them.
        if (bpp > 8)
            continue;
        // Each entry is looked up in the caller's palette. With no palette, or an index beyond its
        // end, the colour becomes black, and an entry is still added so that later indices keep
        // their places.
        if (entry == 2) {
            uint32_t index = le16(e);
            uint32_t c = 0;
            if (palette && index < palette->entries.size()) {
                c = xrgb_of(palette->entries[index]);
            }
            out.colors.push_back(c);
        } else {
            out.colors.push_back((uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0]);
        }
    }
    // The size includes any masks after the header, so header_size + table_size is where the bits
    // of a packed DIB begin. A 40-byte header with 256 four-byte entries puts them at 40 + 1024 =
    // 1064.
    out.table_size = offset - size + size_t(colors) * entry;
    return true;
}

// Decodes the first rows stored lines of bits into 0xRRGGBB pixels, with out always top-down.
// image must come from a successful parse_dib_header, which guarantees a non-zero stride and a
// known depth. rows may be fewer than the image height, which lets SetDIBitsToDevice decode a
// band.
bool decode_dib_rows(const DibImage& image, const uint8_t* bits, size_t bits_bytes, int rows, Surface& out)
{
    if (!bits || rows <= 0 || rows > image.height)
        return false;
    // Counting whole rows by division avoids overflow in rows * stride. The last row must include
    // its padding too.
    if (bits_bytes / image.stride < size_t(rows))
        return false;
    out = Surface(image.width, rows, 0);
    // The colour of every index the pixel size can hold: indices past the
    // colour table read as black rather than outside it.
    uint32_t table[256] = {};
    if (image.bits_per_pixel <= 8)
        std::copy_n(image.colors.begin(), std::min<size_t>(image.colors.size(), 256), table);
    auto color = [&](uint32_t index) -> uint32_t { return table[index]; };
    for (int r = 0; r < rows; ++r) {
        const uint8_t* line = bits + size_t(r) * image.stride;
        uint32_t* dst = out.row(image.top_down ? r : rows - 1 - r);
        switch (image.bits_per_pixel) {
        // The leftmost pixel is the highest bit: x = 9 reads byte 1 with a shift of 6.
        case 1:
            for (int x = 0; x < image.width; ++x)
                dst[x] = color((line[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        // Even columns sit in the high four bits of a byte and odd ones in the low four.
        case 4:
            for (int x = 0; x < image.width; ++x)
                dst[x] = color((line[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF);
            break;
        case 8:
            for (int x = 0; x < image.width; ++x)
                dst[x] = color(line[x]);
            break;
        case 16:
            for (int x = 0; x < image.width; ++x) {
                uint32_t v = le16(line + 2 * x);
                dst[x] = (mask_expand(v, image.masks[0]) << 16) | (mask_expand(v, image.masks[1]) << 8)
                    | mask_expand(v, image.masks[2]);
            }
            break;
        case 24:
            for (int x = 0; x < image.width; ++x) {
                const uint8_t* px = line + 3 * x;
                dst[x] = (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0];
            }
            break;
        case 32:
            // With these masks mask_expand would return each byte unchanged, so the value is
            // copied directly and only the unused top byte is cleared.
            if (image.masks[0] == 0xFF0000 && image.masks[1] == 0xFF00 && image.masks[2] == 0xFF) {
                for (int x = 0; x < image.width; ++x)
                    dst[x] = le32(line + 4 * x) & 0xFFFFFF;
                break;
            }
            for (int x = 0; x < image.width; ++x) {
                uint32_t v = le32(line + 4 * x);
                dst[x] = (mask_expand(v, image.masks[0]) << 16) | (mask_expand(v, image.masks[1]) << 8)
                    | mask_expand(v, image.masks[2]);
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

namespace {

    // Monochrome bitmaps also hold one 32-bit value per pixel; mono is just a flag, and the code
    // that fills them keeps to 0 and 0xFFFFFF.
    std::shared_ptr<Bitmap> new_bitmap(int width, int height, bool mono)
    {
        auto bm = std::make_shared<Bitmap>();
        bm->mono = mono;
        bm->pixels = Surface(width, height, mono ? 0 : 0);
        return bm;
    }

    // The bitmap format a DC's compatible bitmaps take: monochrome for a memory
    // DC that holds a monochrome bitmap, colour otherwise.
    bool dc_is_mono(HDC dc)
    {
        auto d = find_dc(dc);
        return d && d->memory && d->state.bitmap && d->state.bitmap->mono;
    }

    // Handed out for requests with a zero side, so those calls return a valid handle without
    // making a new bitmap.
    HBITMAP stock_bitmap_handle() { return static_cast<HBITMAP>(handle_value(default_bitmap()->handle)); }

    // Reads a header given by pointer only: its own size field says how much to
    // read. The colour table is read from the same block.
    bool parse_untrusted_size(
        const void* info, UINT usage, const Palette* palette, DibImage& image, bool with_table = true)
    {
        if (!info)
            return false;
        const uint8_t* p = static_cast<const uint8_t*>(info);
        uint32_t size = le32(p);
        // The size is checked here because avail is computed from it. That length is derived, not
        // measured, so the caller must pass a block as long as its header declares.
        if (size != 12 && (size < 40 || size > 1024))
            return false;
        // Header, masks and the largest colour table a header can ask for.
        size_t avail = size + 12 + 256 * 4;
        return parse_dib_header(p, avail, usage, palette, image, with_table);
    }

} // namespace

} // namespace vl::gdi

using namespace vl::gdi;
using vl::Surface;

namespace vl {

// Reads header and table, then requires every row to be present. A 4 by 4 image at 8 bits needs
// 1064 + 4 * 4 = 1080 bytes; with 1079 the division gives three rows and the call fails, though
// out is already filled.
bool parse_dib(const void* data, size_t size, DibImage& out)
{
    if (!parse_dib_header(static_cast<const uint8_t*>(data), size, DIB_RGB_COLORS, nullptr, out))
        return false;
    size_t offset = out.header_size + out.table_size;
    return offset <= size && (size - offset) / out.stride >= size_t(out.height);
}

// Accepts the same buffers as parse_dib: the row check sits in decode_dib_rows, which is asked for
// the full height. The bits are taken to follow the table directly.
bool decode_dib_pixels(const void* data, size_t size, Surface& out)
{
    VL_GDI_LOCK;
    DibImage image;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!parse_dib_header(p, size, DIB_RGB_COLORS, nullptr, image))
        return false;
    size_t offset = image.header_size + image.table_size;
    if (offset > size)
        return false;
    return decode_dib_rows(image, p + offset, size - offset, image.height, out);
}

// Every failure is reported as ERROR_INVALID_DATA. The pixels are moved into the new bitmap, and
// its mono flag is not set even for a 1-bit image.
HBITMAP decode_dib(const void* data, size_t size)
{
    Surface pixels;
    if (!decode_dib_pixels(data, size, pixels)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto bm = std::make_shared<Bitmap>();
    bm->pixels = std::move(pixels);
    return make_handle<HBITMAP>(bm);
}

} // namespace vl

VL_API HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits)
{
    if (width < 0 || height < 0 || planes != 1 || width > 32767 || height > 32767
        || int64_t(width) * height > (int64_t(1) << 26)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (width == 0 || height == 0)
        return stock_bitmap_handle();
    bool mono = bits_per_pixel == 1;
    // Only 1, 24 and 32 bits can be converted from caller data. Without bits the depth is not
    // checked, and anything other than 1 gives a colour bitmap.
    if (bits && !mono && bits_per_pixel != 24 && bits_per_pixel != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bm = new_bitmap(width, height, mono);
    if (bits) {
        // Device bitmaps: rows top-down, each a whole number of 16-bit words.
        size_t stride = ((size_t(width) * bits_per_pixel + 15) / 16) * 2;
        const uint8_t* p = static_cast<const uint8_t*>(bits);
        for (int y = 0; y < height; ++y) {
            const uint8_t* line = p + size_t(y) * stride;
            uint32_t* dst = bm->pixels.row(y);
            for (int x = 0; x < width; ++x) {
                if (mono)
                    dst[x] = (line[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFF : 0;
                else if (bits_per_pixel == 24)
                    dst[x] = (uint32_t(line[3 * x + 2]) << 16) | (uint32_t(line[3 * x + 1]) << 8) | line[3 * x];
                else
                    dst[x] = (uint32_t(line[4 * x + 2]) << 16) | (uint32_t(line[4 * x + 1]) << 8) | line[4 * x];
            }
        }
    }
    return make_handle<HBITMAP>(bm);
}

VL_API HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height)
{
    VL_GDI_LOCK;
    if (!find_dc(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (width < 0 || height < 0 || width > 32767 || height > 32767 || int64_t(width) * height > (int64_t(1) << 26)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (width == 0 || height == 0)
        return stock_bitmap_handle();
    // The format follows the bitmap selected in dc, so a memory DC holding a monochrome bitmap
    // yields another monochrome one.
    return make_handle<HBITMAP>(new_bitmap(width, height, dc_is_mono(dc)));
}

VL_API HBITMAP WINAPI CreateDIBitmap(
    HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info, UINT usage)
{
    VL_GDI_LOCK;
    // A null dc is allowed and means no palette; a non-null handle that is not found is an error.
    auto d = dc ? find_dc(dc) : nullptr;
    if (dc && !d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const Palette* palette = d ? d->state.palette.get() : nullptr;
    DibImage image;
    // header decides only the size of the new bitmap, so it is parsed without a table. info
    // separately describes the layout and colours of bits.
    if (!parse_untrusted_size(header, DIB_RGB_COLORS, nullptr, image, false)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool mono = dc_is_mono(dc);
    if (!(init & CBM_INIT))
        return make_handle<HBITMAP>(new_bitmap(image.width, image.height, mono));
    DibImage full;
    if (!bits || !parse_untrusted_size(info, usage, palette, full)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Surface decoded;
    if (!decode_dib_rows(
            full, static_cast<const uint8_t*>(bits), full.stride * size_t(full.height), full.height, decoded)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!mono && decoded.width() == image.width && decoded.height() == image.height) {
        // The decoded pixels are the bitmap's as they stand.
        auto bm = std::make_shared<Bitmap>();
        bm->pixels = std::move(decoded);
        return make_handle<HBITMAP>(bm);
    }
    auto bm = new_bitmap(image.width, image.height, mono);
    // When the two headers disagree on size only the shared top-left area is copied; the rest
    // keeps its initial value.
    int w = std::min(image.width, decoded.width()), h = std::min(image.height, decoded.height());
    for (int y = 0; y < h; ++y) {
        const uint32_t* from = decoded.row(y);
        uint32_t* to = bm->pixels.row(y);
        for (int x = 0; x < w; ++x) {
            uint32_t v = from[x];
            // The threshold is about half of 765, the largest sum: grey 128 adds up to 384 and
            // turns white, grey 127 to 381 and turns black.
            if (mono) {
                int sum = int((v >> 16) & 0xFF) + int((v >> 8) & 0xFF) + int(v & 0xFF);
                v = sum >= 384 ? 0xFFFFFF : 0;
            }
            to[x] = v;
        }
    }
    return make_handle<HBITMAP>(bm);
}

namespace {

// Draws rows of a DIB held in a decoded band onto the DC. band: the decoded
// rows in top-down order; band_top: the top-down row of the image where the
// band starts.
void draw_dib(Dc& d, int x, int y, int width, int height, const Surface& band, int band_top, int src_x, int src_top,
    int src_w, int src_h, DWORD rop)
{
    // source only points at band, so the band must live until transfer returns. Subtracting
    // band_top turns an image row into a band row.
    BlitSource source;
    source.pixels = &band;
    POINT p = to_device(d, { x, y });
    transfer(d, p.x, p.y, scale_x(d, width), scale_y(d, height), &source, src_x, src_top - band_top, src_w, src_h, rop);
}

} // namespace

VL_API int WINAPI SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int src_x, int src_y,
    UINT start_scan, UINT scan_lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    VL_GDI_LOCK;
    auto d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    DibImage image;
    // The limits on width and height come before their casts to int, and start_scan below the
    // height keeps the subtraction that follows from wrapping.
    if (!bits || !parse_untrusted_size(info, usage, d->state.palette.get(), image) || width > 32767 || height > 32767
        || start_scan >= UINT(image.height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int lines = int(std::min<UINT>(scan_lines, UINT(image.height) - start_scan));
    Surface band;
    // A scan_lines of zero ends here, because decode_dib_rows refuses zero rows; the call returns
    // 0 without setting an error.
    if (!decode_dib_rows(image, static_cast<const uint8_t*>(bits), image.stride * size_t(lines), lines, band))
        return 0;
    // Bottom-up images count scan lines and src_y from the bottom row; the band
    // of lines starting at start_scan covers top-down rows ending there.
    int band_top = image.top_down ? int(start_scan) : image.height - int(start_scan) - lines;
    // In a bottom-up image 10 rows high, three lines from scan 2 cover top-down rows 5 to 7, so
    // band_top is 5. A src_y of 1 with height 4 starts at row 10 - 1 - 4 = 5.
    int src_top = image.top_down ? src_y : image.height - src_y - int(height);
    draw_dib(*d, x, y, int(width), int(height), band, band_top, src_x, src_top, int(width), int(height), SRCCOPY);
    return lines;
}

VL_API int WINAPI StretchDIBits(HDC dc, int x, int y, int width, int height, int src_x, int src_y, int src_width,
    int src_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)
{
    VL_GDI_LOCK;
    auto d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    DibImage image;
    if (!bits || !parse_untrusted_size(info, usage, d->state.palette.get(), image)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Surface all;
    if (!decode_dib_rows(
            image, static_cast<const uint8_t*>(bits), image.stride * size_t(image.height), image.height, all))
        return 0;
    int src_top = image.top_down ? src_y : image.height - src_y - src_height;
    // The whole image is decoded, so band_top is 0. The result is the number of source lines, not
    // the height drawn.
    draw_dib(*d, x, y, width, height, all, 0, src_x, src_top, src_width, src_height, rop);
    return image.height;
}

VL_API int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage)
{
    VL_GDI_LOCK;
    auto bm = find<Bitmap>(bitmap);
    if (!find_dc(dc) || !bm || !info) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Surface& px = bm->pixels;
    // Without bits this is a query: a zero biBitCount asks for the header to be filled in, while
    // any other depth leaves it untouched. Both return the bitmap's height.
    if (!bits) {
        if (h.biBitCount == 0) {
            h.biWidth = px.width();
            h.biHeight = px.height();
            h.biPlanes = 1;
            h.biBitCount = bm->mono ? 1 : 32;
            h.biCompression = BI_RGB;
            h.biSizeImage = DWORD(((px.width() * h.biBitCount + 31) / 32) * 4 * px.height());
            h.biClrUsed = 0;
        }
        return px.height();
    }
    int bpp = h.biBitCount;
    if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) || h.biCompression != BI_RGB || h.biWidth <= 0
        || h.biHeight == 0 || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool top_down = h.biHeight < 0;
    int out_w = std::min<int>(h.biWidth, px.width());
    int total = std::min<int>(std::abs(h.biHeight), px.height());
    if (start >= UINT(total))
        return 0;
    int count = int(std::min<UINT>(lines, UINT(total) - start));
    // The row length follows the width the caller asked for, not out_w, so the buffer layout holds
    // even when the bitmap is narrower.
    size_t stride = size_t(((int64_t(h.biWidth) * bpp + 31) / 32) * 4);
    // The colour table: black and white, the 16 standard colours, or the
    // default system palette.
    std::vector<uint32_t> table;
    if (bpp == 1) {
        table = { 0, 0xFFFFFF };
    } else if (bpp == 4) {
        table = { 0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0xFF0000,
            0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF };
    } else if (bpp == 8) {
        // A 6 by 6 by 6 colour cube in steps of 51 gives 216 entries, and the 40 greys after it
        // bring the table to exactly 256.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    table.push_back((uint32_t(r * 51) << 16) | (uint32_t(g * 51) << 8) | uint32_t(b * 51));
        for (int i = 0; i < 40; ++i) {
            uint32_t v = uint32_t(i * 255 / 39);
            table.push_back((v << 16) | (v << 8) | v);
        }
    }
    // The caller's info must have room for the whole table, up to 256 entries after the header.
    // RGBQUAD stores blue first.
    for (size_t i = 0; i < table.size(); ++i) {
        RGBQUAD& q = info->bmiColors[i];
        q = { BYTE(table[i] & 0xFF), BYTE((table[i] >> 8) & 0xFF), BYTE((table[i] >> 16) & 0xFF), 0 };
    }
    // Picks the smallest squared distance over the three channels. The strict comparison gives
    // ties to the lowest index, so black at 8 bits is entry 0, not the first grey at 216.
    auto nearest = [&](uint32_t v) -> uint32_t {
        uint32_t best = 0, best_d = UINT32_MAX;
        for (size_t i = 0; i < table.size(); ++i) {
            int dr = int((table[i] >> 16) & 0xFF) - int((v >> 16) & 0xFF);
            int dg = int((table[i] >> 8) & 0xFF) - int((v >> 8) & 0xFF);
            int db = int(table[i] & 0xFF) - int(v & 0xFF);
            uint32_t dist = uint32_t(dr * dr + dg * dg + db * db);
            if (dist < best_d) {
                best_d = dist;
                best = uint32_t(i);
            }
        }
        return best;
    };
    uint8_t* out = static_cast<uint8_t*>(bits);
    for (int r = 0; r < count; ++r) {
        // Scan line `start + r` counts from the bottom for bottom-up output.
        int scan = int(start) + r;
        int src_row = top_down ? scan : total - 1 - scan;
        uint8_t* line = out + size_t(r) * stride;
        // The 1-bit and 4-bit cases combine pixels into shared bytes with OR, so the row must
        // start at zero. This also clears the padding and any columns beyond the bitmap.
        std::memset(line, 0, stride);
        const uint32_t* s = px.row(src_row);
        for (int x = 0; x < out_w; ++x) {
            uint32_t v = s[x];
            switch (bpp) {
            case 1:
                // The table is black then white, so a non-zero index means the pixel is nearer to
                // white and its bit is set.
                if (nearest(v))
                    line[x >> 3] |= uint8_t(0x80 >> (x & 7));
                break;
            case 4:
                line[x >> 1] |= uint8_t(nearest(v) << ((x & 1) ? 0 : 4));
                break;
            case 8:
                line[x] = uint8_t(nearest(v));
                break;
            case 24:
                line[3 * x] = uint8_t(v);
                line[3 * x + 1] = uint8_t(v >> 8);
                line[3 * x + 2] = uint8_t(v >> 16);
                break;
            case 32:
                line[4 * x] = uint8_t(v);
                line[4 * x + 1] = uint8_t(v >> 8);
                line[4 * x + 2] = uint8_t(v >> 16);
                line[4 * x + 3] = 0;
                break;
            }
        }
    }
    return count;
}
