// The status window and its help pages with the real language libraries:
// each state a person meets looks right, the painted window matches a fresh
// drawing, and PNG snapshots are kept when VALTO_SNAPSHOT_DIR is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "StatusWindowTestSupport.h"
#include "core/Registry.h"
#include "services/HelpPagesDialog.h"
#include "vl/owned.h"
#include "vl/resource.h"
#include "vl/shm.h"

using namespace status_window_test;
using namespace lang_id;

namespace {

// The window with the real language libraries, in both forms, through the
// states a person meets; snapshots are kept when VALTO_SNAPSHOT_DIR is set.
struct LanguageCase {
    const char* library;
    const char* prefix;
    int compact;
};

class LanguageWindowTest : public StatusWindowTest, public ::testing::WithParamInterface<LanguageCase> { };

TEST_P(LanguageWindowTest, StatesLookRight)
{
    const LanguageCase& c = GetParam();
    vl::OwnedLibrary owned_library(LoadLibraryA((std::string(LANG_DIR) + "/" + c.library).c_str()));
    const HMODULE library = owned_library.get();
    ASSERT_TRUE(library) << c.library;
    vl::set_current_resource_handle(library);
    write_profile("MaxCaset=2\nMaxLight=1\nLightNearEnd=20\n");
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 2);
    m_set_device_id("MDL:TN-900;");
    std::string prefix = std::string(c.prefix) + (c.compact ? "_compact_" : "_full_");
    std::vector<std::string> texts;
    run(c.compact, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        auto shot = [&](const char* state) {
            std::string text = item_text(d, IDC_STATUSTEXT);
            EXPECT_FALSE(text.empty()) << state;
            texts.push_back(text);
            keep_snapshot(d, prefix + state);
        };
        vl::advance_time(500);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 6990);
        shot("wrong_model");
        m_set_device_id("");
        vl::advance_time(2000);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 0);
        shot("no_connection");
        m_set_device_id("MDL:TN-500;");
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 1000);
        shot("ready");
        m_double.set_reply(reply_for(1001));
        vl::advance_time(2000);
        shot("printing");
        m_double.set_reply(reply_for(3000));
        vl::advance_time(2000);
        EXPECT_TRUE(visible(d, IDC_RESUME));
        EXPECT_TRUE(visible(d, IDC_CANCEL_JOB));
        shot("paper_out");
        m_double.set_reply(reply_for(4030));
        vl::advance_time(2000);
        EXPECT_EQ(w.snapshot().animation_state, 4);
        shot("jam");
        m_double.set_reply(reply_for(5010));
        vl::advance_time(2000);
        shot("service_call");
        Bytes other = reply_for(1000);
        other[7] = 0x08; // a job is being printed, from the host below
        const char host[] = "\\\\OTHERPC";
        std::copy(host, host + sizeof host - 1, other.begin() + 38);
        m_double.set_reply(other);
        vl::advance_time(2000);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 6010);
        EXPECT_NE(item_text(d, IDC_STATUSTEXT).find("\\\\OTHERPC"), std::string::npos);
        shot("other_computer");
        Bytes low = reply_for(1000);
        low[8] = 0x03;
        low[32] = 8;
        m_double.set_reply(low);
        vl::advance_time(2000);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 2020);
        if (!c.compact) {
            EXPECT_NE(w.snapshot().blink_timer, 0u);
        }
        shot("toner_low");
    });
    EXPECT_TRUE(m_ran);
    // Every state has its own text.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    vl::set_current_resource_handle(GetModuleHandleA(nullptr));
}

// The texts are drawn with the library's own font: the English one draws
// 0x5C as a backslash (ink from top left to bottom right only), the Japanese
// one as the yen sign (ink in both upper corners), as those fonts do.
TEST_P(LanguageWindowTest, BackslashIsDrawnAsTheLibrarysFontDrawsIt)
{
    const LanguageCase& c = GetParam();
    vl::OwnedLibrary owned_library(LoadLibraryA((std::string(LANG_DIR) + "/" + c.library).c_str()));
    const HMODULE library = owned_library.get();
    ASSERT_TRUE(library) << c.library;
    vl::set_current_resource_handle(library);
    run(c.compact, [&](StatusWindow& w) {
        HFONT font = reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(w.GetSafeHwnd(), IDC_STATUSTEXT), WM_GETFONT, 0, 0));
        ASSERT_TRUE(font);
        vl::OwnedDc memory(CreateCompatibleDC(nullptr));
        const HDC dc = memory.get();
        vl::afx::GdiObject bitmap(CreateCompatibleBitmap(dc, 40, 40));
        vl::afx::SelectGuard selected_bitmap(dc, bitmap.get());
        vl::afx::SelectGuard selected_font(dc, font);
        RECT all { 0, 0, 40, 40 };
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        TextOutA(dc, 2, 2, "\\", 1);
        SIZE size {};
        GetTextExtentPoint32A(dc, "\\", 1, &size);
        auto ink = [&](int x0, int y0, int x1, int y1) {
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    n += GetPixel(dc, x, y) != RGB(255, 255, 255);
            return n;
        };
        const int mid_x = 2 + size.cx / 2, top = 2, mid_y = 2 + size.cy / 3;
        const int upper_left = ink(2, top, mid_x, mid_y), upper_right = ink(mid_x + 1, top, 2 + size.cx, mid_y);
        EXPECT_GT(upper_left, 0);
        if (std::string(c.prefix) == "en")
            EXPECT_EQ(upper_right, 0) << "a backslash";
        else
            EXPECT_GT(upper_right, 0) << "the yen sign";
    });
    vl::set_current_resource_handle(GetModuleHandleA(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Libraries, LanguageWindowTest,
    ::testing::Values(LanguageCase { "VLWCHENG.DLL", "en", 0 }, LanguageCase { "VLWCHENG.DLL", "en", 1 },
        LanguageCase { "VLWCHJPN.DLL", "ja", 0 }, LanguageCase { "VLWCHJPN.DLL", "ja", 1 }),
    [](const auto& info) { return std::string(info.param.prefix) + (info.param.compact ? "_compact" : "_full"); });

// Whatever the detail panel went through - items enabled and disabled, gauges
// shown and hidden, the consumable warning blinking - the painted window looks
// as it does when every part of it is drawn afresh. As in the watch tool, the
// window is painted and compared from a timer of its own, in the same turn as
// the poll and blink timers, so that their changes reach one paint together.
std::function<void()> g_paint_check;
void CALLBACK paint_check_timer(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_paint_check)
        g_paint_check();
}

TEST_F(StatusWindowTest, PaintedWindowMatchesAFreshDrawingAfterEveryState)
{
    vl::OwnedLibrary owned_library(LoadLibraryA((std::string(LANG_DIR) + "/VLWCHENG.DLL").c_str()));
    const HMODULE library = owned_library.get();
    ASSERT_TRUE(library);
    vl::set_current_resource_handle(library);
    write_profile("MaxCaset=2\nMaxLight=1\nLightNearEnd=20\n");
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 2);
    std::string painted = m_root.path() + "/painted.png", fresh = m_root.path() + "/fresh.png";
    std::string state;
    int checks = 0;
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        g_paint_check = [&] {
            vl::Surface a, b;
            ASSERT_TRUE(vl::snapshot_window(d, painted));
            // Everything invalidated: the parent and every child drawn again.
            InvalidateRect(d, nullptr, TRUE);
            ASSERT_TRUE(vl::snapshot_window(d, fresh));
            ASSERT_TRUE(vl::read_png(painted, a));
            ASSERT_TRUE(vl::read_png(fresh, b));
            ASSERT_EQ(a.width(), b.width());
            ASSERT_EQ(a.height(), b.height());
            int differing = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    differing += a.xrgb(x, y) != b.xrgb(x, y);
            EXPECT_EQ(differing, 0) << state << " at " << vl::clock().now_ms() << " ms";
            ++checks;
        };
        UINT_PTR timer = SetTimer(nullptr, 0, 250, paint_check_timer);
        ASSERT_NE(timer, 0u);
        Bytes toner_low = reply_for(2010);
        toner_low[8] |= 0x01;
        const std::pair<const char*, Bytes> states[] = {
            { "ready", reply_for(1000) },
            { "paper out", reply_for(3010) },
            { "jam", reply_for(4030) },
            { "toner low", toner_low },
            { "service call", reply_for(5050) },
            { "ready again", reply_for(1000) },
        };
        for (const auto& [name, reply] : states) {
            state = name;
            m_double.set_reply(reply);
            vl::advance_time(2750);
            // The blink turned half a period out of step with the polls, as
            // it is when a reply comes late: the next status may arrive
            // while the warning is hidden.
            w.SendMessage(WM_TIMER, StatusWindow::kBlinkTimer, 0); // a blink tick, when it blinks
        }
        KillTimer(nullptr, timer);
        g_paint_check = nullptr;
    });
    EXPECT_TRUE(m_ran);
    EXPECT_GE(checks, 6 * 10);
    vl::set_current_resource_handle(GetModuleHandleA(nullptr));
}

// The help pages of every topic in the real language libraries, page by page
// through the next button: each page shows its own text, counter, buttons and
// first frame. Snapshots (<language>_topic<t>_page<p>.png) are kept when
// VALTO_SNAPSHOT_DIR is set.
struct HelpLanguage {
    const char* library;
    const char* prefix;
};

void PrintTo(const HelpLanguage& l, std::ostream* os) { *os << l.library; }

class HelpPagesLanguageTest : public StatusWindowTest, public ::testing::WithParamInterface<HelpLanguage> { };

TEST_P(HelpPagesLanguageTest, EveryPageOfEveryTopicLooksRight)
{
    const HelpLanguage& language = GetParam();
    vl::OwnedLibrary owned_library(LoadLibraryA((std::string(LANG_DIR) + "/" + language.library).c_str()));
    const HMODULE library = owned_library.get();
    ASSERT_TRUE(library) << language.library;
    vl::set_current_resource_handle(library);
    register_control_classes(); // as the status window does before its help button can be pressed
    auto string_of = [library](UINT id) {
        char text[4096] = {};
        LoadStringA(library, id, text, sizeof text);
        return std::string(text);
    };
    std::vector<std::string> texts;
    for (int topic = 0; topic < 4; ++topic) {
        SCOPED_TRACE(topic);
        HRSRC resource = FindResourceA(library, MAKEINTRESOURCEA(11010 + topic), RT_RCDATA);
        ASSERT_TRUE(resource);
        HelpPagesDialog dialog(resource, nullptr);
        int seen = 0;
        bool done = false;
        vl::set_idle_hook([&] {
            HWND d = dialog.GetSafeHwnd();
            if (!d || done || dialog.current_page() != seen)
                return;
            const HelpPagesDialog::Page page = dialog.page_at(seen);
            char title[256] = {};
            GetWindowTextA(d, title, sizeof title);
            EXPECT_EQ(std::string(title), dialog.title());
            EXPECT_FALSE(dialog.title().empty());
            EXPECT_EQ(item_text(d, HelpPagesDialog::kCounter),
                std::to_string(seen + 1) + "/" + std::to_string(dialog.page_count()));
            const std::string text = item_text(d, HelpPagesDialog::kPageText);
            EXPECT_FALSE(text.empty()) << "page " << seen + 1;
            EXPECT_EQ(text, string_of(page.text));
            texts.push_back(text);
            EXPECT_EQ(enabled(d, HelpPagesDialog::kPrevious), (page.flags & 0x04) != 0);
            EXPECT_EQ(enabled(d, HelpPagesDialog::kNext), (page.flags & 0x02) != 0);
            EXPECT_EQ(enabled(d, IDOK), (page.flags & 0x01) != 0);
            EXPECT_EQ(visible(d, HelpPagesDialog::kAnimation), page.frames > 0);
            if (page.frames > 0) {
                EXPECT_EQ(dialog.animation().m_current_bitmap, page.first_bitmap);
            }
            keep_snapshot(d,
                std::string(language.prefix) + "_topic" + std::to_string(topic) + "_page" + std::to_string(seen + 1));
            ++seen;
            if (seen < dialog.page_count()) {
                EXPECT_TRUE(vl::inject_click(d, HelpPagesDialog::kNext)) << "page " << seen;
            } else {
                done = true;
                EXPECT_TRUE(vl::inject_click(d, IDOK));
            }
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        vl::set_idle_hook(nullptr);
        EXPECT_EQ(seen, dialog.page_count());
        EXPECT_GE(seen, 2) << "every topic has more than one page";
    }
    // No two pages share a text.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    vl::set_current_resource_handle(GetModuleHandleA(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Libraries, HelpPagesLanguageTest,
    ::testing::Values(HelpLanguage { "VLWCHENG.DLL", "en" }, HelpLanguage { "VLWCHJPN.DLL", "ja" }),
    [](const auto& info) { return std::string(info.param.prefix); });

} // namespace
