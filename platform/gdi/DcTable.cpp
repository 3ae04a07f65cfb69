// The table of device contexts: creation over a caller's surface or as
// memory DCs, lookup by handle, selecting objects, and saving and restoring
// their state.
#include <utility>

#include "Dc.h"
#include "vl/core.h"

namespace vl::gdi {

namespace {

    // Keeps device contexts alive by handle number and manages what is selected in them. A DC is
    // built with default objects, given a number and stored here; later calls find it by that
    // number under the drawing lock. Surface DCs point at a caller's pixels, while memory DCs draw
    // on their selected bitmap. The bitmap's selected_in mark ties it to one DC, so selecting,
    // restoring and deleting must all keep that mark in step.
    struct DcTable {
        std::unordered_map<uint32_t, std::shared_ptr<Dc>> dcs;
    };

    // The table is created on first use and never destroyed, so calls made while other statics are
    // torn down still find it.
    DcTable& dc_table()
    {
        static auto* instance = new DcTable;
        return *instance;
    }

    // Sets the pen, brush, font and palette that GetCurrentObject reads without a null check. The
    // bitmap stays empty here, and CreateCompatibleDC adds one.
    std::shared_ptr<Dc> new_dc(const DeviceInfo& info)
    {
        auto dc = std::make_shared<Dc>();
        dc->info = info;
        dc->state.pen = Held<Pen>(std::static_pointer_cast<Pen>(stock_object(BLACK_PEN)));
        dc->state.brush = Held<Brush>(std::static_pointer_cast<Brush>(stock_object(WHITE_BRUSH)));
        dc->state.font = Held<Font>(default_font());
        dc->state.palette = Held<Palette>(std::static_pointer_cast<Palette>(stock_object(DEFAULT_PALETTE)));
        return dc;
    }

    HDC insert_dc(std::shared_ptr<Dc> dc)
    {
        // DCs share the number space of the other drawing objects.
        auto placeholder = std::make_shared<GdiObject>(OBJ_DC);
        // The placeholder is inserted just to obtain a number and is erased at once; that number
        // becomes both the DC's handle and its key in the table.
        uint32_t value = insert_object(placeholder);
        erase_object(handle_value(value));
        dc->handle = value;
        dc_table().dcs.emplace(value, std::move(dc));
        return static_cast<HDC>(handle_value(value));
    }

} // namespace

// Callers often hold the lock already, so it must allow the same thread to enter again. The shared
// pointer keeps the DC alive for the caller even if it leaves the table.
std::shared_ptr<Dc> find_dc(HDC handle)
{
    VL_GDI_LOCK;
    auto& t = dc_table().dcs;
    auto it = t.find(handle_number(handle));
    return it == t.end() ? nullptr : it->second;
}

} // namespace vl::gdi

using namespace vl::gdi;

namespace vl {

// The DC stores a pointer to the surface, not a copy, so the surface must outlive its use through
// the DC.
HDC create_dc_for_surface(Surface& surface, POINT origin, RECT clip, const DeviceInfo& info)
{
    VL_GDI_LOCK;
    auto dc = new_dc(info);
    dc->surface = &surface;
    dc->origin = origin;
    dc->area = clip;
    return insert_dc(std::move(dc));
}

bool release_dc(HDC dc) { return DeleteDC(dc) != FALSE; }

bool set_dc_surface_area(HDC handle, POINT origin, RECT clip)
{
    VL_GDI_LOCK;
    auto dc = find_dc(handle);
    // A memory DC's pixels come from its bitmap, so it has no surface area to move.
    if (!dc || dc->memory)
        return false;
    dc->origin = origin;
    dc->area = clip;
    return true;
}

Surface* dc_surface(HDC handle)
{
    VL_GDI_LOCK;
    auto dc = find_dc(handle);
    if (!dc)
        return nullptr;
    // For a memory DC the pointer leads into the selected bitmap, so it stops being the DC's
    // surface once another bitmap is selected.
    if (dc->memory)
        return dc->state.bitmap ? &dc->state.bitmap->pixels : nullptr;
    return dc->surface;
}

const Surface* bitmap_surface(HBITMAP bitmap)
{
    auto bm = find<Bitmap>(bitmap);
    // The pointer does not keep the bitmap alive; use it while the bitmap still exists.
    return bm ? &bm->pixels : nullptr;
}

// An unknown handle also gives false, so false alone does not prove a colour bitmap.
bool bitmap_is_monochrome(HBITMAP bitmap)
{
    auto bm = find<Bitmap>(bitmap);
    return bm && bm->mono;
}

size_t dc_count()
{
    VL_GDI_LOCK;
    return dc_table().dcs.size();
}

} // namespace vl

// Takes just the device info from the parent; colours, modes and objects start at their defaults.
// A null handle gives default device info.
VL_API HDC WINAPI CreateCompatibleDC(HDC dc)
{
    VL_GDI_LOCK;
    vl::DeviceInfo info;
    if (dc) {
        auto parent = find_dc(dc);
        if (!parent) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        info = parent->info;
    }
    auto m = new_dc(info);
    m->memory = true;
    // A fresh memory DC holds a 1 x 1 monochrome bitmap.
    m->state.bitmap = Held<Bitmap>(default_bitmap());
    return insert_dc(std::move(m));
}

VL_API BOOL WINAPI DeleteDC(HDC dc)
{
    VL_GDI_LOCK;
    auto& t = dc_table().dcs;
    auto it = t.find(handle_number(dc));
    if (it == t.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Moving the pointer out keeps the DC alive after the erase, so its bitmap can still be
    // released below.
    std::shared_ptr<Dc> doomed = std::move(it->second);
    t.erase(it);
    if (doomed->state.bitmap && doomed->state.bitmap->selected_in == dc)
        doomed->state.bitmap->selected_in = nullptr;
    return TRUE;
}

VL_API HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object)
{
    VL_GDI_LOCK;
    auto d = find_dc(dc);
    auto o = find_object(object);
    if (!d || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DcState& s = d->state;
    auto previous = [](const auto& held) { return held ? handle_value(held->handle) : nullptr; };
    switch (o->type()) {
    case OBJ_PEN: {
        // The old handle is read before the assignment replaces the held object.
        HGDIOBJ old = previous(s.pen);
        s.pen = Held<Pen>(std::static_pointer_cast<Pen>(o));
        return old;
    }
    case OBJ_BRUSH: {
        HGDIOBJ old = previous(s.brush);
        s.brush = Held<Brush>(std::static_pointer_cast<Brush>(o));
        return old;
    }
    case OBJ_FONT: {
        HGDIOBJ old = previous(s.font);
        s.font = Held<Font>(std::static_pointer_cast<Font>(o));
        return old;
    }
    case OBJ_BITMAP: {
        auto bm = std::static_pointer_cast<Bitmap>(o);
        // A bitmap already selected in this same DC is accepted; one held by another DC is
        // refused.
        if (!d->memory || (bm->selected_in && bm->selected_in != dc)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        Bitmap* prev = s.bitmap.get();
        HGDIOBJ old = prev ? handle_value(prev->handle) : nullptr;
        // The old mark is cleared before the new one is set. When the same bitmap is selected
        // again, the reverse order would leave it unmarked.
        if (prev && prev->selected_in == dc)
            prev->selected_in = nullptr;
        s.bitmap = Held<Bitmap>(bm);
        // The stock 1 x 1 bitmap may sit in any number of DCs.
        if (!bm->stock)
            bm->selected_in = dc;
        return old;
    }
    case OBJ_REGION: {
        auto r = std::static_pointer_cast<Region>(o);
        // The box is copied into the clip, so later use of the clip does not depend on the region.
        // The result is a region kind, not a previous handle.
        s.clip = r->box;
        return reinterpret_cast<HGDIOBJ>(intptr_t(is_empty(r->box) ? NULLREGION : SIMPLEREGION));
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

VL_API HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type)
{
    DC_OR(nullptr);
    const DcState& s = d->state;
    switch (type) {
    case OBJ_PEN:
        return handle_value(s.pen->handle);
    case OBJ_BRUSH:
        return handle_value(s.brush->handle);
    case OBJ_FONT:
        return handle_value(s.font->handle);
    case OBJ_PAL:
        return handle_value(s.palette->handle);
    case OBJ_BITMAP:
        return s.bitmap ? handle_value(s.bitmap->handle) : nullptr;
    default:
        return nullptr;
    }
}

VL_API int WINAPI SaveDC(HDC dc)
{
    DC_OR(0);
    // Copies the whole state; the returned depth can be passed to RestoreDC as a positive level.
    d->saved.push_back(d->state);
    return int(d->saved.size());
}

VL_API BOOL WINAPI RestoreDC(HDC dc, int level)
{
    DC_OR(FALSE);
    int count = int(d->saved.size());
    // Positive levels count from the oldest save, negative ones from the newest. With three saves,
    // 1 gives index 0, -1 gives index 2, and -4 gives -1, which is refused.
    int index = level > 0 ? level - 1 : count + level;
    if (level == 0 || index < 0 || index >= count)
        return FALSE;
    // A copy is needed because the resize below destroys the saved entry.
    DcState restored = d->saved[size_t(index)];
    // A memory DC's bitmap follows the restored state.
    if (d->memory && restored.bitmap.get() != d->state.bitmap.get()) {
        Bitmap* want = restored.bitmap.get();
        // Checked before anything changes, so a refusal leaves the DC and its saved states as they
        // were.
        if (want && want->selected_in && want->selected_in != dc)
            return FALSE;
        if (d->state.bitmap && d->state.bitmap->selected_in == dc)
            d->state.bitmap->selected_in = nullptr;
        if (want && !want->stock)
            want->selected_in = dc;
    }
    // Drops the restored entry and those saved after it: restoring level 2 of three leaves one.
    d->saved.resize(size_t(index));
    d->state = restored;
    return TRUE;
}
