// OwnerDrawButton: a three-dimensional frame, the arrow as a filled path with
// shaded edges, the caption and the focus rectangle.
#include "window/OwnerDrawButton.h"

#include "vl/module.h"
#include "vl/resource.h"

using vl::afx::GdiObject;
using vl::afx::SelectGuard;

// Draws a button from the state passed in DRAWITEMSTRUCT and from the caption and arrow size
// stored beforehand; the two setters request no repaint. DrawItem works in layers, with later
// frame lines covering earlier ones, then adds arrow, caption and focus rectangle. Focus changes
// invalidate the parent's client area.
void OwnerDrawButton::SetCaption(UINT string_id)
{
    char text[512];
    int n = LoadStringA(vl::current_resource_handle(), string_id, text, int(sizeof text));
    // A string that can't be loaded gives length 0 and an empty caption, which DrawItem skips.
    m_caption.assign(text, size_t(n > 0 ? n : 0));
}

void OwnerDrawButton::SetArrow(int arrow_width, int arrow_height, int margin)
{
    m_arrow_width = arrow_width;
    m_arrow_height = arrow_height;
    m_margin = margin;
}

void OwnerDrawButton::DrawItem(DRAWITEMSTRUCT* dis)
{
    if (!dis || !dis->hDC)
        return;
    HDC dc = dis->hDC;
    const LONG L = dis->rcItem.left, T = dis->rcItem.top, R = dis->rcItem.right, B = dis->rcItem.bottom;
    const int s = (dis->itemState & ODS_SELECTED) ? 1 : 0;
    const bool focus = (dis->itemState & ODS_FOCUS) != 0;

    GdiObject face(CreateSolidBrush(GetSysColor(COLOR_BTNFACE)));
    GdiObject highlight(CreateSolidBrush(GetSysColor(COLOR_BTNHIGHLIGHT)));
    GdiObject dark(CreateSolidBrush(GetSysColor(COLOR_3DDKSHADOW)));
    GdiObject shadow(CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW)));
    GdiObject caption(CreateSolidBrush(GetSysColor(COLOR_ACTIVECAPTION)));
    GdiObject highlight_pen(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT)));
    GdiObject dark_pen(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW)));
    GdiObject shadow_pen(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW)));
    GdiObject caption_pen(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_ACTIVECAPTION)));
    auto frame = [dc](LONG l, LONG t, LONG r, LONG b, const GdiObject& brush) {
        RECT rect { l, t, r, b };
        FrameRect(dc, &rect, brush.as<HBRUSH>());
    };
    // Everything selected below is put back before the objects are deleted.
    SelectGuard keep_pen(dc, GetStockObject(BLACK_PEN));
    SelectGuard keep_brush(dc, GetStockObject(WHITE_BRUSH));

    // The ring at inset 4 lies exactly on the focus rectangle and wipes it. DrawFocusRect works by
    // exclusive-or, so drawing over an old one would remove it instead.
    for (int inset = 1; inset <= 4; ++inset)
        frame(L + inset, T + inset, R - inset, B - inset, face);
    // The highlight frame then covers the left and top of this one, leaving shadow at R - 2 and B
    // - 2 inside the dark lines at R - 1 and B - 1.
    frame(L, T, R - 1, B - 1, shadow);
    frame(L, T, R, B, highlight);
    SelectObject(dc, dark_pen.get());
    MoveToEx(dc, R - 1, T, nullptr);
    LineTo(dc, R - 1, B);
    MoveToEx(dc, L, B - 1, nullptr);
    LineTo(dc, R, B - 1);

    if (s) {
        frame(L, T, R, B, dark);
        frame(L + 1, T + 1, R - 1, B - 1, shadow);
    } else if (focus) {
        // The raised look moves inward to make room for a dark outline: highlight ends up at L + 1
        // and T + 1, shadow at R - 3 and B - 3.
        frame(L, T, R - 2, B - 2, shadow);
        frame(L + 1, T + 1, R, B, highlight);
        frame(L, T, R, B, dark);
        frame(L, T, R - 1, B - 1, dark);
    }

    RECT focus_rect { L + 4, T + 4, R - 4, B - 4 };
    if (dis->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
        if (m_arrow_width && m_arrow_height) {
            const int x0 = L + m_margin, y0 = (B - m_arrow_height - T) / 2;
            const int aw = m_arrow_width, ah = m_arrow_height;
            // The extra pixel right and below also covers the arrow in its pressed position,
            // shifted by one.
            RECT under { x0, y0, x0 + aw + 1, y0 + ah + 1 };
            FillRect(dc, &under, face.as<HBRUSH>());
            SelectObject(dc, caption_pen.get());
            SelectObject(dc, caption.get());
            // Inside the path the lines are recorded, not drawn. A 9 by 6 arrow, unpressed, has
            // corners at offsets (2,1), (7,1) and (4,5), so it points down.
            BeginPath(dc);
            MoveToEx(dc, x0 + 2 + s, y0 + 1 + s, nullptr);
            LineTo(dc, x0 + aw - 2 + s, y0 + 1 + s);
            LineTo(dc, x0 + (aw - 1) / 2 + s, y0 + ah - 1 + s);
            CloseFigure(dc);
            EndPath(dc);
            FillPath(dc);
            SelectObject(dc, dark_pen.get());
            MoveToEx(dc, x0 + aw - 2 + s, y0 + s, nullptr);
            LineTo(dc, x0 + s, y0 + s);
            SelectObject(dc, shadow_pen.get());
            LineTo(dc, x0 + (aw - 1) / 2 + s, y0 + ah - 1 + s);
            SelectObject(dc, highlight_pen.get());
            LineTo(dc, x0 + aw + s, y0 - 1 + s);
        }
        if (!m_caption.empty()) {
            RECT text { L + m_margin + m_arrow_width, T, R - m_margin, B };
            if (s) {
                // Only one side moves, so the centred text shifts by half: 10 to 90 centres on 50,
                // 12 to 90 on 51, matching the arrow's one pixel.
                text.left += 2;
                text.top += 2;
            }
            DrawTextA(dc, m_caption.c_str(), -1, &text, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        }
        if (focus)
            DrawFocusRect(dc, &focus_rect);
    }
    // A pure focus change skips the block above. The exact comparison keeps a combined action from
    // drawing the rectangle twice, which would erase it.
    if (dis->itemAction == ODA_FOCUS && focus)
        DrawFocusRect(dc, &focus_rect);
}

void OwnerDrawButton::OnSetFocus(HWND)
{
    Default();
    InvalidateRect(::GetParent(m_hwnd), nullptr, FALSE);
}

void OwnerDrawButton::OnKillFocus(HWND)
{
    Default();
    InvalidateRect(::GetParent(m_hwnd), nullptr, FALSE);
}
