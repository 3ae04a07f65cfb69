// A soak run of the status window, headless, on the driven clock: its poll
// tick reads a live vlprinter through the real LKAPI.DLL while the test flips
// the printer's state and drops its connections. Every change must show
// within a few poll periods, no message box may appear, and the counts the
// platform keeps (windows, drawing objects, kernel handles, memory blocks,
// modules, registry keys, descriptors) must not grow from round to round and
// must come back when the window has closed.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProcessCounts.h"
#include "core/CommLibrary.h"
#include "core/ModuleState.h"
#include "testing/SimulatorProcess.h"
#include "vl/core.h"
#include "vl/gdi.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/spool.h"
#include "vl/test_registry.h"
#include "vl/test_root.h"
#include "vl/window.h"
#include "window/StatusWindow.h"

namespace {

using vl::testing::set_text;
using vl::testing::set_dword;

using SteadyClock = std::chrono::steady_clock;
using vlprinter::testing::SimulatorProcess;

constexpr const char* PrinterName = "SOAKWIN";
constexpr const char* Model = "TN-500";
constexpr const char* PrinterKey = "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\P1";
// The window polls every IdlePollInterval seconds while the printer is idle.
constexpr uint32_t PollPeriodMs = 2000;
constexpr int PollsPerChange = 3;

// The process's counts and the window system's.
struct Counts : soak::ProcessCounts {
    size_t windows, gdi_objects, dcs;
};

Counts sample()
{
    return { soak::sample_process(), vl::window_count(), vl::gdi_object_count(), vl::dc_count() };
}

std::string describe(const Counts& c)
{
    return "windows " + std::to_string(c.windows) + ", drawing objects " + std::to_string(c.gdi_objects) + ", DCs "
        + std::to_string(c.dcs) + ", " + soak::describe(c);
}

struct State {
    const char* what;
    std::vector<std::string> set;
    std::vector<std::string> clear;
    int code;
};

// Ten minutes of the driven clock natively, one under an emulator; a
// real-time cap ends the run early on a slow machine (after MinRounds).
constexpr int MinRounds = 4;
uint64_t driven_budget_ms()
{
    const char* emulator = std::getenv("VALTO_EMULATOR");
    return emulator && *emulator ? 60'000 : 600'000;
}
constexpr auto RealCap = std::chrono::seconds(30);

class StatusWindowSoak : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VALTO_PATH", VALTO_BIN_DIR, 1);
        vl::set_clock(&m_clock);
        vl::set_screen_size(1024, 768);
        vl::set_message_box_responder([this](const vl::MessageBoxCall& call) {
            m_boxes.push_back(call.text);
            return IDOK;
        });
        vl::set_current_resource_handle(GetModuleHandleA(nullptr));

        vl::PrinterSetup setup;
        setup.name = PrinterName;
        setup.driver = "VALTO TN-500";
        setup.port = "NUL:";
        ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
        set_text(HKEY_CURRENT_USER, PrinterKey, "Name", PrinterName);
        for (const char* item : { "001", "007", "013", "100", "101", "999" })
            set_dword(HKEY_CURRENT_USER, std::string(PrinterKey) + "\\Notify", item, 1);
        set_dword(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\WCHCommon", "LKAPIRECOVER", 0);
        std::filesystem::create_directories(m_root.path() + "/drives/c/valto");
        std::ofstream(m_root.path() + "/drives/c/valto/TN500.INI", std::ios::binary)
            << "[TN-500]\r\nMaxCaset=2\r\nMaxLight=1\r\nLightNearEnd=10\r\n";
        set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", Model, "C:\\valto\\TN500.INI");
        IdlePollInterval = 2;
        CommonKey.clear();

        ASSERT_TRUE(m_printer.start()) << "vlprinter did not start";
        const std::string key = std::string("software\\VALTO\\LKPrinter\\Printers\\") + PrinterName;
        set_text(HKEY_LOCAL_MACHINE, key, "Host", "127.0.0.1");
        set_dword(HKEY_LOCAL_MACHINE, key, "StatusPort", m_printer.ports().status_port);
    }

    void TearDown() override
    {
        vl::set_idle_hook(nullptr);
        vl::set_message_box_responder(nullptr);
        vl::set_clock(nullptr);
        CommonKey.clear();
        m_printer.stop();
    }

    void control_ok(const std::string& line) { ASSERT_EQ(m_printer.control(line), "ok\n") << line; }

    // Opens the status window on the printer the way the framework does and
    // runs script once from inside its modal loop; the window is closed
    // afterwards (also when a check in the script gave up half-way). False
    // when the script never ran.
    bool run_window(const std::function<void(StatusWindow&)>& script)
    {
        bool ran = false;
        CommLibrary comm;
        if (!comm.IsReady())
            return false;
        StatusWindow window;
        window.start_with(nullptr, &comm, 0);
        vl::set_idle_hook([&] {
            if (ran || !window.GetSafeHwnd())
                return;
            ran = true;
            script(window);
            if (IsWindow(window.GetSafeHwnd()))
                window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        window.Run(PrinterName, "", Model, "C:\\valto\\TN500.INI", 0);
        vl::set_idle_hook(nullptr);
        return ran;
    }

    // Runs from inside the window's modal loop: flips the printer round
    // after round and advances the driven clock until each change shows.
    void run_rounds(StatusWindow& window, const std::vector<State>& states, std::vector<Counts>& after_round,
                    int& rounds_done, int& changes_seen, int& drops, uint64_t& driven_ms,
                    SteadyClock::time_point started)
    {
        // The first tick opens the channels and checks the model.
        vl::advance_time(500);
        driven_ms += 500;
        ASSERT_EQ(window.snapshot().monitor.displayed_code, 1000);
        const State* previous = nullptr;
        int flip = 0;
        for (int round = 0;; ++round) {
            if (round >= MinRounds && (driven_ms >= driven_budget_ms() || SteadyClock::now() - started > RealCap))
                break;
            for (const State& state : states) {
                ++flip;
                const std::string where = std::string(state.what) + " (round " + std::to_string(round) + ")";
                if (previous) {
                    for (const std::string& line : previous->clear)
                        control_ok(line);
                }
                for (const std::string& line : state.set)
                    control_ok(line);
                previous = &state;
                if (flip % 3 == 1) {
                    control_ok("drop");
                    ++drops;
                }
                // Shown by a poll tick or by the library's notice, whichever
                // comes first, within a few poll periods.
                for (int i = 0; i < PollsPerChange && window.snapshot().monitor.displayed_code != state.code; ++i) {
                    vl::advance_time(PollPeriodMs);
                    driven_ms += PollPeriodMs;
                }
                ASSERT_EQ(window.snapshot().monitor.displayed_code, state.code) << where << ": the change was lost";
                ASSERT_TRUE(IsWindow(window.GetSafeHwnd())) << where;
                ++changes_seen;
            }
            after_round.push_back(sample());
            ++rounds_done;
        }
    }

    vl::testing::TempRoot m_root;
    vl::ManualClock m_clock { 0 };
    SimulatorProcess m_printer { PrinterName };
    std::vector<std::string> m_boxes;
};

} // namespace

TEST_F(StatusWindowSoak, WindowFollowsAFlappingPrinterAndNothingGrows)
{
    const std::vector<State> states = {
        { "paper out", { "set paper-out 1" }, { "set paper-out 0" }, 3010 },
        { "paper jam", { "set paper-jam 1" }, { "set paper-jam 0" }, 4030 },
        { "cover open", { "set cover-open 1" }, { "set cover-open 0" }, 3020 },
        { "toner low", { "set toner-low 1" }, { "set toner-low 0" }, 2010 },
        { "service call", { "service-call 12" }, { "service-call 0" }, 5050 },
        { "busy", { "set busy 1" }, { "set busy 0" }, 1001 },
        { "off line", { "set offline 1" }, { "set offline 0" }, 6000 },
        { "ready", {}, {}, 1000 },
    };
    // A first window brings up what the platform keeps for the whole process
    // (the event loop's wake-up descriptor, the message port, fonts).
    ASSERT_TRUE(run_window([](StatusWindow& window) {
        vl::advance_time(500);
        EXPECT_EQ(window.snapshot().monitor.displayed_code, 1000);
    }));
    const Counts start = sample();
    std::vector<Counts> after_round;
    int rounds_done = 0, changes_seen = 0, drops = 0;
    uint64_t driven_ms = 0;
    const auto started = SteadyClock::now();
    const bool ran = run_window([&](StatusWindow& window) {
        run_rounds(window, states, after_round, rounds_done, changes_seen, drops, driven_ms, started);
    });
    ASSERT_TRUE(ran);
    std::printf("window soak: %d rounds, %d changes seen, %d drops, %llu s of the driven clock\n", rounds_done,
                changes_seen, drops, static_cast<unsigned long long>(driven_ms / 1000));
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front();
    ASSERT_GE(rounds_done, MinRounds);

    const Counts& warm = after_round[1];
    for (size_t i = 2; i < after_round.size(); ++i) {
        const Counts& c = after_round[i];
        SCOPED_TRACE("round " + std::to_string(i) + ": " + describe(c) + "; after round 1: " + describe(warm));
        EXPECT_EQ(c.windows, warm.windows);
        EXPECT_EQ(c.gdi_objects, warm.gdi_objects);
        EXPECT_EQ(c.dcs, warm.dcs);
        EXPECT_EQ(c.handles, warm.handles);
        // The window keeps the last service-call block it received, or none.
        EXPECT_LE(c.memory_blocks, warm.memory_blocks + 1);
        EXPECT_EQ(c.modules, warm.modules);
        EXPECT_EQ(c.registry_keys, warm.registry_keys);
        // The status, data and notice connections may each be open or not.
        EXPECT_LE(c.descriptors, warm.descriptors + 3);
    }

    int status = 0;
    EXPECT_EQ(::waitpid(m_printer.pid(), &status, WNOHANG), 0) << "vlprinter ended during the run";
    const Counts end = sample();

    SCOPED_TRACE("after the first window: " + describe(start) + "; after the soak's window: " + describe(end));
    EXPECT_EQ(end.windows, start.windows);
    EXPECT_EQ(end.gdi_objects, start.gdi_objects);
    EXPECT_EQ(end.dcs, start.dcs);
    EXPECT_EQ(end.handles, start.handles);
    EXPECT_EQ(end.memory_blocks, start.memory_blocks);
    EXPECT_EQ(end.modules, start.modules);
    EXPECT_EQ(end.registry_keys, start.registry_keys);
    EXPECT_EQ(end.descriptors, start.descriptors);
}
