// Pixel-exact tests of lines, rectangles, polygons, paths, raster operations,
// coordinate spaces, clipping and object lifetimes.
#include <gtest/gtest.h>

#include "GdiTesting.h"

using vl::testing::Canvas;
using vl::testing::picture;

namespace {

// The expected strings are read through these two colours: picture() prints the first colour it is
// given as #, the second as a dot, and a pixel that is neither as a question mark, as the gray
// fill in RectangleWithPenAndBrush shows.
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A line paints its start pixel but not its end, so direction matters: from (1,1) to (5,1) columns
// 1 to 4 are black, while the same line reversed paints 5 down to 2. A line that ends where it
// starts paints nothing.
TEST(Lines, LastPixelIsNotDrawn)
{
    struct Case {
        POINT from, to;
        const char* expected;
    };
    const Case cases[] = {
        { { 1, 1 }, { 5, 1 }, "......\n.####.\n......\n......\n......\n" },
        { { 5, 1 }, { 1, 1 }, "......\n..####\n......\n......\n......\n" },
        { { 1, 0 }, { 1, 4 }, ".#....\n.#....\n.#....\n.#....\n......\n" },
        { { 0, 0 }, { 4, 4 }, "#.....\n.#....\n..#...\n...#..\n......\n" },
        { { 2, 2 }, { 2, 2 }, "......\n......\n......\n......\n......\n" },
    };
    for (const Case& c : cases) {
        Canvas canvas(6, 5);
        MoveToEx(canvas.dc, c.from.x, c.from.y, nullptr);
        EXPECT_TRUE(LineTo(canvas.dc, c.to.x, c.to.y));
        EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), c.expected)
            << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
        // The current position still moves to the unpainted end point. Chained LineTo calls
        // therefore meet without painting the shared pixel twice, which would cancel out under an
        // XOR pen.
        POINT pos;
        GetCurrentPositionEx(canvas.dc, &pos);
        EXPECT_EQ(pos.x, c.to.x);
        EXPECT_EQ(pos.y, c.to.y);
    }
}

// The dash pattern starts at the first pixel of the line: 0 to 2 on, 3 to 5 off, 6 to 8 on, 9 to
// 11 off, and pixel 12 begins the third run.
TEST(Lines, DottedPenAlternatesThreePixelRuns)
{
    Canvas canvas(13, 1);
    HPEN pen = CreatePen(PS_DOT, 1, kBlack);
    HGDIOBJ old = SelectObject(canvas.dc, pen);
    // In OPAQUE mode GDI paints the gaps of a styled pen with the background colour; TRANSPARENT
    // leaves them as they were.
    SetBkMode(canvas.dc, TRANSPARENT);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 13, 0);
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "###...###...#\n");
    // The pen has to leave the DC first, because DeleteObject returns FALSE for an object that is
    // still selected.
    SelectObject(canvas.dc, old);
    EXPECT_TRUE(DeleteObject(pen));
}

TEST(Lines, XorPenTwiceRestores)
{
    Canvas canvas(4, 1, 0x123456);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0xFF, 0, 0xFF));
    HGDIOBJ old = SelectObject(canvas.dc, pen);
    // SetROP2 returns the previous mode, so this also checks that a new DC starts with R2_COPYPEN.
    EXPECT_EQ(SetROP2(canvas.dc, R2_XORPEN), R2_COPYPEN);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 4, 0);
    // The first pass gives 0x123456 ^ 0xFF00FF = 0xED34A9, and the second XOR with the same value
    // brings 0x123456 back. The pen colour has equal red and blue, so COLORREF and xrgb byte order
    // agree here.
    EXPECT_EQ(canvas.surface.xrgb(1, 0), 0x123456u ^ 0xFF00FFu);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 4, 0);
    EXPECT_EQ(canvas.surface.xrgb(1, 0), 0x123456u);
    // R2_NOT ignores the pen colour and inverts the destination: 0xFFFFFF - 0x123456 = 0xEDCBA9.
    // The line ends at x = 2, so that pixel must keep its old value.
    SetROP2(canvas.dc, R2_NOT);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 2, 0);
    EXPECT_EQ(canvas.surface.xrgb(0, 0), 0xEDCBA9u);
    EXPECT_EQ(canvas.surface.xrgb(2, 0), 0x123456u);
    SelectObject(canvas.dc, old);
    DeleteObject(pen);
}

TEST(Rectangles, FillRectAndFrameRectEdges)
{
    Canvas canvas(6, 5);
    // Right and bottom are exclusive, so the frame lies on columns 1 to 4 and rows 1 to 3 and is
    // one pixel thick on the inside.
    RECT r = { 1, 1, 5, 4 };
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    EXPECT_TRUE(FrameRect(canvas.dc, &r, black));
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "......\n.####.\n.#..#.\n.####.\n......\n");
    // This is exactly the hole the frame left, columns 2 and 3 of row 2, so filling it must give a
    // solid block with no gap and no overrun.
    RECT inner = { 2, 2, 4, 3 };
    // A system colour index + 1 stands for its brush.
    EXPECT_TRUE(FillRect(canvas.dc, &inner, reinterpret_cast<HBRUSH>(COLOR_WINDOWTEXT + 1)));
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "......\n.####.\n.####.\n.####.\n......\n");
    // An inverted rectangle draws nothing.
    RECT upside = { 4, 4, 1, 1 };
    EXPECT_FALSE(FrameRect(canvas.dc, &upside, black));
}

TEST(Rectangles, RectangleWithPenAndBrush)
{
    Canvas canvas(6, 5);
    HBRUSH gray = CreateSolidBrush(RGB(128, 128, 128));
    HGDIOBJ old_brush = SelectObject(canvas.dc, gray);
    // No pen was selected, so the outline comes from the DC's default black pen. It runs inside
    // the box, on columns 0 to 4 and rows 0 to 3, and the gray brush fills what remains.
    Rectangle(canvas.dc, 0, 0, 5, 4);
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "#####.\n#???#.\n#???#.\n#####.\n......\n");
    // The picture only shows that the inner pixels are neither black nor white; this line pins the
    // actual gray.
    EXPECT_EQ(canvas.at(1, 1), RGB(128, 128, 128));
    // Without a pen the fill stops one pixel short on the right and bottom.
    Canvas bare(6, 5);
    SelectObject(bare.dc, GetStockObject(NULL_PEN));
    SelectObject(bare.dc, GetStockObject(BLACK_BRUSH));
    Rectangle(bare.dc, 0, 0, 5, 4);
    EXPECT_EQ(picture(bare.surface, kBlack, kWhite), "####..\n####..\n####..\n......\n......\n");
    SelectObject(canvas.dc, old_brush);
    DeleteObject(gray);
}

// The focus rectangle inverts every second pixel of its border, those where x + y is even: (0,0),
// (2,0) and (4,0) on top, (5,1) at the right, (0,2) at the left. Inverting is what lets a second
// identical call erase it.
TEST(Rectangles, InvertRectAndFocusRect)
{
    Canvas canvas(6, 4);
    RECT r = { 0, 0, 6, 4 };
    EXPECT_TRUE(DrawFocusRect(canvas.dc, &r));
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "#.#.#.\n.....#\n#.....\n.#.#.#\n");
    // Drawn again it disappears.
    DrawFocusRect(canvas.dc, &r);
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "......\n......\n......\n......\n");
    RECT part = { 1, 1, 3, 2 };
    InvertRect(canvas.dc, &part);
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "......\n.##...\n......\n......\n");
}

TEST(Rectangles, PatternBrushesAndPatBlt)
{
    // A monochrome checkerboard: its 1 bits take the background colour, its
    // 0 bits the text colour, aligned to the device origin.
    const BYTE rows[8 * 2] = { 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0 };
    // CreateBitmap expects each row padded to a 16-bit boundary, so an 8-pixel row takes two bytes
    // and the second one is padding.
    HBITMAP bits = CreateBitmap(8, 8, 1, 1, rows);
    HBRUSH brush = CreatePatternBrush(bits);
    ASSERT_NE(brush, nullptr);
    EXPECT_TRUE(DeleteObject(bits)); // the brush keeps its own copy
    Canvas canvas(4, 2);
    SetTextColor(canvas.dc, RGB(0, 0, 0));
    SetBkColor(canvas.dc, RGB(255, 255, 255));
    RECT r = { 0, 0, 4, 2 };
    FillRect(canvas.dc, &r, brush);
    // 0xAA has its leftmost bit set, so row 0 starts with the white background colour; 0x55 makes
    // row 1 start with black text colour.
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), ".#.#\n#.#.\n");
    HGDIOBJ old = SelectObject(canvas.dc, brush);
    // The pattern over itself: every pixel becomes black.
    EXPECT_TRUE(PatBlt(canvas.dc, 0, 0, 2, 2, PATINVERT));
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "##.#\n###.\n");
    // WHITENESS does not use the selected brush. It clears columns 2 and 3 of row 0 and leaves row
    // 1 alone.
    EXPECT_TRUE(PatBlt(canvas.dc, 2, 0, 2, 1, WHITENESS));
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "##..\n###.\n");
    SelectObject(canvas.dc, old);
    DeleteObject(brush);
}

// A pattern that repeats only every 8 pixels both ways, drawn by FillRect,
// PatBlt and Rectangle through an XOR mix, on a DC whose device origin is
// not the surface's and whose clip cuts the rectangle: the pattern stays
// aligned to the device origin and nothing outside the clip changes.
TEST(Rectangles, PatternFillsAlignToTheDeviceOrigin)
{
    // Row r has its one set bit in column r: the diagonal takes the
    // background colour, every other pixel the text colour.
    BYTE rows[8 * 2] = {};
    // 0x80 is the leftmost pixel, so row 2 gets 0x20, which is column 2. The index is r * 2
    // because each row is padded to two bytes.
    for (int r = 0; r < 8; ++r)
        rows[r * 2] = BYTE(0x80 >> r);
    HBITMAP bits = CreateBitmap(8, 8, 1, 1, rows);
    HBRUSH brush = CreatePatternBrush(bits);
    DeleteObject(bits);
    ASSERT_NE(brush, nullptr);
    const POINT origin = { 3, 1 };
    // These are in xrgb order, as the surface returns them, so they go through colorref_from_xrgb
    // before reaching the DC. The text colour has different red and blue, so swapped channels
    // would fail the test.
    const uint32_t bk = 0xFFFFFF, text = 0x204060, ground = 0x5A5A5A;
    // Takes surface coordinates and moves them back to the device origin before wrapping at 8.
    // Surface (12,2) is device (9,1), and 9 & 7 = 1 equals the row, so it lies on the diagonal.
    auto pattern_at = [&](int sx, int sy) { return ((sx - origin.x) & 7) == ((sy - origin.y) & 7) ? bk : text; };
    // The draw function runs with the pattern brush already selected; rule says what a pixel
    // inside the clip must become, given the pattern colour and the ground colour.
    struct Case {
        const char* name;
        void (*draw)(HDC dc);
        uint32_t (*rule)(uint32_t pattern, uint32_t ground);
    };
    const Case cases[] = {
        { "FillRect",
            [](HDC dc) {
                // All three cases fill device columns -2 to 11 and rows -1 to 4, which is more
                // than the clip. The corner is deliberately off the 8-pixel grid, so a pattern
                // anchored to the rectangle would not match.
                RECT r = { -2, -1, 12, 5 };
                FillRect(dc, &r, static_cast<HBRUSH>(GetCurrentObject(dc, OBJ_BRUSH)));
            },
            [](uint32_t p, uint32_t) { return p; } },
        { "PatBlt", [](HDC dc) { PatBlt(dc, -2, -1, 14, 6, PATCOPY); }, [](uint32_t p, uint32_t) { return p; } },
        { "Rectangle XOR",
            [](HDC dc) {
                SetROP2(dc, R2_XORPEN);
                SelectObject(dc, GetStockObject(NULL_PEN));
                // Without a pen the fill leaves out the right column and bottom row.
                Rectangle(dc, -2, -1, 13, 6);
            },
            [](uint32_t p, uint32_t g) { return p ^ g; } },
    };
    for (const Case& c : cases) {
        // Each case gets its own canvas, so the XOR mode and null pen set by one cannot leak into
        // the next.
        Canvas canvas(16, 8, ground, origin);
        SetBkColor(canvas.dc, vl::colorref_from_xrgb(bk));
        SetTextColor(canvas.dc, vl::colorref_from_xrgb(text));
        HGDIOBJ old = SelectObject(canvas.dc, brush);
        IntersectClipRect(canvas.dc, 1, 0, 10, 4); // surface columns 4..12, rows 1..4
        c.draw(canvas.dc);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 4 && x < 13 && y >= 1 && y < 5;
                EXPECT_EQ(canvas.surface.xrgb(x, y), inside ? c.rule(pattern_at(x, y), ground) : ground)
                    << c.name << " at " << x << "," << y;
            }
        SelectObject(canvas.dc, old);
    }
    DeleteObject(brush);
}

TEST(Polygons, FillExcludesRightAndBottomEdges)
{
    Canvas canvas(6, 6);
    SelectObject(canvas.dc, GetStockObject(NULL_PEN));
    SelectObject(canvas.dc, GetStockObject(BLACK_BRUSH));
    // With the null pen only the fill shows, covering 1 to 3 on both axes. The black default pen
    // used on the second canvas also paints column 4 and row 4, giving a box four pixels wide.
    POINT square[] = { { 1, 1 }, { 4, 1 }, { 4, 4 }, { 1, 4 } };
    Polygon(canvas.dc, square, 4);
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "......\n.###..\n.###..\n.###..\n......\n......\n");
    // With a pen the outline closes on every vertex.
    Canvas outlined(6, 6);
    SelectObject(outlined.dc, GetStockObject(NULL_BRUSH));
    Polygon(outlined.dc, square, 4);
    EXPECT_EQ(picture(outlined.surface, kBlack, kWhite), "......\n.####.\n.#..#.\n.#..#.\n.####.\n......\n");
}

// The details button's arrow: a path through three points, closed and filled.
TEST(Polygons, PathTriangleFillsSymmetricRows)
{
    Canvas canvas(14, 8);
    HBRUSH caption = CreateSolidBrush(RGB(0, 0, 128));
    SelectObject(canvas.dc, caption);
    BeginPath(canvas.dc);
    MoveToEx(canvas.dc, 2, 1, nullptr);
    LineTo(canvas.dc, 11, 1);
    LineTo(canvas.dc, 6, 6);
    // Adds the edge from (6,6) back to (2,1). The top row then covers columns 2 to 10, and each
    // row below narrows until a single pixel is left at row 5; row 6 is excluded like a polygon's
    // bottom edge.
    CloseFigure(canvas.dc);
    EndPath(canvas.dc);
    EXPECT_TRUE(FillPath(canvas.dc));
    EXPECT_EQ(picture(canvas.surface, RGB(0, 0, 128), kWhite),
        "..............\n"
        "..#########...\n"
        "...#######....\n"
        "....#####.....\n"
        ".....###......\n"
        "......#.......\n"
        "..............\n"
        "..............\n");
    // The path is used up.
    EXPECT_FALSE(FillPath(canvas.dc));
    // The previous brush was not kept, so the DC's default white brush is selected to free the
    // caption brush for deletion.
    SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(caption);
}

TEST(Polygons, StrokePathDrawsClosedOutline)
{
    Canvas canvas(5, 5);
    BeginPath(canvas.dc);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 3, 0);
    LineTo(canvas.dc, 3, 3);
    CloseFigure(canvas.dc);
    EndPath(canvas.dc);
    // Nothing is drawn while the path is recorded.
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), ".....\n.....\n.....\n.....\n.....\n");
    // The closing segment starts at (3,3) and runs back to (0,0), so all three corners are painted
    // although each segment leaves out its own last pixel.
    StrokePath(canvas.dc);
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "####.\n.#.#.\n..##.\n...#.\n.....\n");
}

TEST(Polygons, EllipseIsSymmetricInsideItsBox)
{
    Canvas canvas(9, 7);
    SelectObject(canvas.dc, GetStockObject(BLACK_BRUSH));
    Ellipse(canvas.dc, 0, 0, 9, 7);
    const vl::Surface& s = canvas.surface;
    // The box covers columns 0 to 8 and rows 0 to 6, so the mirror images of x and y are 8 - x and
    // 6 - y.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(s.xrgb(x, y), s.xrgb(8 - x, y)) << x << "," << y;
            EXPECT_EQ(s.xrgb(x, y), s.xrgb(x, 6 - y)) << x << "," << y;
        }
    // Symmetry alone would also hold for a blank or full box, so these check that the corner stays
    // empty and that the shape reaches the left and top edges.
    EXPECT_EQ(canvas.at(0, 0), kWhite);
    EXPECT_EQ(canvas.at(4, 3), kBlack);
    EXPECT_EQ(canvas.at(0, 3), kBlack);
    EXPECT_EQ(canvas.at(4, 0), kBlack);
}

TEST(Pixels, SetAndGetRespectClip)
{
    Canvas canvas(4, 4);
    EXPECT_EQ(SetPixel(canvas.dc, 1, 2, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(canvas.dc, 1, 2), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(canvas.dc, 4, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(canvas.dc, -1, 0, 0), CLR_INVALID);
    IntersectClipRect(canvas.dc, 0, 0, 2, 2);
    // The pixel is on the surface and was readable a moment ago, but row 2 is now outside the
    // clip, so reading it fails just like a point off the surface.
    EXPECT_EQ(GetPixel(canvas.dc, 1, 2), CLR_INVALID);
}

TEST(Spaces, OriginsClipAndSavedStates)
{
    Canvas canvas(6, 4);
    int level = SaveDC(canvas.dc);
    SetViewportOrgEx(canvas.dc, 2, 1, nullptr);
    IntersectClipRect(canvas.dc, 0, 0, 3, 2); // device 2..5, 1..3
    SetTextColor(canvas.dc, RGB(9, 9, 9));
    // Far larger than the canvas, so what gets painted depends on the clip alone.
    RECT all = { -10, -10, 10, 10 };
    FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "......\n..###.\n..###.\n......\n");
    RECT box;
    EXPECT_EQ(GetClipBox(canvas.dc, &box), SIMPLEREGION);
    // The clip box comes back in logical coordinates: device columns 2 to 5 less the viewport
    // origin of 2 give 0 to 3.
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 3);
    // One call brings back the origin, clip and text colour together. It also discards the saved
    // level, which is why the same restore fails at the end.
    EXPECT_TRUE(RestoreDC(canvas.dc, level));
    EXPECT_EQ(GetTextColor(canvas.dc), RGB(0, 0, 0));
    POINT org;
    GetViewportOrgEx(canvas.dc, &org);
    EXPECT_EQ(org.x, 0);
    FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "######\n######\n######\n######\n");
    EXPECT_FALSE(RestoreDC(canvas.dc, level));
}

TEST(Spaces, WindowOriginAndAnisotropicScale)
{
    Canvas canvas(8, 4);
    SetWindowOrgEx(canvas.dc, 10, 0, nullptr);
    // Logical x = 10 now maps to device 0, so 10 to 12 covers columns 0 and 1.
    RECT r = { 10, 0, 12, 1 };
    FillRect(canvas.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(picture(canvas.surface, kBlack, kWhite), "##......\n........\n........\n........\n");

    Canvas scaled(8, 4);
    // The mode is set first because GDI ignores extent changes in MM_TEXT. The scale is viewport
    // over window: 8 * 50 / 100 = 4 across and 8 * 25 / 100 = 2 down.
    SetMapMode(scaled.dc, MM_ANISOTROPIC);
    SetWindowExtEx(scaled.dc, 100, 100, nullptr);
    SetViewportExtEx(scaled.dc, 50, 25, nullptr);
    RECT big = { 0, 0, 8, 8 };
    FillRect(scaled.dc, &big, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(picture(scaled.surface, kBlack, kWhite), "####....\n####....\n........\n........\n");
    POINT p = { 8, 8 };
    LPtoDP(scaled.dc, &p, 1);
    EXPECT_EQ(p.x, 4);
    EXPECT_EQ(p.y, 2);
    DPtoLP(scaled.dc, &p, 1);
    EXPECT_EQ(p.x, 8);
    EXPECT_EQ(p.y, 8);

    Canvas iso(8, 4);
    SetMapMode(iso.dc, MM_ISOTROPIC);
    SetWindowExtEx(iso.dc, 10, 10, nullptr);
    // The window extent has to be in place first, since the viewport is fitted to it. The scales
    // would be 8/10 and 4/10; the smaller wins, so the 8 shrinks to 4.
    SetViewportExtEx(iso.dc, 8, 4, nullptr);
    SIZE ext;
    GetViewportExtEx(iso.dc, &ext);
    EXPECT_EQ(ext.cx, 4); // the same scale on both axes
    EXPECT_EQ(ext.cy, 4);
}

TEST(Surfaces, DcOriginAndClipPlaceTheDrawing)
{
    vl::Surface s(6, 4);
    // The origin and the clip are both in surface pixels. Logical (0,0) lands on (2,1), and the 10
    // by 10 fill is cut to columns 2 to 4 and rows 1 and 2.
    HDC dc = vl::create_dc_for_surface(s, { 2, 1 }, { 2, 1, 5, 3 });
    RECT r = { 0, 0, 10, 10 };
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(picture(s, kBlack, kWhite), "......\n..###.\n..###.\n......\n");
    // Moves the existing DC to another area of the same surface; the one-pixel clip leaves (1,0)
    // white.
    EXPECT_TRUE(vl::set_dc_surface_area(dc, { 0, 0 }, { 0, 0, 1, 1 }));
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(s.color(0, 0), kBlack);
    EXPECT_EQ(s.color(1, 0), kWhite);
    EXPECT_EQ(vl::dc_surface(dc), &s);
    EXPECT_TRUE(vl::release_dc(dc));
    EXPECT_FALSE(vl::release_dc(dc));
}

TEST(Objects, SelectionDeletionAndCounts)
{
    // Counts are compared with these starting values, so objects that already exist do not disturb
    // the test.
    size_t objects = vl::gdi_object_count();
    size_t dcs = vl::dc_count();
    {
        Canvas canvas(2, 2);
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
        HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));
        EXPECT_EQ(vl::gdi_object_count(), objects + 2);
        HGDIOBJ old_pen = SelectObject(canvas.dc, pen);
        EXPECT_EQ(old_pen, GetStockObject(BLACK_PEN));
        EXPECT_EQ(SelectObject(canvas.dc, brush), GetStockObject(WHITE_BRUSH));
        EXPECT_EQ(GetCurrentObject(canvas.dc, OBJ_PEN), pen);
        // Still selected: not deleted.
        EXPECT_FALSE(DeleteObject(pen));
        SaveDC(canvas.dc);
        SelectObject(canvas.dc, old_pen);
        EXPECT_FALSE(DeleteObject(pen)); // held by the saved state
        // Restoring the last saved state selects the pen again, so it must be taken out once more
        // before it can be deleted.
        RestoreDC(canvas.dc, -1);
        SelectObject(canvas.dc, old_pen);
        SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
        EXPECT_TRUE(DeleteObject(pen));
        EXPECT_TRUE(DeleteObject(brush));
        // The handle is dead now: a second delete fails and its type reads as 0.
        EXPECT_FALSE(DeleteObject(pen));
        EXPECT_EQ(GetObjectType(pen), 0u);
        // Stock objects and system colour brushes survive deletion.
        EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
        EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), DWORD(OBJ_BRUSH));
        // Deletion reports success, yet the brush can still be read back below with its colour
        // intact.
        EXPECT_TRUE(DeleteObject(GetSysColorBrush(COLOR_BTNFACE)));
        LOGBRUSH lb;
        EXPECT_EQ(GetObjectA(GetSysColorBrush(COLOR_BTNFACE), sizeof lb, &lb), int(sizeof lb));
        EXPECT_EQ(lb.lbColor, RGB(192, 192, 192));
        EXPECT_EQ(vl::dc_count(), dcs + 1);
    }
    EXPECT_EQ(vl::gdi_object_count(), objects);
    EXPECT_EQ(vl::dc_count(), dcs);
}

TEST(Objects, ClassicSystemColours)
{
    struct Case {
        int index;
        COLORREF color;
    };
    // The colours are fixed values. Black for COLOR_WINDOWTEXT is also what
    // FillRectAndFrameRectEdges relies on when it fills with that index + 1.
    const Case cases[] = {
        { COLOR_BTNFACE, RGB(192, 192, 192) },
        { COLOR_BTNHIGHLIGHT, RGB(255, 255, 255) },
        { COLOR_3DDKSHADOW, RGB(0, 0, 0) },
        { COLOR_BTNSHADOW, RGB(128, 128, 128) },
        { COLOR_ACTIVECAPTION, RGB(0, 0, 128) },
        { COLOR_WINDOW, RGB(255, 255, 255) },
        { COLOR_WINDOWTEXT, RGB(0, 0, 0) },
        { COLOR_GRAYTEXT, RGB(128, 128, 128) },
        { COLOR_HIGHLIGHT, RGB(0, 0, 128) },
        { COLOR_BTNTEXT, RGB(0, 0, 0) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSysColor(c.index), c.color) << c.index;
}

} // namespace
