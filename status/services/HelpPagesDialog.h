// HelpPagesDialog: the help pages of one troubleshooting topic, from an RCDATA
// resource of the resource library, page by page with text, animation,
// previous, next and close buttons (template 103).
#pragma once

#include <string>

#include "services/HelpPages.h"
#include "vl/afx.h"
#include "services/BMP256Ctrl.h"

class HelpPagesDialog : public vl::afx::Dialog {
public:
    static constexpr UINT kTemplate = 103;
    static constexpr int kAnimation = 230;
    static constexpr int kPageText = 231;
    static constexpr int kPrevious = 232;
    static constexpr int kNext = 233;
    static constexpr int kCounter = 242;
    static constexpr int kFrameWidth = 240;
    static constexpr int kFrameHeight = 216;
    static constexpr int kFlagClose = 0x01;
    static constexpr int kFlagNext = 0x02;
    static constexpr int kFlagPrevious = 0x04;

    // resource: the help page resource in the current resource library;
    // bitmap_library: where the frames' bitmaps are, or null.
    HelpPagesDialog(HRSRC resource, HMODULE bitmap_library);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;

    // One page record as stored: 8 bytes after the page count.
    using Page = HelpPageTable::Page;
    int page_count() const { return m_page_count; }
    int current_page() const { return m_current; }
    Page page_at(int index) const;
    const std::string& title() const { return m_title; }
    BMP256Ctrl& animation() { return m_animation; }

    // Shows page p (0-based); pages outside 0 to N - 1 change nothing.
    void show_page(int p);

private:
    HMODULE m_module;
    HRSRC m_resource;
    HMODULE m_bitmap_library;
    HelpPageTable m_table; // in place, in the locked resource
    int m_page_count = 0;
    std::string m_title;
    int m_current = 0;
    BMP256Ctrl m_animation;
};
