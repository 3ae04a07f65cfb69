// LevelGauge: recomputes its split on every change and paints the filled and
// empty parts of its client area.
#include "window/LevelGauge.h"

#include "window/LevelRule.h"

// No window exists yet, so the client rectangle and both parts start empty; they get real values
// on the first size message or paint.
LevelGauge::LevelGauge(int orientation)
    : m_orientation(orientation)
    , m_bar_color(GetSysColor(COLOR_WINDOWTEXT))
    , m_background_color(GetSysColor(COLOR_WINDOW))
{
}

void LevelGauge::recompute()
{
    LevelSplit s = compute_level_split(m_client, m_value, m_minimum, m_maximum, m_orientation);
    m_filled = s.filled;
    m_empty = s.empty;
    m_empty_flag = s.empty_flag;
}

void LevelGauge::changed(BOOL redraw)
{
    // The split is brought up to date even without a redraw, so a later paint can use it as it is.
    // Before SubclassWindow there is no window to invalidate.
    recompute();
    if (redraw && m_hwnd)
        Invalidate(FALSE);
}

void LevelGauge::SetValue(int value, BOOL redraw)
{
    m_value = value;
    changed(redraw);
}

void LevelGauge::SetBarColor(COLORREF color, BOOL redraw)
{
    m_bar_color = color;
    changed(redraw);
}

void LevelGauge::SetBackgroundColor(COLORREF color, BOOL redraw)
{
    m_background_color = color;
    changed(redraw);
}

void LevelGauge::SetOrientation(int orientation, BOOL redraw)
{
    m_orientation = orientation;
    changed(redraw);
}

void LevelGauge::OnPaint()
{
    vl::afx::PaintDc dc(m_hwnd);
    RECT client;
    GetClientRect(&client);
    // Catches a size that never arrived through OnSize, as when an existing window is subclassed.
    if (client.left != m_client.left || client.top != m_client.top || client.right != m_client.right ||
        client.bottom != m_client.bottom) {
        m_client = client;
        recompute();
    }
    if (!dc.get())
        return;
    vl::afx::GdiObject background(CreateSolidBrush(m_background_color));
    // At value 0 the rule still returns a filled part one pixel long, so the flag, not the
    // rectangle, decides that no bar is drawn.
    if (m_empty_flag) {
        FillRect(dc, &m_client, background.as<HBRUSH>());
        return;
    }
    vl::afx::GdiObject bar(CreateSolidBrush(m_bar_color));
    FillRect(dc, &m_empty, background.as<HBRUSH>());
    FillRect(dc, &m_filled, bar.as<HBRUSH>());
}

void LevelGauge::OnSize(UINT, int, int)
{
    Default();
    GetClientRect(&m_client);
    recompute();
    // Erases, unlike a change of value.
    Invalidate(TRUE);
}
