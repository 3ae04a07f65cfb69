// The metafile of a printed page: every drawing call on a printer DC written
// as an enhanced-metafile record in page pixels, beside the raster page.
#pragma once

#include <optional>

#include "vl/emf.h"

namespace vl {

class VL_EXPORT PageRecorder final : public DrawingRecorder {
public:
    // A page of width x height pixels at the given resolution.
    PageRecorder(int width, int height, int dpi_x, int dpi_y);

    void lines(const DrawnStyle& style, const std::vector<POINT>& points, bool closed) override;
    void polygon(const DrawnStyle& style, const std::vector<POINT>& points) override;
    void rectangle(const DrawnStyle& style, RECT r) override;
    void fill(const DrawnStyle& style, RECT r) override;
    void text(const DrawnStyle& style, const DrawnText& text) override;
    void image(const DrawnStyle& style, RECT dest, const Surface& pixels, RECT source) override;
    void other(const DrawnStyle& style, const char* call, RECT bounds) override;

    // Starts a new page (the records so far are dropped).
    void restart();
    // The page's metafile as it stands.
    std::vector<uint8_t> finish() { return m_writer.finish(); }

private:
    enum Slot : DWORD { kPen = 1, kBrush = 2, kFont = 3 };
    struct PenKey {
        UINT style;
        int width;
        COLORREF color;
        bool operator==(const PenKey&) const = default;
    };
    struct BrushKey {
        UINT style;
        COLORREF color;
        bool operator==(const BrushKey&) const = default;
    };
    void use_clip(const RECT& clip);
    void use_pen(const DrawnStyle& style);
    void use_brush(const DrawnStyle& style);
    void use_null_pen();

    int m_width, m_height, m_dpi_x, m_dpi_y;
    EmfWriter m_writer;
    std::optional<RECT> m_clip;
    std::optional<PenKey> m_pen;
    std::optional<BrushKey> m_brush;
    std::optional<std::pair<LOGFONTA, int>> m_font;
    std::optional<COLORREF> m_text_color;
    std::optional<int> m_fill_mode;
};

} // namespace vl
