// The handle table, stock objects, system colours and the object calls that
// need no DC (create, delete, query).
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Objects.h"
#include "vl/core.h"

namespace vl::gdi {

// Owns the GDI objects through one table that maps handle values to shared pointers, and
// implements the calls that create, query and delete them. insert_object() gives an object its
// handle and find_object() leads from a handle back to the object. The stock objects are built
// together on first need and live in the same table, but carry a flag that makes DeleteObject()
// leave them alone. Table access happens under a single lock, which is recursive because the
// locked functions call one another.
std::recursive_mutex& gdi_lock()
{
    // Never destroyed, so destructors of static objects that run at exit can still take the lock.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

namespace {

    // The table holds one reference to each object. Erasing an entry ends the handle, but the
    // object lives on while another shared pointer holds it.
    struct ObjectTable {
        std::unordered_map<uint32_t, std::shared_ptr<GdiObject>> objects;
        // GDI handle values live apart from kernel handles (which start at 0x100).
        uint32_t next = 0x00400000;
        // How many entries of the table are stock objects, so that gdi_object_count() can leave
        // them out.
        size_t stock_count = 0;
    };

    ObjectTable& table()
    {
        static auto* instance = new ObjectTable;
        return *instance;
    }

    // The classic default colour scheme.
    constexpr COLORREF kSysColors[] = {
        RGB(192, 192, 192), // COLOR_SCROLLBAR
        RGB(0, 128, 128), // COLOR_BACKGROUND
        RGB(0, 0, 128), // COLOR_ACTIVECAPTION
        RGB(128, 128, 128), // COLOR_INACTIVECAPTION
        RGB(192, 192, 192), // COLOR_MENU
        RGB(255, 255, 255), // COLOR_WINDOW
        RGB(0, 0, 0), // COLOR_WINDOWFRAME
        RGB(0, 0, 0), // COLOR_MENUTEXT
        RGB(0, 0, 0), // COLOR_WINDOWTEXT
        RGB(255, 255, 255), // COLOR_CAPTIONTEXT
        RGB(192, 192, 192), // COLOR_ACTIVEBORDER
        RGB(192, 192, 192), // COLOR_INACTIVEBORDER
        RGB(128, 128, 128), // COLOR_APPWORKSPACE
        RGB(0, 0, 128), // COLOR_HIGHLIGHT
        RGB(255, 255, 255), // COLOR_HIGHLIGHTTEXT
        RGB(192, 192, 192), // COLOR_BTNFACE
        RGB(128, 128, 128), // COLOR_BTNSHADOW
        RGB(128, 128, 128), // COLOR_GRAYTEXT
        RGB(0, 0, 0), // COLOR_BTNTEXT
        RGB(192, 192, 192), // COLOR_INACTIVECAPTIONTEXT
        RGB(255, 255, 255), // COLOR_BTNHIGHLIGHT
        RGB(0, 0, 0), // COLOR_3DDKSHADOW
        RGB(192, 192, 192), // COLOR_3DLIGHT
        RGB(0, 0, 0), // COLOR_INFOTEXT
        RGB(255, 255, 225), // COLOR_INFOBK
        RGB(180, 180, 180), // 25 (unused)
        RGB(0, 0, 255), // COLOR_HOTLIGHT
        RGB(16, 132, 208), // COLOR_GRADIENTACTIVECAPTION
        RGB(181, 181, 181), // COLOR_GRADIENTINACTIVECAPTION
    };
    // Bounds both the colour table and the array of system brushes, so a colour added above gets
    // its brush without further changes.
    constexpr int kSysColorCount = int(sizeof(kSysColors) / sizeof(kSysColors[0]));

    // Every stock object must pass through here: the flag protects it from DeleteObject(), and the
    // counter keeps it out of gdi_object_count().
    std::shared_ptr<GdiObject> make_stock(std::shared_ptr<GdiObject> object)
    {
        object->stock = true;
        insert_object(object);
        ++table().stock_count;
        return object;
    }

    // Widths below 1 become 1, so a pen asked for with width 0 is stored, and later reported by
    // GetObjectA(), as one pixel wide.
    std::shared_ptr<Pen> make_pen(UINT style, int width, COLORREF color)
    {
        auto pen = std::make_shared<Pen>();
        pen->style = style;
        pen->width = width < 1 ? 1 : width;
        pen->color = color;
        return pen;
    }

    std::shared_ptr<Brush> make_brush(UINT style, COLORREF color)
    {
        auto brush = std::make_shared<Brush>();
        brush->style = style;
        brush->color = color;
        return brush;
    }

    // A negative height is the character height and a positive one the cell height, as
    // realise_font() reads them. At most LF_FACESIZE - 1 bytes of the name are copied, so the last
    // byte of lfFaceName is left untouched.
    std::shared_ptr<Font> make_font(LONG height, LONG weight, BYTE charset, const char* face)
    {
        auto font = std::make_shared<Font>();
        font->log.lfHeight = height;
        font->log.lfWeight = weight;
        font->log.lfCharSet = charset;
        std::strncpy(font->log.lfFaceName, face, LF_FACESIZE - 1);
        return font;
    }

    // The objects array is indexed by the GetStockObject() constants. Index 9 has no object and
    // stays null, so callers must allow for a null result inside the valid range.
    struct Stock {
        std::shared_ptr<GdiObject> objects[18];
        std::shared_ptr<GdiObject> sys_brushes[kSysColorCount];
        std::shared_ptr<Bitmap> bitmap;
    };

    // Builds everything on the first call; callers hold the GDI lock. Nothing reached from the
    // initialiser may call stock() again, since re-entering the initialisation of a static is
    // undefined. That is why insert_object() goes to table() directly and must not look up stock
    // objects.
    Stock& stock()
    {
        static Stock* instance = [] {
            auto* s = new Stock;
            s->objects[WHITE_BRUSH] = make_stock(make_brush(BS_SOLID, RGB(255, 255, 255)));
            s->objects[LTGRAY_BRUSH] = make_stock(make_brush(BS_SOLID, RGB(192, 192, 192)));
            s->objects[GRAY_BRUSH] = make_stock(make_brush(BS_SOLID, RGB(128, 128, 128)));
            s->objects[DKGRAY_BRUSH] = make_stock(make_brush(BS_SOLID, RGB(64, 64, 64)));
            s->objects[BLACK_BRUSH] = make_stock(make_brush(BS_SOLID, RGB(0, 0, 0)));
            s->objects[NULL_BRUSH] = make_stock(make_brush(BS_NULL, 0));
            s->objects[WHITE_PEN] = make_stock(make_pen(PS_SOLID, 1, RGB(255, 255, 255)));
            s->objects[BLACK_PEN] = make_stock(make_pen(PS_SOLID, 1, RGB(0, 0, 0)));
            s->objects[NULL_PEN] = make_stock(make_pen(PS_NULL, 1, 0));
            // The Japanese system's dialog fonts: a 12-pixel gothic for dialogs,
            // a bolder 16-pixel cell for the system font.
            s->objects[OEM_FIXED_FONT] = make_stock(make_font(-12, FW_NORMAL, SHIFTJIS_CHARSET, "Terminal"));
            s->objects[ANSI_FIXED_FONT] = make_stock(make_font(-12, FW_NORMAL, ANSI_CHARSET, "Courier"));
            s->objects[ANSI_VAR_FONT] = make_stock(make_font(-12, FW_NORMAL, ANSI_CHARSET, "MS Sans Serif"));
            s->objects[SYSTEM_FONT] = make_stock(make_font(16, FW_BOLD, SHIFTJIS_CHARSET, "System"));
            s->objects[DEVICE_DEFAULT_FONT] = make_stock(make_font(16, FW_NORMAL, SHIFTJIS_CHARSET, "System"));
            auto palette = std::make_shared<Palette>();
            // The 20 static colours of a palette display.
            const BYTE statics[20][3] = { { 0, 0, 0 }, { 128, 0, 0 }, { 0, 128, 0 }, { 128, 128, 0 }, { 0, 0, 128 },
                { 128, 0, 128 }, { 0, 128, 128 }, { 192, 192, 192 }, { 192, 220, 192 }, { 166, 202, 240 },
                { 255, 251, 240 }, { 160, 160, 164 }, { 128, 128, 128 }, { 255, 0, 0 }, { 0, 255, 0 }, { 255, 255, 0 },
                { 0, 0, 255 }, { 255, 0, 255 }, { 0, 255, 255 }, { 255, 255, 255 } };
            // The order matters: default_system_palette() puts the first ten entries in slots 0 to
            // 9 and the last ten in slots 246 to 255.
            for (const auto& c : statics)
                palette->entries.push_back({ c[0], c[1], c[2], 0 });
            s->objects[DEFAULT_PALETTE] = make_stock(palette);
            s->objects[SYSTEM_FIXED_FONT] = make_stock(make_font(16, FW_NORMAL, SHIFTJIS_CHARSET, "FixedSys"));
            s->objects[DEFAULT_GUI_FONT] = make_stock(make_font(-12, FW_NORMAL, SHIFTJIS_CHARSET, "MS UI Gothic"));
            for (int i = 0; i < kSysColorCount; ++i)
                s->sys_brushes[i] = make_stock(make_brush(BS_SOLID, kSysColors[i]));
            // A monochrome bitmap of one pixel, handed out by default_bitmap() and not through a
            // GetStockObject() index.
            s->bitmap = std::make_shared<Bitmap>();
            s->bitmap->pixels = Surface(1, 1, 0);
            s->bitmap->mono = true;
            make_stock(s->bitmap);
            return s;
        }();
        return *instance;
    }

} // namespace

// Handles go up in steps of 4: 0x00400000, 0x00400004 and so on. Erasing an object does not free
// its value for reuse, so an old handle does not soon come to mean a newer object.
uint32_t insert_object(std::shared_ptr<GdiObject> object)
{
    VL_GDI_LOCK;
    ObjectTable& t = table();
    uint32_t value = t.next;
    t.next += 4;
    // The handle has to be set before the next line moves the pointer away.
    object->handle = value;
    t.objects.emplace(value, std::move(object));
    return value;
}

// Returns null for an unknown handle. The shared pointer keeps the object alive for the caller
// even if another thread deletes the handle once the lock is released.
std::shared_ptr<GdiObject> find_object(const void* handle)
{
    VL_GDI_LOCK;
    // Makes sure the stock objects are in the table before the lookup.
    stock();
    ObjectTable& t = table();
    auto it = t.objects.find(handle_number(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

// Checks neither the stock flag nor selections; DeleteObject() does that before it calls this.
// Returns false when the handle is not in the table.
bool erase_object(const void* handle)
{
    VL_GDI_LOCK;
    return table().objects.erase(handle_number(handle)) > 0;
}

std::shared_ptr<GdiObject> stock_object(int index)
{
    VL_GDI_LOCK;
    if (index < 0 || index >= int(std::size(stock().objects)))
        return nullptr;
    return stock().objects[index];
}

std::shared_ptr<Bitmap> default_bitmap()
{
    VL_GDI_LOCK;
    return stock().bitmap;
}

std::shared_ptr<Font> default_font() { return std::static_pointer_cast<Font>(stock_object(SYSTEM_FONT)); }

// Turns a COLORREF into an XRGB pixel. A top byte of 1 makes the low 16 bits an index into the
// palette: 0x01000005 gives entry 5, or black when there is no palette or it has too few entries.
// With other top bytes the low 24 bits are taken as a plain RGB colour.
uint32_t resolve_color(COLORREF color, const Palette* palette)
{
    switch (color >> 24) {
    case 0x01: {
        WORD index = WORD(color & 0xFFFF);
        if (palette && index < palette->entries.size()) {
            return xrgb_of(palette->entries[index]);
        }
        return 0;
    }
    default:
        return xrgb_from_colorref(color & 0xFFFFFF);
    }
}

} // namespace vl::gdi

namespace vl {

// A COLORREF keeps red in the low byte and an XRGB pixel keeps it in the third, so red and blue
// change places: RGB(255, 128, 0) is 0x0080FF and becomes 0xFF8000. The top byte is dropped.
uint32_t xrgb_from_colorref(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The same swap in the other direction; applying both gives back the low 24 bits.
COLORREF colorref_from_xrgb(uint32_t x) { return ((x & 0xFF) << 16) | (x & 0xFF00) | ((x >> 16) & 0xFF); }

size_t gdi_object_count()
{
    VL_GDI_LOCK;
    // Builds the stock objects first, so the table size and stock_count both include them and the
    // difference is the same whether or not they were used before.
    gdi::stock();
    return gdi::table().objects.size() - gdi::table().stock_count;
}

} // namespace vl

using namespace vl::gdi;

VL_API HPEN WINAPI CreatePen(int style, int width, COLORREF color)
{
    if (style < PS_SOLID || style > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return make_handle<HPEN>(make_pen(UINT(style), width, color));
}

// Only the x part of the width counts; the style check and the minimum width come from
// CreatePen().
VL_API HPEN WINAPI CreatePenIndirect(const LOGPEN* pen)
{
    if (!pen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreatePen(int(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

VL_API HBRUSH WINAPI CreateSolidBrush(COLORREF color) { return make_handle<HBRUSH>(make_brush(BS_SOLID, color)); }

// Takes solid and null brushes only and refuses other styles; a pattern brush comes from
// CreatePatternBrush().
VL_API HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* brush)
{
    if (!brush || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return make_handle<HBRUSH>(make_brush(brush->lbStyle, brush->lbColor));
}

// Copies the pixels into the brush, so later drawing into the bitmap, or deleting it, does not
// change the brush. An empty bitmap is refused, which also keeps the remainders below from
// dividing by zero.
VL_API HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap)
{
    VL_GDI_LOCK;
    auto bm = find<Bitmap>(bitmap);
    if (!bm || bm->pixels.width() == 0 || bm->pixels.height() == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto brush = make_brush(BS_SOLID, 0);
    brush->has_pattern = true;
    brush->pattern_mono = bm->mono;
    // The pattern is always 8 x 8. A 4 x 4 bitmap repeats twice in each direction, and of a larger
    // one only the top left corner is used. Monochrome pixels are stored as 0 or 1 instead of
    // colours, which pattern_mono records.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t v = bm->pixels.xrgb(x % bm->pixels.width(), y % bm->pixels.height());
            brush->pattern[y * 8 + x] = bm->mono ? (v ? 1 : 0) : v;
        }
    return make_handle<HBRUSH>(brush);
}

// Returns null for an index outside the range or without an object, and does not set the last
// error.
VL_API HGDIOBJ WINAPI GetStockObject(int index)
{
    auto object = stock_object(index);
    return object ? handle_value(object->handle) : nullptr;
}

// Needs no lock because the table is constant. An unknown index gives 0, which is also the value
// of black.
VL_API DWORD WINAPI GetSysColor(int index) { return index >= 0 && index < kSysColorCount ? kSysColors[index] : 0; }

// Returns the same shared stock brush on each call, so callers need not delete it and
// DeleteObject() does nothing to it.
VL_API HBRUSH WINAPI GetSysColorBrush(int index)
{
    VL_GDI_LOCK;
    if (index < 0 || index >= kSysColorCount)
        return nullptr;
    return static_cast<HBRUSH>(handle_value(stock().sys_brushes[index]->handle));
}

VL_API BOOL WINAPI DeleteObject(HGDIOBJ object)
{
    // Held to the end, so that the selection check and the erase count as one step for other
    // threads that take the lock.
    VL_GDI_LOCK;
    auto o = find_object(object);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Reports success without deleting, so programs may pass stock objects here harmlessly.
    if (o->stock)
        return TRUE;
    // An object still selected into a DC stays: deleting it would leave the DC
    // drawing with a dead object.
    if (o->selections > 0)
        return FALSE;
    erase_object(object);
    return TRUE;
}

VL_API DWORD WINAPI GetObjectType(HGDIOBJ object)
{
    auto o = find_object(object);
    return o ? o->type() : 0;
}

// Fills in the structure that belongs to the object's type. The lock is held throughout, so the
// object's fields are read under the same lock that SetRectRgn() and DeleteObject() take.
VL_API int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer)
{
    VL_GDI_LOCK;
    auto o = find_object(object);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // With no buffer the answer is the size needed. Otherwise at most size bytes are copied, so a
    // short buffer gets the front part of the structure, and a size of zero or less copies nothing
    // and returns 0.
    auto copy = [&](const void* data, int bytes) -> int {
        if (!buffer)
            return bytes;
        int n = size < bytes ? size : bytes;
        if (n <= 0)
            return 0;
        std::memcpy(buffer, data, size_t(n));
        return n;
    };
    switch (o->type()) {
    case OBJ_PEN: {
        auto* p = static_cast<Pen*>(o.get());
        LOGPEN lp = { p->style, { p->width, 0 }, p->color };
        return copy(&lp, sizeof lp);
    }
    case OBJ_BRUSH: {
        auto* b = static_cast<Brush*>(o.get());
        // CreatePatternBrush() stores BS_SOLID with has_pattern set, so the style reported for a
        // pattern brush has to be replaced here.
        LOGBRUSH lb = { b->has_pattern ? 3u : b->style, b->color, 0 };
        return copy(&lb, sizeof lb);
    }
    case OBJ_FONT:
        return copy(&static_cast<Font*>(o.get())->log, sizeof(LOGFONTA));
    case OBJ_BITMAP: {
        auto* b = static_cast<Bitmap*>(o.get());
        BITMAP bm = {};
        bm.bmWidth = b->pixels.width();
        bm.bmHeight = b->pixels.height();
        bm.bmPlanes = 1;
        bm.bmBitsPixel = b->mono ? 1 : 32;
        // Monochrome rows are padded to whole 16-bit words: a width of 17 gives (17 + 15) / 16 = 2
        // words, or 4 bytes. Other bitmaps take 4 bytes a pixel, in line with the 32 bits reported
        // above.
        bm.bmWidthBytes = b->mono ? ((bm.bmWidth + 15) / 16) * 2 : bm.bmWidth * 4;
        return copy(&bm, sizeof bm);
    }
    case OBJ_PAL: {
        // Only the number of entries is returned for a palette; the colours come from
        // GetPaletteEntries().
        WORD count = WORD(static_cast<Palette*>(o.get())->entries.size());
        return copy(&count, sizeof count);
    }
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
}

VL_API HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom)
{
    auto r = std::make_shared<Region>();
    // Sorts the corners, so they may come in either order: (10, 10, 0, 0) gives the box 0, 0, 10,
    // 10. Code that reads the box can rely on left <= right and top <= bottom.
    r->box = { std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom) };
    return make_handle<HRGN>(r);
}

VL_API HRGN WINAPI CreateRectRgnIndirect(const RECT* rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

VL_API BOOL WINAPI SetRectRgn(HRGN region, int left, int top, int right, int bottom)
{
    VL_GDI_LOCK;
    auto r = find<Region>(region);
    if (!r)
        return FALSE;
    // Changes the region in place, so its handle stays the same. The corners are sorted as in
    // CreateRectRgn().
    r->box = { std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom) };
    return TRUE;
}

VL_API int WINAPI GetRgnBox(HRGN region, LPRECT rect)
{
    VL_GDI_LOCK;
    auto r = find<Region>(region);
    if (!r || !rect)
        return ERROR;
    *rect = r->box;
    // A box without width or height is an empty region: left 5 and right 5 give NULLREGION. The
    // rectangle has been filled in by then in both cases.
    return r->box.left >= r->box.right || r->box.top >= r->box.bottom ? NULLREGION : SIMPLEREGION;
}

VL_API HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette)
{
    if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<Palette>();
    // The entries follow the header in memory, so the caller must supply as many as palNumEntries
    // says. They are copied, and the caller's structure is not needed afterwards.
    p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return make_handle<HPALETTE>(p);
}

VL_API UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries)
{
    VL_GDI_LOCK;
    auto p = find<Palette>(palette);
    if (!p)
        return 0;
    UINT total = UINT(p->entries.size());
    // Without a buffer the call returns the total, whatever start and count are.
    if (!entries)
        return total;
    if (start >= total)
        return 0;
    // The check above keeps total - start from wrapping below zero. With 256 entries, start 250
    // and count 10, six entries are copied.
    UINT n = std::min(count, total - start);
    std::copy(p->entries.begin() + start, p->entries.begin() + start + n, entries);
    return n;
}

// Uses the same squared distance as quantise_to_system_palette(), but on the logical palette and
// returning an index. The lowest index wins a tie, and an unknown or empty palette gives
// CLR_INVALID.
VL_API UINT WINAPI GetNearestPaletteIndex(HPALETTE palette, COLORREF color)
{
    VL_GDI_LOCK;
    auto p = find<Palette>(palette);
    if (!p || p->entries.empty())
        return CLR_INVALID;
    uint32_t best = 0, best_d = UINT32_MAX;
    for (size_t i = 0; i < p->entries.size(); ++i) {
        int dr = int(p->entries[i].peRed) - int(GetRValue(color));
        int dg = int(p->entries[i].peGreen) - int(GetGValue(color));
        int db = int(p->entries[i].peBlue) - int(GetBValue(color));
        uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
        if (d < best_d) {
            best_d = d;
            best = uint32_t(i);
        }
    }
    return best;
}
