// Pixel-exact tests of the status window's controls on small windows: the
// level rule in four orientations, the gauge, the bar, the image control's
// composition, the owner-drawn button and the animation control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "vl/afx.h"
#include "vl/core.h"
#include "vl/gdi.h"
#include "vl/test_root.h"
#include "vl/window.h"
#include "services/BMP256Ctrl.h"
#include "window/LevelBar.h"
#include "window/LevelGauge.h"
#include "window/LevelImageCtrl.h"
#include "window/LevelRule.h"
#include "window/OwnerDrawButton.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// RECT has no equality operator, so tests wrap this in EXPECT_TRUE. A failure then shows only true
// or false, and the callers that need the coordinates stream them into the message.
bool same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Takes client coordinates and reads what has already been painted. Reading does not trigger a
// pending paint, so tests call vl::pump_until_idle() first.
COLORREF pixel(HWND hwnd, int x, int y)
{
    HDC dc = GetDC(hwnd);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(hwnd, dc);
    return c;
}

// Saves a snapshot for people to look at when VALTO_SNAPSHOT_DIR is set.
void keep_snapshot(HWND hwnd, const char* name)
{
    // Without the variable nothing is written. A snapshot that cannot be saved is a non-fatal
    // failure, so the pixel checks after it still run.
    if (const char* dir = std::getenv("VALTO_SNAPSHOT_DIR")) {
        EXPECT_TRUE(vl::snapshot_window(hwnd, std::string(dir) + "/" + name + ".png"));
    }
}

// Gives each test a visible 200 x 150 parent window, a 32-bit display and a clock that the test
// moves by hand. The clock, display depth and system palette are set through free functions, not
// on a window, so TearDown has to put them back for the next test.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vl::set_clock(&m_clock);
        vl::set_display_bits_per_pixel(32);
        HWND top = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, nullptr, nullptr,
                                   nullptr, nullptr);
        // If this assertion fails, the test body is skipped but TearDown still runs.
        ASSERT_TRUE(m_parent.SubclassWindow(top));
    }
    void TearDown() override
    {
        // Destroying the parent takes with it any child that a test left behind. The pump then
        // handles what is still queued while the clock is in place.
        m_parent.DestroyWindow();
        vl::pump_until_idle();
        // The palette test ends on an 8-bit display, so the depth is restored here and not left to
        // that test.
        vl::set_display_bits_per_pixel(32);
        vl::reset_system_palette();
        // Detached last, because m_clock is a member and ends with the fixture.
        vl::set_clock(nullptr);
    }
    // The new window is a plain one of the given class; a test turns it into the control under
    // test by subclassing it afterwards. For a child window the menu argument carries the control
    // id.
    HWND child(int id, int x, int y, int w, int h, const char* cls = "STATIC", DWORD style = 0)
    {
        return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_parent, 
                               reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    }

    vl::testing::TempRoot m_root;
    vl::ManualClock m_clock { 0 };
    vl::afx::Wnd m_parent;
};

// ---- The value-to-pixel rule ----------------------------------------------------

struct RuleCase {
    // All rectangles here are half-open: { 0, 0, 50, 10 } covers columns 0 to 49.
    RECT r;
    // The initialisers follow this order, so "15, 10, 20, 0" is value 15 in the range 10 to 20,
    // filled from left to right.
    int value, minimum, maximum, orientation;
    RECT filled, empty;
    int empty_flag;
};

// The expected splits follow first + (value - minimum) * (length - 1) / (maximum - minimum) in
// whole numbers, and the split pixel itself belongs to the filled part. For 25 of 100 on 40 rows
// that is 25 * 39 / 100 = 9, so rows 0 to 9 are filled. Orientations 2 and 3 subtract the same
// offset from the last pixel instead.
TEST(LevelRule, Orientations)
{
    const RuleCase cases[] = {
        // Value 0 of 0..100: empty; the split still lands on the start.
        { { 0, 0, 50, 10 }, 0, 0, 100, 0, { 0, 0, 1, 10 }, { 1, 0, 50, 10 }, 1 },
        // Full on a 50-pixel client: split 49, filled right edge 50.
        { { 0, 0, 50, 10 }, 100, 0, 100, 0, { 0, 0, 50, 10 }, { 50, 0, 50, 10 }, 0 },
        // Right to left, 50 of 100 on 0..100: split 99 - 49 = 50.
        { { 0, 0, 100, 10 }, 50, 0, 100, 2, { 50, 0, 100, 10 }, { 0, 0, 50, 10 }, 0 },
        // Top to bottom, 25 of 100 on 40 rows: split 9.
        { { 0, 0, 10, 40 }, 25, 0, 100, 1, { 0, 0, 10, 10 }, { 0, 10, 10, 40 }, 0 },
        // Bottom to top, 25 of 100 on 40 rows: split 39 - 9 = 30 (truncated toward zero).
        { { 0, 0, 10, 40 }, 25, 0, 100, 3, { 0, 30, 10, 40 }, { 0, 0, 10, 30 }, 0 },
        // A minimum above zero, and a value above the maximum (not clamped).
        { { 0, 0, 21, 5 }, 15, 10, 20, 0, { 0, 0, 11, 5 }, { 11, 0, 21, 5 }, 0 },
        { { 0, 0, 21, 5 }, 30, 10, 20, 0, { 0, 0, 41, 5 }, { 41, 0, 21, 5 }, 0 },
        // The bar of the light unit: 6..58 at 50 gives split 32.
        { { 6, 5, 59, 10 }, 50, 0, 100, 0, { 6, 5, 33, 10 }, { 33, 5, 59, 10 }, 0 },
        // An empty range has no split to compute: no division by zero.
        { { 0, 0, 10, 5 }, 5, 5, 5, 0, { 0, 0, 1, 5 }, { 1, 0, 10, 5 }, 1 },
    };
    // The checks are non-fatal, so one run reports every case that differs. Orientation and value
    // in the message identify the case.
    for (const RuleCase& c : cases) {
        LevelSplit s = compute_level_split(c.r, c.value, c.minimum, c.maximum, c.orientation);
        EXPECT_TRUE(same(s.filled, c.filled)) << "orientation " << c.orientation << " value " << c.value << ": filled "
                                              << s.filled.left << "," << s.filled.top << "," << s.filled.right << ","
                                              << s.filled.bottom;
        EXPECT_TRUE(same(s.empty, c.empty)) << "orientation " << c.orientation << " value " << c.value;
        EXPECT_EQ(s.empty_flag, c.empty_flag) << "orientation " << c.orientation << " value " << c.value;
    }
}

// set_rect takes the last pixel inside the bar, so 58 and 9 are stored as 59 and 10. At 50 the
// split is 6 + 50 * 52 / 100 = 32, and the filled part ends at 33.
TEST(LevelBarTest, OuterRectangleIsInclusiveAndEmptyCollapses)
{
    LevelBar bar(0);
    bar.set_rect(6, 5, 58, 9);
    EXPECT_TRUE(same(bar.m_outer, { 6, 5, 59, 10 }));
    bar.SetValue(50);
    EXPECT_TRUE(same(bar.m_filled, { 6, 5, 33, 10 }));
    EXPECT_TRUE(same(bar.m_empty, { 33, 5, 59, 10 }));
    // The bare rule would still give a filled part one pixel wide at value 0. LevelBar replaces it
    // with a rectangle of no size at (6, 5), so that filling it draws nothing, and the empty part
    // becomes the whole bar.
    bar.SetValue(0);
    EXPECT_TRUE(same(bar.m_filled, { 6, 5, 6, 5 }));
    EXPECT_TRUE(same(bar.m_empty, { 6, 5, 59, 10 }));
    EXPECT_EQ(bar.m_bar_color, GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(bar.m_background_color, GetSysColor(COLOR_WINDOW));
}

// ---- LevelGauge -----------------------------------------------------------------------

TEST_F(ControlsTest, GaugePaintsFilledAndEmptyParts)
{
    struct Case {
        int width, height, orientation, value;
        int bar_from, bar_to; // bar pixels along the fill axis, inclusive; from > to = none
    };
    // The ranges are the split worked out by hand. Right to left at 50 on 100 pixels starts at 99
    // - 50 * 99 / 100 = 50; bottom to top at 25 on 40 rows starts at 39 - 9 = 30.
    const Case cases[] = {
        { 50, 6, 0, 0, 1, 0 },    // all background
        { 50, 6, 0, 100, 0, 49 }, // all bar
        { 100, 6, 2, 50, 50, 99 },
        { 6, 40, 1, 25, 0, 9 },
        { 6, 40, 3, 25, 30, 39 },
    };
    const COLORREF bar = RGB(0, 0, 0), background = RGB(255, 255, 255);
    for (const Case& c : cases) {
        LevelGauge gauge(c.orientation);
        HWND h = child(312, 10, 10, c.width, c.height);
        // The window already has its size when it is subclassed, so OnSize has not run for the
        // gauge. Its first paint has to notice the client size by itself.
        ASSERT_TRUE(gauge.SubclassWindow(h));
        // Only the last setter asks for a redraw; the colours are just stored until then.
        gauge.SetBackgroundColor(background, FALSE);
        gauge.SetBarColor(bar, FALSE);
        gauge.SetValue(c.value, TRUE);
        vl::pump_until_idle();
        bool vertical = c.orientation == 1 || c.orientation == 3;
        int length = vertical ? c.height : c.width;
        for (int i = 0; i < length; ++i) {
            COLORREF expected = (i >= c.bar_from && i <= c.bar_to) ? bar : background;
            // The gauges are 6 pixels thick, so a fixed offset of 2 stays inside them while i
            // walks along the fill axis.
            COLORREF got = vertical ? pixel(h, 2, i) : pixel(h, i, 2);
            // Fatal on purpose: one wrong split would otherwise report a long run of pixels.
            ASSERT_EQ(got, expected) << "orientation " << c.orientation << " value " << c.value << " pixel " << i;
        }
        if (c.orientation == 0 && c.value == 100)
            keep_snapshot(h, "level_gauge_full");
        // Each window goes while its gauge is still in scope, as the gauge handles that window's
        // messages and ends with the loop body.
        DestroyWindow(h);
    }
}

TEST_F(ControlsTest, GaugeFollowsItsSizeAndDefaults)
{
    LevelGauge gauge;
    EXPECT_EQ(gauge.m_maximum, 100);
    EXPECT_EQ(gauge.m_orientation, 0);
    EXPECT_EQ(gauge.m_bar_color, GetSysColor(COLOR_WINDOWTEXT));
    // The client rectangle stays empty until the first paint or size message, so the setters below
    // first compute their split on an empty area.
    EXPECT_TRUE(same(gauge.m_client, { 0, 0, 0, 0 }));
    HWND h = child(313, 0, 0, 40, 8);
    gauge.SubclassWindow(h);
    gauge.SetBackgroundColor(RGB(128, 128, 128), FALSE);
    // No redraw is requested. The paint that the pump delivers comes from the window being newly
    // shown, and it recomputes the split for the real 40 x 8 client.
    gauge.SetValue(50, FALSE);
    vl::pump_until_idle();
    EXPECT_TRUE(same(gauge.m_client, { 0, 0, 40, 8 }));
    EXPECT_EQ(gauge.m_filled.right, 20); // 0 + 50 * 39 / 100 = 19, + 1
    // The size message is handled inside this call, so the new split can be checked before the
    // pump: 50 * 79 / 100 = 39, plus 1 is 40.
    MoveWindow(h, 0, 0, 80, 8, TRUE);
    EXPECT_TRUE(same(gauge.m_client, { 0, 0, 80, 8 }));
    EXPECT_EQ(gauge.m_filled.right, 40);
    vl::pump_until_idle();
    // Column 39 is the last of the bar and column 40 the first of the background.
    EXPECT_EQ(pixel(h, 39, 3), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(pixel(h, 40, 3), RGB(128, 128, 128));
    keep_snapshot(h, "level_gauge_half");
    DestroyWindow(h);
}

// ---- LevelImageCtrl -----------------------------------------------------------------------

// A 60 x 15 source: grey, with a magenta window in rows 3..11 and columns 2..57.
HBITMAP make_source()
{
    // One 0x00RRGGBB value for each pixel, row after row. Grey and magenta both have equal red and
    // blue, so they read the same as a COLORREF, which stores these two the other way round.
    std::vector<uint32_t> bits(60 * 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 60; ++x)
            bits[size_t(y * 60 + x)] = (y >= 3 && y <= 11 && x >= 2 && x <= 57) ? 0x00FF00FF : 0x00808080;
    // CreateBitmap copies the pixels, so the vector may end with this function.
    return CreateBitmap(60, 15, 1, 32, bits.data());
}

TEST_F(ControlsTest, ImageControlShowsBarsThroughTheTransparentColour)
{
    // Declared outside the inner block so that the bitmap outlives the control, which keeps only
    // the handle and reads it again on each Redraw.
    vl::afx::GdiObject owned_source(make_source());
    ASSERT_TRUE(owned_source);
    const HBITMAP source = owned_source.as<HBITMAP>();
    {
        LevelImageCtrl image;
        HWND h = child(364, 20, 20, 10, 10);
        ASSERT_TRUE(image.SubclassWindow(h));
        // SetImage resizes the 10 x 10 window, so its client area then matches the 60 x 15 image.
        image.SetImage(source, 60, 15, RGB(255, 0, 255));
        RECT client;
        GetClientRect(h, &client);
        EXPECT_EQ(client.right, 60);
        EXPECT_EQ(client.bottom, 15);
        // The control takes ownership; the returned pointer is for setting up the bar and must not
        // be deleted.
        LevelBar* bar = image.AddBar(std::make_unique<LevelBar>(0));
        // The bar reaches column 58, one past the magenta window that ends at 57. The grey source
        // must cover that last column.
        bar->set_rect(6, 5, 58, 9);
        EXPECT_EQ(image.get_bar(0), bar);
        EXPECT_EQ(image.get_bar(1), nullptr);
        image.get_bar(0)->SetBackgroundColor(RGB(255, 255, 255));
        // The first Redraw shows an all-white bar at value 0. The second composes over that
        // result, which checks that composing can be repeated on the same bitmap.
        image.Redraw(TRUE);
        image.get_bar(0)->SetBarColor(RGB(0, 255, 0));
        image.get_bar(0)->SetValue(50);
        image.Redraw(TRUE);
        vl::pump_until_idle();
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 60; ++x) {
                // The source decides first: column 58 is in the bar but not in the window, so grey
                // is expected there. Inside both, columns 6 to 32 are green, as 6 + 50 * 52 / 100
                // = 32.
                bool window = y >= 3 && y <= 11 && x >= 2 && x <= 57;
                bool in_bar = y >= 5 && y <= 9 && x >= 6 && x <= 58;
                COLORREF got = pixel(h, x, y);
                if (!window)
                    ASSERT_EQ(got, RGB(128, 128, 128)) << x << "," << y;
                else if (in_bar)
                    ASSERT_EQ(got, x <= 32 ? RGB(0, 255, 0) : RGB(255, 255, 255)) << x << "," << y;
                else
                    ASSERT_NE(got, RGB(255, 0, 255)) << "the key colour never shows, " << x << "," << y;
            }
        keep_snapshot(h, "level_image_half");
        DestroyWindow(h);
    }
}

// ---- OwnerDrawButton ------------------------------------------------------------------------

TEST_F(ControlsTest, ButtonFrameArrowCaptionAndFocus)
{
    OwnerDrawButton button;
    HWND h = child(214, 10, 10, 80, 24, "BUTTON", BS_OWNERDRAW | WS_TABSTOP);
    ASSERT_TRUE(button.SubclassWindow(h));
    // The caption is given as a string resource number, and 1130 must load as "Details".
    button.SetCaption(1130);
    EXPECT_EQ(button.m_caption, "Details");
    button.SetArrow(13, 7, 7);
    EXPECT_EQ(button.m_arrow_width, 13);
    EXPECT_EQ(button.m_margin, 7);

    std::vector<vl::TextDrawEvent> texts;
    // The hook writes into the local vector, so it has to be removed before the vector ends.
    vl::set_text_draw_hook([&](const vl::TextDrawEvent& e) { texts.push_back(e); });
    const COLORREF face = GetSysColor(COLOR_BTNFACE), light = GetSysColor(COLOR_BTNHIGHLIGHT),
                   dark = GetSysColor(COLOR_3DDKSHADOW), shadow = GetSysColor(COLOR_BTNSHADOW),
                   caption = GetSysColor(COLOR_ACTIVECAPTION);
    struct State {
        UINT item_state;
        COLORREF corner, inner, right_edge, shadow_corner;
    };
    // With focus a dark frame surrounds the button and the normal edges move in by one pixel: the
    // light edge is then found at (1, 1) and the dark one at (78, 22). Pressed, the top left edge
    // turns dark with a shadow inside it.
    const State states[] = {
        { 0, light, face, dark, shadow },
        { ODS_FOCUS, dark, light, dark, dark },
        { ODS_SELECTED, dark, shadow, dark, shadow },
    };
    POINT arrow_tip[3] {}, text_at[3] {};
    for (int i = 0; i < 3; ++i) {
        // Cleared for each state, so that the last entry read below comes from this drawing and
        // not from an earlier state.
        texts.clear();
        HDC dc = GetDC(h);
        // DrawItem is called directly with a hand-made structure, so each state is drawn without
        // real focus or mouse input. The rectangle matches the 80 x 24 window.
        DRAWITEMSTRUCT dis {};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = 214;
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = states[i].item_state;
        dis.hwndItem = h;
        dis.hDC = dc;
        dis.rcItem = { 0, 0, 80, 24 };
        button.DrawItem(&dis);
        EXPECT_EQ(GetPixel(dc, 0, 0), states[i].corner) << "state " << i;
        EXPECT_EQ(GetPixel(dc, 1, 1), states[i].inner) << "state " << i;
        EXPECT_EQ(GetPixel(dc, 79, 12), states[i].right_edge) << "state " << i;
        EXPECT_EQ(GetPixel(dc, 78, 22), states[i].shadow_corner) << "state " << i;
        // The arrow: its lowest caption-coloured pixel is the tip.
        arrow_tip[i] = { -1, -1 };
        // Rows are scanned from top to bottom and each match overwrites the last, which leaves the
        // lowest row. The range 7 to 20 covers the 13-pixel arrow after the margin of 7, plus one
        // column for the pressed shift.
        for (int y = 0; y < 24; ++y)
            for (int x = 7; x < 7 + 14; ++x)
                if (GetPixel(dc, x, y) == caption)
                    arrow_tip[i] = { x, y };
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(texts.empty()) << "state " << i;
        EXPECT_EQ(texts.back().text, "Details");
        text_at[i] = texts.back().device;
        ReleaseDC(h, dc);
        if (i == 2)
            keep_snapshot(h, "owner_draw_button_pressed");
        if (i == 1)
            keep_snapshot(h, "owner_draw_button_focus");
    }
    vl::set_text_draw_hook(nullptr);
    // A y of -1 means that no arrow pixel was found, and the comparisons below would then say
    // nothing about movement.
    ASSERT_GE(arrow_tip[0].y, 0);
    // Pressed: the arrow moves one pixel right and down.
    EXPECT_EQ(arrow_tip[2].x, arrow_tip[0].x + 1);
    EXPECT_EQ(arrow_tip[2].y, arrow_tip[0].y + 1);
    // The caption's rectangle moves 2 pixels right and down; centred in it,
    // the text moves 1 pixel right and 1 down.
    EXPECT_EQ(text_at[2].x, text_at[0].x + 1);
    EXPECT_EQ(text_at[2].y, text_at[0].y + 1);
    // Focus changes the frame only; the text keeps its place.
    EXPECT_EQ(text_at[1].x, text_at[0].x);

    // Focus changes repaint the whole parent without erasing.
    vl::pump_until_idle();
    // The pump before this emptied the update region, so what is read next comes from the focus
    // change alone.
    SetFocus(h);
    RECT update;
    EXPECT_TRUE(GetUpdateRect(m_parent, &update, FALSE));
    EXPECT_TRUE(same(update, { 0, 0, 200, 150 }));
    vl::pump_until_idle();
    // Losing the focus has to invalidate the parent just as gaining it does.
    SetFocus(nullptr);
    EXPECT_TRUE(GetUpdateRect(m_parent, &update, FALSE));
    DestroyWindow(h);
}

// ---- BMP256Ctrl -----------------------------------------------------------------------------------

TEST_F(ControlsTest, AnimationFramesCycleOnTheDrivenClock)
{
    BMP256Ctrl anim;
    HWND h = child(210, 5, 5, 20, 20);
    ASSERT_TRUE(anim.SubclassWindow(h));
    EXPECT_EQ(anim.SetDrawSize(100, 85), 1);
    // An empty list is refused with 0.
    EXPECT_EQ(anim.SetFrames(0, nullptr), 0);
    const int one[] = { 500 };
    EXPECT_EQ(anim.SetFrames(1, one), 1);
    // A single frame needs no timer, so the bitmap is still the same after 2000 ms.
    EXPECT_EQ(anim.m_frame_timer, 0u);
    vl::advance_time(2000);
    EXPECT_EQ(anim.m_current_bitmap, 500);
    const int two[] = { 500, 501 };
    EXPECT_EQ(anim.SetFrames(2, two), 1);
    EXPECT_EQ(anim.m_frame_timer, BMP256Ctrl::kFrameTimerId);
    std::vector<int> shown;
    // The first frame is current as soon as SetFrames returns, so the first 500 ms step already
    // brings the second one, 501.
    for (int i = 0; i < 4; ++i) {
        vl::advance_time(500);
        shown.push_back(anim.m_current_bitmap);
    }
    EXPECT_EQ(shown, (std::vector<int> { 501, 500, 501, 500 }));
    const int three[] = { 502, 9999, 501 }; // a missing number still takes its turn
    // A new list replaces the running one and starts again at its first entry, 502. The steps
    // therefore show 9999, then 501, then 502 once more.
    EXPECT_EQ(anim.SetFrames(3, three), 1);
    shown.clear();
    for (int i = 0; i < 3; ++i) {
        vl::advance_time(500);
        shown.push_back(anim.m_current_bitmap);
    }
    EXPECT_EQ(shown, (std::vector<int> { 9999, 501, 502 }));
    // Stopping ends the timer and drops the frame list but leaves the current bitmap, so 502 stays
    // however far the clock moves.
    anim.Stop();
    EXPECT_EQ(anim.m_frame_timer, 0u);
    EXPECT_EQ(anim.m_frames, nullptr);
    vl::advance_time(2000);
    EXPECT_EQ(anim.m_current_bitmap, 502);
    DestroyWindow(h);
}

TEST_F(ControlsTest, AnimationDrawsBothHeaderFormsAndTakesTheBitmapSize)
{
    const COLORREF row0[] = { RGB(1, 254, 7), RGB(2, 253, 14), RGB(3, 252, 21), RGB(4, 251, 28) };
    // The three bitmaps must come out with the same size and the same pixels.
    for (int number : { 500, 502, 503 }) {
        BMP256Ctrl anim;
        HWND h = child(210, 5, 5, 20, 20);
        anim.SubclassWindow(h);
        anim.SetDrawSize(100, 85);
        anim.ShowBitmap(number);
        vl::pump_until_idle();
        RECT client;
        GetClientRect(h, &client);
        // The window shrinks from 20 x 20 to the bitmap's 4 x 3, while the draw size set earlier
        // stays at 100.
        EXPECT_EQ(client.right, 4) << number;
        EXPECT_EQ(client.bottom, 3) << number;
        EXPECT_EQ(anim.m_draw_width, 100);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(h, x, 0), row0[x]) << "bitmap " << number << " x " << x;
        // The expected colours have the form (n, 255 - n, 7 * n modulo 256). For n = 250 the blue
        // part is 1750 - 1536 = 214.
        EXPECT_EQ(pixel(h, 3, 2), RGB(250, 5, (250 * 7) & 255)) << number;
        if (number == 500)
            keep_snapshot(m_parent, "animation_frame");
        DestroyWindow(h);
    }
    // A 24-bit bitmap has no colour table.
    BMP256Ctrl anim;
    HWND h = child(210, 5, 5, 20, 20);
    anim.SubclassWindow(h);
    anim.SetDrawSize(100, 85);
    anim.ShowBitmap(505);
    vl::pump_until_idle();
    EXPECT_EQ(pixel(h, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(pixel(h, 4, 3), RGB(1, 2, 3));
    DestroyWindow(h);
}

TEST_F(ControlsTest, PaletteOnlyOnFiveToEightBitPaletteDisplays)
{
    // Colour (1, 254, 7) is in no default palette: it shows exactly only
    // where no quantising happens or where the bitmap's palette is realised.
    struct Case {
        int bits;
        int number;
        bool exact;
    };
    const Case cases[] = {
        { 32, 500, true }, { 16, 500, true }, { 8, 500, true }, { 5, 500, true },
        { 4, 500, false }, // too few bits: no palette
        { 8, 504, false }, // 16 colours: no palette
    };
    for (const Case& c : cases) {
        // Colours realised by one case could make the next one match exactly, so each case starts
        // from the default palette.
        vl::reset_system_palette();
        // The depth is set before the control exists, so that everything it does runs under that
        // depth.
        vl::set_display_bits_per_pixel(c.bits);
        BMP256Ctrl anim;
        HWND h = child(210, 5, 5, 20, 20);
        anim.SubclassWindow(h);
        anim.SetDrawSize(100, 85);
        anim.ShowBitmap(c.number);
        vl::pump_until_idle();
        // Bitmap 504 has a different first pixel, so it needs its own reference colour.
        COLORREF want = c.number == 500 ? RGB(1, 254, 7) : RGB(16, 239, 3);
        if (c.exact)
            EXPECT_EQ(pixel(h, 0, 0), want) << c.bits << " bits, bitmap " << c.number;
        else
            EXPECT_NE(pixel(h, 0, 0), want) << c.bits << " bits, bitmap " << c.number;
        EXPECT_EQ(anim.m_palette_block, nullptr) << "freed after each paint";
        DestroyWindow(h);
    }
}

TEST_F(ControlsTest, BitmapsThatLieDrawNothing)
{
    // None of these numbers may give a picture: the window must keep its created width of 20 and
    // show only the button face colour.
    for (int number : { 510, 511, 512, 4242 }) {
        BMP256Ctrl anim;
        HWND h = child(210, 5, 5, 20, 20);
        anim.SubclassWindow(h);
        anim.SetDrawSize(100, 85);
        anim.ShowBitmap(number);
        vl::pump_until_idle();
        RECT client;
        GetClientRect(h, &client);
        EXPECT_EQ(client.right, 20) << "bitmap " << number << " must not resize the window";
        EXPECT_EQ(pixel(h, 1, 1), GetSysColor(COLOR_BTNFACE)) << "bitmap " << number;
        DestroyWindow(h);
    }
}

} // namespace
