// Scenario tests of the status window's polling: the printing and idle
// paths, what each status shows, the service-call text, the detail panel,
// bad or missing input, the trace, debug mode and the recovery tool.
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

// The printing path: the mapping is present and ComStatus says what the
// framework stored.
TEST_F(StatusWindowTest, PrintingPathFollowsComStatus)
{
    // The name is the fixed prefix plus kPrinter; a mapping of that name is what sends the window
    // down the printing path. The handle has to stay open for the whole test, because the named
    // object goes away with its last handle and the window would then start asking the printer
    // itself.
    vl::OwnedHandle mapping(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "V_WCHS_Office TN"));
    ASSERT_TRUE(mapping);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(1001));
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    // The expectations inside the script run within the window's modal loop, and each step moves
    // the clock by exactly the time one poll needs: 500 ms for the first, 1000 ms for the later
    // ones while printing.
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        EXPECT_TRUE(w.snapshot().monitor.printing);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Printing");
        // ComStatus works as a handshake: 1 offers a reply, and the window writes 2 once it has
        // taken it. The next step depends on this 2.
        EXPECT_EQ(get_value(HKEY_CURRENT_USER, kPrinterKey, "ComStatus").dword(), 2u) << "the reply was taken";
        EXPECT_EQ(m_double.count("LKGetStatus"), 0u) << "while printing the printer is not asked";
        EXPECT_EQ(m_double.count("LKGetDeviceID"), 0u);

        // ComStatus 2: nothing new, nothing shown.
        set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(3010));
        // The stored reply already decodes to 3010, yet the text stays, since ComStatus is still
        // 2. A window that looked at Status alone would show "Cover open" here.
        vl::advance_time(1000);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Printing");

        // ComStatus 1 again: the new reply, a second later (printing polls every second).
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
        vl::advance_time(1000);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Cover open");

        // ComStatus 3: the printing side failed for another model.
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 3);
        vl::advance_time(1000);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Another model is connected");
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 6990);
        EXPECT_EQ(w.snapshot().animation_state, 9);

        // ComStatus 0: the query failed; recovery is not allowed, display 0.
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 0);
        vl::advance_time(1000);
        // The last stored reply is still the 3010 one, so code 0 shows that a failed query does
        // not fall back to the stored bytes.
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 0);
        EXPECT_EQ(w.snapshot().animation_state, 8);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Ready");
        // SetUp writes LKAPIRECOVER 0, which is why the failure leaves the recovery state alone.
        // The recovery test at the end sets it to 1 and gets ToolStarted after a failed query.
        EXPECT_EQ(w.snapshot().recovery_state, Recovery::NotNeeded);
    });
    EXPECT_TRUE(m_ran);
}

// Without the mapping the window asks the printer for its device ID and compares the model with
// kModel, TN-500. The test goes through a wrong model, an empty answer and the right model in one
// window, so it also shows that a mismatch is not final: the next poll asks again.
TEST_F(StatusWindowTest, IdlePathChecksTheModelOnce)
{
    m_set_device_id("MFG:VALTO;MDL:TN-900;");
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Another model is connected");
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 6990);
        // The model check comes before the channel is opened, so with TN-900 connected the library
        // sees no LKOpenChannel call.
        EXPECT_EQ(m_double.count("LKOpenChannel"), 0u);
        EXPECT_FALSE(enabled(d, IDC_PAPER_GROUP)) << "the detail panel is cleared";

        m_set_device_id("");
        vl::advance_time(2000);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 0) << "no model answer: the failed-query display";

        m_set_device_id("MDL:TN-500;");
        vl::advance_time(2000);
        EXPECT_TRUE(w.snapshot().monitor.identity_confirmed);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Ready to print");
        // The count is kept as a baseline because the earlier polls have already asked. Comparing
        // it after one more idle interval shows that identity_confirmed stops the question.
        size_t asked = m_double.count("LKGetDeviceID");
        vl::advance_time(2000);
        EXPECT_EQ(m_double.count("LKGetDeviceID"), asked) << "a confirmed printer is not asked again";
    });
    EXPECT_TRUE(m_ran);
}

// Each row of the display table, shown through idle queries of one window.
struct DisplayRow {
    // Passed to reply_for, so a new row needs a case there too; otherwise the helper reports a
    // failure for the unknown code.
    int code;
    int state;
    bool actions; // 380 and 381 shown, OK hidden
    bool show_383;
    const char* text;
    const char* service; // "<none>": the value is deleted
    int help_topic;
};

// One window runs through all rows in order, so a row also checks that what the row before it left
// behind is undone. For example, 3010 follows 3000 and must hide the two action buttons, bring OK
// back and enable Close again.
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
            // IdlePollInterval is 2 in the fixture, so 2000 ms gives one poll per row. The exact
            // LKSend count below relies on that: a second poll of a 5xxx code could send again.
            vl::advance_time(2000);
            EXPECT_EQ(w.snapshot().animation_state, row.state);
            EXPECT_EQ(visible(d, IDC_RESUME), row.actions);
            EXPECT_EQ(visible(d, IDC_CANCEL_JOB), row.actions);
            EXPECT_EQ(visible(d, IDC_CONTINUE), row.show_383);
            EXPECT_EQ(visible(d, IDOK), !row.actions);
            EXPECT_EQ(item_text(d, IDC_STATUSTEXT), row.text);
            EXPECT_EQ(service_text(), row.service);
            EXPECT_EQ(w.snapshot().help_topic, row.help_topic);
            // The request goes out for the whole 5000 to 5999 range, whether or not a text is
            // stored: 5030 keeps "old text" and still counts one LKSend.
            bool service_code = row.code >= 5000 && row.code <= 5999;
            EXPECT_EQ(m_double.count("LKSend") - c1, service_code ? 1u : 0u);
            HMENU menu = GetSystemMenu(d, FALSE);
            // Close is greyed together with the hidden OK button, so while Resume and Cancel job
            // are offered the user has to choose one of them. GetMenuState returns -1 for an
            // absent item, which would read as greyed and fail the rows without actions.
            EXPECT_EQ((GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0, row.actions);
            if (row.code == StatusManualFeed) {
                EXPECT_EQ(item_text(d, IDC_CONTINUE), "Continue");
            }
            if (row.code == StatusPaperMismatch) {
                EXPECT_EQ(item_text(d, IDC_RESUME), "Resume");
                EXPECT_EQ(item_text(d, IDC_CANCEL_JOB), "Cancel job");
            }
            if (row.code == StatusTonerLow) {
                EXPECT_TRUE(visible(d, IDC_KEEP_PRINTING));
                EXPECT_EQ(item_text(d, IDC_KEEP_PRINTING), "Retry");
            } else {
                EXPECT_FALSE(visible(d, IDC_KEEP_PRINTING));
            }
        }
    });
    EXPECT_TRUE(m_ran);
    // Checks the bytes of the request, which the counts in the loop do not cover. The 256 is
    // channel 0x100, while the data channel used in the notification test is 0x101.
    EXPECT_NE(m_double.calls().find("LKSend 256 ff ff c1 01"), std::string::npos) << m_double.calls();
}

TEST_F(StatusWindowTest, TonerLowBlinksAndAHostNameFillsTheText)
{
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        // Toner low (2020) with the consumable warning bit set.
        Bytes low = reply_for(1000);
        // Bit 0x02 is what reply_for sets for 2020 and 0x01 is the warning bit, so 0x03 carries
        // both.
        low[8] = 0x03;
        m_double.set_reply(low);
        vl::advance_time(500);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Toner low");
        EXPECT_EQ(w.snapshot().blink_enable, 1);
        EXPECT_NE(w.snapshot().blink_timer, 0u);
        bool seen_hidden = false, seen_shown = false;
        // Samples the control four times, half a second apart, and asks only that both states turn
        // up. Which phase comes first is left open, so the test does not depend on when the blink
        // timer started.
        for (int i = 0; i < 4; ++i) {
            vl::advance_time(500);
            (visible(d, IDC_CONSUMABLE_BLINK) ? seen_shown : seen_hidden) = true;
        }
        EXPECT_TRUE(seen_hidden);
        EXPECT_TRUE(seen_shown);
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        EXPECT_EQ(w.snapshot().blink_timer, 0u);
        // The blink may stop in its hidden phase, so ending it has to show the control again as
        // well as clear the timer.
        EXPECT_TRUE(visible(d, IDC_CONSUMABLE_BLINK));

        Bytes other = reply_for(1000);
        // The owner's name sits at byte 38 of the reply. With it filled in, a reply that otherwise
        // means 1000 shows the waiting job instead of "Ready to print".
        std::memcpy(other.data() + 38, "FARHOST", 7);
        m_double.set_reply(other);
        vl::advance_time(2000);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Job of FARHOST waiting");
    });
    EXPECT_TRUE(m_ran);
}

// The hold set by 2020 outranks two later replies: 1001, which is below 2000, and 1000, whose flag
// would otherwise close the popup. Only after 3010 has cleared the hold does the same 1000 reply
// close it, so the order of the steps is the test.
TEST_F(StatusWindowTest, CompactPopupClosesOnAnUnflaggedStatusAndHolds2020)
{
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", reply_for(2020));
    // SetUp writes 1 for this item, and this overwrites it before the window starts. The second
    // 1000 reply closes the popup because of it.
    set_dword(HKEY_CURRENT_USER, std::string(kPrinterKey) + "\\Notify", "001", 0);
    run(1, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        // The clock has not moved yet, so the hold and the text come from the reply stored in the
        // registry and not from a poll.
        EXPECT_TRUE(w.snapshot().monitor.hold);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Toner low");
        // 1001 (below 2000) keeps showing 2020 while held.
        m_double.set_reply(reply_for(1001));
        vl::advance_time(500);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Toner low");
        EXPECT_EQ(w.snapshot().animation_state, 7);
        // 1000's item flag is off, but the hold keeps the popup open.
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        // The script goes on using the dialog after this, so the popup has to be open still. At
        // the end of the script it is already closed, and run() then skips its own cancel.
        EXPECT_FALSE(closed(d));
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Toner low");
        // 3010 clears the hold; then 1000 closes the popup on its tick.
        m_double.set_reply(reply_for(3010));
        vl::advance_time(2000);
        EXPECT_FALSE(w.snapshot().monitor.hold);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Cover open");
        m_double.set_reply(reply_for(1000));
        vl::advance_time(2000);
        EXPECT_TRUE(closed(d));
    });
    EXPECT_TRUE(m_ran);
}

TEST_F(StatusWindowTest, DataNotificationStoresTheServiceCallText)
{
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        // The messages below carry 0x101 as a literal, so the test stops here if the window got
        // another data channel.
        ASSERT_EQ(w.snapshot().monitor.data_channel, 0x101);
        Bytes block(19, 0);
        block[0] = 8;
        block[1] = 8;
        block[17] = 2;
        block[18] = 1;
        m_double.set_receive_data(block.data(), 19);
        // lParam names the channel that has data. The same block is waiting in the double for both
        // messages, so only the channel number decides whether it is stored.
        w.SendMessage(WM_USER + 1, 0, 0x100); // not the data channel
        EXPECT_EQ(service_text(), "<none>");
        w.SendMessage(WM_USER + 1, 0, 0x101);
        EXPECT_EQ(service_text(), "E0001 : Fuser fault");

        // A number without a string stores nothing; a short block is no record.
        set_text(HKEY_CURRENT_USER, kServiceKey, kPrinter, "before");
        // Byte 18 is the number within the text: 1 gave E0001, while 9 has no string. The earlier
        // text has to survive, not be emptied.
        block[18] = 9;
        m_double.set_receive_data(block.data(), 19);
        w.SendMessage(WM_USER + 1, 0, 0x101);
        EXPECT_EQ(service_text(), "before");
        // Ten bytes of value 8, so the first two match those of the good block and the length is
        // what rules it out. The parentheses matter: braces would make a list of the two bytes 10
        // and 8.
        Bytes short_block(10, 8);
        m_double.set_receive_data(short_block.data(), 10);
        w.SendMessage(WM_USER + 1, 0, 0x101);
        EXPECT_EQ(service_text(), "before");

        // Command 91 shows the stored text.
        m_boxes.clear();
        w.SendMessage(WM_COMMAND, IDM_SERVICECALL, 0);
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
    // The reply from SetUp holds levels for both cassettes and the light in all three cases, so a
    // hidden gauge can only come from the profile settings.
    const PanelCase cases[] = {
        { "MaxCaset=0\nMaxLight=0\n", false, false },
        { "MaxCaset=1\nMaxLight=0\n", true, false },
        { "MaxCaset=0\nMaxLight=1\n", false, true },
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.settings);
        write_profile(c.settings);
        // Uses a local window per case instead of run(), which drives the fixture's single
        // m_window. This way no panel state carries over from one case to the next.
        StatusWindow window;
        window.start_with(nullptr, &m_comm, false);
        bool ran = false;
        vl::set_idle_hook([&] {
            if (ran || !window.GetSafeHwnd())
                return;
            // Set before the script body, because moving the clock or sending messages may bring
            // the loop back to this hook.
            ran = true;
            HWND d = window.GetSafeHwnd();
            vl::advance_time(500);
            EXPECT_EQ(visible(d, IDC_CASSETTE2_GAUGE), c.tray2);
            EXPECT_EQ(enabled(d, IDC_CASSETTE2_NAME), c.tray2);
            EXPECT_EQ(visible(d, IDC_LIGHT), c.light);
            EXPECT_EQ(visible(d, IDC_LIGHT_LABEL), c.light);
            // Ends the modal loop. Without it Run below would not return.
            window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        window.Run(kPrinter, "", kModel, m_profile.c_str(), 0);
        // The hook holds references to window and ran, which end with this pass of the loop, so it
        // has to be removed first.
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
    // Whole, this reply would show "Cover open"; cut to 60 bytes it must show "Ready" instead. The
    // bytes that remain still include the signature and the detail code, so the length alone
    // rejects it.
    Bytes short_reply = reply_for(3010);
    short_reply.resize(60);
    const Case cases[] = { { short_reply, "Ready" }, { tagged, "No status available" }, { {}, "Ready" } };
    for (const Case& c : cases) {
        // An empty vector stands for a value that does not exist. It has to be deleted explicitly,
        // since the case before it left its bytes in the registry.
        if (c.stored.empty())
            Registry(HKEY_CURRENT_USER, kPrinterKey, false, KEY_ALL_ACCESS).DeleteValue("Status");
        else
            set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", c.stored);
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
        StatusWindow window;
        // Compact mode shows the stored status at start, so the hook can check the text without
        // moving the clock.
        window.start_with(nullptr, &m_comm, 1);
        bool ran = false;
        vl::set_idle_hook([&] {
            if (ran || !window.GetSafeHwnd())
                return;
            ran = true;
            EXPECT_EQ(item_text(window.GetSafeHwnd(), IDC_STATUSTEXT), c.text);
            window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        window.Run(kPrinter, "", kModel, m_profile.c_str(), 0);
        vl::set_idle_hook(nullptr);
        EXPECT_TRUE(ran);
    }
}

TEST_F(StatusWindowTest, StoredReplyWhilePrintingMustBeWholeAndValid)
{
    vl::OwnedHandle mapping(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "V_WCHS_Office TN"));
    ASSERT_TRUE(mapping);
    // Everything but the signature at byte 17 stays intact. If that check were dropped, the reply
    // would decode to 3010 and show "Cover open".
    Bytes broken = reply_for(3010);
    broken[17] = 0; // no signature
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", broken);
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 0);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), IDC_STATUSTEXT), "Ready");
        Bytes longer = reply_for(3010);
        // Here the front of the value is a good 3010 reply and only the length, 150 bytes, is
        // wrong. A longer value is refused, not cut down to its valid front part.
        longer.resize(150, 0);
        set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", longer);
        set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
        vl::advance_time(1000);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 0);
    });
    EXPECT_TRUE(m_ran);
}

// The trace of a read dumps the bytes that this read delivered: from the
// registry while printing (as many as the stored value holds, at most 102),
// never the copy of an earlier reply that a bad value left in place.
TEST_F(StatusWindowTest, TraceDumpsTheBytesOfThisRead)
{
    // Builds the expected dump: a line break, the indent, then two hex digits and a colon per
    // byte, so 01 ff becomes "01:ff:". The breaks at both ends make the search exact: a dump that
    // goes on past the expected bytes does not match.
    auto dump = [](const Bytes& bytes) {
        std::string text = "\n                           ";
        for (uint8_t b : bytes) {
            char part[4];
            std::snprintf(part, sizeof part, "%02x:", b);
            text += part;
        }
        return text + "\n";
    };
    // Reads the whole log anew on each call, so it sees what the window has written up to that
    // moment, including the dumps of earlier reads.
    auto trace = [this] {
        std::ifstream in(m_root.path() + "/drives/c/HERON.LOG", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    vl::OwnedHandle mapping(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "V_WCHS_Office TN"));
    ASSERT_TRUE(mapping);
    Bytes first = reply_for(1001);
    set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", first);
    set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
    // A global that TearDown does not reset, so the test sets it back to 0 itself after the run.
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
        // The search covers the whole log, so the dumps must differ from one another. The first
        // has byte 17 cleared, the second ends after 60 bytes, and neither equals the 1001 reply
        // dumped before them.
        const Case cases[] = { { "not valid", broken }, { "short", short_reply } };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            set_binary(HKEY_CURRENT_USER, kPrinterKey, "Status", c.stored);
            set_dword(HKEY_CURRENT_USER, kPrinterKey, "ComStatus", 1);
            vl::advance_time(1000);
            EXPECT_EQ(w.snapshot().monitor.displayed_code, 0);
            EXPECT_NE(trace().find(dump(c.stored)), std::string::npos);
        }
    });
    TraceFlag = 0;
    EXPECT_TRUE(m_ran);
}

TEST_F(StatusWindowTest, MissingStringsFallBack)
{
    // 2040's text exists, 4032's does not: string 2101 instead; missing
    // service-call strings store nothing.
    m_double.set_reply(reply_for(4032));
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), IDC_STATUSTEXT), "Unknown state");
        set_text(HKEY_CURRENT_USER, kServiceKey, kPrinter, "old");
        // Built by hand because reply_for has no case for 5040 and would report a failure.
        Bytes r = make_reply(0);
        r[12] = 0x04; // 5040: string 1732 is missing
        m_double.set_reply(r);
        vl::advance_time(2000);
        EXPECT_EQ(service_text(), "old");
    });
    EXPECT_TRUE(m_ran);
}

// In debug mode the registry values under the Debug key take the place of the printer. The window
// must then leave the library alone, and the 0 counts for LKOpenChannel and LKGetDeviceID check
// this.
TEST_F(StatusWindowTest, DebugModeUsesSimulatedValues)
{
    write_profile("Debug=1\n");
    Bytes simulated = reply_for(3010);
    simulated[1] = 0xC0;
    set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", simulated);
    set_dword(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "SRVERR", 1);
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), IDC_STATUSTEXT), "Cover open");
        EXPECT_EQ(m_double.count("LKOpenChannel"), 0u);
        EXPECT_EQ(m_double.count("LKGetDeviceID"), 0u);
        // No channel was opened, so the data channel is 0 and a message with lParam 0 matches it.
        // The text comes from SRVERR 1, not from bytes received by the double.
        w.SendMessage(WM_USER + 1, 0, 0);
        EXPECT_EQ(service_text(), "E0001 : Fuser fault");

        // Without a channel a status notification for channel 0 reads the
        // simulated status at once.
        Bytes toner_out = reply_for(3020);
        toner_out[1] = 0xC0;
        set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", toner_out);
        // SendMessage returns after the window has handled the message, so the new text can be
        // checked without moving the clock.
        w.SendMessage(WM_USER + 2, 0, 0);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), IDC_STATUSTEXT), "Toner out");

        // Making a button the default is no data notification: after an
        // action the simulated service call is not stored again.
        simulated = reply_for(3000);
        simulated[1] = 0xC0;
        set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", simulated);
        vl::advance_time(2000);
        ASSERT_TRUE(visible(w.GetSafeHwnd(), IDC_RESUME));
        // Status 3000 has deleted the text stored by the data message above. This empty start is
        // needed for the check after the action.
        EXPECT_EQ(service_text(), "<none>");
        // The standard dialog message DM_SETDEFID has the same number as the data notification,
        // WM_USER + 1, and its lParam is 0, which is the channel number here. Setting the default
        // button through that message would store E0001 again.
        w.SendMessage(WM_COMMAND, IDC_RESUME, 0);
        EXPECT_TRUE(visible(w.GetSafeHwnd(), IDOK));
        EXPECT_EQ(service_text(), "<none>");

        // A simulated reply marked 0xC0 that is still not a valid reply
        // (no signature) shows code 0, not the last code.
        simulated = reply_for(3010);
        simulated[1] = 0xC0;
        simulated[17] = 0;
        set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", simulated);
        vl::advance_time(2000);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 0);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), IDC_STATUSTEXT), "Ready");
    });
    EXPECT_TRUE(m_ran);
}

// Code 7000 is shown as code 0: displayed code 0 and the levels reset.
TEST_F(StatusWindowTest, CodeSevenThousandResetsTheLevelsAsCodeZeroDoes)
{
    run(0, [&](StatusWindow& w) {
        HWND d = w.GetSafeHwnd();
        vl::advance_time(500);
        // Shows that the level was really set by the first poll, so the 0 expected later is a
        // change and not the starting value.
        ASSERT_EQ(w.snapshot().cassette1_level, 80);
        // This reply carries the same levels as the one before it, 80 and 40 for the cassettes and
        // 50 for the light. The zeros below therefore come from the reset, not from the reply.
        m_double.set_reply(reply_for(7000));
        vl::advance_time(2000);
        EXPECT_EQ(item_text(d, IDC_STATUSTEXT), "Ready");
        EXPECT_EQ(w.snapshot().animation_state, 8);
        EXPECT_EQ(w.snapshot().monitor.displayed_code, 0);
        EXPECT_EQ(w.snapshot().cassette1_level, 0);
        EXPECT_FALSE(visible(d, IDC_CASSETTE2_GAUGE)) << "no second cassette once the levels are reset";
        ASSERT_TRUE(w.snapshot().light_bar);
        EXPECT_EQ(w.snapshot().light_level, 0);
    });
    EXPECT_TRUE(m_ran);
}

// While the recovery tool runs the window does not poll; its answer lets
// polling go on. The tool is the stand-in, told to answer nothing: the
// answer is sent here.
TEST_F(StatusWindowTest, PollingGoesOnAfterTheRecoveryToolsAnswer)
{
    constexpr const char* kRouterKey = "software\\VALTO\\LKPrinter\\LKRequestRouter";
    ::setenv("VALTO_ADMIN", "1", 1);
    // Replaces the 0 written by SetUp. The recovery settings all have to be in place before run(),
    // because the first failed query already starts the tool.
    set_dword(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\WCHCommon", "LKAPIRECOVER", 1);
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", "InstallDir", VALTO_BIN_DIR);
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo\\lkapiset", "Mode", "silent");
    set_text(HKEY_LOCAL_MACHINE, kRouterKey, "LKP00", "LPT1:"); // incomplete: a repair is wanted
    m_set_device_id(""); // the printer does not say what it is: the first query fails
    run(0, [&](StatusWindow& w) {
        vl::advance_time(500);
        ASSERT_EQ(w.snapshot().recovery_state, Recovery::ToolStarted);
        m_set_device_id("MFG:VALTO;MDL:TN-500;CMD:KTX;");
        vl::advance_time(2000);
        // Taken when the printer names its model again, so the standstill over the next 4000 ms,
        // two idle intervals, comes from the running tool and not from a failed model check.
        size_t fetches = m_double.count("LKGetStatus");
        vl::advance_time(4000);
        EXPECT_EQ(m_double.count("LKGetStatus"), fetches) << "no polling while the tool runs";

        // The tool reports a repair, and the request router is complete
        // without its key, so the repair counts as complete (state 2).
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRouterKey);
        w.SendMessage(Recovery::kRecoveryReplyMessage, 0, Recovery::kFlagComplete);
        EXPECT_EQ(w.snapshot().recovery_state, Recovery::NotNeeded);
        m_double.set_reply(reply_for(3010));
        vl::advance_time(1000);
        // Compares with the count from before the answer, so it takes at least one new fetch to
        // pass. The "Cover open" text then shows that the fetched reply was also displayed.
        EXPECT_GT(m_double.count("LKGetStatus"), fetches);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), IDC_STATUSTEXT), "Cover open");
    });
    ::unsetenv("VALTO_ADMIN");
    EXPECT_TRUE(m_ran);
}

} // namespace
