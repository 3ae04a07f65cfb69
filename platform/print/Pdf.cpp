// A one-page PDF that shows a page image: catalog, page tree, page, the
// image as a Flate-compressed RGB XObject and a content stream placing it.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vl/print.h"

namespace vl {

namespace {

bool deflate_bytes(const std::vector<unsigned char>& in, std::vector<unsigned char>& out)
{
    // compressBound gives the largest size the result can have, so a single compress2 call is
    // enough. That call then sets size to the bytes really used, and out is cut to it.
    uLongf size = compressBound(uLong(in.size()));
    out.resize(size);
    if (compress2(out.data(), &size, in.data(), uLong(in.size()), Z_BEST_SPEED) != Z_OK)
        return false;
    out.resize(size);
    return true;
}

} // namespace

bool write_pdf(const Surface& surface, int dpi_x, int dpi_y, const std::string& path)
{
    // Rejects an empty page and resolutions that could not be divided by. The file is opened after
    // everything has been built, so a failure before that leaves the path untouched.
    if (surface.width() <= 0 || surface.height() <= 0 || dpi_x <= 0 || dpi_y <= 0)
        return false;
    std::vector<unsigned char> rgb(size_t(surface.width()) * size_t(surface.height()) * 3);
    unsigned char* p = rgb.data();
    for (int y = 0; y < surface.height(); ++y) {
        const uint32_t* row = surface.row(y);
        // Each pixel becomes three bytes in the order red, green, blue: 0x00D02080 gives D0, 20,
        // 80. The top byte is dropped.
        for (int x = 0; x < surface.width(); ++x) {
            *p++ = (unsigned char)(row[x] >> 16);
            *p++ = (unsigned char)(row[x] >> 8);
            *p++ = (unsigned char)row[x];
        }
    }
    std::vector<unsigned char> packed;
    if (!deflate_bytes(rgb, packed))
        return false;

    char number[64];
    // A point is 1/72 inch: 2480 pixels at 300 dpi make 595.20 points, and 3507 make 841.68.
    double width_pt = surface.width() * 72.0 / dpi_x;
    double height_pt = surface.height() * 72.0 / dpi_y;
    std::string content;
    // A PDF image fills a square of one by one unit, so the matrix scales it to the page size.
    std::snprintf(number, sizeof number, "q %.2f 0 0 %.2f 0 0 cm /Im0 Do Q\n", width_pt, height_pt);
    content = number;

    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    // Objects are numbered by the order of the calls, while the bodies below name each other by
    // fixed numbers such as 4 0 R. Adding or moving a call means changing those references too.
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::snprintf(number, sizeof number, "[0 0 %.2f %.2f]", width_pt, height_pt);
    object(std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + number
        + " /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
    object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(surface.width()) + " /Height "
        + std::to_string(surface.height()) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length "
        + std::to_string(packed.size()) + " >>\nstream\n" + std::string(packed.begin(), packed.end())
        + "\nendstream");
    // The content ends in its own newline, which Length counts; the image data above has an
    // uncounted newline added before endstream.
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    size_t xref = out.size();
    // Entry 0 is the head of the free list, which is why the table has one entry more than there
    // are objects.
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        // An entry must be exactly 20 bytes, including the space before the newline, since readers
        // find it by its index. The first object starts behind the 15 bytes of header and gets
        // 0000000015.
        std::snprintf(number, sizeof number, "%010zu 00000 n \n", offset);
        out += number;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + std::to_string(xref) + "\n%%EOF\n";

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so that it runs even after a failed write; it can also report an error
    // in data that was still buffered.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace vl
