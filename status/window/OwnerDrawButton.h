// OwnerDrawButton: the details button of the compact status window, a push
// button with a caption and a downward arrow drawn by its owner.
#pragma once

#include <string>

#include "vl/afx.h"

class OwnerDrawButton : public vl::afx::Button {
public:
    OwnerDrawButton() = default;

    // Loads the caption from the current resource library.
    void SetCaption(UINT string_id);
    void SetArrow(int arrow_width, int arrow_height, int margin);

    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void OnSetFocus(HWND old) override;
    void OnKillFocus(HWND next) override;

    int m_margin = 0;
    int m_arrow_height = 0;
    int m_arrow_width = 0;
    std::string m_caption;
};
