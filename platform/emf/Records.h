// Reading metafile records, shared by the player into a DC and the player
// to PDF: little-endian fields, the walk over the records, and the records
// whose layout both read (fonts, DIBs).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vl/bytes.h"
#include "vl/core.h"
#include "vl/emf.h"

namespace vl::emf {

inline uint32_t u32(const uint8_t* p) { return vl::le32(p); }
inline int32_t i32(const uint8_t* p) { return int32_t(vl::le32(p)); }
inline int16_t i16(const uint8_t* p) { return int16_t(vl::le16(p)); }
inline uint16_t u16(const uint8_t* p) { return vl::le16(p); }

// Calls visit(type, record, size) for each record until EMR_EOF or the end
// of the bytes; visit returns false for a record that does not fit its
// data. False when a record's size does not fit or visit refused one.
template <class Visit> bool walk_records(const std::vector<uint8_t>& bytes, Visit visit)
{
    size_t offset = 0;
    while (offset + 8 <= bytes.size()) {
        const uint8_t* r = bytes.data() + offset;
        uint32_t type = u32(r), size = u32(r + 4);
        if (size < 8 || size % 4 != 0 || size > bytes.size() - offset)
            return false;
        if (type == EMR_EOF)
            return true;
        if (!visit(type, r, size))
            return false;
        offset += size;
    }
    return true;
}

// The points of a poly record (EMR_POLYLINE, EMR_POLYGON and their 16-bit
// forms): false when the count does not fit the record.
inline bool read_points(const uint8_t* r, uint32_t size, bool sixteen, std::vector<POINT>& out)
{
    if (size < 28)
        return false;
    uint32_t count = u32(r + 24), each = sixteen ? 4 : 8;
    if (count > (size - 28) / each)
        return false;
    out.clear();
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = r + 28 + i * each;
        out.push_back(sixteen ? POINT { i16(p), i16(p + 2) } : POINT { i32(p), i32(p + 4) });
    }
    return true;
}

// The size of an EMR_EXTCREATEFONTINDIRECTW record that holds a whole LOGFONTW.
constexpr uint32_t kFontRecordSize = 12 + 92;

// The LOGFONTW of an EMR_EXTCREATEFONTINDIRECTW record (of kFontRecordSize
// bytes or more) as a LOGFONTA, its face name in CP932.
inline LOGFONTA read_logfont(const uint8_t* record)
{
    const uint8_t* f = record + 12;
    LOGFONTA lf {};
    lf.lfHeight = i32(f);
    lf.lfWidth = i32(f + 4);
    lf.lfEscapement = i32(f + 8);
    lf.lfOrientation = i32(f + 12);
    lf.lfWeight = i32(f + 16);
    lf.lfItalic = f[20];
    lf.lfUnderline = f[21];
    lf.lfStrikeOut = f[22];
    lf.lfCharSet = f[23];
    lf.lfOutPrecision = f[24];
    lf.lfClipPrecision = f[25];
    lf.lfQuality = f[26];
    lf.lfPitchAndFamily = f[27];
    std::u16string face;
    for (int i = 0; i < 32 && u16(f + 28 + i * 2); ++i)
        face.push_back(char16_t(u16(f + 28 + i * 2)));
    std::string name = utf16_to_cp932(face);
    std::memcpy(lf.lfFaceName, name.data(), std::min<size_t>(name.size(), LF_FACESIZE - 1));
    return lf;
}

// An EMR_STRETCHDIBITS record: where it draws, the source rectangle as the
// record gives it (rows counted from the bottom of a bottom-up DIB), and the
// DIB's pixels (top-down).
struct StretchDib {
    RECT bounds {};
    int32_t x = 0, y = 0, dest_w = 0, dest_h = 0;
    int32_t src_x = 0, src_y = 0, src_w = 0, src_h = 0;
    uint32_t rop = 0;
    bool bottom_up = true;
    bool decoded = false; // false: the DIB itself could not be read
    Surface pixels;
};

// False when the record's offsets and sizes do not fit its bytes.
inline bool read_stretch_dib(const uint8_t* r, uint32_t size, StretchDib& out)
{
    if (size < 80)
        return false;
    out.bounds = { i32(r + 8), i32(r + 12), i32(r + 16), i32(r + 20) };
    out.x = i32(r + 24), out.y = i32(r + 28), out.src_x = i32(r + 32), out.src_y = i32(r + 36);
    out.src_w = i32(r + 40), out.src_h = i32(r + 44);
    uint32_t off_bmi = u32(r + 48), cb_bmi = u32(r + 52), off_bits = u32(r + 56), cb_bits = u32(r + 60);
    out.rop = u32(r + 68);
    out.dest_w = i32(r + 72), out.dest_h = i32(r + 76);
    if (off_bmi > size || cb_bmi > size - off_bmi || off_bits > size || cb_bits > size - off_bits || cb_bmi < 12)
        return false;
    // A core header holds 16-bit sizes; its rows are always bottom-up.
    out.bottom_up = cb_bmi < 16 || u32(r + off_bmi) < 40 || i32(r + off_bmi + 8) > 0;
    std::vector<uint8_t> packed(r + off_bmi, r + off_bmi + cb_bmi);
    packed.insert(packed.end(), r + off_bits, r + off_bits + cb_bits);
    out.decoded = decode_dib_pixels(packed.data(), packed.size(), out.pixels);
    return true;
}

} // namespace vl::emf
