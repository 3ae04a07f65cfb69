// Surfaces: 32-bit pixel memory, and their PNG files.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "vl/core.h"
#include "vl/gdi.h"

namespace vl {

// The buffer is sized from the clamped members, so a negative width or height gives an empty
// surface instead of wrapping to a huge size_t. The class must therefore declare m_width and
// m_height ahead of m_pixels.
Surface::Surface(int width, int height, uint32_t fill_xrgb)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_pixels(size_t(m_width) * size_t(m_height), fill_xrgb)
{
}

uint32_t Surface::xrgb(int x, int y) const
{
    // Coordinates outside the surface read as 0, the same value as a black pixel, so a caller
    // cannot tell the two apart.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    // Pixels lie row by row without padding: at width 16, pixel (3, 2) is element 2 * 16 + 3 = 35.
    return m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

void Surface::set_xrgb(int x, int y, uint32_t value)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    // The top byte is dropped here, so 0xFF123456 is stored as 0x123456.
    m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = value & 0xFFFFFF;
}

COLORREF Surface::color(int x, int y) const { return colorref_from_xrgb(xrgb(x, y)); }

void Surface::set_color(int x, int y, COLORREF color) { set_xrgb(x, y, xrgb_from_colorref(color)); }

void Surface::fill(uint32_t xrgb) { std::fill(m_pixels.begin(), m_pixels.end(), xrgb); }

// Keeps the top-left part that both sizes share and gives the rest fill_xrgb. Going from 4 x 4 to
// 6 x 2 copies w = 4 pixels of h = 2 rows, and the second row moves from element 4 to element 6.
void Surface::resize(int width, int height, uint32_t fill_xrgb)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), fill_xrgb);
    int w = std::min(width, m_width), h = std::min(height, m_height);
    for (int y = 0; y < h; ++y)
        std::copy(row(y), row(y) + w, pixels.data() + size_t(y) * size_t(width));
    // The members change only after the copy, which still needs the old buffer and its old row
    // length.
    m_pixels = std::move(pixels);
    m_width = width;
    m_height = height;
}

namespace {

    // unique_ptr skips its deleter for a null pointer, so fclose is called only on a file that did
    // open.
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };

} // namespace

bool write_png(const Surface& surface, const std::string& path)
{
    if (surface.width() <= 0 || surface.height() <= 0)
        return false;
    std::unique_ptr<FILE, FileCloser> file(open_output_file(path));
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> line(size_t(surface.width()) * 3);
    // setjmp returns 0 at first; a libpng error in any later call jumps back here with a non-zero
    // value. The line buffer is built above so that the jump does not cross its construction.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(surface.width()), png_uint_32(surface.height()), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < surface.height(); ++y) {
        const uint32_t* s = surface.row(y);
        for (int x = 0; x < surface.width(); ++x) {
            // PNG wants the bytes in R, G, B order: 0x00123456 is written as 0x12, 0x34, 0x56.
            line[size_t(x) * 3] = png_byte(s[x] >> 16);
            line[size_t(x) * 3 + 1] = png_byte(s[x] >> 8);
            line[size_t(x) * 3 + 2] = png_byte(s[x]);
        }
        png_write_row(png, line.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushing brings out write errors still held in the stdio buffer, since FileCloser ignores
    // what fclose returns.
    return std::fflush(file.get()) == 0;
}

// The caller's surface is assigned only after the whole image has decoded, so a failed read leaves
// it as it was.
bool read_png(const std::string& path, Surface& surface)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // Everything that outlives a libpng error jump is made before setjmp.
    Surface out;
    std::vector<png_bytep> rows;
    std::vector<png_byte> data;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_init_io(png, file.get());
    // The signature check has already consumed these 8 bytes, so libpng must be told not to expect
    // them.
    png_set_sig_bytes(png, 8);
    // A larger image raises a libpng error and ends in the setjmp branch; within the limit, width
    // * 3 fits an int.
    png_set_user_limits(png, 32767, 32767);
    png_read_info(png, info);
    // Every form becomes 8-bit RGB.
    png_set_expand(png);
    png_set_strip_16(png);
    // Alpha is discarded, not blended: a transparent pixel keeps its stored colour.
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // Applies the conversions requested above to the reported row size, so it has to come before
    // the check on png_get_rowbytes.
    png_read_update_info(png, info);
    int width = int(png_get_image_width(png, info));
    int height = int(png_get_image_height(png, info));
    // The row pointers and the unpacking loop both assume exactly 3 bytes a pixel, 15 for a width
    // of 5.
    if (png_get_rowbytes(png, info) != size_t(width) * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    out = Surface(width, height, 0);
    rows.resize(size_t(height));
    data.resize(size_t(width) * 3 * size_t(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = data.data() + size_t(y) * size_t(width) * 3;
    // Fills data through the row pointers, so data must not be resized once they are set.
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    for (int y = 0; y < height; ++y) {
        const png_byte* s = rows[size_t(y)];
        uint32_t* d = out.row(y);
        for (int x = 0; x < width; ++x)
            d[x] = (uint32_t(s[3 * x]) << 16) | (uint32_t(s[3 * x + 1]) << 8) | s[3 * x + 2];
    }
    surface = std::move(out);
    return true;
}

} // namespace vl
