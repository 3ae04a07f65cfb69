// The drawing recorder: what a DC reports of each call, in surface pixels
// after the mapping mode and under the clip, and which calls it can only
// report as pixels.
#include <gtest/gtest.h>

#include <sstream>

#include "GdiTesting.h"

namespace {

// Writes each report as one line of text.
struct Transcript final : vl::DrawingRecorder {
    std::vector<std::string> lines_seen;
    std::vector<vl::DrawnText> texts;

    static std::string rect(RECT r)
    {
        std::ostringstream s;
        s << r.left << "," << r.top << "-" << r.right << "," << r.bottom;
        return s.str();
    }
    static std::string points(const std::vector<POINT>& pts)
    {
        std::string out;
        for (POINT p : pts)
            out += " " + std::to_string(p.x) + "," + std::to_string(p.y);
        return out;
    }
    // Each override ends here, so lines_seen holds one line per report, in call order, closed by
    // that report's clip. A test can then compare the whole vector and catch an extra, lost or
    // swapped report.
    void add(const vl::DrawnStyle& style, const std::string& what) { lines_seen.push_back(what + " clip " + rect(style.clip)); }

    void lines(const vl::DrawnStyle& s, const std::vector<POINT>& p, bool closed) override
    {
        add(s, "lines" + points(p) + " pen " + std::to_string(s.pen_width));
    }
    void polygon(const vl::DrawnStyle& s, const std::vector<POINT>& p) override { add(s, "polygon" + points(p)); }
    void rectangle(const vl::DrawnStyle& s, RECT r) override { add(s, "rectangle " + rect(r)); }
    void fill(const vl::DrawnStyle& s, RECT r) override { add(s, "fill " + rect(r)); }
    void text(const vl::DrawnStyle& s, const vl::DrawnText& t) override
    {
        // The text line carries only the cell position; the whole record is kept so that a test
        // can also check font, characters and advances.
        texts.push_back(t);
        add(s, "text at " + std::to_string(t.cell.x) + "," + std::to_string(t.cell.y));
    }
    void image(const vl::DrawnStyle& s, RECT dest, const vl::Surface& pixels, RECT source) override
    {
        add(s, "image " + rect(dest) + " from " + rect(source));
    }
    void other(const vl::DrawnStyle& s, const char* call, RECT bounds) override
    {
        add(s, std::string("pixels ") + call + " " + rect(bounds));
    }
};

TEST(Recording, CallsArriveInSurfacePixelsUnderTheirClip)
{
    // Device (0, 0) is surface pixel (10, 20).
    vl::testing::Canvas canvas(200, 200, 0xFFFFFF, { 10, 20 });
    auto transcript = std::make_shared<Transcript>();
    ASSERT_TRUE(vl::set_dc_recorder(canvas.dc, transcript));
    // The mode has to be set before the extents, which the fixed modes leave unchanged. With
    // window 1 and viewport 2, one logical unit is two pixels.
    SetMapMode(canvas.dc, MM_ANISOTROPIC);
    SetWindowExtEx(canvas.dc, 1, 1, nullptr);
    SetViewportExtEx(canvas.dc, 2, 2, nullptr);
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
    HGDIOBJ old_pen = SelectObject(canvas.dc, pen);
    MoveToEx(canvas.dc, 1, 1, nullptr);
    // (1,1) to (5,1) doubles to (2,2) to (10,2), and the canvas origin (10,20) makes that 12,22 to
    // 20,22. The pen width of 2 is reported as 4 for the same reason.
    LineTo(canvas.dc, 5, 1);
    // Doubled and shifted, the clip becomes 10,20-50,80. The line above was drawn before it and so
    // still reports the full 200 x 200 surface.
    IntersectClipRect(canvas.dc, 0, 0, 20, 30);
    Rectangle(canvas.dc, 2, 3, 6, 8);
    RECT box { 1, 1, 3, 3 };
    FillRect(canvas.dc, &box, HBRUSH(GetStockObject(BLACK_BRUSH)));
    // A raster operation other than copying has no vector form.
    SetROP2(canvas.dc, R2_XORPEN);
    // The line starts at (5,1), where the last LineTo ended, because Rectangle and FillRect do not
    // move the current position. It runs from 20,22 to 20,30 on the surface; the expected bounds
    // add the pen width 4 on each side and one more at the right and bottom, giving 16,18-25,35.
    LineTo(canvas.dc, 5, 5);
    SetROP2(canvas.dc, R2_COPYPEN);
    Ellipse(canvas.dc, 0, 0, 4, 4);
    SelectObject(canvas.dc, old_pen);
    DeleteObject(pen);
    // A null recorder detaches the transcript; a report of the next line would make the vector one
    // entry too long.
    ASSERT_TRUE(vl::set_dc_recorder(canvas.dc, nullptr));
    LineTo(canvas.dc, 1, 1); // no longer reported

    const std::vector<std::string> expected {
        "lines 12,22 20,22 pen 4 clip 0,0-200,200",
        "rectangle 14,26-22,36 clip 10,20-50,80",
        "fill 12,22-16,26 clip 10,20-50,80",
        "pixels lines 16,18-25,35 clip 10,20-50,80",
        "pixels Ellipse 10,20-18,28 clip 10,20-50,80",
    };
    EXPECT_EQ(transcript->lines_seen, expected);
    EXPECT_FALSE(vl::set_dc_recorder(nullptr, transcript));
}

TEST(Recording, TextAndImagesCarryWhatTheRasterDrew)
{
    vl::testing::Canvas canvas(300, 100);
    auto transcript = std::make_shared<Transcript>();
    vl::set_dc_recorder(canvas.dc, transcript);
    // A negative height asks for a character height, which is why the font file is later expected
    // to have 20 pixels per em.
    HFONT font = CreateFontA(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(canvas.dc, font);
    SetTextAlign(canvas.dc, TA_BASELINE);
    TextOutA(canvas.dc, 10, 50, "Wide", 4);
    TEXTMETRICA tm {};
    GetTextMetricsA(canvas.dc, &tm);
    SIZE extent {};
    GetTextExtentPoint32A(canvas.dc, "Wide", 4, &extent);
    SelectObject(canvas.dc, old);
    DeleteObject(font);

    // A 2 x 1 DIB stretched and mirrored; a masking blit is pixels only.
    uint8_t bits[8] = { 0, 0, 255, 255, 0, 0, 0, 0 };
    BITMAPINFO info {};
    // Two 24-bit pixels take 6 bytes, and DIB rows are padded to a multiple of 4, hence the 8
    // bytes of bits.
    info.bmiHeader = { sizeof(BITMAPINFOHEADER), 2, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0 };
    // The negative width mirrors the image, and the report keeps that: its destination runs from
    // 100 to 80, left greater than right.
    StretchDIBits(canvas.dc, 100, 10, -20, 10, 0, 0, 2, 1, bits, &info, DIB_RGB_COLORS, SRCCOPY);
    StretchDIBits(canvas.dc, 100, 30, 20, 10, 0, 0, 2, 1, bits, &info, DIB_RGB_COLORS, SRCAND);

    ASSERT_EQ(transcript->texts.size(), 1u);
    const vl::DrawnText& t = transcript->texts[0];
    EXPECT_EQ(t.text, u"Wide");
    EXPECT_EQ(t.cell.y, 50 - tm.tmAscent); // the cell's top, from the baseline
    int sum = 0;
    for (int a : t.advances)
        sum += a;
    EXPECT_EQ(t.advances.size(), 4u);
    // Advances are in device pixels and the extent in logical units; they can be compared directly
    // because this DC stays in MM_TEXT.
    EXPECT_EQ(sum, extent.cx);
    vl::FontFiles files = vl::font_files(t.font, t.device_height);
    EXPECT_EQ(files.ascent, tm.tmAscent);
    EXPECT_EQ(files.pixels_per_em, 20);
    EXPECT_FALSE(files.path.empty());
    ASSERT_EQ(transcript->lines_seen.size(), 3u);
    EXPECT_EQ(transcript->lines_seen[1], "image 100,10-80,20 from 0,0-2,1 clip 0,0-300,100");
    EXPECT_EQ(transcript->lines_seen[2], "pixels blit 100,30-120,40 clip 0,0-300,100");
}

} // namespace
