// The device context: its state (objects, colours, modes, coordinate spaces,
// clip, path) and the pixel writer every drawing call goes through.
#pragma once

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Objects.h"

namespace vl::gdi {

struct PathFigure {
    std::vector<POINT> points; // device coordinates
    bool closed = false;
};

// Everything SaveDC saves.
struct DcState {
    Held<Pen> pen;
    Held<Brush> brush;
    Held<Font> font;
    Held<Palette> palette;
    Held<Bitmap> bitmap; // memory DCs only
    COLORREF bk_color = RGB(255, 255, 255);
    COLORREF text_color = RGB(0, 0, 0);
    int bk_mode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int fill_mode = ALTERNATE;
    int stretch_mode = BLACKONWHITE;
    UINT text_align = TA_LEFT | TA_TOP;
    int map_mode = MM_TEXT;
    POINT window_org = { 0, 0 };
    SIZE window_ext = { 1, 1 };
    POINT viewport_org = { 0, 0 };
    SIZE viewport_ext = { 1, 1 };
    std::optional<RECT> clip; // device coordinates
    POINT position = { 0, 0 }; // logical
};

struct Dc {
    bool memory = false;
    Surface* surface = nullptr; // surface DCs
    POINT origin = { 0, 0 }; // surface pixel of device (0, 0)
    RECT area = {}; // surface pixels a surface DC may touch
    DeviceInfo info;
    DcState state;
    std::vector<DcState> saved;
    bool in_path = false;
    bool path_done = false;
    std::vector<PathFigure> path;
    uint32_t handle = 0;
    // For SelectPalette: true when the palette was selected for the foreground.
    bool palette_foreground = false;
    std::shared_ptr<DrawingRecorder> recorder; // set_dc_recorder
};

std::shared_ptr<Dc> find_dc(HDC dc);

// A drawing target resolved for one call: the pixels, the clip in surface
// pixels and the conversions the target needs.
struct Target {
    Dc* dc = nullptr;
    Surface* surface = nullptr;
    RECT clip = {}; // surface pixels, exclusive right/bottom; may be empty
    POINT origin = { 0, 0 };
    bool mono = false;
    bool quantise = false;

    bool valid() const { return surface != nullptr; }
    // A colour as stored on this target (monochrome: black or white;
    // palette display: the nearest system colour).
    uint32_t store(uint32_t xrgb) const;
    // Writes one span of surface pixels [x0, x1) on row y through a binary
    // raster operation with colour value (already stored form), clipped.
    void span(int y, int x0, int x1, uint32_t value, int rop2) const;
    void pixel(int x, int y, uint32_t value, int rop2) const;
    bool inside(int x, int y) const { return x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom; }
};

// The target of dc for drawing: empty (invalid) when the DC has no pixels.
Target target_of(Dc& dc);

// Coordinate spaces.
POINT to_device(const Dc& dc, POINT logical);
POINT to_logical(const Dc& dc, POINT device);
// A logical width or height converted to device units (sign kept).
int scale_x(const Dc& dc, int length);
int scale_y(const Dc& dc, int length);
RECT to_device_rect(const Dc& dc, const RECT& logical);

// Stores value in count pixels from p: the row fill under every solid
// FillRect, span and brush. Built for several instruction sets, chosen when
// the library loads, so that a fill runs near the speed of memset.
void fill_pixels(uint32_t* p, size_t count, uint32_t value);

// Applies a binary raster operation (R2_*) to pen value p and destination d.
inline uint32_t apply_rop2(int rop2, uint32_t p, uint32_t d)
{
    switch (rop2) {
    case R2_COPYPEN:
        return p;
    case R2_XORPEN:
        return (p ^ d) & 0xFFFFFF;
    case R2_NOT:
        return ~d & 0xFFFFFF;
    case R2_NOP:
        return d;
    default: {
        unsigned table = unsigned(rop2 - 1) & 15;
        uint32_t r = 0;
        if (table & 1)
            r |= ~p & ~d;
        if (table & 2)
            r |= ~p & d;
        if (table & 4)
            r |= p & ~d;
        if (table & 8)
            r |= p & d;
        return r & 0xFFFFFF;
    }
    }
}

// Applies a ternary raster operation (index = bits 16..23 of the code).
inline uint32_t apply_rop3(unsigned index, uint32_t p, uint32_t s, uint32_t d)
{
    switch (index) {
    case 0xCC:
        return s;
    case 0x66:
        return (s ^ d) & 0xFFFFFF;
    case 0x88:
        return s & d;
    case 0xEE:
        return s | d;
    case 0x33:
        return ~s & 0xFFFFFF;
    case 0xF0:
        return p;
    case 0x00:
        return 0;
    case 0xFF:
        return 0xFFFFFF;
    case 0x55:
        return ~d & 0xFFFFFF;
    case 0x5A:
        return (p ^ d) & 0xFFFFFF;
    default: {
        uint32_t r = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (index & (1u << i))
                r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        return r & 0xFFFFFF;
    }
    }
}

// The brush colour at surface pixel (x, y), in stored form.
struct BrushPaint {
    const Brush* brush = nullptr;
    uint32_t solid = 0;
    uint32_t pattern[64] = {};
    bool null = true;
    uint32_t at(int x, int y) const { return brush && brush->has_pattern ? pattern[(y & 7) * 8 + (x & 7)] : solid; }
};
BrushPaint brush_paint(const Dc& dc, const Target& target, const Brush* brush);

// Fills surface rectangle r (clipped) with the brush through rop2.
void fill_surface_rect(const Target& target, const BrushPaint& paint, RECT r, int rop2);

// The display: its depth and size, and the system palette it shows when it
// has 8 bits or fewer (xrgb, 256 entries) with a cache of nearest colours.
struct Display {
    int bits = 32;
    SIZE size = { 1024, 768 };
    std::vector<uint32_t> system_palette;
    std::unordered_map<uint32_t, uint32_t> nearest;
};
Display& display();
// The 20 static colours, a colour cube and a ramp of greys.
std::vector<uint32_t> default_system_palette();
bool display_has_palette();
uint32_t quantise_to_system_palette(uint32_t xrgb);
void realise_into_system_palette(const Palette& palette);

inline bool is_empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
// The common part of two rectangles; an empty one is all zero.
inline RECT intersect(const RECT& a, const RECT& b)
{
    RECT r = { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
        std::min(a.bottom, b.bottom) };
    if (is_empty(r))
        r = { 0, 0, 0, 0 };
    return r;
}

// Polygon filling on device coordinates (shared by Polygon and paths).
void fill_polygons(const Target& target, const std::vector<std::vector<POINT>>& polygons, const BrushPaint& paint,
    int rop2, int fill_mode);
// A pen line from a to b (device coordinates), last pixel excluded.
void draw_line(const Target& target, const Dc& dc, POINT a, POINT b, int& style_phase);

// Reports a drawing call to the DC's recorder, when it has one
// (Recording.cpp). Points and rectangles are device coordinates.
DrawnStyle drawn_style(const Dc& dc, const Target& t);
void record_lines(const Dc& dc, const Target& t, const std::vector<POINT>& points, bool closed);
void record_polygon(const Dc& dc, const Target& t, const std::vector<POINT>& points);
void record_rectangle(const Dc& dc, const Target& t, RECT r);
void record_fill(const Dc& dc, const Target& t, const Brush& brush, RECT r);
void record_other(const Dc& dc, const Target& t, const char* call, RECT bounds);

} // namespace vl::gdi

// Opens a DC call: takes the drawing lock and finds the DC `dc` as `d`, or
// fails with ERROR_INVALID_HANDLE returning `fail`.
#define DC_OR(fail)                                                                                                    \
    VL_GDI_LOCK;                                                                                                       \
    auto d = ::vl::gdi::find_dc(dc);                                                                                   \
    if (!d) {                                                                                                          \
        SetLastError(ERROR_INVALID_HANDLE);                                                                            \
        return fail;                                                                                                   \
    }
