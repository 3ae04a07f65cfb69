// The display: its depth and size, the system palette of a palette display
// and the nearest-colour lookup into it, the device capabilities, and the
// palette calls of a DC.
#include <algorithm>

#include "Dc.h"
#include "vl/core.h"

namespace vl::gdi {

// Keeps one process-wide record of the display's depth, size and system palette, and answers
// colour and capability queries from it. SelectPalette() only stores a logical palette and a
// foreground flag in the DC; RealizePalette() then rebuilds the system palette from them.
// quantise_to_system_palette() remembers its answers in the display's nearest map, so code that
// replaces system_palette must also clear that map. The functions in namespace vl take the GDI
// lock themselves, while the vl::gdi helpers read and write the shared record without taking it.
std::vector<uint32_t> default_system_palette()
{
    // The 20 static colours (10 at each end), a 6 x 6 x 6 colour cube and a
    // ramp of greys in between.
    auto stat = std::static_pointer_cast<Palette>(stock_object(DEFAULT_PALETTE));
    // The layout fills all 256 slots: statics in 0..9, the cube's 216 colours in 10..225, 20 greys
    // in 226..245 and statics again in 246..255.
    std::vector<uint32_t> out(256);
    for (int i = 0; i < 10; ++i) {
        out[size_t(i)] = xrgb_of(stat->entries[size_t(i)]);
        out[size_t(246 + i)] = xrgb_of(stat->entries[size_t(10 + i)]);
    }
    int k = 10;
    // Steps of 51 reach exactly 255 at level 5. Blue varies fastest: r=1, g=2, b=3 lands in slot
    // 10 + 36 + 12 + 3 = 61 as 0x336699.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                out[size_t(k++)] = (uint32_t(r * 51) << 16) | (uint32_t(g * 51) << 8) | uint32_t(b * 51);
    // The greys run from 8 to 236 in steps of 12, which leaves out black and white because the
    // statics have them.
    for (int i = 0; i < 20; ++i) {
        uint32_t v = uint32_t(8 + i * 12);
        out[size_t(k++)] = (v << 16) | (v << 8) | v;
    }
    return out;
}

Display& display()
{
    // The instance is never deleted, so code that runs during process exit can still use it. Its
    // palette comes from the stock palette, so the first call also builds the stock objects.
    static auto* instance = [] {
        auto* d = new Display;
        d->system_palette = default_system_palette();
        return d;
    }();
    return *instance;
}

bool display_has_palette() { return display().bits <= 8; }

// Returns the nearest colour itself, not its slot. Nearness is the squared RGB distance, and on a
// tie the lower slot wins because only a strictly smaller distance replaces the best.
uint32_t quantise_to_system_palette(uint32_t xrgb)
{
    Display& d = display();
    auto it = d.nearest.find(xrgb);
    if (it != d.nearest.end())
        return it->second;
    // The largest possible distance is 3 * 255 * 255 = 195075, so the first entry always beats
    // this starting value.
    uint32_t best = 0, best_d = UINT32_MAX;
    for (uint32_t c : d.system_palette) {
        int dr = int((c >> 16) & 0xFF) - int((xrgb >> 16) & 0xFF);
        int dg = int((c >> 8) & 0xFF) - int((xrgb >> 8) & 0xFF);
        int db = int(c & 0xFF) - int(xrgb & 0xFF);
        uint32_t dist = uint32_t(dr * dr + dg * dg + db * db);
        if (dist < best_d) {
            best_d = dist;
            best = c;
        }
    }
    // Bounds the memory used by pictures with many colours. Dropping the map costs only repeated
    // searches, never a different answer.
    if (d.nearest.size() > 65536)
        d.nearest.clear();
    d.nearest.emplace(xrgb, best);
    return best;
}

void realise_into_system_palette(const Palette& palette)
{
    // The 20 static colours keep their slots; the logical palette's colours
    // take the 236 in between, in order, skipping those the statics have.
    Display& d = display();
    std::vector<uint32_t> out = default_system_palette();
    // Slots 10 to 245 are the 236 free ones. Once they are full, the remaining logical colours are
    // dropped.
    size_t slot = 10;
    for (const PALETTEENTRY& e : palette.entries) {
        if (slot >= 246)
            break;
        uint32_t c = xrgb_of(e);
        bool is_static = false;
        // Only the static slots are compared, so a colour that appears twice in the logical
        // palette takes two slots.
        for (int i = 0; i < 10 && !is_static; ++i)
            is_static = out[size_t(i)] == c || out[size_t(246 + i)] == c;
        if (!is_static)
            out[slot++] = c;
    }
    // Slots not taken keep black, as the free entries of a palette display.
    for (; slot < 246; ++slot)
        out[slot] = 0;
    d.system_palette = std::move(out);
    // The remembered answers are colours of the old palette and may no longer exist in the new
    // one.
    d.nearest.clear();
}

} // namespace vl::gdi

using namespace vl::gdi;

namespace vl {

void set_display_bits_per_pixel(int bits)
{
    VL_GDI_LOCK;
    display().bits = bits;
    display().nearest.clear();
}

int display_bits_per_pixel()
{
    VL_GDI_LOCK;
    return display().bits;
}

void set_display_size(int width, int height)
{
    VL_GDI_LOCK;
    display().size = { width, height };
}

SIZE display_size()
{
    VL_GDI_LOCK;
    return display().size;
}

// Undoes what RealizePalette() did to the shared palette; the depth and size stay as they are.
void reset_system_palette()
{
    VL_GDI_LOCK;
    display().system_palette = default_system_palette();
    display().nearest.clear();
}

} // namespace vl

VL_API int WINAPI GetDeviceCaps(HDC dc, int index)
{
    DC_OR(0);
    const vl::DeviceInfo& info = d->info;
    bool printer = info.kind == vl::DeviceInfo::Kind::Printer;
    // A printer reports 24 bits whatever the display depth is, so changing the display affects
    // only display DCs here.
    int bits = printer ? 24 : display().bits;
    int width = display().size.cx, height = display().size.cy;
    if (printer && d->surface) {
        width = d->surface->width();
        height = d->surface->height();
    }
    switch (index) {
    case DRIVERVERSION:
        return 0x4000;
    case TECHNOLOGY:
        return printer ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZSIZE:
        // Converts pixels to millimetres at 25.4 mm per inch, in integers: 640 pixels at 96 dpi
        // give 162560 / 960 = 169. The 64-bit product keeps large widths from overflowing.
        return int(int64_t(width) * 254 / (int64_t(info.dpi_x) * 10));
    case VERTSIZE:
        return int(int64_t(height) * 254 / (int64_t(info.dpi_y) * 10));
    case HORZRES:
        return width;
    case VERTRES:
        return height;
    case BITSPIXEL:
        return bits;
    case PLANES:
        return 1;
    case NUMCOLORS:
        // A depth of 4 gives 16 colours, while 8 gives 20, the number of static colours. Deeper
        // modes give -1.
        return bits <= 8 ? (bits <= 4 ? (1 << bits) : 20) : -1;
    case RASTERCAPS: {
        int caps
            = RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
        if (printer)
            caps |= RC_BANDING;
        if (!printer && bits <= 8)
            caps |= RC_PALETTE;
        return caps;
    }
    case LOGPIXELSX:
        return info.dpi_x;
    case LOGPIXELSY:
        return info.dpi_y;
    case SIZEPALETTE:
        return !printer && bits <= 8 ? (1 << bits) : 0;
    case NUMRESERVED:
        return !printer && bits <= 8 ? 20 : 0;
    case COLORRES:
        return !printer && bits <= 8 ? 18 : 24;
    case PHYSICALWIDTH:
        return printer ? info.physical_width : 0;
    case PHYSICALHEIGHT:
        return printer ? info.physical_height : 0;
    case PHYSICALOFFSETX:
        return printer ? info.physical_offset_x : 0;
    case PHYSICALOFFSETY:
        return printer ? info.physical_offset_y : 0;
    case ASPECTX:
    case ASPECTY:
        return 36;
    case ASPECTXY:
        return 51;
    default:
        return 0;
    }
}

VL_API HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL force_background)
{
    DC_OR(nullptr);
    auto p = find<Palette>(palette);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Read before the assignment below replaces the DC's palette.
    HPALETTE old = static_cast<HPALETTE>(handle_value(d->state.palette->handle));
    d->state.palette = Held<Palette>(p);
    // Only remembered here; RealizePalette() checks it and leaves the system palette alone for a
    // background selection.
    d->palette_foreground = !force_background;
    return old;
}

VL_API UINT WINAPI RealizePalette(HDC dc)
{
    DC_OR(GDI_ERROR);
    const Palette* p = d->state.palette.get();
    // Only a palette display has a system palette to change, and only a
    // foreground palette on a display DC (or a memory DC of the display) takes it.
    if (!display_has_palette() || d->info.kind != vl::DeviceInfo::Kind::Display || !p || p->stock
        || !d->palette_foreground)
        return 0;
    realise_into_system_palette(*p);
    // The count is the palette's size capped at 236, so a 256-entry palette returns 236. Entries
    // that match a static colour are counted although they take no slot.
    return UINT(std::min<size_t>(p->entries.size(), 236));
}
