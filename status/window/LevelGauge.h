// LevelGauge: a plain horizontal or vertical level bar drawn in a control of
// the status window (paper and consumable levels).
#pragma once

#include "vl/afx.h"

class LevelGauge : public vl::afx::Wnd {
public:
    // orientation: 0 left to right, 1 top to bottom, 2 right to left, 3 bottom to top.
    explicit LevelGauge(int orientation = 0);

    // Each stores the new value, recomputes the rectangles and, with redraw
    // set, invalidates the window without erasing.
    void SetValue(int value, BOOL redraw);
    void SetBarColor(COLORREF color, BOOL redraw);
    void SetBackgroundColor(COLORREF color, BOOL redraw);
    void SetOrientation(int orientation, BOOL redraw);

    void OnPaint() override;
    void OnSize(UINT type, int cx, int cy) override;

    int m_value = 0;
    int m_maximum = 100;
    int m_minimum = 0;
    int m_orientation;
    COLORREF m_bar_color;
    COLORREF m_background_color;
    RECT m_filled {};
    RECT m_empty {};
    int m_empty_flag = 0;
    RECT m_client {};

private:
    void recompute();
    void changed(BOOL redraw);
};
