// Enhanced metafiles: the reader, the player and the writer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "vl/bytes.h"
#include "vl/core.h"
#include "Records.h"
#include "vl/emf.h"

namespace {

using vl::emf::i16;
using vl::emf::i32;
using vl::emf::u16;
using vl::emf::u32;

// A registered metafile: the raw records that play walks through, and a decoded copy of the header
// that the Player constructor and GetEnhMetaFileHeader work from. insert fills both before the
// object enters the table and nothing here changes them later, so playing needs no lock.
struct Metafile {
    std::vector<uint8_t> bytes;
    // Value-initialised because a header record may be as short as 88 bytes; the fields past the
    // copied part then stay zero.
    ENHMETAHEADER header {};
};

// Guards the table and the counter below. It is held for the map operation, not while records are
// played.
std::mutex g_mutex;
// Handles are keys into this map rather than pointers, so an unknown or deleted handle is simply
// not found. The table is one owner of a metafile; a call that is using it holds another.
std::map<uintptr_t, std::shared_ptr<Metafile>> g_metafiles;
// Raised by 4 before each use, so the first handle is 0x4E0004.
uintptr_t g_next = 0x4E0000;


// Both the file and the header's own size field must reach this length. It ends with
// szlMillimeters, the last header field the player reads.
constexpr uint32_t kMinHeader = 88;
// Caps the object table, whose size is taken from the header. put_object deletes an object whose
// index lies beyond the table.
constexpr uint32_t kMaxHandles = 4096;
// Fonts larger than any page are drawn at this size.
constexpr int kMaxFont = 2000;

// Checks the header, registers the bytes and returns the new handle. Later records are not looked
// at here; a damaged one shows up when the metafile is played. On failure the last error is
// ERROR_INVALID_DATA and the table is unchanged.
HENHMETAFILE insert(std::vector<uint8_t> bytes)
{
    // The length test must come first: it is what makes the fixed offsets 0, 4 and 40 read below
    // lie inside the buffer.
    if (bytes.size() < kMinHeader || u32(bytes.data()) != EMR_HEADER) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    uint32_t header_size = u32(bytes.data() + 4);
    // The header must hold the fields used later, keep the next record on a DWORD boundary and fit
    // in the file.
    if (header_size < kMinHeader || header_size % 4 != 0 || header_size > bytes.size()
        || u32(bytes.data() + 40) != ENHMETA_SIGNATURE) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto m = std::make_shared<Metafile>();
    // Bounded on both sides: a short header must not be read past its end, and a header longer
    // than the structure must not be written past it.
    std::memcpy(&m->header, bytes.data(), std::min<size_t>(header_size, sizeof(ENHMETAHEADER)));
    // A file may claim fewer bytes than it has; never more than it has.
    if (m->header.nBytes >= header_size && m->header.nBytes < bytes.size())
        bytes.resize(m->header.nBytes);
    // The bytes have now been cut to nBytes if that lies between the header's size and the real
    // length; any other claim leaves them whole. So 1000 bytes that claim 600 keep 600, while a
    // claim of 50 or 5000 keeps all 1000.
    m->bytes = std::move(bytes);
    std::lock_guard lock(g_mutex);
    uintptr_t id = g_next += 4;
    g_metafiles[id] = std::move(m);
    return reinterpret_cast<HENHMETAFILE>(id);
}

// Returns a shared reference, so the metafile outlives the lock and even a DeleteEnhMetaFile on
// another thread. Null means that the handle is not in the table.
std::shared_ptr<Metafile> lookup(HENHMETAFILE handle)
{
    std::lock_guard lock(g_mutex);
    auto it = g_metafiles.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_metafiles.end() ? nullptr : it->second;
}

// The player: the metafile's own mapping state, the transformation of its
// reference-device pixels onto the output rectangle, and its object table.
class Player {
public:
    // Derives the scale from reference pixels to the output from the header's device size and
    // frame. device_rect is in device pixels and may be mirrored, in which case m_out_sx or
    // m_out_sy is negative and the picture flips. The metafile is held by reference and must
    // outlive the player.
    Player(HDC dc, const Metafile& m, const RECT& device_rect)
        : m_dc(dc)
        , m_meta(m)
        , m_objects(std::min<uint32_t>(std::max<uint32_t>(m.header.nHandles, 1), kMaxHandles), nullptr)
    {
        const ENHMETAHEADER& h = m.header;
        // Missing or negative sizes fall back to 1 so that nothing is divided by zero. With a
        // device 1920 pixels and 480 mm wide the scale is 4 pixels per mm, and a frame edge at
        // 10000 (hundredths of a mm) lies at pixel 400.
        double mm_x = h.szlMillimeters.cx > 0 ? h.szlMillimeters.cx : 1;
        double mm_y = h.szlMillimeters.cy > 0 ? h.szlMillimeters.cy : 1;
        m_px_per_mm_x = h.szlDevice.cx > 0 ? h.szlDevice.cx / mm_x : 1;
        m_px_per_mm_y = h.szlDevice.cy > 0 ? h.szlDevice.cy / mm_y : 1;
        // The frame in reference-device pixels.
        double fl = h.rclFrame.left / 100.0 * m_px_per_mm_x, fr = h.rclFrame.right / 100.0 * m_px_per_mm_x;
        double ft = h.rclFrame.top / 100.0 * m_px_per_mm_y, fb = h.rclFrame.bottom / 100.0 * m_px_per_mm_y;
        // A frame under one pixel in either direction is replaced by the bounds. Those include
        // their last pixel, hence the + 1. The two tests after this keep the extent at 1 or more,
        // whatever the bounds say, since it is a divisor below.
        if (fr - fl < 1 || fb - ft < 1) {
            fl = h.rclBounds.left;
            ft = h.rclBounds.top;
            fr = double(h.rclBounds.right) + 1;
            fb = double(h.rclBounds.bottom) + 1;
        }
        if (fr - fl < 1)
            fr = fl + 1;
        if (fb - ft < 1)
            fb = ft + 1;
        m_frame_left = fl;
        m_frame_top = ft;
        m_out_sx = (device_rect.right - device_rect.left) / (fr - fl);
        m_out_sy = (device_rect.bottom - device_rect.top) / (fb - ft);
        m_out_left = device_rect.left;
        m_out_top = device_rect.top;
        // The margin is the longer side of the output, at least 16. For a 64 by 64 rectangle at
        // the origin, map keeps coordinates within -64 to 128, fonts are held to 64 and pens to 64
        // / 8 + 1 = 9.
        double margin = std::max({ std::abs(double(device_rect.right) - device_rect.left),
            std::abs(double(device_rect.bottom) - device_rect.top), 16.0 });
        // Fonts no taller than the rectangle, pens at most an eighth of it.
        m_max_size = int(std::min(margin, double(kMaxFont)));
        // min and max put the limits in order for a mirrored rectangle as well; std::clamp in map
        // requires the lower limit not to exceed the upper.
        m_min_x = std::min(device_rect.left, device_rect.right) - margin;
        m_max_x = std::max(device_rect.left, device_rect.right) + margin;
        m_min_y = std::min(device_rect.top, device_rect.bottom) - margin;
        m_max_y = std::max(device_rect.top, device_rect.bottom) + margin;
    }

    ~Player()
    {
        for (HGDIOBJ o : m_objects)
            if (o)
                m_trash.push_back(o);
    }

    // Deletes what the records made; the DC must no longer hold them.
    void delete_objects()
    {
        // Objects still in the table are moved to the trash first, so one loop deletes them
        // together with those that were replaced or deleted by records. Emptied slots and a
        // cleared list make a second call harmless.
        for (HGDIOBJ& o : m_objects)
            if (o) {
                m_trash.push_back(o);
                o = nullptr;
            }
        for (HGDIOBJ o : m_trash)
            DeleteObject(o);
        m_trash.clear();
    }

    // Walks the records and draws them on the DC. A record too short for its fields makes the
    // callback return false, and the result of walk_records is the result here. The DC must be in
    // MM_TEXT with both origins at zero, because map already yields device pixels.
    bool play();

private:
    static constexpr double kLimit = 1 << 24;
    // Limiting the value before rounding keeps the result of lround within an int, however large
    // the product was.
    static int clamp(double v) { return int(std::lround(std::clamp(v, -kLimit, kLimit))); }

    // Logical units per reference pixel, by mapping mode.
    void mode_scale(double& sx, double& sy) const
    {
        // The metric and English modes have y pointing up, hence the negative sy. A unit of
        // MM_LOENGLISH is 0.01 inch or 0.254 mm; in MM_TWIPS 1440 units make 25.4 mm.
        switch (m_map_mode) {
        case MM_LOMETRIC:
            sx = m_px_per_mm_x / 10, sy = -m_px_per_mm_y / 10;
            return;
        case MM_HIMETRIC:
            sx = m_px_per_mm_x / 100, sy = -m_px_per_mm_y / 100;
            return;
        case MM_LOENGLISH:
            sx = m_px_per_mm_x * 0.254, sy = -m_px_per_mm_y * 0.254;
            return;
        case MM_HIENGLISH:
            sx = m_px_per_mm_x * 0.0254, sy = -m_px_per_mm_y * 0.0254;
            return;
        case MM_TWIPS:
            sx = m_px_per_mm_x * 25.4 / 1440, sy = -m_px_per_mm_y * 25.4 / 1440;
            return;
        case MM_ISOTROPIC:
        case MM_ANISOTROPIC:
            // These two modes alone use the extents. A window extent of zero is replaced by 1 to
            // avoid dividing by it; opposite signs of the two extents flip the axis.
            sx = double(m_vp_ext.cx) / (m_win_ext.cx ? m_win_ext.cx : 1);
            sy = double(m_vp_ext.cy) / (m_win_ext.cy ? m_win_ext.cy : 1);
            return;
        default:
            // MM_TEXT and unknown modes: one unit is one reference pixel, and recorded extents
            // have no effect.
            sx = 1, sy = 1;
        }
    }

    // Takes a logical point to the output in two steps: window and viewport settings give a
    // reference pixel, then the frame's position and scale give a device pixel. Doubles are used
    // because differences of recorded 32-bit numbers may not fit in an int.
    POINT map(double x, double y) const
    {
        double sx, sy;
        mode_scale(sx, sy);
        double rx = m_vp_org.x + (x - m_win_org.x) * sx;
        double ry = m_vp_org.y + (y - m_win_org.y) * sy;
        // Points far outside the rectangle are pulled in to one rectangle's
        // size around it, so that lying extents cannot make huge drawings.
        double ox = std::clamp(m_out_left + (rx - m_frame_left) * m_out_sx, m_min_x, m_max_x);
        double oy = std::clamp(m_out_top + (ry - m_frame_top) * m_out_sy, m_min_y, m_max_y);
        return { clamp(ox), clamp(oy) };
    }
    // Lengths take the scales but no origins, and lose their sign. A caller for whom the sign has
    // a meaning, as with font heights, must put it back.
    int length_x(double v) const
    {
        double sx, sy;
        mode_scale(sx, sy);
        return clamp(std::fabs(v * sx * m_out_sx));
    }
    int length_y(double v) const
    {
        double sx, sy;
        mode_scale(sx, sy);
        return clamp(std::fabs(v * sy * m_out_sy));
    }

    // Takes ownership of the object. Null, from a failed creation, is ignored and leaves the slot
    // as it was.
    void put_object(uint32_t index, HGDIOBJ object)
    {
        if (!object)
            return;
        // Slot 0 is never filled. The object was made a moment ago and has not been selected, so
        // it can be deleted at once.
        if (index == 0 || index >= m_objects.size()) {
            DeleteObject(object);
            return;
        }
        // The object being replaced may still be selected into the DC, so it waits in the trash
        // until delete_objects.
        if (m_objects[index])
            m_trash.push_back(m_objects[index]);
        m_objects[index] = object;
    }

    // Reads the points of a poly record and maps them in place, so out holds device pixels on
    // success. False means that read_points refused the record.
    bool points(const uint8_t* r, uint32_t size, bool sixteen, std::vector<POINT>& out) const
    {
        if (!vl::emf::read_points(r, size, sixteen, out))
            return false;
        for (POINT& p : out)
            p = map(p.x, p.y);
        return true;
    }

    bool text(const uint8_t* r, uint32_t size, bool wide);
    bool stretch_dib(const uint8_t* r, uint32_t size);

    HDC m_dc;
    const Metafile& m_meta;
    // Indexed by the object numbers of the records; null marks a free slot. Objects in here and in
    // m_trash belong to the player.
    std::vector<HGDIOBJ> m_objects;
    std::vector<HGDIOBJ> m_trash;
    // The metafile's mapping state is kept here and not set on the DC, so a later change affects
    // just the records that follow it.
    int m_map_mode = MM_TEXT;
    POINT m_win_org { 0, 0 }, m_vp_org { 0, 0 };
    SIZE m_win_ext { 1, 1 }, m_vp_ext { 1, 1 };
    double m_px_per_mm_x = 1, m_px_per_mm_y = 1;
    int m_max_size = kMaxFont;
    double m_min_x = 0, m_max_x = 0, m_min_y = 0, m_max_y = 0;
    double m_frame_left = 0, m_frame_top = 0, m_out_sx = 1, m_out_sy = 1, m_out_left = 0, m_out_top = 0;
};

bool Player::text(const uint8_t* r, uint32_t size, bool wide)
{
    // The fixed part of a text record ends at byte 76, after the offset of the advances.
    if (size < 76)
        return false;
    int32_t x = i32(r + 36), y = i32(r + 40);
    uint32_t chars = u32(r + 44), offset = u32(r + 48);
    uint32_t unit = wide ? 2 : 1;
    // Dividing the room that is left, instead of multiplying chars, keeps a huge count from
    // overflowing. The offset test before it keeps size - offset from wrapping.
    if (offset > size || chars > (size - offset) / unit)
        return false;
    // TextOutA takes bytes, so wide text is converted to code page 932; text of the A record is
    // passed on as it stands.
    std::string cp932;
    if (wide) {
        std::u16string s;
        for (uint32_t i = 0; i < chars; ++i)
            s.push_back(char16_t(u16(r + offset + i * 2)));
        cp932 = vl::utf16_to_cp932(s);
    } else {
        cp932.assign(reinterpret_cast<const char*>(r + offset), chars);
    }
    POINT p = map(x, y);
    TextOutA(m_dc, p.x, p.y, cp932.data(), int(cp932.size()));
    return true;
}

bool Player::stretch_dib(const uint8_t* r, uint32_t size)
{
    vl::emf::StretchDib dib;
    if (!vl::emf::read_stretch_dib(r, size, dib))
        return false;
    // The record itself was well formed, so playing goes on without the picture.
    if (!dib.decoded)
        return true; // a picture that cannot be read is left out
    const vl::Surface& pixels = dib.pixels;
    int32_t x = dib.x, y = dib.y, src_x = dib.src_x, src_y = dib.src_y, src_w = dib.src_w, src_h = dib.src_h;
    int32_t dest_w = dib.dest_w, dest_h = dib.dest_h;
    // The origin is limited first, so the room left for width and height is never negative. A
    // source rectangle wholly outside the picture ends up empty and draws nothing.
    src_x = std::clamp(src_x, 0, pixels.width());
    src_y = std::clamp(src_y, 0, pixels.height());
    src_w = std::clamp(src_w, 0, pixels.width() - src_x);
    src_h = std::clamp(src_h, 0, pixels.height() - src_y);
    if (src_w == 0 || src_h == 0)
        return true;
    // The far corner is added up in doubles, since x + dest_w may exceed 32 bits. Mapping both
    // corners also carries over mirroring: b may lie left of or above a, which gives a negative
    // width or height.
    POINT a = map(x, y), b = map(double(x) + dest_w, double(y) + dest_h);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = pixels.width();
    info.bmiHeader.biHeight = -pixels.height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Source rows count from the bottom of a DIB as StretchDIBits reads it.
    StretchDIBits(m_dc, a.x, a.y, b.x - a.x, b.y - a.y, src_x, pixels.height() - src_y - src_h, src_w, src_h,
        pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    return true;
}

bool Player::play()
{
    // Lives outside the callback so that successive poly records reuse its storage.
    std::vector<POINT> pts;
    return vl::emf::walk_records(m_meta.bytes, [&](uint32_t type, const uint8_t* r, uint32_t size) {
        // Sizes count from the start of the record, including its 8 bytes of type and size;
        // need(12) therefore covers one DWORD field at r + 8.
        auto need = [&](uint32_t n) { return size >= n; };
        switch (type) {
        case EMR_HEADER:
            break;
        case EMR_SETMAPMODE:
            if (!need(12))
                return false;
            // An unknown mode is accepted here and treated as MM_TEXT by mode_scale.
            m_map_mode = i32(r + 8);
            break;
        case EMR_SETWINDOWEXTEX:
        case EMR_SETWINDOWORGEX:
        case EMR_SETVIEWPORTEXTEX:
        case EMR_SETVIEWPORTORGEX: {
            if (!need(16))
                return false;
            int32_t a = i32(r + 8), b = i32(r + 12);
            if (type == EMR_SETWINDOWEXTEX)
                m_win_ext = { a, b };
            else if (type == EMR_SETWINDOWORGEX)
                m_win_org = { a, b };
            else if (type == EMR_SETVIEWPORTEXTEX)
                m_vp_ext = { a, b };
            else
                m_vp_org = { a, b };
            break;
        }
        case EMR_SETBKMODE:
        case EMR_SETTEXTALIGN:
        case EMR_SETTEXTCOLOR:
        case EMR_SETBKCOLOR:
            if (!need(12))
                return false;
            if (type == EMR_SETBKMODE)
                SetBkMode(m_dc, int(u32(r + 8)));
            else if (type == EMR_SETTEXTALIGN)
                SetTextAlign(m_dc, u32(r + 8));
            else if (type == EMR_SETTEXTCOLOR)
                SetTextColor(m_dc, u32(r + 8));
            else
                SetBkColor(m_dc, u32(r + 8));
            break;
        case EMR_CREATEPEN:
            if (!need(28))
                return false;
            // The pen's width is scaled horizontally and limited, so that a false width cannot
            // flood the output. The + 1 keeps the limit above zero for small rectangles.
            put_object(u32(r + 8), CreatePen(int(u32(r + 12)), std::min(length_x(i32(r + 16)), m_max_size / 8 + 1), u32(r + 24)));
            break;
        case EMR_CREATEBRUSHINDIRECT: {
            if (!need(24))
                return false;
            LOGBRUSH b { u32(r + 12), u32(r + 16), 0 };
            // Hatched and patterned brushes are drawn as solid ones in the recorded colour; a null
            // brush stays null.
            if (b.lbStyle != BS_SOLID && b.lbStyle != BS_NULL)
                b.lbStyle = BS_SOLID;
            put_object(u32(r + 8), CreateBrushIndirect(&b));
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW: {
            if (!need(vl::emf::kFontRecordSize))
                return false;
            LOGFONTA lf = vl::emf::read_logfont(r);
            // The sign of lfHeight is kept because it chooses between character height and cell
            // height. Negating as a double avoids overflow for the lowest 32-bit value. At scale 1
            // in a 64-pixel rectangle, -5000 becomes -64.
            lf.lfHeight = lf.lfHeight < 0 ? -std::min(length_y(-double(lf.lfHeight)), m_max_size)
                                          : std::min(length_y(lf.lfHeight), m_max_size);
            lf.lfWidth = std::min(length_x(lf.lfWidth), m_max_size);
            put_object(u32(r + 8), CreateFontIndirectA(&lf));
            break;
        }
        case EMR_SELECTOBJECT: {
            if (!need(12))
                return false;
            uint32_t index = u32(r + 8);
            // The high bit marks a stock object and the low bits are its number. Without it the
            // value is a slot in the table; an empty or unknown slot leaves the current selection
            // in force.
            if (index & 0x80000000u) {
                if (HGDIOBJ stock = GetStockObject(int(index & 0x7FFFFFFF)))
                    SelectObject(m_dc, stock);
            } else if (index < m_objects.size() && m_objects[index]) {
                SelectObject(m_dc, m_objects[index]);
            }
            break;
        }
        case EMR_DELETEOBJECT: {
            if (!need(12))
                return false;
            uint32_t index = u32(r + 8);
            // Deleted at the end: the DC may still hold it.
            if (index < m_objects.size() && m_objects[index]) {
                m_trash.push_back(m_objects[index]);
                // Emptying the slot keeps the object from being put in the trash, and so deleted,
                // twice.
                m_objects[index] = nullptr;
            }
            break;
        }
        case EMR_MOVETOEX:
        case EMR_LINETO: {
            if (!need(16))
                return false;
            // The DC itself remembers the current position, already mapped. A change of mapping
            // between two records therefore does not move the start of the next line.
            POINT p = map(i32(r + 8), i32(r + 12));
            if (type == EMR_MOVETOEX)
                MoveToEx(m_dc, p.x, p.y, nullptr);
            else
                LineTo(m_dc, p.x, p.y);
            break;
        }
        case EMR_RECTANGLE: {
            if (!need(24))
                return false;
            // Under a mapping that flips an axis, a may be right of or below b; Rectangle accepts
            // corners in either order.
            POINT a = map(i32(r + 8), i32(r + 12)), b = map(i32(r + 16), i32(r + 20));
            Rectangle(m_dc, a.x, a.y, b.x, b.y);
            break;
        }
        case EMR_POLYLINE:
        case EMR_POLYGON:
        case EMR_POLYLINE16:
        case EMR_POLYGON16:
            if (!points(r, size, type == EMR_POLYLINE16 || type == EMR_POLYGON16, pts))
                return false;
            if (type == EMR_POLYLINE || type == EMR_POLYLINE16)
                Polyline(m_dc, pts.data(), int(pts.size()));
            else
                Polygon(m_dc, pts.data(), int(pts.size()));
            break;
        case EMR_EXTTEXTOUTA:
        case EMR_EXTTEXTOUTW:
            if (!text(r, size, type == EMR_EXTTEXTOUTW))
                return false;
            break;
        case EMR_STRETCHDIBITS:
            if (!stretch_dib(r, size))
                return false;
            break;
        default:
            // Ignoring unknown types instead of failing lets the rest of the picture be drawn.
            break; // records this player does not draw
        }
        return true;
    });
}

// Record fields as little-endian DWORDs (negative values as their low 32 bits).
std::vector<uint8_t> le32_bytes(std::initializer_list<int64_t> values)
{
    std::vector<uint8_t> out;
    for (int64_t v : values)
        vl::append_le32(out, uint32_t(uint64_t(v)));
    return out;
}

} // namespace

HENHMETAFILE WINAPI GetEnhMetaFileA(LPCSTR file_name)
{
    if (!file_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = vl::host_path(file_name);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    // fread returns 0 at the end of the file and on an error alike; what was read by then goes to
    // insert, which checks it.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > (256u << 20))
            break;
    }
    std::fclose(f);
    return insert(std::move(bytes));
}

UINT WINAPI GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* buffer)
{
    auto m = lookup(metafile);
    if (!m)
        return 0;
    // A header record longer than the structure is reported as the structure's size, and a short
    // one as its own.
    UINT full = std::min<UINT>(m->header.nSize, sizeof(ENHMETAHEADER));
    // A null buffer asks for the size needed. Otherwise at most size bytes are copied, so a small
    // buffer receives the first part of the header.
    if (!buffer)
        return full;
    UINT n = std::min(size, full);
    std::memcpy(buffer, &m->header, n);
    return n;
}

BOOL WINAPI PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect)
{
    auto m = lookup(metafile);
    if (!m || !rect || !dc)
        return FALSE;
    POINT corners[2] = { { rect->left, rect->top }, { rect->right, rect->bottom } };
    // The rectangle is in the caller's logical units, so it must be converted before the mapping
    // of the DC is reset below.
    if (!LPtoDP(dc, corners, 2))
        return FALSE;
    RECT device { corners[0].x, corners[0].y, corners[1].x, corners[1].y };
    // Everything the records change on the DC, selections and colours included, is undone by the
    // matching RestoreDC, also when playing fails.
    int saved = SaveDC(dc);
    if (!saved)
        return FALSE;
    SetMapMode(dc, MM_TEXT);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    BOOL ok;
    {
        Player player(dc, *m, device);
        ok = player.play() ? TRUE : FALSE;
        // Must come before delete_objects: restoring selects the caller's objects again, and an
        // object still selected into a DC cannot be deleted properly.
        RestoreDC(dc, saved);
        player.delete_objects();
    }
    return ok;
}

BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE metafile)
{
    std::lock_guard lock(g_mutex);
    // Drops the table's reference. If the metafile is being played, its memory goes when that call
    // ends.
    return g_metafiles.erase(reinterpret_cast<uintptr_t>(metafile)) ? TRUE : FALSE;
}

namespace vl {

HENHMETAFILE enh_metafile_from_bytes(const void* data, size_t size)
{
    // Null with a size of zero passes on to insert, which refuses it as too short. The data is
    // copied, so the caller may release it afterwards.
    if (!data && size)
        return nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return insert(std::vector<uint8_t>(p, p + size));
}

EmfWriter::EmfWriter(RECTL frame, SIZEL device_pixels, SIZEL device_millimetres)
{
    // 108 is the size of the whole header record: these 8 bytes and the 25 DWORDs appended below.
    // Length, record count and handle count are zero until finish fills them in.
    m_bytes = le32_bytes({ EMR_HEADER, 108 });
    // Bounds: the frame in reference pixels.
    auto px = [&](LONG v, LONG pixels, LONG mm) { return int64_t(v) * pixels / (int64_t(mm > 0 ? mm : 1) * 100); };
    // The frame is in hundredths of a millimetre: 21000 on a device of 1920 pixels and 480 mm
    // gives 21000 * 1920 / 48000 = 840. The product is formed in 64 bits.
    auto more = le32_bytes({ px(frame.left, device_pixels.cx, device_millimetres.cx),
        px(frame.top, device_pixels.cy, device_millimetres.cy), px(frame.right, device_pixels.cx, device_millimetres.cx),
        px(frame.bottom, device_pixels.cy, device_millimetres.cy), frame.left, frame.top, frame.right, frame.bottom,
        ENHMETA_SIGNATURE, 0x10000, 0, 0, 0, 0, 0, 0, device_pixels.cx, device_pixels.cy, device_millimetres.cx,
        device_millimetres.cy, 0, 0, 0, device_millimetres.cx * 1000, device_millimetres.cy * 1000 });
    m_bytes.insert(m_bytes.end(), more.begin(), more.end());
    // The header counts as a record.
    m_records = 1;
}

// The writing methods all append through here, which keeps the record count right and the next
// record aligned. The size covers type, size and padding: a payload of 5 bytes gives 13, written
// as 16 with three zero bytes.
void EmfWriter::record(DWORD type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> r = le32_bytes({ type, int64_t((8 + payload.size() + 3) & ~size_t(3)) });
    r.insert(r.end(), payload.begin(), payload.end());
    r.resize((r.size() + 3) & ~size_t(3), 0);
    m_bytes.insert(m_bytes.end(), r.begin(), r.end());
    ++m_records;
}

void EmfWriter::raw_record(DWORD type, const std::vector<uint8_t>& payload) { record(type, payload); }
void EmfWriter::set_map_mode(int mode) { record(EMR_SETMAPMODE, le32_bytes({ mode })); }
void EmfWriter::set_window_ext(int cx, int cy) { record(EMR_SETWINDOWEXTEX, le32_bytes({ cx, cy })); }
void EmfWriter::set_window_org(int x, int y) { record(EMR_SETWINDOWORGEX, le32_bytes({ x, y })); }
void EmfWriter::set_viewport_ext(int cx, int cy) { record(EMR_SETVIEWPORTEXTEX, le32_bytes({ cx, cy })); }
void EmfWriter::set_viewport_org(int x, int y) { record(EMR_SETVIEWPORTORGEX, le32_bytes({ x, y })); }
void EmfWriter::set_bk_mode(int mode) { record(EMR_SETBKMODE, le32_bytes({ mode })); }
void EmfWriter::set_text_align(UINT align) { record(EMR_SETTEXTALIGN, le32_bytes({ align })); }
void EmfWriter::set_text_color(COLORREF color) { record(EMR_SETTEXTCOLOR, le32_bytes({ color })); }
void EmfWriter::set_bk_color(COLORREF color) { record(EMR_SETBKCOLOR, le32_bytes({ color })); }

void EmfWriter::create_pen(DWORD index, UINT style, int width, COLORREF color)
{
    record(EMR_CREATEPEN, le32_bytes({ index, style, width, 0, color }));
    // Slot 0 is reserved, so the table needs one entry more than the highest index. finish writes
    // this number into the header, and both players size their tables by it.
    m_handles = std::max<WORD>(m_handles, WORD(index + 1));
}

void EmfWriter::create_brush(DWORD index, UINT style, COLORREF color)
{
    record(EMR_CREATEBRUSHINDIRECT, le32_bytes({ index, style, color, 0 }));
    m_handles = std::max<WORD>(m_handles, WORD(index + 1));
}

void EmfWriter::create_font(DWORD index, int height, int weight, BYTE charset, std::string_view face)
{
    LOGFONTA font {};
    font.lfHeight = height;
    font.lfWeight = weight;
    font.lfCharSet = charset;
    std::string name = vl::utf8_to_cp932(face);
    // At most 31 bytes are copied, so the last byte of the zeroed field still ends the name.
    std::memcpy(font.lfFaceName, name.data(), std::min<size_t>(name.size(), LF_FACESIZE - 1));
    create_font(index, font);
}

void EmfWriter::select_object(DWORD index) { record(EMR_SELECTOBJECT, le32_bytes({ index })); }
void EmfWriter::delete_object(DWORD index) { record(EMR_DELETEOBJECT, le32_bytes({ index })); }
void EmfWriter::move_to(int x, int y) { record(EMR_MOVETOEX, le32_bytes({ x, y })); }
void EmfWriter::line_to(int x, int y) { record(EMR_LINETO, le32_bytes({ x, y })); }
void EmfWriter::rectangle(int l, int t, int r, int b) { record(EMR_RECTANGLE, le32_bytes({ l, t, r, b })); }

static std::vector<uint8_t> point_payload(const std::vector<POINT>& points, bool sixteen)
{
    LONG l = 0, t = 0, r = 0, b = 0;
    // Starting from the first point rather than from zero keeps the origin out of the bounds.
    // Without points, bounds and count are zero.
    if (!points.empty()) {
        l = r = points[0].x;
        t = b = points[0].y;
        for (const POINT& p : points) {
            l = std::min(l, p.x), r = std::max(r, p.x), t = std::min(t, p.y), b = std::max(b, p.y);
        }
    }
    std::vector<uint8_t> out = le32_bytes({ l, t, r, b, int64_t(points.size()) });
    for (const POINT& p : points) {
        if (sixteen) {
            // Two bytes per coordinate hold -32768 to 32767, and callers must keep to that: 40000
            // would be read back as -25536.
            for (LONG v : { p.x, p.y }) {
                out.push_back(uint8_t(v));
                out.push_back(uint8_t(v >> 8));
            }
        } else {
            auto v = le32_bytes({ p.x, p.y });
            out.insert(out.end(), v.begin(), v.end());
        }
    }
    return out;
}

void EmfWriter::polyline(const std::vector<POINT>& points, bool sixteen)
{
    record(sixteen ? EMR_POLYLINE16 : EMR_POLYLINE, point_payload(points, sixteen));
}

void EmfWriter::polygon(const std::vector<POINT>& points, bool sixteen)
{
    record(sixteen ? EMR_POLYGON16 : EMR_POLYGON, point_payload(points, sixteen));
}

void EmfWriter::text_out(int x, int y, std::string_view text)
{
    // The trip through code page 932 limits the text to characters which that code page can hold.
    std::u16string wide = vl::cp932_to_utf16(vl::utf8_to_cp932(text));
    // bounds, graphics mode, scales, then the text record: reference point,
    // count, string offset (from the record start), options, rectangle, dx offset.
    std::vector<uint8_t> p = le32_bytes({ 0, 0, -1, -1, 1, 0, 0, x, y, int64_t(wide.size()), 76, 0, 0, 0, -1, -1, 0 });
    for (char16_t c : wide) {
        p.push_back(uint8_t(c));
        p.push_back(uint8_t(c >> 8));
    }
    record(EMR_EXTTEXTOUTW, p);
}

void EmfWriter::set_poly_fill_mode(int mode) { record(EMR_SETPOLYFILLMODE, le32_bytes({ mode })); }

void EmfWriter::select_clip_rect(const RECT* clip)
{
    // A region size of zero with RGN_COPY stands for no clipping.
    if (!clip) {
        record(EMR_EXTSELECTCLIPRGN, le32_bytes({ 0, RGN_COPY }));
        return;
    }
    // A region of one rectangle: its header (size, type, count, bytes of
    // rectangles, bounds), then the rectangle.
    std::vector<LONG> r { clip->left, clip->top, clip->right, clip->bottom };
    // 48 bytes of region data are a 32-byte header and one rectangle of 16. The rectangle appears
    // twice, first as the region's bounds.
    record(EMR_EXTSELECTCLIPRGN,
        le32_bytes({ 48, RGN_COPY, 32, 1, 1, 16, r[0], r[1], r[2], r[3], r[0], r[1], r[2], r[3] }));
}

void EmfWriter::create_font(DWORD index, const LOGFONTA& font)
{
    std::vector<uint8_t> p = le32_bytes({ index, font.lfHeight, font.lfWidth, font.lfEscapement, font.lfOrientation,
        font.lfWeight });
    const BYTE flags[8] = { font.lfItalic, font.lfUnderline, font.lfStrikeOut, font.lfCharSet, font.lfOutPrecision,
        font.lfClipPrecision, font.lfQuality, font.lfPitchAndFamily };
    p.insert(p.end(), flags, flags + 8);
    // strnlen copes with a face name that fills the field without a terminator.
    std::u16string name = vl::cp932_to_utf16(std::string(font.lfFaceName, strnlen(font.lfFaceName, LF_FACESIZE)));
    // The record has room for exactly 32 UTF-16 units; shorter names are filled with zeros and the
    // last unit is always zero.
    name.resize(32, u'\0');
    name[31] = 0;
    for (char16_t c : name) {
        p.push_back(uint8_t(c));
        p.push_back(uint8_t(c >> 8));
    }
    record(EMR_EXTCREATEFONTINDIRECTW, p);
    m_handles = std::max<WORD>(m_handles, WORD(index + 1));
}

void EmfWriter::text_out(int x, int y, UINT options, const RECT& rect, std::u16string_view text,
    const std::vector<int>& advances)
{
    // bounds, graphics mode, scales, then the text record: reference point,
    // count, string offset, options, rectangle, dx offset; the string and
    // the advances follow.
    uint32_t string_at = 76;
    // Offsets count from the start of the record. Five characters take 10 bytes, padded to 12, so
    // the advances start at 76 + 12 = 88. An offset of 0 says that there are none.
    uint32_t dx_at = advances.empty() ? 0 : uint32_t(string_at + ((text.size() * 2 + 3) & ~size_t(3)));
    std::vector<uint8_t> p = le32_bytes({ rect.left, rect.top, rect.right, rect.bottom, 1, 0, 0, x, y,
        int64_t(text.size()), string_at, options, rect.left, rect.top, rect.right, rect.bottom, dx_at });
    for (char16_t c : text) {
        p.push_back(uint8_t(c));
        p.push_back(uint8_t(c >> 8));
    }
    // p lacks the record's first 8 bytes, but as 8 is a multiple of 4, padding p alone puts the
    // advances at dx_at.
    p.resize((p.size() + 3) & ~size_t(3), 0);
    // If advances are given, there must be one for every UTF-16 unit, both halves of a surrogate
    // pair included. The PDF player refuses a record with fewer.
    for (int a : advances) {
        auto v = le32_bytes({ a });
        p.insert(p.end(), v.begin(), v.end());
    }
    record(EMR_EXTTEXTOUTW, p);
}

void EmfWriter::stretch_dib(const RECT& dest, const Surface& pixels, const RECT& source)
{
    // 32-bit top-down rows of the source rectangle only.
    int w = std::max<LONG>(0, source.right - source.left), h = std::max<LONG>(0, source.bottom - source.top);
    std::vector<uint8_t> bits;
    bits.reserve(size_t(w) * size_t(h) * 4);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // Each pixel goes out low byte first: blue, green, red, then the unused byte.
            uint32_t v = pixels.xrgb(source.left + col, source.top + row);
            for (int i = 0; i < 4; ++i)
                bits.push_back(uint8_t(v >> (8 * i)));
        }
    LONG l = std::min(dest.left, dest.right), t = std::min(dest.top, dest.bottom);
    LONG r = std::max(dest.left, dest.right), b = std::max(dest.top, dest.bottom);
    // Bounds are in order, while the destination keeps its signs so that a mirrored rectangle
    // stays mirrored. The bitmap header starts at 80, after the fixed fields, and its 40 bytes put
    // the pixels at 120.
    std::vector<uint8_t> p = le32_bytes({ l, t, r, b, dest.left, dest.top, 0, 0, w, h, 80, 40, 120, int64_t(bits.size()),
        DIB_RGB_COLORS, SRCCOPY, dest.right - dest.left, dest.bottom - dest.top });
    // The negative height marks the rows as running from top to bottom, the order in which they
    // were collected.
    auto header = le32_bytes({ 40, w, -int64_t(h), 1 | (32 << 16), BI_RGB, int64_t(bits.size()), 0, 0, 0, 0 });
    p.insert(p.end(), header.begin(), header.end());
    p.insert(p.end(), bits.begin(), bits.end());
    record(EMR_STRETCHDIBITS, p);
}

void EmfWriter::pixels_only(DWORD type, const RECT& bounds)
{
    // The bounds alone make a 24-byte record, which is what the PDF player needs to take that area
    // from the raster page.
    std::vector<uint8_t> p = le32_bytes({ bounds.left, bounds.top, bounds.right, bounds.bottom });
    if (type == EMR_BITBLT) {
        // Destination, raster operation, source origin and transformation,
        // and no source bitmap.
        auto rest = le32_bytes({ bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, 0, 0, 0,
            0x3F800000, 0, 0, 0x3F800000, 0, 0, 0, 0, 0, 0, 0, 0 });
        p.insert(p.end(), rest.begin(), rest.end());
    }
    record(type, p);
}

void EmfWriter::stretch_dib(int x, int y, int width, int height, const Surface& pixels)
{
    int w = pixels.width(), h = pixels.height();
    // Rows of a DIB end on a DWORD boundary: 5 pixels take 15 bytes and a stride of 16.
    uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
    std::vector<uint8_t> bits(size_t(stride) * h, 0);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // The height in this bitmap header is positive, so the first stored row is the bottom
            // one.
            uint32_t v = pixels.xrgb(col, h - 1 - row);
            uint8_t* q = bits.data() + size_t(row) * stride + size_t(col) * 3;
            q[0] = uint8_t(v), q[1] = uint8_t(v >> 8), q[2] = uint8_t(v >> 16);
        }
    std::vector<uint8_t> p = le32_bytes({ x, y, x + width, y + height, x, y, 0, 0, w, h, 80, 40, 120,
        int64_t(bits.size()), DIB_RGB_COLORS, SRCCOPY, width, height });
    auto header = le32_bytes({ 40, w, h, 1 | (24 << 16), BI_RGB, int64_t(bits.size()), 0, 0, 0, 0 });
    p.insert(p.end(), header.begin(), header.end());
    p.insert(p.end(), bits.begin(), bits.end());
    record(EMR_STRETCHDIBITS, p);
}

std::vector<uint8_t> EmfWriter::finish()
{
    // Works on a copy, so m_bytes stays without an end record and more records may follow a call
    // to finish.
    std::vector<uint8_t> out = m_bytes;
    std::vector<uint8_t> eof = le32_bytes({ EMR_EOF, 20, 0, 16, 20 });
    out.insert(out.end(), eof.begin(), eof.end());
    // The header fields at 48, 52 and 56 are the length, the record count and the handle count.
    // The + 1 is for the end record, which did not pass through record.
    vl::put_le32(out.data() + 48, uint32_t(out.size()));
    vl::put_le32(out.data() + 52, m_records + 1);
    out[56] = uint8_t(m_handles);
    out[57] = uint8_t(m_handles >> 8);
    return out;
}

bool EmfWriter::save(const std::string& host_path)
{
    std::vector<uint8_t> bytes = finish();
    FILE* f = open_output_file(host_path);
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a failed write; it
    // also reports errors of data that was still buffered.
    return std::fclose(f) == 0 && ok;
}

} // namespace vl
