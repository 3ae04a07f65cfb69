// Writes the drawing calls of a printer page as metafile records. The
// records are in page pixels (MM_TEXT on a reference device that is the page
// itself), so the mapping mode is already applied; each record is preceded
// by the clip, pen, brush and font it was drawn with, written only when they
// change.
#include "PageRecorder.h"

#include <cstring>

namespace vl {

namespace {

    // Both resolutions are divisors, so neither may be zero. A page 2480 pixels wide at 300 dpi
    // gives 2480 * 2540 / 300 = 20997 hundredths of a millimetre, and (20997 + 50) / 100 rounds
    // that to 210 mm.
    EmfWriter new_writer(int width, int height, int dpi_x, int dpi_y)
    {
        // The frame in hundredths of a millimetre; millimetres of the page.
        LONG w_mm100 = LONG(int64_t(width) * 2540 / dpi_x), h_mm100 = LONG(int64_t(height) * 2540 / dpi_y);
        return EmfWriter({ 0, 0, w_mm100, h_mm100 }, { width, height }, { (w_mm100 + 50) / 100, (h_mm100 + 50) / 100 });
    }

    // Compares the whole structure, including the bytes behind the end of the face name. Two equal
    // names with different bytes there count as different fonts, which costs an extra font record
    // but does not change the drawing.
    bool same_font(const LOGFONTA& a, const LOGFONTA& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

PageRecorder::PageRecorder(int width, int height, int dpi_x, int dpi_y)
    : m_width(width)
    , m_height(height)
    , m_dpi_x(dpi_x)
    , m_dpi_y(dpi_y)
    , m_writer(new_writer(width, height, dpi_x, dpi_y))
{
    // Replaces the writer just made in the initialiser list, so that a new recorder and a
    // restarted one begin with the same state records.
    restart();
}

void PageRecorder::restart()
{
    m_writer = new_writer(m_width, m_height, m_dpi_x, m_dpi_y);
    // The remembered state has to go with the old writer. The new metafile has no clip, pen, brush
    // or font yet, and a stale match would make the use_ methods skip a record it needs.
    m_clip.reset();
    m_pen.reset();
    m_brush.reset();
    m_font.reset();
    m_text_color.reset();
    m_fill_mode.reset();
    m_writer.set_map_mode(MM_TEXT);
    // Text is recorded without its background, because text() draws that itself as a filled shape
    // beforehand.
    m_writer.set_bk_mode(TRANSPARENT);
    m_writer.set_text_align(TA_LEFT | TA_TOP);
}

void PageRecorder::use_clip(const RECT& clip)
{
    if (m_clip && std::memcmp(&*m_clip, &clip, sizeof clip) == 0)
        return;
    m_clip = clip;
    m_writer.select_clip_rect(&clip);
}

void PageRecorder::use_pen(const DrawnStyle& style)
{
    PenKey key { style.pen_style, style.pen_width, style.pen_color };
    if (m_pen == key)
        return;
    // The high bit marks a stock object. Selecting one first takes our pen out of use, so that its
    // slot can be deleted and created again; the brush and the font follow the same order.
    m_writer.select_object(0x80000000u | BLACK_PEN);
    // On the first use after restart() the slot is still empty and there is nothing to delete.
    if (m_pen)
        m_writer.delete_object(kPen);
    m_writer.create_pen(kPen, key.style, key.width, key.color);
    m_writer.select_object(kPen);
    m_pen = key;
}

void PageRecorder::use_null_pen()
{
    DrawnStyle none;
    none.pen_style = PS_NULL;
    none.pen_width = 0;
    // Going through use_pen keeps m_pen true to what is selected, so the next outlined shape gets
    // its own pen back.
    use_pen(none);
}

void PageRecorder::use_brush(const DrawnStyle& style)
{
    // A null brush paints no colour, so its colour is set to 0 in the key; null brushes that
    // differ in colour alone then match and write no new record.
    BrushKey key { style.brush_style, style.brush_style == BS_NULL ? 0 : style.brush_color };
    if (m_brush == key)
        return;
    m_writer.select_object(0x80000000u | WHITE_BRUSH);
    if (m_brush)
        m_writer.delete_object(kBrush);
    m_writer.create_brush(kBrush, key.style, key.color);
    m_writer.select_object(kBrush);
    m_brush = key;
    if (m_fill_mode != style.fill_mode) {
        m_writer.set_poly_fill_mode(style.fill_mode);
        m_fill_mode = style.fill_mode;
    }
}

void PageRecorder::lines(const DrawnStyle& style, const std::vector<POINT>& points, bool closed)
{
    use_clip(style.clip);
    use_pen(style);
    std::vector<POINT> path = points;
    // A closed figure is recorded as a polyline that returns to its start: three points become
    // four. No brush is involved, so the inside stays unpainted.
    if (closed && !points.empty())
        path.push_back(points.front());
    m_writer.polyline(path);
}

void PageRecorder::polygon(const DrawnStyle& style, const std::vector<POINT>& points)
{
    use_clip(style.clip);
    use_pen(style);
    use_brush(style);
    m_writer.polygon(points);
}

void PageRecorder::rectangle(const DrawnStyle& style, RECT r)
{
    use_clip(style.clip);
    use_pen(style);
    use_brush(style);
    m_writer.rectangle(r.left, r.top, r.right, r.bottom);
}

void PageRecorder::fill(const DrawnStyle& style, RECT r)
{
    // With neither outline nor brush there would be nothing to see, so no record is written.
    if (style.brush_style == BS_NULL)
        return;
    use_clip(style.clip);
    use_null_pen();
    use_brush(style);
    m_writer.polygon({ { r.left, r.top }, { r.right, r.top }, { r.right, r.bottom }, { r.left, r.bottom } });
}

void PageRecorder::text(const DrawnStyle& style, const DrawnText& text)
{
    // The background has to come before the text record, or it would cover the letters. It is
    // painted as a solid fill in bk_color under the same clip.
    if (text.has_background) {
        DrawnStyle back = style;
        back.brush_style = BS_SOLID;
        back.brush_color = style.bk_color;
        fill(back, text.background);
    }
    use_clip(style.clip);
    LOGFONTA font = text.font;
    // The record needs the height in page pixels. As the height is part of the comparison, the
    // same logical font under another scaling gets a new font record.
    font.lfHeight = text.device_height;
    if (!m_font || !same_font(m_font->first, font)) {
        m_writer.select_object(0x80000000u | SYSTEM_FONT);
        if (m_font)
            m_writer.delete_object(kFont);
        m_writer.create_font(kFont, font);
        m_writer.select_object(kFont);
        m_font = std::make_pair(font, text.device_height);
    }
    if (m_text_color != style.text_color) {
        m_writer.set_text_color(style.text_color);
        m_text_color = style.text_color;
    }
    m_writer.text_out(text.cell.x, text.cell.y, 0, text.background, text.text, text.advances);
}

void PageRecorder::image(const DrawnStyle& style, RECT dest, const Surface& pixels, RECT source)
{
    if (source.left < 0 || source.top < 0 || source.right > pixels.width() || source.bottom > pixels.height()) {
        // A source partly outside its pixels draws only what it has.
        other(style, "blit", { std::min(dest.left, dest.right), std::min(dest.top, dest.bottom),
                                 std::max(dest.left, dest.right), std::max(dest.top, dest.bottom) });
        return;
    }
    use_clip(style.clip);
    m_writer.stretch_dib(dest, pixels, source);
}

void PageRecorder::other(const DrawnStyle& style, const char* call, RECT bounds)
{
    use_clip(style.clip);
    // Names other than the two below, such as "blit" from image(), keep this type. The record
    // carries a type and bounds but no shape; the PDF step takes that area from the page's pixels.
    DWORD type = EMR_BITBLT;
    if (std::strcmp(call, "Ellipse") == 0)
        type = EMR_ELLIPSE;
    else if (std::strcmp(call, "path") == 0)
        type = EMR_STROKEANDFILLPATH;
    m_writer.pixels_only(type, bounds);
}

} // namespace vl
