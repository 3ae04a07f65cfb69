// LevelBar: one level bar inside a LevelImageCtrl (a plain object; the
// control draws it).
#pragma once

#include "vl/types.h"

class LevelBar {
public:
    explicit LevelBar(int orientation = 0);

    // The outer rectangle, right and bottom inclusive.
    void set_rect(int left, int top, int right, int bottom);
    // Each recomputes the rectangles; nothing is drawn.
    void SetValue(int value);
    void SetBarColor(COLORREF color);
    void SetBackgroundColor(COLORREF color);

    int m_value = 0;
    int m_maximum = 100;
    int m_minimum = 0;
    int m_orientation;
    COLORREF m_bar_color;
    COLORREF m_background_color;
    RECT m_filled {};
    RECT m_empty {};
    RECT m_outer {}; // right and bottom exclusive

private:
    void recompute();
};
