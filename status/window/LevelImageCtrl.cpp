// LevelImageCtrl: composes the bars under the source bitmap with a mask made
// from its transparent colour (exclusive-or, and, exclusive-or).
#include "window/LevelImageCtrl.h"

#include <utility>

// Ten is only the starting capacity; AddBar can go beyond it.
LevelImageCtrl::LevelImageCtrl() { m_bars.reserve(10); }

LevelImageCtrl::~LevelImageCtrl()
{
    // The memory context lets go of the composition before either is deleted.
    if (m_memory_dc && m_first_bitmap)
        SelectObject(m_memory_dc, m_first_bitmap.get());
    m_memory_dc = vl::afx::Dc();
}

// The control keeps the source handle without owning it, so the caller must keep the bitmap alive
// for as long as Redraw may run.
void LevelImageCtrl::SetImage(HBITMAP source, int width, int height, COLORREF transparent)
{
    if (!m_memory_dc) {
        vl::afx::Dc client = vl::afx::Dc::client(m_hwnd);
        m_memory_dc = vl::afx::Dc::memory(client);
        // Made from the window's context, since a new memory context holds a monochrome bitmap. It
        // gives the destructor something to select in place of the composition.
        m_first_bitmap.reset(CreateCompatibleBitmap(client, width, height));
        SelectObject(m_memory_dc, m_first_bitmap.get());
    }
    m_source = source;
    m_image_width = width;
    m_image_height = height;
    // On a repeated call this also releases the old composition, which could not be deleted while
    // selected. The new one takes its colour format from the source selected here.
    SelectObject(m_memory_dc, source);
    SetBkColor(m_memory_dc, transparent);
    m_composition.reset(CreateCompatibleBitmap(m_memory_dc, width, height));

    // The mask: 1 where the source has the transparent colour, 0 elsewhere
    // (a colour-to-monochrome copy compares with the source's background).
    m_mask.reset(CreateBitmap(width, height, 1, 1, nullptr));
    {
        vl::afx::Dc mask_dc = vl::afx::Dc::memory(m_memory_dc);
        vl::afx::SelectGuard select(mask_dc, m_mask.get());
        BitBlt(mask_dc, 0, 0, width, height, m_memory_dc, 0, 0, SRCCOPY);
    }
    // Also frees the source, which can be selected into only one context at a time and is needed
    // by Redraw in another.
    SelectObject(m_memory_dc, m_composition.get());

    if (m_hwnd) {
        RECT window, client;
        GetWindowRect(&window);
        GetClientRect(&client);
        // The border is added so that the client area, not the window, gets the image's size.
        int frame_w = (window.right - window.left) - (client.right - client.left);
        int frame_h = (window.bottom - window.top) - (client.bottom - client.top);
        SetWindowPos(nullptr, 0, 0, width + frame_w, height + frame_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Redraw(FALSE);
}

// The bars are held by pointer, so the returned address stays valid when the vector grows. A null
// bar adds nothing.
LevelBar* LevelImageCtrl::AddBar(std::unique_ptr<LevelBar> bar)
{
    if (!bar)
        return nullptr;
    m_bars.push_back(std::move(bar));
    return m_bars.back().get();
}

LevelBar* LevelImageCtrl::get_bar(int index) { return const_cast<LevelBar*>(std::as_const(*this).get_bar(index)); }

const LevelBar* LevelImageCtrl::get_bar(int index) const
{
    if (index < 0 || size_t(index) >= m_bars.size())
        return nullptr;
    return m_bars[size_t(index)].get();
}

void LevelImageCtrl::Redraw(BOOL invalidate)
{
    if (!m_memory_dc || !m_source || !m_mask)
        return;
    HDC dc = m_memory_dc;
    // Copying the monochrome mask turns its 1 bits into the background colour and its 0 bits into
    // the text colour, so they must be white and black here. SetImage leaves the transparent
    // colour as background.
    SetBkColor(dc, RGB(255, 255, 255));
    SetTextColor(dc, RGB(0, 0, 0));
    for (const auto& bar : m_bars) {
        vl::afx::GdiObject filled(CreateSolidBrush(bar->m_bar_color));
        vl::afx::GdiObject empty(CreateSolidBrush(bar->m_background_color));
        FillRect(dc, &bar->m_filled, filled.as<HBRUSH>());
        FillRect(dc, &bar->m_empty, empty.as<HBRUSH>());
    }
    {
        vl::afx::Dc source_dc = vl::afx::Dc::memory(dc);
        vl::afx::Dc mask_dc = vl::afx::Dc::memory(dc);
        vl::afx::SelectGuard select_source(source_dc, m_source);
        vl::afx::SelectGuard select_mask(mask_dc, m_mask.get());
        // Where the mask is white, the two exclusive-ors cancel out: green 00FF00 with key FF00FF
        // gives FFFFFF, and the second pass gives 00FF00 back. Where it is black, the and clears
        // the pixel and the last pass writes the source.
        BitBlt(dc, 0, 0, m_image_width, m_image_height, source_dc, 0, 0, SRCINVERT);
        BitBlt(dc, 0, 0, m_image_width, m_image_height, mask_dc, 0, 0, SRCAND);
        BitBlt(dc, 0, 0, m_image_width, m_image_height, source_dc, 0, 0, SRCINVERT);
    }
    if (invalidate && m_hwnd)
        Invalidate(TRUE);
}

// Copies the finished composition only, so a changed bar does not show until Redraw has run.
void LevelImageCtrl::OnPaint()
{
    vl::afx::PaintDc dc(m_hwnd);
    if (dc.get() && m_memory_dc)
        BitBlt(dc, 0, 0, m_image_width, m_image_height, m_memory_dc, 0, 0, SRCCOPY);
}
