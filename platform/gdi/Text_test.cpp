// Text: font heights, measuring, DrawTextA placement and prefixes, the draw
// hook, and Japanese text through the gothic face. Literals are CP932.
#include <gtest/gtest.h>

#include "GdiTesting.h"

using vl::testing::Canvas;

namespace {

// Collects the hook's events for one test.
struct TextLog {
    // Events arrive in drawing order. The hook is not tied to a DC, so one log also sees text
    // drawn on a second canvas in the same test.
    std::vector<vl::TextDrawEvent> events;
    TextLog()
    {
        // The lambda keeps a pointer to this object, so the log must stay where it was built while
        // text is being drawn.
        vl::set_text_draw_hook([this](const vl::TextDrawEvent& e) { events.push_back(e); });
    }
    // Runs before the events vector is destroyed, so no later draw can reach a dead log. It clears
    // the hook instead of restoring an earlier one, so logs must not be nested.
    ~TextLog() { vl::set_text_draw_hook(nullptr); }
};

// Counts exact matches only. Pixels blended at glyph edges are missed, which is why callers
// compare against a low minimum and not an exact count.
int count_colour(const vl::Surface& s, COLORREF c)
{
    int n = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            n += s.color(x, y) == c;
    return n;
}

TEST(Fonts, HeightsFollowTheSignRule)
{
    Canvas canvas(1, 1);
    // A negative height asks for the character height, without internal leading; a positive one
    // asks for the whole cell. So -12 must give tmHeight - tmInternalLeading = 12, while 20 must
    // give tmHeight = 20.
    for (int h : { -12, -16, 13, 20 }) {
        HFONT font = CreateFontA(h, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
        HGDIOBJ old = SelectObject(canvas.dc, font);
        TEXTMETRICA tm;
        ASSERT_TRUE(GetTextMetricsA(canvas.dc, &tm));
        if (h < 0)
            EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -h) << h;
        else
            EXPECT_EQ(tm.tmHeight, h);
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
        EXPECT_GT(tm.tmAveCharWidth, 0);
        // A font must not be deleted while a DC still has it selected, so the old one goes back
        // first.
        SelectObject(canvas.dc, old);
        DeleteObject(font);
    }
    LOGFONTA lf;
    // The return value is the number of bytes stored, so equality shows that the whole structure
    // was filled.
    ASSERT_EQ(GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), int(sizeof lf));
    EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
}

TEST(Fonts, MappingScalesTheFontAndReportsLogicalUnits)
{
    Canvas canvas(1, 1);
    HFONT font = CreateFontA(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    SelectObject(canvas.dc, font);
    SIZE plain;
    GetTextExtentPoint32A(canvas.dc, "Scale", 5, &plain);
    TEXTMETRICA tm_plain;
    GetTextMetricsA(canvas.dc, &tm_plain);
    // Half size on the device, y pointing up: the logical sizes stay close.
    SetMapMode(canvas.dc, MM_ANISOTROPIC);
    // The extents only take effect in a scalable mode, so SetMapMode has to come first. Two
    // logical units now make one pixel: the 24-unit font is drawn 12 pixels high, yet the metrics
    // must convert back to 24.
    SetWindowExtEx(canvas.dc, 2, 2, nullptr);
    SetViewportExtEx(canvas.dc, 1, -1, nullptr);
    TEXTMETRICA tm;
    GetTextMetricsA(canvas.dc, &tm);
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 24);
    SIZE scaled;
    GetTextExtentPoint32A(canvas.dc, "Scale", 5, &scaled);
    // Glyph widths and heights are rounded to whole pixels at the small size, and one pixel is two
    // logical units, hence the tolerances.
    EXPECT_NEAR(scaled.cx, plain.cx, plain.cx / 5);
    EXPECT_NEAR(scaled.cy, plain.cy, 2);
    SelectObject(canvas.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(Text, DrawTextCentresInTheRectangle)
{
    TextLog log;
    Canvas canvas(120, 40, 0xFFFFFF, { 0, 0 });
    SetBkMode(canvas.dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(canvas.dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE extent;
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc, "Details", 7, &extent));
    EXPECT_GT(extent.cx, 20);
    RECT r = { 10, 5, 110, 35 };
    // With DT_VCENTER the result runs from the rectangle's top to the bottom of the text. For a
    // text 16 high, the offset is (30 - 16) / 2 = 7, so it is drawn at y = 12 and 23 is returned.
    int height = DrawTextA(canvas.dc, "Details", -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].text, "Details");
    EXPECT_EQ(log.events[0].device.x, 10 + (100 - extent.cx) / 2);
    EXPECT_EQ(log.events[0].device.y, 5 + (30 - extent.cy) / 2);
    EXPECT_EQ(height, (30 - extent.cy) / 2 + extent.cy);
    EXPECT_GT(count_colour(canvas.surface, RGB(0, 0, 0)), 20);
    // Nothing outside the rectangle.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            if (x < 10 || x >= 110 || y < 5 || y >= 35) {
                ASSERT_EQ(canvas.at(x, y), RGB(255, 255, 255)) << x << "," << y;
            }

    RECT right = { 0, 0, 100, 20 };
    DrawTextA(canvas.dc, "Details", 7, &right, DT_SINGLELINE | DT_RIGHT);
    // The right edge is exclusive, so the text's last column is 99.
    EXPECT_EQ(log.events.back().device.x, 100 - extent.cx);

    // An empty rectangle is enough for DT_CALCRECT on a single line: the top left corner stays and
    // the other two sides are set from the text's extent.
    RECT calc = { 3, 4, 3, 4 };
    DrawTextA(canvas.dc, "Details", -1, &calc, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(calc.right, 3 + extent.cx);
    EXPECT_EQ(calc.bottom, 4 + extent.cy);
    EXPECT_EQ(log.events.size(), 2u); // measuring draws nothing
    SelectObject(canvas.dc, old);
}

TEST(Text, PrefixesUnderlineAndDoubleAmpersandsStay)
{
    TextLog log;
    Canvas canvas(80, 20);
    SelectObject(canvas.dc, GetStockObject(ANSI_VAR_FONT));
    SetBkMode(canvas.dc, TRANSPARENT);
    RECT r = { 0, 0, 80, 20 };
    // The event carries the text as drawn: the single ampersand is gone and the pair has become
    // one.
    DrawTextA(canvas.dc, "&Fish && Chips", -1, &r, DT_SINGLELINE);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].text, "Fish & Chips");
    TEXTMETRICA tm;
    GetTextMetricsA(canvas.dc, &tm);
    SIZE f;
    GetTextExtentPoint32A(canvas.dc, "F", 1, &f);
    // The underline row under "F" is solid.
    int row = tm.tmAscent + 1;
    // The text starts at y = 0, so an ascent of 12 puts the underline in row 13. It must span the
    // full advance of the letter.
    for (int x = 0; x < f.cx; ++x)
        EXPECT_EQ(canvas.at(x, row), RGB(0, 0, 0)) << x;

    Canvas plain(80, 20);
    SelectObject(plain.dc, GetStockObject(ANSI_VAR_FONT));
    DrawTextA(plain.dc, "&Fish", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(log.events.back().text, "&Fish");
}

TEST(Text, WordBreakAndLineEnds)
{
    TextLog log;
    Canvas canvas(60, 100);
    SelectObject(canvas.dc, GetStockObject(ANSI_VAR_FONT));
    SIZE one;
    GetTextExtentPoint32A(canvas.dc, "word word", 9, &one);
    // Two words fit with two pixels to spare and a third does not. The space at the break and the
    // CR LF pair appear in no line's text.
    RECT r = { 0, 0, one.cx + 2, 100 };
    int h = DrawTextA(canvas.dc, "word word word\r\nend", -1, &r, DT_WORDBREAK);
    ASSERT_EQ(log.events.size(), 3u);
    EXPECT_EQ(log.events[0].text, "word word");
    EXPECT_EQ(log.events[1].text, "word");
    EXPECT_EQ(log.events[2].text, "end");
    EXPECT_EQ(log.events[1].device.y, one.cy);
    EXPECT_EQ(h, 3 * one.cy);
}

TEST(Text, EndEllipsisShortensWholeCharacters)
{
    TextLog log;
    Canvas canvas(200, 20);
    SelectObject(canvas.dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE dots;
    // Each kanji takes two bytes, so the length passed is 7, not 5.
    GetTextExtentPoint32A(canvas.dc, "用紙...", int(strlen("用紙...")), &dots);
    // Exactly wide enough for two characters and the dots. Cutting by bytes could split a
    // character in half, and the expected text rules that out.
    RECT r = { 0, 0, dots.cx, 20 };
    DrawTextA(canvas.dc, "用紙がありません", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].text, "用紙...");
    RECT wide = { 0, 0, 200, 20 };
    DrawTextA(canvas.dc, "用紙", -1, &wide, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_EQ(log.events[1].text, "用紙");
}

TEST(Text, TextOutModesAndAlignment)
{
    TextLog log;
    // The canvas takes its fill as 0xRRGGBB, unlike a COLORREF: 0x0000FF reads back below as
    // RGB(0, 0, 255).
    Canvas canvas(60, 20, 0x0000FF);
    SetBkColor(canvas.dc, RGB(255, 255, 0));
    SelectObject(canvas.dc, GetStockObject(ANSI_VAR_FONT));
    SIZE ext;
    GetTextExtentPoint32A(canvas.dc, "Hi", 2, &ext);
    ASSERT_TRUE(TextOutA(canvas.dc, 2, 1, "Hi", 2));
    // The opaque cell covers exactly the text's extent.
    EXPECT_EQ(canvas.at(2, 1), RGB(255, 255, 0));
    EXPECT_EQ(canvas.at(2 + ext.cx - 1, 1 + ext.cy - 1), RGB(255, 255, 0));
    EXPECT_EQ(canvas.at(2 + ext.cx, 1), RGB(0, 0, 255));
    EXPECT_EQ(canvas.at(1, 1), RGB(0, 0, 255));

    Canvas clear(60, 20, 0x0000FF);
    SelectObject(clear.dc, GetStockObject(ANSI_VAR_FONT));
    SetBkMode(clear.dc, TRANSPARENT);
    // The point given to TextOutA is now the right end of the baseline. With an ascent of 12, y =
    // 15 puts the top of the cell at 3.
    SetTextAlign(clear.dc, TA_RIGHT | TA_BASELINE);
    TEXTMETRICA tm;
    GetTextMetricsA(clear.dc, &tm);
    TextOutA(clear.dc, 50, 15, "Hi", 2);
    EXPECT_EQ(count_colour(clear.surface, RGB(255, 255, 0)), 0);
    EXPECT_GT(count_colour(clear.surface, RGB(0, 0, 0)), 5);
    EXPECT_EQ(log.events.back().device.x, 50 - ext.cx);
    EXPECT_EQ(log.events.back().device.y, 15 - tm.tmAscent);
}

TEST(Text, ExtTextOutOpaqueAndClipped)
{
    Canvas canvas(40, 20, 0x0000FF);
    SelectObject(canvas.dc, GetStockObject(ANSI_VAR_FONT));
    SetBkColor(canvas.dc, RGB(0, 255, 0));
    SetTextColor(canvas.dc, RGB(0, 0, 0));
    RECT box = { 0, 0, 10, 20 };
    // The rectangle is filled and clips the text: nothing right of it.
    ASSERT_TRUE(ExtTextOutA(canvas.dc, 2, 2, ETO_OPAQUE | ETO_CLIPPED, &box, "WWWW", 4, nullptr));
    // This pixel lies left of the text's start at x = 2, so only the rectangle fill can have
    // coloured it.
    EXPECT_EQ(canvas.at(0, 19), RGB(0, 255, 0));
    EXPECT_GT(count_colour(canvas.surface, RGB(0, 0, 0)), 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 40; ++x)
            ASSERT_EQ(canvas.at(x, y), RGB(0, 0, 255)) << x << "," << y;
    // Widths per byte place each character.
    TextLog log;
    // One advance per byte of the string, so the array needs as many entries as the count passed.
    const INT widths[3] = { 5, 5, 5 };
    ASSERT_TRUE(ExtTextOutA(canvas.dc, 0, 0, 0, nullptr, "abc", 3, widths));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].text, "abc");
}

// Japanese text breaks between any two characters, but closing punctuation
// and the long vowel mark go with the character before them: with room for
// four full-width characters, "あいうえ、お" and "あいう」。え" take the last
// character before the punctuation to the next line with it.
TEST(Text, JapaneseLinesNeverStartWithClosingPunctuation)
{
    TextLog log;
    Canvas canvas(100, 100);
    HFONT font = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "Gothic");
    SelectObject(canvas.dc, font);
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // In the fourth case 。 would start the second line. Moving 」 down with it would still start
    // the line with closing punctuation, so the break backs up to う. In the last case the leading
    // 、 has no character before it to join, so it stays first.
    const Case cases[] = {
        { "あいう、えお", { "あいう、", "えお" } },
        { "あいうえ、お", { "あいう", "え、お" } },
        { "あいうえおか", { "あいうえ", "おか" } },
        { "あいう」。え", { "あい", "う」。え" } },
        { "abcdef ghi。j", { "abcdef", "ghi。j" } },
        { "、あいうえ", { "、あいう", "え" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The log spans all cases, so old lines must go before the next case draws.
        log.events.clear();
        RECT r = { 0, 0, 4 * 16, 100 };
        DrawTextA(canvas.dc, c.text, -1, &r, DT_WORDBREAK);
        std::vector<std::string> lines;
        for (const vl::TextDrawEvent& e : log.events)
            lines.push_back(e.text);
        EXPECT_EQ(lines, c.lines);
    }
    SelectObject(canvas.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(Text, JapaneseTextUsesTheGothicFace)
{
    TextLog log;
    Canvas canvas(120, 24);
    SetBkMode(canvas.dc, TRANSPARENT);
    // A face named in Japanese, and a Japanese charset with a Latin name.
    HFONT named = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "ＭＳ ゴシック");
    HFONT by_charset = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "Whatever");
    const char* text = "用紙がありません";
    for (HFONT font : { named, by_charset }) {
        // Wipes the first font's glyphs, so that the pixel count below reflects the current font
        // alone.
        canvas.surface.fill(0xFFFFFF);
        HGDIOBJ old = SelectObject(canvas.dc, font);
        SIZE ext;
        GetTextExtentPoint32A(canvas.dc, text, int(strlen(text)), &ext);
        // Eight full-width characters of a 16-pixel face.
        EXPECT_EQ(ext.cx, 8 * 16);
        // The text is 128 pixels wide on a 120-pixel canvas, so the last character is partly cut
        // off; the event still holds the full string.
        TextOutA(canvas.dc, 0, 0, text, int(strlen(text)));
        EXPECT_GT(count_colour(canvas.surface, RGB(0, 0, 0)), 100);
        TEXTMETRICA tm;
        GetTextMetricsA(canvas.dc, &tm);
        // The first font asked for DEFAULT_CHARSET, so for it the charset reported must come from
        // the chosen face, not from the request.
        EXPECT_EQ(tm.tmCharSet, SHIFTJIS_CHARSET);
        SelectObject(canvas.dc, old);
        DeleteObject(font);
    }
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].text, text);
    char face[LF_FACESIZE];
    HFONT again = CreateFontA(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "ＭＳ Ｐゴシック");
    HGDIOBJ old = SelectObject(canvas.dc, again);
    // The length is in bytes without the terminator, and the name must come back exactly as
    // requested.
    EXPECT_EQ(GetTextFaceA(canvas.dc, sizeof face, face), int(strlen("ＭＳ Ｐゴシック")));
    EXPECT_STREQ(face, "ＭＳ Ｐゴシック");
    SelectObject(canvas.dc, old);
    DeleteObject(again);
}

} // namespace
