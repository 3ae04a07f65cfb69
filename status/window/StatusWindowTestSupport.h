// The status window's scenario fixture: a printer with its keys and profile,
// the LKAPI test double answering for it, the driven clock, and a window run
// modally with a script from inside its loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "StatusTestSupport.h"
#include "core/CommLibrary.h"
#include "core/ModuleState.h"
#include "core/StatusCode.h"
#include "vl/core.h"
#include "vl/gdi.h"
#include "vl/module.h"
#include "vl/spool.h"
#include "vl/window.h"
#include "window/StatusWindow.h"

namespace status_window_test {

using namespace status_test;

// Tests also use this name as the end of the mapping's name, and it is the value name under
// kServiceKey, so those places have to change together.
constexpr const char* kPrinter = "Office TN";
constexpr const char* kModel = "TN-500";
// The last part must match the "P1" branch that SetUp registers for the printer.
constexpr const char* kPrinterKey = "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\P1";
constexpr const char* kServiceKey = "software\\VALTO\\WCH3\\WCHData";

// Replies that decode to the codes the tests show (no host name: owner unknown).
inline Bytes reply_for(int code)
{
    Bytes r = make_reply(0);
    // Stores the number low byte first: 392 is 0x188, so byte 20 gets 0x88 and byte 21 gets 0x01.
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
        // Marks the test as failed but still returns a reply, the one for 1000 with its levels, so
        // the caller keeps running.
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

inline std::string item_text(HWND dialog, int id)
{
    // Zeroed, so a control that does not exist gives an empty string.
    char buffer[1100] = {};
    GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
    return buffer;
}

// IsWindowVisible also looks at the parents, so all controls of a hidden dialog count as hidden.
inline bool visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }
// A dialog that ended is hidden at once and destroyed when its loop returns.
inline bool closed(HWND dialog) { return !IsWindow(dialog) || !IsWindowVisible(dialog); }
inline bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

inline void keep_snapshot(HWND hwnd, const std::string& name)
{
    // Does nothing unless the variable is set, so ordinary runs write no images.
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
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // double being loaded. The lookup of LKD_SetDeviceID needs the module too.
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
        add_printer(kLocalBranch, "P1", kPrinter);
        set_text(HKEY_CURRENT_USER, kServiceKey, "Unrelated", "kept");
        set_dword(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\WCHCommon", "LKAPIRECOVER", 0);
        for (const char* item : { "001", "007", "013", "100", "101", "999" })
            set_dword(HKEY_CURRENT_USER, std::string(kPrinterKey) + "\\Notify", item, 1);
        write_profile("MaxCaset=1\nMaxLight=1\nLightNearEnd=55\n");
        // In seconds, which is why the tests move the clock by 2000 ms for an idle poll.
        IdlePollInterval = 2;
        CommonKey.clear();
    }
    void TearDown() override
    {
        // The hook, the responder and the clock are global and may refer to this fixture, so they
        // are removed before its members are destroyed.
        vl::set_idle_hook(nullptr);
        vl::set_message_box_responder(nullptr);
        vl::set_clock(nullptr);
        CommonKey.clear();
    }

    void write_profile(const std::string& settings)
    {
        // The settings go under a section named after the model, the same name that run() passes
        // to the window.
        m_profile = add_profile(m_root, kModel, "[" + std::string(kModel) + "]\n" + settings);
    }
    void set_channels(uint16_t flags)
    {
        uint8_t table[8];
        write_channel_entry(table, ChannelEntry { ChannelTypePreferred, flags, 1 });
        m_double.set_channels(table, 8, 1);
    }

    // Runs the window modally; script runs once from inside its modal loop
    // and the window is cancelled afterwards when it is still open.
    INT_PTR run(int compact, const std::function<void(StatusWindow&)>& script, const char* local = kPrinter,
        const char* network = "")
    {
        bool ran = false;
        m_window.start_with(nullptr, &m_comm, compact);
        vl::set_idle_hook([&] {
            if (ran || !m_window.GetSafeHwnd())
                return;
            // Set first, because the script moves the clock and sends messages, which may lead
            // back into this hook.
            ran = true;
            script(m_window);
            if (m_window.GetSafeHwnd() && IsWindow(m_window.GetSafeHwnd()))
                m_window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        INT_PTR result = m_window.Run(local, network, kModel, m_profile.c_str(), 0);
        vl::set_idle_hook(nullptr);
        // The expectations sit inside the script, so a window that never opened would pass
        // unnoticed. Tests check m_ran after the run to rule that out.
        m_ran = ran;
        return result;
    }

    std::string service_text() const
    {
        Value v = get_value(HKEY_CURRENT_USER, kServiceKey, kPrinter);
        // Keeps a deleted value apart from an empty text. The bytes are read as a C string, so the
        // stored value must include its terminator.
        return v.has ? std::string(reinterpret_cast<const char*>(v.data.data())) : "<none>";
    }

    vl::testing::TempRoot m_root;
    vl::ManualClock m_clock { 0 };
    LkapiDouble m_double;
    LKD_SetDeviceIDFn m_set_device_id = nullptr;
    // Declared before m_window, which is given its address, so it is destroyed after the window.
    CommLibrary m_comm;
    StatusWindow m_window;
    std::string m_profile;
    std::vector<std::string> m_boxes;
    int m_answer = IDOK;
    bool m_ran = false;
};

} // namespace status_window_test
