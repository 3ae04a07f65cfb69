// The drawing objects behind HGDIOBJ values (pens, brushes, fonts, bitmaps,
// palettes, regions) and the handle table that owns them. Internal to vlgdi.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vl/gdi.h"

namespace vl::gdi {

// Every call of the library holds this lock: the window system may draw
// from several threads, and the objects are shared between DCs.
std::recursive_mutex& gdi_lock();
#define VL_GDI_LOCK std::lock_guard<std::recursive_mutex> gdi_guard_(::vl::gdi::gdi_lock())

class GdiObject {
public:
    explicit GdiObject(DWORD type)
        : m_type(type)
    {
    }
    virtual ~GdiObject() = default;
    DWORD type() const { return m_type; }

    bool stock = false;
    // DC states (current and saved) that hold this object.
    int selections = 0;
    uint32_t handle = 0;

private:
    DWORD m_type;
};

struct Pen : GdiObject {
    Pen()
        : GdiObject(OBJ_PEN)
    {
    }
    UINT style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct Bitmap;

struct Brush : GdiObject {
    Brush()
        : GdiObject(OBJ_BRUSH)
    {
    }
    UINT style = BS_SOLID;
    COLORREF color = 0;
    // Pattern brushes: 8 x 8 pixels; a monochrome pattern keeps 0/1 values
    // and takes the DC's text (0) and background (1) colours when used.
    bool has_pattern = false;
    bool pattern_mono = false;
    uint32_t pattern[64] = {};
};

struct Font : GdiObject {
    Font()
        : GdiObject(OBJ_FONT)
    {
    }
    LOGFONTA log = {};
};

struct Bitmap : GdiObject {
    Bitmap()
        : GdiObject(OBJ_BITMAP)
    {
    }
    Surface pixels;
    bool mono = false;
    // The DC this bitmap is selected into (a bitmap is in at most one).
    HDC selected_in = nullptr;
};

struct Palette : GdiObject {
    Palette()
        : GdiObject(OBJ_PAL)
    {
    }
    std::vector<PALETTEENTRY> entries;
};
// A palette entry as an 0x00RRGGBB pixel.
inline uint32_t xrgb_of(const PALETTEENTRY& e)
{
    return (uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue;
}

struct Region : GdiObject {
    Region()
        : GdiObject(OBJ_REGION)
    {
    }
    RECT box = {};
};

// A reference held by a DC state: counts as a selection while it lives.
template <typename T> class Held {
public:
    Held() = default;
    explicit Held(std::shared_ptr<T> p)
        : m_p(std::move(p))
    {
        add();
    }
    Held(const Held& other)
        : m_p(other.m_p)
    {
        add();
    }
    Held& operator=(const Held& other)
    {
        if (this != &other) {
            drop();
            m_p = other.m_p;
            add();
        }
        return *this;
    }
    ~Held() { drop(); }
    T* get() const { return m_p.get(); }
    T* operator->() const { return m_p.get(); }
    explicit operator bool() const { return bool(m_p); }
    const std::shared_ptr<T>& shared() const { return m_p; }

private:
    void add()
    {
        if (m_p)
            ++m_p->selections;
    }
    void drop()
    {
        if (m_p)
            --m_p->selections;
    }
    std::shared_ptr<T> m_p;
};

// The handle table. Handle values are 32-bit and never reused while the
// process runs, so a stale handle never reaches another object.
uint32_t insert_object(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> find_object(const void* handle);
bool erase_object(const void* handle);

template <typename T> std::shared_ptr<T> find(const void* handle)
{
    return std::dynamic_pointer_cast<T>(find_object(handle));
}

inline void* handle_value(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }
inline uint32_t handle_number(const void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

template <typename H, typename T> H make_handle(std::shared_ptr<T> object)
{
    return static_cast<H>(handle_value(insert_object(std::move(object))));
}

std::shared_ptr<GdiObject> stock_object(int index);
std::shared_ptr<Font> default_font();
// The 1 x 1 monochrome bitmap every new memory DC holds.
std::shared_ptr<Bitmap> default_bitmap();

// Resolves PALETTEINDEX / PALETTERGB forms; palette may be null.
uint32_t resolve_color(COLORREF color, const Palette* palette);

} // namespace vl::gdi
