// The tray icon's pictures.
#include "TrayPicture.h"

#include <algorithm>

#include "vl/core.h"
#include "vl/owned.h"

namespace watch {

namespace {

struct GdiObjectTraits {
    using Value = HGDIOBJ;
    static constexpr HGDIOBJ kNone = nullptr;
    static bool is_none(HGDIOBJ h) { return h == nullptr; }
    static void free(HGDIOBJ h) { ::DeleteObject(h); }
};
using GdiObject = vl::Owned<GdiObjectTraits>;

// Selects an object into a DC for a scope and puts the one before back, so
// that the object is not selected when its owner deletes it.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : m_dc(dc), m_before(SelectObject(dc, object)) { }
    ~Selected() { SelectObject(m_dc, m_before); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_before;
};

// A DC over the whole surface.
vl::OwnedDc surface_dc(vl::Surface& surface)
{
    return vl::OwnedDc(vl::create_dc_for_surface(surface, { 0, 0 }, { 0, 0, surface.width(), surface.height() }));
}

void fill(HDC dc, COLORREF brush_color, COLORREF pen_color, const RECT& r, bool round)
{
    GdiObject brush(CreateSolidBrush(brush_color));
    GdiObject pen(CreatePen(PS_SOLID, 1, pen_color));
    Selected b(dc, brush.get());
    Selected p(dc, pen.get());
    if (round)
        Ellipse(dc, r.left, r.top, r.right, r.bottom);
    else
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
}

constexpr COLORREF kPanel = RGB(0xE8, 0xE8, 0xE8);
constexpr COLORREF kBody = RGB(0x50, 0x58, 0x60);
constexpr COLORREF kOutline = RGB(0x20, 0x24, 0x28);
constexpr COLORREF kPaper = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kAlert = RGB(0xF0, 0xA0, 0x00);
constexpr COLORREF kUrgent = RGB(0xD0, 0x10, 0x10);
// The popup's text: a Latin face (whose 0x5C is a backslash), with a
// Japanese face filling in the glyphs it lacks.
constexpr int kPopupFontHeight = -12;
constexpr int kPopupMargin = 4;
constexpr int kLineGap = 2;

HFONT popup_font()
{
    return CreateFontA(kPopupFontHeight, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
}

} // namespace

void draw_tray_icon(vl::Surface& surface, int severity)
{
    surface.fill(vl::xrgb_from_colorref(kPanel));
    const int size = std::min(surface.width(), surface.height());
    if (size < 4)
        return;
    vl::OwnedDc dc = surface_dc(surface);
    // A square of the smaller side, centred; the printer in proportions of it.
    const int x0 = (surface.width() - size) / 2, y0 = (surface.height() - size) / 2;
    auto at = [&](int fx, int fy, int fx2, int fy2) {
        return RECT { x0 + size * fx / 16, y0 + size * fy / 16, x0 + size * fx2 / 16, y0 + size * fy2 / 16 };
    };
    fill(dc.get(), kPaper, kOutline, at(4, 1, 12, 7), false); // the sheet going in
    fill(dc.get(), kBody, kOutline, at(1, 6, 15, 12), false); // the body
    fill(dc.get(), kPaper, kOutline, at(4, 10, 12, 15), false); // the sheet coming out
    if (severity > 0)
        fill(dc.get(), severity >= 2 ? kUrgent : kAlert, kOutline, at(8, 8, 16, 16), true);
}

SIZE popup_size(const std::vector<std::string>& lines)
{
    vl::Surface probe(1, 1);
    vl::OwnedDc dc = surface_dc(probe);
    GdiObject font(popup_font());
    Selected f(dc.get(), font.get());
    LONG width = 0, height = 0;
    for (const std::string& line : lines) {
        const std::string text = vl::utf8_to_cp932(line);
        SIZE extent {};
        GetTextExtentPoint32A(dc.get(), text.c_str(), int(text.size()), &extent);
        width = std::max(width, extent.cx);
        height += extent.cy + kLineGap;
    }
    return { width + 2 * kPopupMargin, height + 2 * kPopupMargin };
}

void draw_popup(vl::Surface& surface, const std::vector<std::string>& lines)
{
    surface.fill(vl::xrgb_from_colorref(GetSysColor(COLOR_INFOBK)));
    vl::OwnedDc dc = surface_dc(surface);
    GdiObject font(popup_font());
    Selected f(dc.get(), font.get());
    SetBkMode(dc.get(), TRANSPARENT);
    SetTextColor(dc.get(), GetSysColor(COLOR_INFOTEXT));
    int y = kPopupMargin;
    for (const std::string& line : lines) {
        const std::string text = vl::utf8_to_cp932(line);
        SIZE extent {};
        GetTextExtentPoint32A(dc.get(), text.c_str(), int(text.size()), &extent);
        TextOutA(dc.get(), kPopupMargin, y, text.c_str(), int(text.size()));
        y += extent.cy + kLineGap;
    }
    // A one-pixel frame.
    GdiObject frame(CreateSolidBrush(GetSysColor(COLOR_INFOTEXT)));
    const RECT all { 0, 0, surface.width(), surface.height() };
    FrameRect(dc.get(), &all, static_cast<HBRUSH>(frame.get()));
}

} // namespace watch
