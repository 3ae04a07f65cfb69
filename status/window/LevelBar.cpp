// LevelBar: the value-to-pixel rule on its outer rectangle; an empty bar has
// a filled rectangle of zero size at the outer rectangle's left-top corner.
#include "window/LevelBar.h"

#include "vl/gdi.h"
#include "window/LevelRule.h"

LevelBar::LevelBar(int orientation)
    : m_orientation(orientation)
    , m_bar_color(GetSysColor(COLOR_WINDOWTEXT))
    , m_background_color(GetSysColor(COLOR_WINDOW))
{
}

void LevelBar::recompute()
{
    LevelSplit s = compute_level_split(m_outer, m_value, m_minimum, m_maximum, m_orientation);
    if (s.empty_flag) {
        m_filled = { m_outer.left, m_outer.top, m_outer.left, m_outer.top };
        m_empty = m_outer;
        return;
    }
    m_filled = s.filled;
    m_empty = s.empty;
}

void LevelBar::set_rect(int left, int top, int right, int bottom)
{
    m_outer = { left, top, right + 1, bottom + 1 };
    recompute();
}

void LevelBar::SetValue(int value)
{
    m_value = value;
    recompute();
}

void LevelBar::SetBarColor(COLORREF color)
{
    m_bar_color = color;
    recompute();
}

void LevelBar::SetBackgroundColor(COLORREF color)
{
    m_background_color = color;
    recompute();
}
