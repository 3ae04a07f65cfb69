// Scenario tests of the status window on the driven clock, with the LKAPI
// test double, a real registry and the window system's headless back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "StatusTestSupport.h"
#include "core/CommLibrary.h"
#include "core/ModuleState.h"
#include "core/Registry.h"
#include "core/StatusCode.h"
#include "services/HelpPagesDialog.h"
#include "vl/core.h"
#include "vl/gdi.h"
#include "vl/module.h"
#include "vl/resource.h"
#include "vl/shm.h"
#include "vl/spool.h"
#include "vl/window.h"
#include "window/StatusWindow.h"

using namespace status_test;

namespace {

constexpr const char* kPrinter = "Office TN";
constexpr const char* kModel = "TN-500";
constexpr const char* kPrinterKey = "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\P1";
constexpr const char* kServiceKey = "software\\VALTO\\WCH3\\WCHData";

// Replies that decode to the codes the tests show (no host name: owner unknown).
Bytes reply_for(int code)
{
    Bytes r = make_reply(0);
    auto detail = [&r](uint16_t d) {
        r[20] = uint8_t(d);
        r[21] = uint8_t(d >> 8);
    };
    switch (code) {
    case 1000:
        break;
    case 1001:
        r[19] = 1;
        break;
    case 2010:
        detail(148);
        break;
    case 2020:
        r[8] = 0x02;
        break;
    case 2040:
        r[8] = 0x08;
        break;
    case 3000:
        detail(392);
        break;
    case 3010:
        detail(128);
        break;
    case 3020:
        detail(138);
        break;
    case 4000:
        detail(256);
        break;
    case 4010:
        detail(385);
        break;
    case 4030:
        r[11] = 0x08;
        break;
    case 4032:
        r[11] = 0x02;
        break;
    case 5000:
        r[12] = 0x40;
        break;
    case 5010:
        r[12] = 0x20;
        break;
    case 5020:
        r[12] = 0x01;
        break;
    case 5030:
        r[12] = 0x08;
        break;
    case 5050:
        r[12] = 0x02;
        break;
    case 5060:
        r[12] = 0x10;
        break;
    case 6000:
        detail(1);
        break;
    case 7000:
        detail(16);
        break;
    default:
        ADD_FAILURE() << "no reply for " << code;
    }
    // Levels: consumable 60, light 50, both cassettes present.
    r[32] = 60;
    r[33] = 50;
    r[24] = 13; // A4
    r[25] = 14; // Letter
    r[34] = 80;
    r[35] = 40;
    return r;
}

std::string item_text(HWND dialog, int id)
{
    char buffer[1100] = {};
    GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
    return buffer;
}

bool visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }
// A dialog that ended is hidden at once and destroyed when its loop returns.
bool closed(HWND dialog) { return !IsWindow(dialog) || !IsWindowVisible(dialog); }
bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

void keep_snapshot(HWND hwnd, const std::string& name)
{
    if (const char* dir = std::getenv("VALTO_SNAPSHOT_DIR")) {
        EXPECT_TRUE(vl::snapshot_window(hwnd, std::string(dir) + "/" + name + ".png"));
    }
}

class StatusWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vl::set_clock(&m_clock);
        vl::set_screen_size(1024, 768);
        vl::clear_message_box_calls();
        vl::set_message_box_responder([this](const vl::MessageBoxCall& call) {
            m_boxes.push_back(call.text);
            return m_answer;
        });
        vl::set_current_resource_handle(GetModuleHandleA(nullptr));
        ASSERT_TRUE(m_double.loaded());
        m_set_device_id = bind<LKD_SetDeviceIDFn>(GetModuleHandleA("LKAPI.DLL"), "LKD_SetDeviceID");
        ASSERT_TRUE(m_set_device_id);
        m_set_device_id("MFG:VALTO;MDL:TN-500;CMD:KTX;");
        set_channels(0x0007);
        m_double.set_reply(reply_for(1000));

        vl::PrinterSetup setup;
        setup.name = kPrinter;
        setup.driver = "VALTO TN-500";
        setup.port = "NUL:";
        ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
        add_printer(LocalBranch, "P1", kPrinter);
        set_text(HKEY_CURRENT_USER, kServiceKey, "Unrelated", "kept");
        set_dword(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\WCHCommon", "LKAPIRECOVER", 0);
        for (const char* item : { "001", "007", "013", "100", "101", "999" })
            set_dword(HKEY_CURRENT_USER, std::string(kPrinterKey) + "\\Notify", item, 1);
        write_profile("MaxCaset=1\nMaxLight=1\nLightNearEnd=55\n");
        IdlePollInterval = 2;
        CommonKey.clear();
    }
    void TearDown() override
    {
        vl::set_idle_hook(nullptr);
        vl::set_message_box_responder(nullptr);
        vl::set_clock(nullptr);
        CommonKey.clear();
    }

    void write_profile(const std::string& settings)
    {
        m_profile = add_profile(m_root, kModel, "[" + std::string(kModel) + "]\n" + settings);
    }
    void set_channels(uint16_t flags)
    {
        uint8_t table[8];
        WriteChannelEntry(table, ChannelEntry { ChannelTypePreferred, flags, 1 });
        m_double.set_channels(table, 8, 1);
    }

    // Runs the window modally; script runs once from inside its modal loop
    // and the window is cancelled afterwards when it is still open.
    INT_PTR run(int compact, const std::function<void(StatusWindow&)>& script, const char* local = kPrinter,
        const char* network = "")
    {
        bool ran = false;
        m_window.m_comm = &m_comm;
        m_window.m_compact = compact;
        vl::set_idle_hook([&] {
            if (ran || !m_window.GetSafeHwnd())
                return;
            ran = true;
            script(m_window);
            if (m_window.GetSafeHwnd() && IsWindow(m_window.GetSafeHwnd()))
                m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        INT_PTR result = m_window.Run(local, network, kModel, m_profile.c_str(), 0);
        vl::set_idle_hook(nullptr);
        m_ran = ran;
        return result;
    }

    std::string service_text() const
    {
        Value v = get_value(HKEY_CURRENT_USER, kServiceKey, kPrinter);
        return v.has ? std::string(reinterpret_cast<const char*>(v.data.data())) : "<none>";
    }

    vl::testing::TempRoot m_root;
    vl::ManualClock m_clock { 0 };
    LkapiDouble m_double;
    LKD_SetDeviceIDFn m_set_device_id = nullptr;
    CommLibrary m_comm;
    StatusWindow m_window;
    std::string m_profile;
    std::vector<std::string> m_boxes;
    int m_answer = IDOK;
    bool m_ran = false;
};

TEST_F(StatusWindowTest, FullFormStartsAndShowsThePrintersStatus)
{
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        char caption[128];
        GetWindowTextA(d, caption, sizeof caption);
        EXPECT_STREQ(caption, "Printer status : Office TN");
        EXPECT_EQ(item_text(d, 212), "Reading the status...");
        for (int id : { 214, 215, 380, 381, 382, 383 })
            EXPECT_FALSE(visible(d, id)) << id;
        EXPECT_TRUE(visible(d, 1));
        EXPECT_EQ(w.m_monitor->m_limits.max_caset, 1);
        EXPECT_EQ(w.m_monitor->m_limits.max_light, 1);
        EXPECT_EQ(w.m_monitor->m_limits.light_near_end, 55);
        HMENU menu = GetSystemMenu(d, FALSE);
        char item[32] = {};
        EXPECT_GT(GetMenuStringA(menu, 912, item, sizeof item, MF_BYCOMMAND), 0);
        EXPECT_STREQ(item, "Version...");
        EXPECT_EQ(CommonKey, "software\\VALTO\\WCH3\\Driver\\VALTO TN-500");

        vl::advance_time(499);
        EXPECT_EQ(m_double.count("LKOpenChannel"), 0u) << "the first tick comes after 500 ms";
        vl::advance_time(1);
        EXPECT_EQ(m_double.count("LKOpenChannel"), 2u) << m_double.calls();
        EXPECT_EQ(w.m_monitor->m_status_channel, 0x100);
        EXPECT_EQ(w.m_monitor->m_data_channel, 0x101);
        EXPECT_EQ(item_text(d, 212), "Ready to print");
        EXPECT_EQ(w.m_animation_state, 1);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 1000);
        EXPECT_EQ(item_text(d, 307), "A4");
        EXPECT_TRUE(visible(d, 312));
        EXPECT_TRUE(visible(d, 313));
        EXPECT_EQ(w.m_cassette1_gauge.m_value, 80);
        EXPECT_EQ(w.m_cassette2_gauge.m_value, 40);
        EXPECT_EQ(w.m_consumable_gauge.m_value, 60);
        ASSERT_NE(w.m_light.GetBar(0), nullptr);
        EXPECT_EQ(w.m_light.GetBar(0)->m_value, 50);
        EXPECT_EQ(w.m_light.GetBar(0)->m_bar_color, RGB(255, 0, 0)) << "50 is at or below LightNearEnd 55";

        // Idle: a query every idle interval (2 s), nothing in between.
        size_t fetches = m_double.count("LKGetStatus");
        vl::advance_time(1000);
        EXPECT_EQ(m_double.count("LKGetStatus"), fetches);
        vl::advance_time(1000);
        EXPECT_GT(m_double.count("LKGetStatus"), fetches);
    });
    EXPECT_TRUE(m_ran);
    EXPECT_EQ(m_double.count("LKCloseChannel 256"), 1u);
    EXPECT_EQ(m_double.count("LKCloseChannel 257"), 1u);
    EXPECT_EQ(m_double.count("LKReceiveCancel 256"), 1u);
}

TEST_F(StatusWindowTest, NetworkNameServesWhenTheLocalNameIsEmpty)
{
    // The spooler of this machine knows the network printer by its name.
    vl::PrinterSetup setup;
    setup.name = "Remote TN";
    setup.driver = "VALTO TN-500";
    setup.port = "NUL:";
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    add_printer(NetworkBranch, "N1", "Remote TN");
    set_dword(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLNTarget\\N1", "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLNTarget\\N1", "Status", reply_for(5010));
    run(
        1,
        [&](StatusWindow& w) {
            char caption[128];
            GetWindowTextA(w.GetSafeHwnd(), caption, sizeof caption);
            EXPECT_STREQ(caption, "Printer status : Remote TN");
            EXPECT_EQ(w.m_mapping_name, "V_WCHS_Remote TN");
            EXPECT_EQ(w.m_name_kind, 1);
            EXPECT_STREQ(w.m_printer_key, "software\\VALTO\\WCH3\\WCHData\\VLNTarget\\N1");
            EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), "Service call");
            Value text = get_value(HKEY_CURRENT_USER, kServiceKey, "Remote TN");
            ASSERT_TRUE(text.has);
            EXPECT_STREQ(reinterpret_cast<const char*>(text.data.data()), "C1200 : Laser fault");
            EXPECT_TRUE(get_value(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLNTarget\\N1", "PopupPOSX").has);
        },
        "", "Remote TN");
    EXPECT_TRUE(m_ran);
    // Every backslash of a server name becomes a slash; a double-byte
    // character whose second byte is 0x5C stays whole.
    EXPECT_EQ(PrintingMappingName("\\\\srv\\queue"), "V_WCHS_//srv/queue");
    EXPECT_EQ(PrintingMappingName("\x95\x5C\\a"), "V_WCHS_\x95\x5C/a");
}

TEST_F(StatusWindowTest, WithoutADriverKeyTheWindowIsNotMade)
{
    EXPECT_EQ(run(
                  0, [](StatusWindow&) {}, "No Such Printer"),
        2);
    EXPECT_FALSE(m_ran);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], "The printer driver cannot be found.");
}

TEST_F(StatusWindowTest, SystemMenuCommandOpensTheVersionBox)
{
    bool ran = false;
    std::string module_version;
    m_window.m_comm = &m_comm;
    vl::set_idle_hook([&] {
        HWND active = GetActiveWindow();
        if (active && active != m_window.GetSafeHwnd() && GetDlgItem(active, 291)) {
            module_version = item_text(active, 291);
            EndDialog(active, IDOK);
            return;
        }
        if (ran || !m_window.GetSafeHwnd())
            return;
        ran = true;
        m_window.SendMessage(WM_SYSCOMMAND, 912 | 0x3, 0); // the low four bits do not count
        EXPECT_EQ(module_version, "Ver. 9.8.7");
        m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    m_window.Run(kPrinter, "", kModel, m_profile.c_str(), 0);
    vl::set_idle_hook(nullptr);
    EXPECT_TRUE(ran);
}

// Compact form: placement from PopupPOSX/PopupPOSY and the position written back.
struct PlacementCase {
    const char* name;
    int64_t x, y; // -1: value missing
    int want_x, want_y;
    bool written;
};

class PlacementTest : public StatusWindowTest, public ::testing::WithParamInterface<PlacementCase> { };

TEST_P(PlacementTest, CompactPopupIsPlaced)
{
    const PlacementCase& c = GetParam();
    if (c.x >= 0)
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSX", uint32_t(c.x));
    if (c.y >= 0)
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSY", uint32_t(c.y));
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(1001));
    run(1, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        RECT r, details;
        GetWindowRect(d, &r);
        GetWindowRect(GetDlgItem(d, 214), &details);
        int full_height = w.m_full_rect.bottom - w.m_full_rect.top;
        int width = r.right - r.left;
        int want_x = c.want_x == -1 ? (1024 - width) / 2 : c.want_x;
        int want_y = c.want_y == -1 ? (768 - full_height) / 2 : c.want_y;
        EXPECT_EQ(r.left, want_x);
        EXPECT_EQ(r.top, want_y);
        EXPECT_EQ(r.bottom, details.bottom + 10) << "compact height ends 10 pixels below the details button";
        EXPECT_LT(r.bottom - r.top, full_height);
        EXPECT_TRUE(visible(d, 214));
        for (int id : { 300, 312, 330, 339, 331, 364 })
            EXPECT_FALSE(visible(d, id)) << id;
        Value x = get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSX");
        Value y = get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSY");
        if (c.written) {
            EXPECT_EQ(int(x.dword()), want_x);
            EXPECT_EQ(int(y.dword()), want_y);
        } else {
            EXPECT_EQ(int64_t(x.dword()), c.x);
            EXPECT_EQ(int64_t(y.dword()), c.y);
        }
        // Start-up status: the stored reply, shown before the first tick.
        EXPECT_EQ(item_text(d, 212), "Printing");
        // Moving the popup writes its new place.
        w.MoveWindow(40, 50, width, r.bottom - r.top);
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSX").dword(), 40u);
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSY").dword(), 50u);
        // Expanding restores the full rectangle; moves then write nothing.
        w.SendMessage(WM_COMMAND, 214, 0);
        GetWindowRect(d, &r);
        EXPECT_EQ(r.bottom - r.top, full_height);
        EXPECT_FALSE(visible(d, 214));
        EXPECT_TRUE(visible(d, 300));
        w.MoveWindow(70, 80, width, full_height);
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSX").dword(), 40u);
    });
    EXPECT_TRUE(m_ran);
}

INSTANTIATE_TEST_SUITE_P(Positions, PlacementTest,
    ::testing::Values(PlacementCase { "stored", 100, 120, 100, 120, false },
        PlacementCase { "missing", -1, -1, -1, -1, true }, PlacementCase { "beyond_screen", 5000, 100, -1, 100, true },
        PlacementCase { "left_of_screen", 0xFFFFF000, 100, -1, 100, true },
        PlacementCase { "below_screen", 100, 900, 100, -1, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusWindowTest, FullFormMovesWriteNothing)
{
    run(0, [&](StatusWindow& w) {
        RECT r;
        w.GetWindowRect(&r);
        w.MoveWindow(10, 10, r.right - r.left, r.bottom - r.top);
    });
    EXPECT_FALSE(get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSX").has);
}

// A printer without its key under WCHData: the compact form keeps the size of
// the full form (details hidden), and expanding keeps that size instead of
// shrinking the window to nothing.
TEST_F(StatusWindowTest, CompactFormWithoutAPrinterKeyKeepsItsSizeWhenExpanded)
{
    vl::PrinterSetup setup;
    setup.name = "Unlisted TN";
    setup.driver = "VALTO TN-500";
    setup.port = "NUL:";
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    run(
        1,
        [&](StatusWindow& w) {
            HWND d = w.GetSafeHwnd();
            EXPECT_STREQ(w.m_printer_key, "");
            RECT before, after;
            GetWindowRect(d, &before);
            EXPECT_GT(before.bottom - before.top, 0);
            EXPECT_FALSE(visible(d, 300));
            EXPECT_TRUE(visible(d, 214));
            w.SendMessage(WM_COMMAND, 214, 0);
            GetWindowRect(d, &after);
            EXPECT_EQ(after.left, before.left);
            EXPECT_EQ(after.top, before.top);
            EXPECT_EQ(after.right - after.left, before.right - before.left);
            EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
            EXPECT_FALSE(visible(d, 214));
            EXPECT_TRUE(visible(d, 300));
        },
        "Unlisted TN");
    EXPECT_TRUE(m_ran);
}

// The printing path: the mapping is present and ComStatus says what the
// framework stored.
TEST_F(StatusWindowTest, PrintingPathFollowsComStatus)
{
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "V_WCHS_Office TN");
    ASSERT_TRUE(mapping);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(1001));
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        EXPECT_TRUE(w.m_monitor->m_printing);
        EXPECT_EQ(item_text(d, 212), "Printing");
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, kPrinterKey, "ComStatus").dword(), 2u) << "the reply was taken";
        EXPECT_EQ(m_double.count("LKGetStatus"), 0u) << "while printing the printer is not asked";
        EXPECT_EQ(m_double.count("LKGetDeviceID"), 0u);

        // ComStatus 2: nothing new, nothing shown.
        set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(3010));
        vl::advance_time(1000);
        EXPECT_EQ(item_text(d, 212), "Printing");

        // ComStatus 1 again: the new reply, a second later (printing polls every second).
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
        vl::advance_time(1000);
        EXPECT_EQ(item_text(d, 212), "Cover open");

        // ComStatus 3: the printing side failed for another model.
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 3);
        vl::advance_time(1000);
        EXPECT_EQ(item_text(d, 212), "Another model is connected");
        EXPECT_EQ(w.m_monitor->m_displayed_code, 6990);
        EXPECT_EQ(w.m_animation_state, 9);

        // ComStatus 0: the query failed; recovery is not allowed, display 0.
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 0);
        vl::advance_time(1000);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 0);
        EXPECT_EQ(w.m_animation_state, 8);
        EXPECT_EQ(item_text(d, 212), "Ready");
        EXPECT_EQ(w.m_recovery.m_recovery_state, RecoveryPart::NotNeeded);
    });
    EXPECT_TRUE(m_ran);
    CloseHandle(mapping);
}

TEST_F(StatusWindowTest, IdlePathChecksTheModelOnce)
{
    m_set_device_id("MFG:VALTO;MDL:TN-900;");
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        EXPECT_EQ(item_text(d, 212), "Another model is connected");
        EXPECT_EQ(w.m_monitor->m_displayed_code, 6990);
        EXPECT_EQ(m_double.count("LKOpenChannel"), 0u);
        EXPECT_FALSE(enabled(d, 300)) << "the detail panel is cleared";

        m_set_device_id("");
        vl::advance_time(2000);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 0) << "no model answer: the failed-query display";

        m_set_device_id("MDL:TN-500;");
        vl::advance_time(2000);
        EXPECT_TRUE(w.m_monitor->m_identity_confirmed);
        EXPECT_EQ(item_text(d, 212), "Ready to print");
        size_t asked = m_double.count("LKGetDeviceID");
        vl::advance_time(2000);
        EXPECT_EQ(m_double.count("LKGetDeviceID"), asked) << "a confirmed printer is not asked again";
    });
    EXPECT_TRUE(m_ran);
}

// Each row of the display table, shown through idle queries of one window.
struct DisplayRow {
    int code;
    int state;
    bool actions; // 380 and 381 shown, OK hidden
    bool show_383;
    const char* text;
    const char* service; // "<none>": the value is deleted
    int help_topic;
};

TEST_F(StatusWindowTest, EachStatusCodeShowsItsRow)
{
    const DisplayRow rows[] = {
        { 1000, 1, false, false, "Ready to print", "<none>", 0 },
        { 1001, 1, false, false, "Printing", "<none>", 0 },
        { 6000, 1, false, false, "Busy", "<none>", 0 },
        { 2010, 6, false, false, "Paper low", "<none>", 1 },
        { 2040, 10, false, false, "Waste toner nearly full", "<none>", 0 },
        { 3000, 7, true, false, "Paper out: load paper", "<none>", 0 },
        { 3010, 3, false, false, "Cover open", "<none>", 0 },
        { 3020, 2, false, false, "Toner out", "<none>", 0 },
        { 4000, 9, true, false, "Paper size mismatch", "<none>", 0 },
        { 4010, 7, true, true, "Manual feed", "<none>", 0 },
        { 4030, 4, false, false, "Paper jam", "<none>", 2 },
        { 4032, 5, false, false, "Unknown state", "<none>", 3 },
        { 5010, 9, false, false, "Service call", "C1200 : Laser fault", 0 },
        { 5060, 9, false, false, "Service call", "C1000 : Engine fault", 0 },
        { 5000, 9, false, false, "Unknown state", "C2000 : Fan fault", 0 },
        { 5020, 9, false, false, "Service call", "I0001 : Interface(Unknown part)", 0 },
        { 5030, 9, false, false, "Unknown state", "old text", 0 },
        { 7000, 8, false, false, "Ready", "<none>", 0 },
    };
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        for (const DisplayRow& row : rows) {
            SCOPED_TRACE(row.code);
            set_text(HKEY_CURRENT_USER, kServiceKey, kPrinter, "old text");
            size_t c1 = m_double.count("LKSend");
            m_double.set_reply(reply_for(row.code));
            vl::advance_time(2000);
            EXPECT_EQ(w.m_animation_state, row.state);
            EXPECT_EQ(visible(d, 380), row.actions);
            EXPECT_EQ(visible(d, 381), row.actions);
            EXPECT_EQ(visible(d, 383), row.show_383);
            EXPECT_EQ(visible(d, 1), !row.actions);
            EXPECT_EQ(item_text(d, 212), row.text);
            EXPECT_EQ(service_text(), row.service);
            EXPECT_EQ(w.m_help_topic, row.help_topic);
            bool service_code = row.code >= 5000 && row.code <= 5999;
            EXPECT_EQ(m_double.count("LKSend") - c1, service_code ? 1u : 0u);
            HMENU menu = GetSystemMenu(d, FALSE);
            EXPECT_EQ((GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0, row.actions);
            if (row.code == StatusManualFeed) {
                EXPECT_EQ(item_text(d, 383), "Continue");
            }
            if (row.code == StatusPaperMismatch) {
                EXPECT_EQ(item_text(d, 380), "Resume");
                EXPECT_EQ(item_text(d, 381), "Cancel job");
            }
            if (row.code == StatusTonerLow) {
                EXPECT_TRUE(visible(d, 382));
                EXPECT_EQ(item_text(d, 382), "Retry");
            } else {
                EXPECT_FALSE(visible(d, 382));
            }
        }
    });
    EXPECT_TRUE(m_ran);
    EXPECT_NE(m_double.calls().find("LKSend 256 ff ff c1 01"), std::string::npos) << m_double.calls();
}

TEST_F(StatusWindowTest, TonerLowBlinksAndAHostNameFillsTheText)
{
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        // Toner low (2020) with the consumable warning bit set.
        Bytes low = reply_for(1000);
        low[8] = 0x03;
        m_double.set_reply(low);
        vl::advance_time(500);
        EXPECT_EQ(item_text(d, 212), "Toner low");
        EXPECT_EQ(w.m_blink_enable, 1);
        EXPECT_NE(w.m_blink_timer, 0u);
        bool seen_hidden = false, seen_shown = false;
        for (int i = 0; i < 4; ++i) {
            vl::advance_time(500);
            (visible(d, 331) ? seen_shown : seen_hidden) = true;
        }
        EXPECT_TRUE(seen_hidden);
        EXPECT_TRUE(seen_shown);
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        EXPECT_EQ(w.m_blink_timer, 0u);
        EXPECT_TRUE(visible(d, 331));

        Bytes other = reply_for(1000);
        std::memcpy(other.data() + 38, "FARHOST", 7);
        m_double.set_reply(other);
        vl::advance_time(2000);
        EXPECT_EQ(item_text(d, 212), "Job of FARHOST waiting");
    });
    EXPECT_TRUE(m_ran);
}

TEST_F(StatusWindowTest, CompactPopupClosesOnAnUnflaggedStatusAndHolds2020)
{
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(2020));
    set_dword(HKEY_CURRENT_USER, std::string(kPrinterKey) + "\\Notify", "001", 0);
    run(1, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        EXPECT_TRUE(w.m_monitor->m_hold);
        EXPECT_EQ(item_text(d, 212), "Toner low");
        // 1001 (below 2000) keeps showing 2020 while held.
        m_double.set_reply(reply_for(1001));
        vl::advance_time(500);
        EXPECT_EQ(item_text(d, 212), "Toner low");
        EXPECT_EQ(w.m_animation_state, 7);
        // 1000's item flag is off, but the hold keeps the popup open.
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        EXPECT_FALSE(closed(d));
        EXPECT_EQ(item_text(d, 212), "Toner low");
        // 3010 clears the hold; then 1000 closes the popup on its tick.
        m_double.set_reply(reply_for(3010));
        vl::advance_time(2000);
        EXPECT_FALSE(w.m_monitor->m_hold);
        EXPECT_EQ(item_text(d, 212), "Cover open");
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        EXPECT_TRUE(closed(d));
    });
    EXPECT_TRUE(m_ran);
}

TEST_F(StatusWindowTest, ActionButtonsSendTheirValuesOnce)
{
    m_double.set_reply(reply_for(4000));
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        ASSERT_TRUE(visible(d, 380));
        EXPECT_EQ(item_text(d, 380), "Continue");
        vl::inject_click(d, 380);
        vl::pump_until_idle();
        EXPECT_NE(m_double.calls().find("LKSend 256 ff ff c1 03"), std::string::npos) << m_double.calls();
        EXPECT_EQ(item_text(d, 212), "Printing") << "display code 1001 after the action";
        EXPECT_FALSE(visible(d, 380));
        EXPECT_TRUE(visible(d, 1));
        // The acknowledged code is not shown again; another code is.
        vl::advance_time(2000);
        EXPECT_EQ(item_text(d, 212), "Printing");
        EXPECT_FALSE(visible(d, 380));
        m_double.set_reply(reply_for(3000));
        vl::advance_time(2000);
        EXPECT_TRUE(visible(d, 380));
        vl::inject_click(d, 381);
        vl::pump_until_idle();
        EXPECT_NE(m_double.calls().find("LKSend 256 ff ff c1 01"), std::string::npos);
        EXPECT_EQ(item_text(d, 212), "Ready to print") << "display code 1000";
        m_double.set_reply(reply_for(4010));
        vl::advance_time(2000);
        ASSERT_TRUE(visible(d, 383));
        size_t sends = m_double.count("LKSend 256 ff ff c1 00");
        vl::inject_click(d, 380);
        vl::pump_until_idle();
        EXPECT_EQ(m_double.count("LKSend 256 ff ff c1 00"), sends + 1);
    });
    EXPECT_TRUE(m_ran);
}

TEST_F(StatusWindowTest, ActionOnAnotherComputersJobAsksFirst)
{
    set_channels(0x4007);
    m_double.set_reply(reply_for(3000));
    m_answer = IDCANCEL;
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        vl::inject_click(d, 380);
        vl::pump_until_idle();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], "The job comes from another computer. Go on?");
        EXPECT_EQ(m_double.count("LKSend"), 0u) << m_double.calls();
        EXPECT_TRUE(visible(d, 380));
        m_answer = IDOK;
        vl::inject_click(d, 380);
        vl::pump_until_idle();
        EXPECT_EQ(m_double.count("LKSend 256 ff ff c1 00"), 1u);
    });
    EXPECT_TRUE(m_ran);
}

TEST_F(StatusWindowTest, CompactActionClosesThePopup)
{
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(3000));
    m_double.set_reply(reply_for(3000));
    run(1, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        // The start-up status shows the text; the buttons come with the first tick.
        EXPECT_EQ(item_text(d, 212), "Paper out: load paper");
        EXPECT_FALSE(visible(d, 380));
        vl::advance_time(500);
        ASSERT_TRUE(visible(d, 380));
        vl::inject_click(d, 381);
        vl::pump_until_idle();
        EXPECT_TRUE(closed(d));
    });
    EXPECT_TRUE(m_ran);
}

TEST_F(StatusWindowTest, EscapeAndAltF4AreSwallowedWhileAnActionIsOffered)
{
    // Keys must pass through the window's own modal loop (pre-translation),
    // so the script runs one step per idle turn of that loop.
    m_double.set_reply(reply_for(3000));
    m_window.m_comm = &m_comm;
    int step = 0;
    vl::set_idle_hook([&] {
        HWND d = m_window.GetSafeHwnd();
        if (!d || closed(d))
            return;
        switch (step++) {
        case 0:
            vl::advance_time(500);
            ASSERT_TRUE(visible(d, 380));
            vl::inject_key_press(VK_ESCAPE);
            break;
        case 1: {
            EXPECT_FALSE(closed(d)) << "Escape is swallowed";
            vl::inject_key(VK_MENU, true);
            vl::inject_key(VK_F4, true);
            break;
        }
        case 2: {
            ASSERT_TRUE(GetKeyState(VK_F4) & 0x8000);
            // Even with the Close item enabled, Close while F4 is down is swallowed.
            HMENU menu = GetSystemMenu(d, FALSE);
            EXPECT_TRUE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
            EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
            m_window.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_FALSE(closed(d));
            vl::inject_key(VK_F4, false);
            vl::inject_key(VK_MENU, false);
            break;
        }
        case 3:
            EXPECT_FALSE(closed(d));
            // Once no action is offered, Escape closes the window.
            m_double.set_reply(reply_for(1000));
            vl::advance_time(2000);
            EXPECT_FALSE(visible(d, 380));
            EXPECT_TRUE(visible(d, 1));
            vl::inject_key_press(VK_ESCAPE);
            break;
        default:
            ADD_FAILURE() << "the window stayed open";
            m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        }
    });
    EXPECT_EQ(m_window.Run(kPrinter, "", kModel, m_profile.c_str(), 0), IDCANCEL);
    vl::set_idle_hook(nullptr);
    EXPECT_EQ(step, 4);
}

// Enter while the details button of the compact popup has the focus expands
// the window; once expanded, Enter on OK closes it.
TEST_F(StatusWindowTest, EnterOnTheDetailsButtonExpandsInsteadOfClosing)
{
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(1001));
    m_window.m_comm = &m_comm;
    m_window.m_compact = 1;
    int step = 0;
    vl::set_idle_hook([&] {
        HWND d = m_window.GetSafeHwnd();
        if (!d || closed(d))
            return;
        switch (step++) {
        case 0:
            ::SetFocus(GetDlgItem(d, 214));
            break;
        case 1:
            EXPECT_EQ(m_window.m_details_focus, 1) << "taken from the button's owner-draw focus state";
            vl::inject_key_press(VK_RETURN);
            break;
        case 2:
            EXPECT_FALSE(closed(d));
            EXPECT_EQ(m_window.m_compact, 0);
            EXPECT_FALSE(visible(d, 214));
            EXPECT_TRUE(visible(d, 300));
            ::SetFocus(GetDlgItem(d, IDOK));
            vl::inject_key_press(VK_RETURN);
            break;
        default:
            ADD_FAILURE() << "the window stayed open";
            m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        }
    });
    EXPECT_EQ(m_window.Run(kPrinter, "", kModel, m_profile.c_str(), 0), IDOK);
    vl::set_idle_hook(nullptr);
    EXPECT_EQ(step, 3);
}

TEST_F(StatusWindowTest, DataNotificationStoresTheServiceCallText)
{
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        ASSERT_EQ(w.m_monitor->m_data_channel, 0x101);
        Bytes block(19, 0);
        block[0] = 8;
        block[1] = 8;
        block[17] = 2;
        block[18] = 1;
        m_double.set_receive_data(block.data(), 19);
        w.SendMessage(WM_USER + 1, 0, 0x100); // not the data channel
        EXPECT_EQ(service_text(), "<none>");
        w.SendMessage(WM_USER + 1, 0, 0x101);
        EXPECT_EQ(service_text(), "E0001 : Fuser fault");

        // A number without a string stores nothing; a short block is no record.
        set_text(HKEY_CURRENT_USER, kServiceKey, kPrinter, "before");
        block[18] = 9;
        m_double.set_receive_data(block.data(), 19);
        w.SendMessage(WM_USER + 1, 0, 0x101);
        EXPECT_EQ(service_text(), "before");
        Bytes short_block(10, 8);
        m_double.set_receive_data(short_block.data(), 10);
        w.SendMessage(WM_USER + 1, 0, 0x101);
        EXPECT_EQ(service_text(), "before");

        // Command 91 shows the stored text.
        m_boxes.clear();
        w.SendMessage(WM_COMMAND, 91, 0);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], "before");
        auto calls = vl::message_box_calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().caption, "Service Call Error!");
        EXPECT_EQ(calls.back().flags & MB_ICONINFORMATION, UINT(MB_ICONINFORMATION));
    });
    EXPECT_TRUE(m_ran);
}

struct PanelCase {
    const char* settings;
    bool tray2, light;
};

TEST_F(StatusWindowTest, DetailPanelFollowsMaxCasetAndMaxLight)
{
    const PanelCase cases[] = {
        { "MaxCaset=0\nMaxLight=0\n", false, false },
        { "MaxCaset=1\nMaxLight=0\n", true, false },
        { "MaxCaset=0\nMaxLight=1\n", false, true },
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.settings);
        write_profile(c.settings);
        StatusWindow window;
        window.m_comm = &m_comm;
        bool ran = false;
        vl::set_idle_hook([&] {
            if (ran || !window.GetSafeHwnd())
                return;
            ran = true;
            HWND d = window.GetSafeHwnd();
            vl::advance_time(500);
            EXPECT_EQ(visible(d, 313), c.tray2);
            EXPECT_EQ(enabled(d, 308), c.tray2);
            EXPECT_EQ(visible(d, 364), c.light);
            EXPECT_EQ(visible(d, 363), c.light);
            window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        window.Run(kPrinter, "", kModel, m_profile.c_str(), 0);
        vl::set_idle_hook(nullptr);
        EXPECT_TRUE(ran);
    }
}

// Bad input: what is stored or delivered is wrong; the display falls back.
TEST_F(StatusWindowTest, StoredStatusOfTheWrongLengthOrTaggedFallsBack)
{
    struct Case {
        Bytes stored;
        const char* text;
    };
    Bytes tagged = { 'h', 'b', 'm', 1, 1, 0, 0xFF };
    Bytes short_reply = reply_for(3010);
    short_reply.resize(60);
    const Case cases[] = { { short_reply, "Ready" }, { tagged, "No status available" }, { {}, "Ready" } };
    for (const Case& c : cases) {
        if (c.stored.empty())
            Registry(HKEY_CURRENT_USER, kPrinterKey, false, KEY_ALL_ACCESS).DeleteValue("Status");
        else
            set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", c.stored);
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
        StatusWindow window;
        window.m_comm = &m_comm;
        window.m_compact = 1;
        bool ran = false;
        vl::set_idle_hook([&] {
            if (ran || !window.GetSafeHwnd())
                return;
            ran = true;
            EXPECT_EQ(item_text(window.GetSafeHwnd(), 212), c.text);
            window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        window.Run(kPrinter, "", kModel, m_profile.c_str(), 0);
        vl::set_idle_hook(nullptr);
        EXPECT_TRUE(ran);
    }
}

TEST_F(StatusWindowTest, StoredReplyWhilePrintingMustBeWholeAndValid)
{
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "V_WCHS_Office TN");
    ASSERT_TRUE(mapping);
    Bytes broken = reply_for(3010);
    broken[17] = 0; // no signature
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", broken);
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 0);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), "Ready");
        Bytes longer = reply_for(3010);
        longer.resize(150, 0);
        set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", longer);
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
        vl::advance_time(1000);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 0);
    });
    EXPECT_TRUE(m_ran);
    CloseHandle(mapping);
}

// The trace of a read dumps the bytes that this read delivered: from the
// registry while printing (as many as the stored value holds, at most 102),
// never the copy of an earlier reply that a bad value left in place.
TEST_F(StatusWindowTest, TraceDumpsTheBytesOfThisRead)
{
    auto dump = [](const Bytes& bytes) {
        std::string text = "\n                           ";
        for (uint8_t b : bytes) {
            char part[4];
            std::snprintf(part, sizeof part, "%02x:", b);
            text += part;
        }
        return text + "\n";
    };
    auto trace = [this] {
        std::ifstream in(m_root.path() + "/drives/c/HERON.LOG", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "V_WCHS_Office TN");
    ASSERT_TRUE(mapping);
    Bytes first = reply_for(1001);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", first);
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    TraceFlag = 1;
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        EXPECT_NE(trace().find(dump(first)), std::string::npos);
        struct Case {
            const char* name;
            Bytes stored;
        };
        Bytes broken = reply_for(3010);
        broken[17] = 0;
        Bytes short_reply = reply_for(3010);
        short_reply.resize(60);
        const Case cases[] = { { "not valid", broken }, { "short", short_reply } };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", c.stored);
            set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
            vl::advance_time(1000);
            EXPECT_EQ(w.m_monitor->m_displayed_code, 0);
            EXPECT_NE(trace().find(dump(c.stored)), std::string::npos);
        }
    });
    TraceFlag = 0;
    EXPECT_TRUE(m_ran);
    CloseHandle(mapping);
}

TEST_F(StatusWindowTest, MissingStringsFallBack)
{
    // 2040's text exists, 4032's does not: string 2101 instead; missing
    // service-call strings store nothing.
    m_double.set_reply(reply_for(4032));
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), "Unknown state");
        set_text(HKEY_CURRENT_USER, kServiceKey, kPrinter, "old");
        Bytes r = make_reply(0);
        r[12] = 0x04; // 5040: string 1732 is missing
        m_double.set_reply(r);
        vl::advance_time(2000);
        EXPECT_EQ(service_text(), "old");
    });
    EXPECT_TRUE(m_ran);
}

TEST_F(StatusWindowTest, DebugModeUsesSimulatedValues)
{
    write_profile("Debug=1\n");
    Bytes simulated = reply_for(3010);
    simulated[1] = 0xC0;
    set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", simulated);
    set_dword(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "SRVERR", 1);
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), "Cover open");
        EXPECT_EQ(m_double.count("LKOpenChannel"), 0u);
        EXPECT_EQ(m_double.count("LKGetDeviceID"), 0u);
        w.SendMessage(WM_USER + 1, 0, 0);
        EXPECT_EQ(service_text(), "E0001 : Fuser fault");

        // Without a channel a status notification for channel 0 reads the
        // simulated status at once.
        Bytes toner_out = reply_for(3020);
        toner_out[1] = 0xC0;
        set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", toner_out);
        w.SendMessage(WM_USER + 2, 0, 0);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), "Toner out");

        // Making a button the default is no data notification: after an
        // action the simulated service call is not stored again.
        simulated = reply_for(3000);
        simulated[1] = 0xC0;
        set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", simulated);
        vl::advance_time(2000);
        ASSERT_TRUE(visible(w.GetSafeHwnd(), 380));
        EXPECT_EQ(service_text(), "<none>");
        w.SendMessage(WM_COMMAND, 380, 0);
        EXPECT_TRUE(visible(w.GetSafeHwnd(), 1));
        EXPECT_EQ(service_text(), "<none>");

        // A simulated reply marked 0xC0 that is still not a valid reply
        // (no signature) shows code 0, not the last code.
        simulated = reply_for(3010);
        simulated[1] = 0xC0;
        simulated[17] = 0;
        set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", simulated);
        vl::advance_time(2000);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 0);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), "Ready");
    });
    EXPECT_TRUE(m_ran);
}

// The entry points, through the resource library file.
TEST_F(StatusWindowTest, EntryPointResults)
{
    bool opened = false;
    vl::set_idle_hook([&] {
        HWND active = GetActiveWindow();
        if (!active || opened)
            return;
        opened = true;
        SendMessageA(active, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(StartStatusWindow(0, kPrinter, "", kModel, m_profile.c_str(), STATUSWIN_RES), 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(vl::current_resource_handle(), GetModuleHandleA(nullptr));
    EXPECT_EQ(StartStatusWindow(1, kPrinter, "", kModel, m_profile.c_str(), "/no/such/RES.DLL"), 1);
    m_double.set_init_result(-1);
    opened = false;
    EXPECT_EQ(StartStatusWindow(1, kPrinter, "", kModel, m_profile.c_str(), STATUSWIN_RES), 1);
    EXPECT_FALSE(opened);
    vl::set_idle_hook(nullptr);
}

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
    HMODULE library = LoadLibraryA((std::string(LANG_DIR) + "/" + c.library).c_str());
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
            std::string text = item_text(d, 212);
            EXPECT_FALSE(text.empty()) << state;
            texts.push_back(text);
            keep_snapshot(d, prefix + state);
        };
        vl::advance_time(500);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 6990);
        shot("wrong_model");
        m_set_device_id("");
        vl::advance_time(2000);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 0);
        shot("no_connection");
        m_set_device_id("MDL:TN-500;");
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 1000);
        shot("ready");
        m_double.set_reply(reply_for(1001));
        vl::advance_time(2000);
        shot("printing");
        m_double.set_reply(reply_for(3000));
        vl::advance_time(2000);
        EXPECT_TRUE(visible(d, 380));
        EXPECT_TRUE(visible(d, 381));
        shot("paper_out");
        m_double.set_reply(reply_for(4030));
        vl::advance_time(2000);
        EXPECT_EQ(w.m_animation_state, 4);
        shot("jam");
        m_double.set_reply(reply_for(5010));
        vl::advance_time(2000);
        shot("service_call");
        Bytes low = reply_for(1000);
        low[8] = 0x03;
        low[32] = 8;
        m_double.set_reply(low);
        vl::advance_time(2000);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 2020);
        if (!c.compact) {
            EXPECT_NE(w.m_blink_timer, 0u);
        }
        shot("toner_low");
    });
    EXPECT_TRUE(m_ran);
    // Every state has its own text.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    vl::set_current_resource_handle(GetModuleHandleA(nullptr));
    FreeLibrary(library);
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
    HMODULE library = LoadLibraryA((std::string(LANG_DIR) + "/VLWCHENG.DLL").c_str());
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
            if (w.m_blink_timer)
                w.BlinkTick();
        }
        KillTimer(nullptr, timer);
        g_paint_check = nullptr;
    });
    EXPECT_TRUE(m_ran);
    EXPECT_GE(checks, 6 * 10);
    vl::set_current_resource_handle(GetModuleHandleA(nullptr));
    FreeLibrary(library);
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
    HMODULE library = LoadLibraryA((std::string(LANG_DIR) + "/" + language.library).c_str());
    ASSERT_TRUE(library) << language.library;
    vl::set_current_resource_handle(library);
    RegisterControlClasses(); // as the status window does before its help button can be pressed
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
            if (!d || done || dialog.CurrentPage() != seen)
                return;
            const HelpPagesDialog::Page page = dialog.PageAt(seen);
            char title[256] = {};
            GetWindowTextA(d, title, sizeof title);
            EXPECT_EQ(std::string(title), dialog.Title());
            EXPECT_FALSE(dialog.Title().empty());
            EXPECT_EQ(item_text(d, 242), std::to_string(seen + 1) + "/" + std::to_string(dialog.PageCount()));
            const std::string text = item_text(d, 231);
            EXPECT_FALSE(text.empty()) << "page " << seen + 1;
            EXPECT_EQ(text, string_of(page.text));
            texts.push_back(text);
            EXPECT_EQ(enabled(d, 232), (page.flags & 0x04) != 0);
            EXPECT_EQ(enabled(d, 233), (page.flags & 0x02) != 0);
            EXPECT_EQ(enabled(d, IDOK), (page.flags & 0x01) != 0);
            EXPECT_EQ(visible(d, 230), page.frames > 0);
            if (page.frames > 0) {
                EXPECT_EQ(dialog.Animation().m_current_bitmap, page.first_bitmap);
            }
            keep_snapshot(d,
                std::string(language.prefix) + "_topic" + std::to_string(topic) + "_page" + std::to_string(seen + 1));
            ++seen;
            if (seen < dialog.PageCount()) {
                EXPECT_TRUE(vl::inject_click(d, 233)) << "page " << seen;
            } else {
                done = true;
                EXPECT_TRUE(vl::inject_click(d, IDOK));
            }
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        vl::set_idle_hook(nullptr);
        EXPECT_EQ(seen, dialog.PageCount());
        EXPECT_GE(seen, 2) << "every topic has more than one page";
    }
    // No two pages share a text.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    vl::set_current_resource_handle(GetModuleHandleA(nullptr));
    FreeLibrary(library);
}

INSTANTIATE_TEST_SUITE_P(Libraries, HelpPagesLanguageTest,
    ::testing::Values(HelpLanguage { "VLWCHENG.DLL", "en" }, HelpLanguage { "VLWCHJPN.DLL", "ja" }),
    [](const auto& info) { return std::string(info.param.prefix); });

} // namespace

// The Close item greyed for an offered action is the status window's, even
// while another dialog of its thread (here the version box) is active.
TEST_F(StatusWindowTest, CloseItemOfTheStatusWindowIsGreyedWhileADialogIsOpenOverIt)
{
    bool ran = false;
    bool checked = false;
    auto greyed = [](HWND window) {
        HMENU menu = GetSystemMenu(window, FALSE);
        return menu && (GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
    };
    m_window.m_comm = &m_comm;
    vl::set_idle_hook([&] {
        HWND status = m_window.GetSafeHwnd();
        HWND active = GetActiveWindow();
        if (active && active != status && GetDlgItem(active, 291)) {
            if (checked)
                return;
            checked = true;
            m_double.set_reply(reply_for(3000));
            vl::advance_time(2000);
            EXPECT_TRUE(visible(status, 380));
            EXPECT_TRUE(greyed(status));
            EXPECT_FALSE(greyed(active)) << "the version box keeps its Close item";
            EndDialog(active, IDOK);
            return;
        }
        if (ran || !status)
            return;
        ran = true;
        vl::advance_time(500);
        m_window.SendMessage(WM_SYSCOMMAND, 912, 0);
        EXPECT_TRUE(checked);
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        EXPECT_FALSE(greyed(status)) << "enabled again with the OK button";
        m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    m_window.Run(kPrinter, "", kModel, m_profile.c_str(), 0);
    vl::set_idle_hook(nullptr);
    EXPECT_TRUE(ran);
}

// Code 7000 is shown as code 0: displayed code 0 and the levels reset.
TEST_F(StatusWindowTest, CodeSevenThousandResetsTheLevelsAsCodeZeroDoes)
{
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        ASSERT_EQ(w.m_cassette1_gauge.m_value, 80);
        m_double.set_reply(reply_for(7000));
        vl::advance_time(2000);
        EXPECT_EQ(item_text(d, 212), "Ready");
        EXPECT_EQ(w.m_animation_state, 8);
        EXPECT_EQ(w.m_monitor->m_displayed_code, 0);
        EXPECT_EQ(w.m_cassette1_gauge.m_value, 0);
        EXPECT_FALSE(visible(d, 313)) << "no second cassette once the levels are reset";
        ASSERT_NE(w.m_light.GetBar(0), nullptr);
        EXPECT_EQ(w.m_light.GetBar(0)->m_value, 0);
    });
    EXPECT_TRUE(m_ran);
}

// While the recovery tool runs the window does not poll; its answer lets
// polling go on.
TEST_F(StatusWindowTest, PollingGoesOnAfterTheRecoveryToolsAnswer)
{
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        w.m_recovery.m_recovery_state = RecoveryPart::ToolStarted;
        vl::advance_time(2000);
        size_t fetches = m_double.count("LKGetStatus");
        vl::advance_time(4000);
        EXPECT_EQ(m_double.count("LKGetStatus"), fetches) << "no polling while the tool runs";

        // The tool reports a repair; the request router has no key, so the
        // repair counts as complete (state 2).
        w.SendMessage(RecoveryPart::kRecoveryReplyMessage, 0, RecoveryPart::kFlagComplete);
        EXPECT_EQ(w.m_recovery.m_recovery_state, RecoveryPart::NotNeeded);
        m_double.set_reply(reply_for(3010));
        vl::advance_time(1000);
        EXPECT_GT(m_double.count("LKGetStatus"), fetches);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), "Cover open");
    });
    EXPECT_TRUE(m_ran);
}
