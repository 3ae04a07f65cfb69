// The X11 back end against a real X server (Xvfb started by the test): a
// dialog appears on the display, a click and a key injected through the X
// server reach its command handler, a move by the X side arrives as WM_MOVE,
// and the window manager's close request closes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "../DialogBuilder.h"
#include "../WindowSystem.h"
#include "Xlib.h"
#include "vl/test_root.h"
#include "vl/test_xvfb.h"

using namespace vl::x11;

namespace {

constexpr COLORREF kBackground = RGB(0x20, 0x80, 0xE0);
constexpr int kGo = 100;

struct DialogState {
    int go_clicks = 0;
    bool closed = false;
    LPARAM last_move = -1;
};
DialogState g_state;

INT_PTR CALLBACK test_dialog(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH brush = CreateSolidBrush(kBackground);
        FillRect(reinterpret_cast<HDC>(wp), &r, brush);
        DeleteObject(brush);
        return TRUE;
    }
    case WM_MOVE: g_state.last_move = lp; return FALSE;
    case WM_COMMAND:
        if (LOWORD(wp) == kGo)
            ++g_state.go_clicks;
        if (LOWORD(wp) == IDCANCEL) {
            g_state.closed = true;
            DestroyWindow(hwnd);
        }
        return TRUE;
    }
    return FALSE;
}

std::string find_xvfb()
{
    for (const char* dir : { "/usr/bin", "/usr/local/bin", "/bin" }) {
        std::string path = std::string(dir) + "/Xvfb";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

class X11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string xvfb = find_xvfb();
        if (xvfb.empty())
            GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        x = load_xlib(&error);
        if (!x)
            GTEST_SKIP() << "no usable libX11 for this build: " << error;
        display_name = vl::testing::start_xvfb(xvfb, server);
        ASSERT_FALSE(display_name.empty()) << "Xvfb did not name its display";
        display = x->XOpenDisplay(display_name.c_str());
        ASSERT_NE(display, nullptr) << "Xvfb did not start on " << display_name;
        root = x->XRootWindow(display, x->XDefaultScreen(display));
        ::setenv("DISPLAY", display_name.c_str(), 1);
        ::setenv("VALTO_DISPLAY_BACKEND", "x11", 1);
    }
    void TearDown() override
    {
        if (display)
            x->XCloseDisplay(display);
        if (server > 0) {
            ::kill(server, SIGTERM);
            int status = 0;
            ::waitpid(server, &status, 0);
        }
    }

    // Pumps the window system until done() holds; at most five seconds.
    bool pump_until(const std::function<bool()>& done)
    {
        for (int i = 0; i < 250; ++i) {
            vl::pump_until_idle();
            if (done())
                return true;
            vl::win::wait_for_work(20);
        }
        return false;
    }

    // The colour of a root-window pixel as the X server shows it.
    COLORREF screen_pixel(int px, int py)
    {
        XImage* image = x->XGetImage(display, root, px, py, 1, 1, ~0UL, ZPixmap);
        if (!image)
            return CLR_INVALID;
        uint32_t v = 0;
        if (image->bits_per_pixel == 32)
            v = *reinterpret_cast<uint32_t*>(image->data);
        image->f.destroy_image(image);
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }

    // The top-level X window at a point of the screen.
    XWindow window_at(int px, int py)
    {
        int cx = 0, cy = 0;
        XWindow child = 0;
        x->XTranslateCoordinates(display, root, root, px, py, &cx, &cy, &child);
        return child;
    }

    void click(int px, int py)
    {
        if (x->XTestFakeMotionEvent && x->XTestFakeButtonEvent) {
            x->XTestFakeMotionEvent(display, -1, px, py, 0);
            x->XTestFakeButtonEvent(display, 1, 1, 0);
            x->XTestFakeButtonEvent(display, 1, 0, 0);
        } else {
            XWindow target = window_at(px, py);
            int wx = 0, wy = 0;
            XWindow child = 0;
            x->XTranslateCoordinates(display, root, target, px, py, &wx, &wy, &child);
            for (int type : { ButtonPress, ButtonRelease }) {
                XEvent e {};
                e.key.type = type;
                e.key.window = target;
                e.key.root = root;
                e.key.x = wx;
                e.key.y = wy;
                e.key.x_root = px;
                e.key.y_root = py;
                e.key.keycode = 1;
                e.key.same_screen = 1;
                x->XSendEvent(display, target, 0, ButtonPressMask | ButtonReleaseMask, &e);
            }
        }
        x->XFlush(display);
    }

    const Xlib* x = nullptr;
    std::string display_name;
    pid_t server = -1;
    XDisplay* display = nullptr;
    XWindow root = 0;
};

TEST_F(X11Test, DialogShowsTakesClicksMovesAndCloses)
{
    vl::testing::TempRoot machine;
    ASSERT_NE(vl::current_backend(), nullptr) << "VALTO_DISPLAY_BACKEND=x11 did not choose the X11 back end";
    g_state = {};
    std::vector<uint8_t> templ = DialogBuilder(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 20, 20, 160, 90,
                                               "X11 test")
                                     .item(0x80, kGo, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 60, 60, 16, "Go")
                                     .item(0x80, IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 90, 60, 60, 16, "Cancel")
                                     .bytes();
    HWND dialog = CreateDialogIndirectParamA(nullptr, templ.data(), nullptr, test_dialog, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);

    // The dialog's background shows on the display inside its client area.
    POINT inside { 8, 8 };
    ClientToScreen(dialog, &inside);
    EXPECT_TRUE(pump_until([&] { return screen_pixel(inside.x, inside.y) == kBackground; }))
        << "pixel " << std::hex << screen_pixel(inside.x, inside.y);
    RECT before;
    GetWindowRect(dialog, &before);
    EXPECT_NE(screen_pixel(before.right + 5, before.top + 5), kBackground) << "nothing drawn outside the window";

    // A click on "Go" through the X server reaches the command handler.
    HWND go = GetDlgItem(dialog, kGo);
    RECT r;
    GetWindowRect(go, &r);
    click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_TRUE(pump_until([] { return g_state.go_clicks == 1; }));
    EXPECT_EQ(g_state.go_clicks, 1);

    // Keys typed on the display go to the focus window: Enter clicks the
    // focused push button ("Go", the first tab stop).
    if (x->XTestFakeKeyEvent) {
        unsigned enter = x->XKeysymToKeycode(display, 0xFF0D);
        ASSERT_NE(enter, 0u);
        x->XTestFakeKeyEvent(display, enter, 1, 0);
        x->XTestFakeKeyEvent(display, enter, 0, 0);
        x->XFlush(display);
        EXPECT_TRUE(pump_until([] { return g_state.go_clicks == 2; }));
        EXPECT_EQ(GetFocus(), go);
    }

    // A move done on the X side arrives as WM_MOVE with the new client origin.
    XWindow xwin = window_at(inside.x, inside.y);
    ASSERT_NE(xwin, 0u);
    POINT origin { 0, 0 };
    ClientToScreen(dialog, &origin);
    int dx = 200 - before.left, dy = 150 - before.top;
    x->XMoveResizeWindow(display, xwin, 200, 150, unsigned(before.right - before.left),
                         unsigned(before.bottom - before.top));
    x->XFlush(display);
    EXPECT_TRUE(pump_until([&] { return g_state.last_move == MAKELONG(origin.x + dx, origin.y + dy); }));
    RECT after;
    GetWindowRect(dialog, &after);
    EXPECT_EQ(after.left, 200);
    EXPECT_EQ(after.top, 150);

    // The window manager's close request ends the dialog through IDCANCEL.
    XEvent e {};
    e.client.type = ClientMessage;
    e.client.window = xwin;
    e.client.message_type = x->XInternAtom(display, "WM_PROTOCOLS", 0);
    e.client.format = 32;
    e.client.l[0] = long(x->XInternAtom(display, "WM_DELETE_WINDOW", 0));
    x->XSendEvent(display, xwin, 0, 0, &e);
    x->XFlush(display);
    EXPECT_TRUE(pump_until([] { return g_state.closed; }));
    EXPECT_FALSE(IsWindow(dialog));
    // And its X window is gone from the display.
    x->XSync(display, 0);
    EXPECT_NE(window_at(210, 160), xwin);
}

// Titles reach the display as UTF-8 (_NET_WM_NAME); WM_NAME is Latin-1
// text for an ASCII title and UTF8_STRING for any other, never the code
// page's bytes.
TEST_F(X11Test, TitleReachesTheDisplayAsUtf8)
{
    vl::testing::TempRoot machine;
    std::vector<uint8_t> templ =
        DialogBuilder(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 20, 20, 160, 90, "Plain title").bytes();
    HWND dialog = CreateDialogIndirectParamA(nullptr, templ.data(), nullptr, test_dialog, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    POINT inside { 8, 8 };
    ClientToScreen(dialog, &inside);
    ASSERT_TRUE(pump_until([&] { return window_at(inside.x, inside.y) != 0; }));
    const XWindow xwin = window_at(inside.x, inside.y);
    const XAtom utf8 = x->XInternAtom(display, "UTF8_STRING", 0);
    const XAtom net_name = x->XInternAtom(display, "_NET_WM_NAME", 0);

    struct Property {
        XAtom type = 0;
        std::string bytes;
    };
    auto read = [&](XAtom name) {
        x->XSync(display, 0);
        Property p;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (x->XGetWindowProperty(display, xwin, name, 0, 1024, 0, 0 /* any type */, &p.type, &format, &count,
                                  &after, &data) == 0 &&
            data) {
            p.bytes.assign(reinterpret_cast<char*>(data), count);
            x->XFree(data);
        }
        return p;
    };

    struct Case {
        const char* text; // in the system's code page
        const char* utf8;
        bool ascii;
    } cases[] = {
        { "Plain title", "Plain title", true },
        { "\x8F\xF3\x91\xD4 - LP", "\xE7\x8A\xB6\xE6\x85\x8B - LP", false }, // kanji for "state"
        { "\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2", false }, // half-width katakana
        { "Back to ASCII", "Back to ASCII", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        ASSERT_TRUE(SetWindowTextA(dialog, c.text));
        // The back end's requests go on its own connection: wait until the
        // server has them.
        pump_until([&] { return read(XA_WM_NAME).bytes == c.utf8 && read(net_name).bytes == c.utf8; });
        Property net = read(net_name);
        EXPECT_EQ(net.type, utf8);
        EXPECT_EQ(net.bytes, c.utf8);
        Property wm = read(XA_WM_NAME);
        EXPECT_EQ(wm.type, c.ascii ? XA_STRING : utf8);
        EXPECT_EQ(wm.bytes, c.utf8);
    }
    DestroyWindow(dialog);
}

} // namespace

// Under CTest every test runs headless whatever DISPLAY says (the X11 test
// above asks for X11 itself).
TEST(X11Selection, CtestRunsHeadless)
{
    if (!std::getenv("VALTO_BIN"))
        GTEST_SKIP() << "not run by CTest";
    const char* choice = std::getenv("VALTO_DISPLAY_BACKEND");
    ASSERT_NE(choice, nullptr);
    EXPECT_STREQ(choice, "headless");
        EXPECT_EQ(std::string(std::getenv("VALTO_BIN")).find(';'), std::string::npos);
    EXPECT_EQ(vl::current_backend(), nullptr);
}
