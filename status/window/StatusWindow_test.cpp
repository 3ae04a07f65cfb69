// Scenario tests of the status window on the driven clock, with the LKAPI
// test double, a real registry and the window system's headless back end:
// start-up, the two forms and their placement, the entry points, the action
// buttons and the keys.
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
#include "vl/resource.h"
#include "window/VersionDialog.h"
#include "vl/shm.h"

using namespace status_window_test;
using namespace lang_id;

namespace {

// The script passed to run works on the live window, and the checks after run look at what closing
// it left in the double's call log. The first argument 0 asks for the full form and 1 for the
// compact popup, as the later tests use it.
TEST_F(StatusWindowTest, FullFormStartsAndShowsThePrintersStatus)
{
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        char caption[128];
        GetWindowTextA(d, caption, sizeof caption);
        EXPECT_STREQ(caption, "Printer status : Office TN");
        // No time has passed on the driven clock yet, so this is still the text from start-up and
        // not one derived from a reply.
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Reading the status...");
        // The details button belongs to the compact form, and the others appear only with a status
        // that offers an action, so OK is the one button left.
        for (int id : { IDC_DETAILS, IDC_TROUBLE, IDC_RESUME, IDC_CANCEL_JOB, IDC_KEEP_PRINTING, IDC_CONTINUE })
            EXPECT_FALSE(visible(d, id)) << id;
        EXPECT_TRUE(visible(d, IDOK));
        EXPECT_EQ(w.snapshot().monitor.settings.limits.max_caset, 1);
        EXPECT_EQ(w.snapshot().monitor.settings.limits.max_light, 1);
        EXPECT_EQ(w.snapshot().monitor.settings.limits.light_near_end, 55);
        // FALSE returns the window's own copy of the system menu, the one the dialog has added its
        // item to. TRUE would reset that copy and lose the item.
        HMENU menu = GetSystemMenu(d, FALSE);
        char item[32] = {};
        EXPECT_GT(GetMenuStringA(menu, 912, item, sizeof item, MF_BYCOMMAND), 0);
        EXPECT_STREQ(item, "Version...");
        EXPECT_EQ(CommonKey, "software\\VALTO\\WCH3\\Driver\\VALTO TN-500");

        // The two steps pin the timer to its exact limit: at 499 ms nothing has been opened, and
        // the one further millisecond makes 500 and fires the first tick.
        vl::advance_time(499);
        EXPECT_EQ(m_double.count("LKOpenChannel"), 0u) << "the first tick comes after 500 ms";
        vl::advance_time(1);
        EXPECT_EQ(m_double.count("LKOpenChannel"), 2u) << m_double.calls();
        // The double's log writes channels in decimal, so 0x100 and 0x101 here are the 256 and 257
        // of the close checks at the end of this test.
        EXPECT_EQ(w.snapshot().monitor.status_channel, 0x100);
        EXPECT_EQ(w.snapshot().monitor.data_channel, 0x101);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Ready to print");
        EXPECT_EQ(w.snapshot().animation_state, 1);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 1000);
        EXPECT_EQ(item_text(d, IDC_CASSETTE1_NAME), "A4");
        EXPECT_TRUE(visible(d, IDC_CASSETTE1_GAUGE));
        EXPECT_TRUE(visible(d, IDC_CASSETTE2_GAUGE));
        EXPECT_EQ(w.snapshot().cassette1_level, 80);
        EXPECT_EQ(w.snapshot().cassette2_level, 40);
        EXPECT_EQ(w.snapshot().consumable_level, 60);
        // The level and colour below mean something only when the light bar is in use, so the
        // script stops here if it is not.
        ASSERT_TRUE(w.snapshot().light_bar);
        EXPECT_EQ(w.snapshot().light_level, 50);
        EXPECT_EQ(w.snapshot().light_color, RGB(255, 0, 0)) << "50 is at or below LightNearEnd 55";

        // Idle: a query every idle interval (2 s), nothing in between.
        size_t fetches = m_double.count("LKGetStatus");
        // Two steps of 1000 ms make up the 2000 ms interval. The count must stand still after the
        // first and grow after the second, which catches both a faster and a slower query rate.
        vl::advance_time(1000);
        EXPECT_EQ(m_double.count("LKGetStatus"), fetches);
        vl::advance_time(1000);
        EXPECT_GT(m_double.count("LKGetStatus"), fetches);
    });
    EXPECT_TRUE(m_ran);
    // Closing the window must release both channels exactly once and cancel the pending receive on
    // the status channel. These lines stand after run because the calls are made only as the
    // window goes away.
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
    add_printer(kNetworkBranch, "N1", "Remote TN");
    // ComStatus and the stored Status reply let the window show a status at start-up. The script
    // never advances the clock, so the text it checks can come only from these values.
    set_dword(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLNTarget\\N1", "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLNTarget\\N1", "Status", reply_for(5010));
    run(
        1,
        [&](StatusWindow& w) {
            char caption[128];
            GetWindowTextA(w.GetSafeHwnd(), caption, sizeof caption);
            EXPECT_STREQ(caption, "Printer status : Remote TN");
            // The mapping name is built from the network name, since the local name passed to run
            // is empty. It holds no backslash, so nothing in it is replaced.
            EXPECT_EQ(w.snapshot().mapping_name, "V_WCHS_Remote TN");
            EXPECT_EQ(w.snapshot().name_kind, 1);
            EXPECT_EQ(w.snapshot().printer_key, "software\\VALTO\\WCH3\\WCHData\\VLNTarget\\N1");
            EXPECT_EQ(item_text(w.GetSafeHwnd(), IDC_STATUSTEXT), "Service call");
            // The service text is stored under the printer's name as the value name, so several
            // printers can share the one key.
            Value text = get_value(HKEY_CURRENT_USER, kServiceKey, "Remote TN");
            ASSERT_TRUE(text.has);
            EXPECT_STREQ(reinterpret_cast<const char*>(text.data.data()), "C1200 : Laser fault");
            // No place was stored for this printer, so the compact form writes the one it chose.
            // That it lands under N1 shows that the network branch is used for writing as well as
            // for reading.
            EXPECT_TRUE(get_value(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLNTarget\\N1", "PopupPOSX").has);
        },
        "", "Remote TN");
    // The expectations inside the script count only if it was called. Without this check a window
    // that was never made would let the test pass.
    EXPECT_TRUE(m_ran);
    // Every backslash of a server name becomes a slash; a double-byte
    // character whose second byte is 0x5C stays whole.
    EXPECT_EQ(printing_mapping_name("\\\\srv\\queue"), "V_WCHS_//srv/queue");
    // The bytes 95 5C are one character, so the 5C stays, while the separate backslash before the
    // a turns into a slash. A replacement that went byte by byte would break the character.
    EXPECT_EQ(printing_mapping_name("\x95\x5C\\a"), "V_WCHS_\x95\x5C/a");
}

// The start must stop before any window exists: run gives 2, the script is not called, and the
// user gets exactly one message.
TEST_F(StatusWindowTest, WithoutADriverKeyTheWindowIsNotMade)
{
    EXPECT_EQ(run(
                  0, [](StatusWindow&) {}, "No Such Printer"),
        2);
    EXPECT_FALSE(m_ran);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], "The printer driver cannot be found.");
}

// The version box is modal, so sending the menu command does not return until the box closes. The
// idle hook therefore runs again inside the box's own loop, where its first branch reads the
// version and ends the box. Only then does the outer call go on to compare the text.
TEST_F(StatusWindowTest, SystemMenuCommandOpensTheVersionBox)
{
    bool ran = false;
    std::string module_version;
    m_window.start_with(nullptr, &m_comm, false);
    vl::set_idle_hook([&] {
        HWND active = GetActiveWindow();
        // The box is recognised by a control that only it has, so another active window is not
        // taken for it and closed.
        if (active && active != m_window.GetSafeHwnd() && GetDlgItem(active, VersionDialog::kStatusModule)) {
            module_version = item_text(active, VersionDialog::kStatusModule);
            EndDialog(active, IDOK);
            return;
        }
        if (ran || !m_window.GetSafeHwnd())
            return;
        // Set before the message is sent, because the hook is entered again while that call is
        // still waiting. Set afterwards, it would let the nested turn send the command a second
        // time.
        ran = true;
        // 912 is 0x390, so the value sent is 0x393. Windows uses the low four bits of a
        // WM_SYSCOMMAND parameter itself, and a handler has to mask them: 0x393 & 0xFFF0 is 0x390
        // again.
        m_window.SendMessage(WM_SYSCOMMAND, 912 | 0x3, 0); // the low four bits do not count
        EXPECT_EQ(module_version, "Ver. 9.8.7");
        m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    m_window.Run(kPrinter, "", kModel, m_profile.c_str(), 0);
    // The hook refers to locals of this test, so it has to be removed before they go out of scope.
    vl::set_idle_hook(nullptr);
    EXPECT_TRUE(ran);
}

// Compact form: placement from PopupPOSX/PopupPOSY and the position written back.
struct PlacementCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Wider than the registry's 32 bits so that -1 can mean a missing value without clashing with
    // a stored one such as 0xFFFFF000.
    int64_t x, y; // -1: value missing
    // -1 stands for the centred position, which the test works out from the real window size.
    int want_x, want_y;
    // True when start-up is expected to replace or create the stored place, false when it must
    // leave it alone.
    bool written;
};

class PlacementTest : public StatusWindowTest, public ::testing::WithParamInterface<PlacementCase> { };

TEST_P(PlacementTest, CompactPopupIsPlaced)
{
    const PlacementCase& c = GetParam();
    // A negative case value leaves the registry value out altogether, which is not the same as
    // storing a number outside the screen.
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
        GetWindowRect(GetDlgItem(d, IDC_DETAILS), &details);
        int full_height = w.snapshot().full_rect.bottom - w.snapshot().full_rect.top;
        int width = r.right - r.left;
        int want_x = c.want_x == -1 ? (1024 - width) / 2 : c.want_x;
        // The vertical centre is taken from the full height although the popup is shorter, so that
        // the expanded window is the one that sits in the middle. With a full height of 400 the
        // top would be (768 - 400) / 2 = 184.
        int want_y = c.want_y == -1 ? (768 - full_height) / 2 : c.want_y;
        EXPECT_EQ(r.left, want_x);
        EXPECT_EQ(r.top, want_y);
        EXPECT_EQ(r.bottom, details.bottom + 10) << "compact height ends 10 pixels below the details button";
        EXPECT_LT(r.bottom - r.top, full_height);
        EXPECT_TRUE(visible(d, IDC_DETAILS));
        // Hiding these controls goes together with the reduced height: they belong to the part
        // that the details button brings back.
        for (int id : { IDC_PAPER_GROUP, IDC_CASSETTE1_GAUGE, IDC_CONSUMABLE_GROUP, IDC_CONSUMABLE_GAUGE, IDC_CONSUMABLE_BLINK, IDC_LIGHT })
            EXPECT_FALSE(visible(d, id)) << id;
        Value x = get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSX");
        Value y = get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSY");
        // When one coordinate had to be corrected, both values must match the final place.
        // Otherwise the stored numbers must be unchanged.
        if (c.written) {
            EXPECT_EQ(int(x.dword()), want_x);
            EXPECT_EQ(int(y.dword()), want_y);
        } else {
            EXPECT_EQ(int64_t(x.dword()), c.x);
            EXPECT_EQ(int64_t(y.dword()), c.y);
        }
        // Start-up status: the stored reply, shown before the first tick.
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Printing");
        // Moving the popup writes its new place.
        w.MoveWindow(40, 50, width, r.bottom - r.top);
        // No close or tick comes between the move and this check, so the place has to be written
        // as part of the move itself.
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSX").dword(), 40u);
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSY").dword(), 50u);
        // Expanding restores the full rectangle; moves then write nothing.
        w.SendMessage(WM_COMMAND, IDC_DETAILS, 0);
        GetWindowRect(d, &r);
        EXPECT_EQ(r.bottom - r.top, full_height);
        EXPECT_FALSE(visible(d, IDC_DETAILS));
        EXPECT_TRUE(visible(d, IDC_PAPER_GROUP));
        w.MoveWindow(70, 80, width, full_height);
        // Still 40 and not 70: after expanding, the window counts as the full form, and the
        // popup's remembered place must survive its moves.
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, kPrinterKey, "PopupPOSX").dword(), 40u);
    });
    EXPECT_TRUE(m_ran);
}

// Each axis is judged by itself: x 5000 on a screen 1024 wide is centred while y 100 stays, and y
// 900 on a height of 768 is centred while x 100 stays. 0xFFFFF000 passes the test for a missing
// value as a positive 64-bit number, is stored as 32 bits, and read as signed it is -4096, left of
// the screen.
INSTANTIATE_TEST_SUITE_P(Positions, PlacementTest,
    ::testing::Values(PlacementCase { "stored", 100, 120, 100, 120, false },
        PlacementCase { "missing", -1, -1, -1, -1, true }, PlacementCase { "beyond_screen", 5000, 100, -1, 100, true },
        PlacementCase { "left_of_screen", 0xFFFFF000, 100, -1, 100, true },
        PlacementCase { "below_screen", 100, 900, 100, -1, true }),
    [](const auto& info) { return std::string(info.param.name); });

// Checked after the window has closed, so it covers start-up and closing as well as the move: none
// of them may leave a popup position behind.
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
    // The printer is known to the spooler but gets no key under WCHData, which is what separates
    // this case from a printer that does not exist.
    vl::PrinterSetup setup;
    setup.name = "Unlisted TN";
    setup.driver = "VALTO TN-500";
    setup.port = "NUL:";
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    run(
        1,
        [&](StatusWindow& w) {
            HWND d = w.GetSafeHwnd();
            EXPECT_EQ(w.snapshot().printer_key, "");
            RECT before, after;
            // Taken before the click as the reference: expanding must change which controls are
            // seen and leave all four edges as they are.
            GetWindowRect(d, &before);
            EXPECT_GT(before.bottom - before.top, 0);
            EXPECT_FALSE(visible(d, IDC_PAPER_GROUP));
            EXPECT_TRUE(visible(d, IDC_DETAILS));
            w.SendMessage(WM_COMMAND, IDC_DETAILS, 0);
            GetWindowRect(d, &after);
            EXPECT_EQ(after.left, before.left);
            EXPECT_EQ(after.top, before.top);
            EXPECT_EQ(after.right - after.left, before.right - before.left);
            EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
            EXPECT_FALSE(visible(d, IDC_DETAILS));
            EXPECT_TRUE(visible(d, IDC_PAPER_GROUP));
        },
        "Unlisted TN");
    EXPECT_TRUE(m_ran);
}

// Three replies are played in turn, and the last byte sent depends on both the code and the
// button: resume on 4000 sends 03, cancel on 3000 sends 01, and resume on 4010 sends 00.
TEST_F(StatusWindowTest, ActionButtonsSendTheirValuesOnce)
{
    // Set before the window starts, so that the first tick already fetches this reply.
    m_double.set_reply(reply_for(4000));
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        ASSERT_TRUE(visible(d, IDC_RESUME));
        EXPECT_EQ(item_text(d, IDC_RESUME), "Continue");
        vl::inject_click(d, IDC_RESUME);
        // A click only queues input. The handler runs when the queue is pumped, so the log and the
        // texts may be checked only after this.
        vl::pump_until_idle();
        EXPECT_NE(m_double.calls().find("LKSend 256 ff ff c1 03"), std::string::npos) << m_double.calls();
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Printing") << "display code 1001 after the action";
        EXPECT_FALSE(visible(d, IDC_RESUME));
        EXPECT_TRUE(visible(d, IDOK));
        // The acknowledged code is not shown again; another code is.
        vl::advance_time(2000);
        // The double still answers 4000 here, so a fresh query has brought the same code back. The
        // text stays as the action left it because that code was already dealt with.
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Printing");
        EXPECT_FALSE(visible(d, IDC_RESUME));
        m_double.set_reply(reply_for(3000));
        vl::advance_time(2000);
        EXPECT_TRUE(visible(d, IDC_RESUME));
        vl::inject_click(d, IDC_CANCEL_JOB);
        vl::pump_until_idle();
        EXPECT_NE(m_double.calls().find("LKSend 256 ff ff c1 01"), std::string::npos);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Ready to print") << "display code 1000";
        m_double.set_reply(reply_for(4010));
        vl::advance_time(2000);
        ASSERT_TRUE(visible(d, IDC_CONTINUE));
        // Counting before and after makes the check depend on this click alone, whatever was sent
        // earlier in the script.
        size_t sends = m_double.count("LKSend 256 ff ff c1 00");
        vl::inject_click(d, IDC_RESUME);
        vl::pump_until_idle();
        EXPECT_EQ(m_double.count("LKSend 256 ff ff c1 00"), sends + 1);
    });
    EXPECT_TRUE(m_ran);
}

// The same click is made twice with different answers to the question. Cancel must send nothing
// and leave the button in place for another try, and OK must send the value once.
TEST_F(StatusWindowTest, ActionOnAnotherComputersJobAsksFirst)
{
    set_channels(0x4007);
    m_double.set_reply(reply_for(3000));
    // The answer handed back by the message boxes of the test. It has to be set before the click,
    // because the question is asked while the click is handled.
    m_answer = IDCANCEL;
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        vl::inject_click(d, IDC_RESUME);
        vl::pump_until_idle();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], "The job comes from another computer. Go on?");
        EXPECT_EQ(m_double.count("LKSend"), 0u) << m_double.calls();
        EXPECT_TRUE(visible(d, IDC_RESUME));
        m_answer = IDOK;
        vl::inject_click(d, IDC_RESUME);
        vl::pump_until_idle();
        EXPECT_EQ(m_double.count("LKSend 256 ff ff c1 00"), 1u);
    });
    EXPECT_TRUE(m_ran);
}

// In the compact form an action ends the window, whereas the full form stays open and shows the
// next status.
TEST_F(StatusWindowTest, CompactActionClosesThePopup)
{
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(3000));
    // The stored reply feeds only the start-up text. The first tick asks the double, so it needs
    // the same code for the buttons to appear.
    m_double.set_reply(reply_for(3000));
    run(1, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        // The start-up status shows the text; the buttons come with the first tick.
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Paper out: load paper");
        EXPECT_FALSE(visible(d, IDC_RESUME));
        vl::advance_time(500);
        ASSERT_TRUE(visible(d, IDC_RESUME));
        vl::inject_click(d, IDC_CANCEL_JOB);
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
    m_window.start_with(nullptr, &m_comm, false);
    int step = 0;
    vl::set_idle_hook([&] {
        HWND d = m_window.GetSafeHwnd();
        // The hook can still be called while the window is being closed, and no further step may
        // run then.
        if (!d || closed(d))
            return;
        // The step advances before its body runs, so a nested or later idle turn never repeats it.
        // A failed ASSERT leaves only the hook, and the next turn goes on with the following step
        // until the default case ends the loop.
        switch (step++) {
        case 0:
            vl::advance_time(500);
            ASSERT_TRUE(visible(d, IDC_RESUME));
            // The key is only queued here. The modal loop handles it after the hook returns, which
            // is why its effect is checked in the next step.
            vl::inject_key_press(VK_ESCAPE);
            break;
        case 1: {
            EXPECT_FALSE(closed(d)) << "Escape is swallowed";
            // Both keys are pressed without being released, because the next step needs F4 to be
            // down while it sends the close command.
            vl::inject_key(VK_MENU, true);
            vl::inject_key(VK_F4, true);
            break;
        }
        case 2: {
            // The high bit says that the key is down. Without it the close command below would not
            // exercise the rule about F4.
            ASSERT_TRUE(GetKeyState(VK_F4) & 0x8000);
            // Even with the Close item enabled, Close while F4 is down is swallowed.
            HMENU menu = GetSystemMenu(d, FALSE);
            EXPECT_TRUE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
            EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
            m_window.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_FALSE(closed(d));
            // Released so that the Escape of the last step arrives as a plain key and no pressed
            // state is left over.
            vl::inject_key(VK_F4, false);
            vl::inject_key(VK_MENU, false);
            break;
        }
        case 3:
            EXPECT_FALSE(closed(d));
            // Once no action is offered, Escape closes the window.
            m_double.set_reply(reply_for(1000));
            vl::advance_time(2000);
            EXPECT_FALSE(visible(d, IDC_RESUME));
            EXPECT_TRUE(visible(d, IDOK));
            vl::inject_key_press(VK_ESCAPE);
            break;
        default:
            // Reached only if the last Escape did not close the window. Closing it here lets Run
            // return, so that the test fails instead of hanging.
            ADD_FAILURE() << "the window stayed open";
            m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        }
    });
    EXPECT_EQ(m_window.Run(kPrinter, "", kModel, m_profile.c_str(), 0), IDCANCEL);
    vl::set_idle_hook(nullptr);
    // Four steps mean that the Escape of step 3 closed the window. The result of Run cannot show
    // this, since the fallback also ends with IDCANCEL; it would have raised the count to 5.
    EXPECT_EQ(step, 4);
}

// Enter while the details button of the compact popup has the focus expands
// the window; once expanded, Enter on OK closes it.
TEST_F(StatusWindowTest, EnterOnTheDetailsButtonExpandsInsteadOfClosing)
{
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(1001));
    // The last argument selects the compact form, the only one that shows the details button.
    m_window.start_with(nullptr, &m_comm, 1);
    int step = 0;
    vl::set_idle_hook([&] {
        HWND d = m_window.GetSafeHwnd();
        if (!d || closed(d))
            return;
        switch (step++) {
        case 0:
            ::SetFocus(GetDlgItem(d, IDC_DETAILS));
            break;
        case 1:
            // Looked at one turn after the focus was set, because the button has to be drawn in
            // between for the state to be noted.
            EXPECT_EQ(m_window.snapshot().details_focus, 1) << "taken from the button's owner-draw focus state";
            vl::inject_key_press(VK_RETURN);
            break;
        case 2:
            EXPECT_FALSE(closed(d));
            EXPECT_EQ(m_window.snapshot().compact, 0);
            EXPECT_FALSE(visible(d, IDC_DETAILS));
            EXPECT_TRUE(visible(d, IDC_PAPER_GROUP));
            ::SetFocus(GetDlgItem(d, IDOK));
            vl::inject_key_press(VK_RETURN);
            break;
        default:
            ADD_FAILURE() << "the window stayed open";
            m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        }
    });
    // Here the result does tell the two endings apart: Enter on OK gives IDOK, and the fallback
    // would give IDCANCEL.
    EXPECT_EQ(m_window.Run(kPrinter, "", kModel, m_profile.c_str(), 0), IDOK);
    vl::set_idle_hook(nullptr);
    EXPECT_EQ(step, 3);
}

// The entry points, through the resource library file.
TEST_F(StatusWindowTest, EntryPointResults)
{
    // Doubles as a guard and a result: the hook closes the first window it sees and then does
    // nothing until the flag is reset.
    bool opened = false;
    vl::set_idle_hook([&] {
        HWND active = GetActiveWindow();
        if (!active || opened)
            return;
        opened = true;
        SendMessageA(active, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(start_status_window(0, kPrinter, "", kModel, m_profile.c_str(), STATUSWIN_RES), 0);
    EXPECT_TRUE(opened);
    // The resource library is in use only while the window runs. Afterwards resources must come
    // from the program itself again.
    EXPECT_EQ(vl::current_resource_handle(), GetModuleHandleA(nullptr));
    EXPECT_EQ(start_status_window(1, kPrinter, "", kModel, m_profile.c_str(), "/no/such/RES.DLL"), 1);
    m_double.set_init_result(-1);
    // Reset so that the hook would close and record a window if one appeared. With the flag left
    // true, the last check could not tell the difference.
    opened = false;
    EXPECT_EQ(start_status_window(1, kPrinter, "", kModel, m_profile.c_str(), STATUSWIN_RES), 1);
    EXPECT_FALSE(opened);
    vl::set_idle_hook(nullptr);
}

// The Close item greyed for an offered action is the status window's, even
// while another dialog of its thread (here the version box) is active.
TEST_F(StatusWindowTest, CloseItemOfTheStatusWindowIsGreyedWhileADialogIsOpenOverIt)
{
    // Two flags because the hook is entered on two levels: ran guards the turn that opens the
    // version box, checked guards the turns inside the box's loop.
    bool ran = false;
    bool checked = false;
    auto greyed = [](HWND window) {
        HMENU menu = GetSystemMenu(window, FALSE);
        return menu && (GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
    };
    m_window.start_with(nullptr, &m_comm, false);
    vl::set_idle_hook([&] {
        HWND status = m_window.GetSafeHwnd();
        HWND active = GetActiveWindow();
        if (active && active != status && GetDlgItem(active, VersionDialog::kStatusModule)) {
            if (checked)
                return;
            // Set first, since advancing the clock below runs timers and must not lead back into
            // this block.
            checked = true;
            m_double.set_reply(reply_for(3000));
            // The status window's timer keeps working while the box is open, so the new reply
            // offers an action behind the box.
            vl::advance_time(2000);
            EXPECT_TRUE(visible(status, IDC_RESUME));
            EXPECT_TRUE(greyed(status));
            EXPECT_FALSE(greyed(active)) << "the version box keeps its Close item";
            EndDialog(active, IDOK);
            return;
        }
        if (ran || !status)
            return;
        ran = true;
        // Gets the first tick done with no action offered, so the greying seen later is caused by
        // the reply set inside the box.
        vl::advance_time(500);
        m_window.SendMessage(WM_SYSCOMMAND, 912, 0);
        // The command above returned only after the box had closed, so the nested checks must have
        // been made by now.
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

} // namespace
