// Reader of device-independent bitmaps: header, colour table and bits.
#include "Bytes.h"
#include "vl/resource.h"

namespace vl {

// Checks a packed bitmap in memory and describes it without copying: the colour and bit pointers
// in the result point into the caller's data and live only as long as it does. The header size
// selects the layout, then the colour count, the compression and the table size are checked in
// turn, since the position of the bits follows from them.
bool parse_dib(const void* data, size_t size, DibInfo& out)
{
    out = DibInfo {};
    if (!data)
        return false;
    auto* bytes = static_cast<const uint8_t*>(data);
    res::Reader in(bytes, size);
    out.header_size = in.u32();
    if (!in.ok())
        return false;
    // The old 12-byte core header has 16-bit unsigned sizes, no compression field and three-byte
    // colour entries.
    if (out.header_size == 12) {
        out.width = in.u16();
        out.height = in.u16();
        out.planes = in.u16();
        out.bit_count = in.u16();
        out.color_entry_size = 3;
    } else if (out.header_size >= 40) {
        out.width = int32_t(in.u32());
        int32_t height = int32_t(in.u32());
        out.planes = in.u16();
        out.bit_count = in.u16();
        out.compression = in.u32();
        in.u32(); // image size: often 0, computed below
        in.u32();
        in.u32();
        out.colors_used = in.u32();
        if (height < 0) {
            // INT32_MIN has no positive counterpart, so it is refused before the negation.
            if (height == INT32_MIN)
                return false;
            out.top_down = true;
            height = -height;
        }
        out.height = height;
        out.color_entry_size = 4;
    } else {
        return false;
    }
    // Rejecting a header larger than the data here keeps size - header_size below from wrapping.
    if (!in.ok() || out.header_size > size || out.width <= 0 || out.height <= 0 || out.planes != 1)
        return false;
    switch (out.bit_count) {
    case 1:
    case 4:
    case 8:
        // Zero colours used means a full table: 256 entries at 8 bits, 16 at 4 bits. A larger
        // count than the pixels can index is refused.
        out.color_count = out.colors_used ? out.colors_used : (size_t(1) << out.bit_count);
        if (out.color_count > (size_t(1) << out.bit_count))
            return false;
        break;
    case 16:
    case 24:
    case 32:
        // These depths need no palette, so a table is counted only if the header declares one.
        out.color_count = out.colors_used;
        break;
    default:
        return false;
    }
    // Compression 1 is RLE8, 2 is RLE4 and 3 is bit fields; each fits only certain depths.
    if (out.compression == 1 && out.bit_count != 8)
        return false;
    if (out.compression == 2 && out.bit_count != 4)
        return false;
    if (out.compression == 3 && out.bit_count != 16 && out.bit_count != 32)
        return false;
    if (out.compression > 3)
        return false;
    size_t table = out.color_count * out.color_entry_size;
    // Bit-field masks follow a 40-byte header as three DWORDs.
    if (out.compression == 3 && out.header_size == 40)
        table += 12;
    if (table > size - out.header_size)
        return false;
    out.colors = out.color_count ? bytes + out.header_size : nullptr;
    size_t bits_offset = out.header_size + table;
    out.bits = bytes + bits_offset;
    out.bits_size = size - bits_offset;
    // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, which gives 16 bytes. The
    // 64-bit arithmetic keeps width times depth from overflowing.
    uint64_t stride = ((uint64_t(out.width) * out.bit_count + 31) / 32) * 4;
    out.stride = size_t(stride);
    // Run-length data has no size known in advance, so only the unpacked forms are checked against
    // the height.
    if (out.compression == 0 || out.compression == 3) {
        uint64_t needed = stride * uint64_t(out.height);
        if (needed > out.bits_size)
            return false;
    }
    return true;
}

} // namespace vl
