// LevelImageCtrl: a small bitmap with level bars showing through its
// transparent parts (the light unit of the status window).
#pragma once

#include <memory>
#include <vector>

#include "vl/afx.h"
#include "window/LevelBar.h"

class LevelImageCtrl : public vl::afx::Static {
public:
    LevelImageCtrl();
    ~LevelImageCtrl() override;

    // source stays the caller's; pixels of colour transparent let the bars show.
    void SetImage(HBITMAP source, int width, int height, COLORREF transparent);
    // Appends a bar, owned by the control from now on.
    // Takes the bar over; returns it (null when none was given).
    LevelBar* AddBar(std::unique_ptr<LevelBar> bar);
    // The bar at that list position, or null.
    LevelBar* get_bar(int index);
    const LevelBar* get_bar(int index) const;
    // Recomposes the image; with invalidate set also invalidates the window
    // with erasing.
    void Redraw(BOOL invalidate);

    void OnPaint() override;

    std::vector<std::unique_ptr<LevelBar>> m_bars;
    int m_image_width = 0;
    int m_image_height = 0;
    vl::afx::GdiObject m_mask;
    vl::afx::GdiObject m_composition;
    HBITMAP m_source = nullptr;
    vl::afx::Dc m_memory_dc;

private:
    vl::afx::GdiObject m_first_bitmap; // selected into the memory context at its creation
};
