// The status window's communication recovery against a live printer that
// stops answering: vlprinter on loopback, the real LKAPI.DLL, the English
// language library, the real lkapiset.exe started by the window, the registry
// and the spooler of a fresh machine root, the window headless on the driven
// clock. What happened is read back in the order it happened: the trace lines
// the window writes to c:\HERON.LOG, the tool's log of its arguments, and the
// message boxes as the scripted responder answers them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/CommLibrary.h"
#include "core/ModuleState.h"
#include "services/Recovery.h"
#include "testing/SimulatorProcess.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/resource.h"
#include "vl/spool.h"
#include "vl/test_registry.h"
#include "vl/test_root.h"
#include "vl/window.h"
#include "window/StatusWindow.h"

namespace {

using vl::testing::set_text;
using vl::testing::set_dword;

using vlprinter::testing::SimulatorProcess;
using Events = std::vector<std::string>;

constexpr const char* kPrinter = "LIVE1";
constexpr const char* kModel = "TN-500";
constexpr const char* kDriver = "VALTO TN-500";
constexpr const char* kCommonKey = "software\\VALTO\\WCH3\\WCHCommon";
constexpr const char* kToolKey = "software\\VALTO\\LKAPIInfo\\lkapiset";
constexpr const char* kRouterKey = "software\\VALTO\\LKPrinter\\LKRequestRouter";
// The trace's texts are code page 932: "画面から" (read through the library)
// and "エラー" (error).
const std::string kFromPrinter = "\x89\xE6\x96\xCA\x82\xA9\x82\xE7";
const std::string kFailed = std::string("\x83\x47\x83\x89\x81\x5B") + " -1";

// Real waits (a tool to start, a reply to cross processes) stop after this,
// with room for an emulator.
constexpr auto kBound = std::chrono::seconds(30);

std::string item_text(HWND dialog, int id)
{
    char buffer[1100] = {};
    GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
    return buffer;
}

// The tool's log file made a named pipe. The tool opens its log for writing
// before it does anything else, and that open waits until a reader opens the
// other end: the test decides when the tool may go on and reply, and reads
// the tool's arguments from the pipe.
class ToolGate {
public:
    explicit ToolGate(std::string path)
        : m_path(std::move(path))
    {
        m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
    }
    ~ToolGate() { release_for_good(); }
    ToolGate(const ToolGate&) = delete;
    ToolGate& operator=(const ToolGate&) = delete;

    bool made() const { return m_made; }
    const std::string& path() const { return m_path; }

    // Opens the reading end: a tool waiting in its open goes on, a later
    // one does not wait.
    void open()
    {
        if (m_fd < 0)
            m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
    }

    // Everything the tool wrote so far.
    const std::string& text()
    {
        if (m_fd >= 0) {
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0)
                m_text.append(buffer, size_t(got));
        }
        return m_text;
    }

    // Lets any tool that waits go on and takes the pipe away, so that no
    // tool started later can wait for a reader that never comes.
    void release_for_good()
    {
        open();
        ::unlink(m_path.c_str());
        text();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    bool m_made = false;
    int m_fd = -1;
    std::string m_text;
};

class RecoveryLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_gate.made()) << "mkfifo " << m_gate.path();
        ::setenv("VALTO_PATH", VALTO_BIN_DIR, 1);
        ::setenv("VALTO_ADMIN", "1", 1);
        vl::set_clock(&m_clock);
        vl::set_screen_size(1024, 768);
        vl::clear_message_box_calls();
        vl::set_message_box_responder([this](const vl::MessageBoxCall& call) {
            sync();
            m_events.push_back("box " + call.text + "|" + call.caption + "|" + std::to_string(call.flags));
            return IDOK;
        });

        // The printer: the simulator, where the communication library finds
        // it, and the spooler's queue with the model's driver.
        ASSERT_TRUE(m_printer.start()) << "vlprinter did not start";
        const std::string where = std::string("software\\VALTO\\LKPrinter\\Printers\\") + kPrinter;
        set_text(HKEY_LOCAL_MACHINE, where, "Host", "127.0.0.1");
        set_dword(HKEY_LOCAL_MACHINE, where, "StatusPort", m_printer.ports().status_port);
        set_dword(HKEY_LOCAL_MACHINE, where, "RawPort", m_printer.ports().raw_port);
        vl::PrinterSetup setup;
        setup.name = kPrinter;
        setup.driver = kDriver;
        setup.port = "RAW:127.0.0.1:" + std::to_string(m_printer.ports().raw_port);
        ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);

        // The monitor's side: the printer key, the model's profile, tracing on.
        set_text(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\1", "Name", kPrinter);
        std::filesystem::create_directories(m_root.path() + "/drives/c/valto");
        std::ofstream(m_root.path() + "/drives/c/valto/TN500.INI", std::ios::binary)
            << "[TN-500]\r\nMaxCaset=2\r\nMaxLight=1\r\nLightNearEnd=20\r\n";
        set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", kModel, "C:\\valto\\TN500.INI");
        set_dword(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3", "log", 1);

        // The communication library's installation: recovery allowed, no
        // error recorded, the tool in the build's folder, a router that
        // lacks its LKPIP and IPX routes.
        for (const char* flag : { "RST_FREPLACE", "ERR_LKAPIINUSE", "ERR_OTHERS" })
            set_dword(HKEY_LOCAL_MACHINE, kCommonKey, flag, 0);
        set_dword(HKEY_LOCAL_MACHINE, kCommonKey, "LKAPIRECOVER", 1);
        set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", "InstallDir", VALTO_BIN_DIR);
        set_text(HKEY_LOCAL_MACHINE, kRouterKey, "LKP00", "LPT1:");
        set_text(HKEY_LOCAL_MACHINE, kRouterKey, "LKP07", "SHARE");
        set_text(HKEY_LOCAL_MACHINE, kToolKey, "LogFile", m_gate.path());
        set_text(HKEY_LOCAL_MACHINE, kToolKey, "Mode", "repair");

        m_library = LoadLibraryA("VLWCHENG.DLL");
        ASSERT_TRUE(m_library);
        m_previous_resources = vl::current_resource_handle();
        vl::set_current_resource_handle(m_library);
        module_start_up(GetModuleHandleA(nullptr));
        ASSERT_EQ(TraceFlag, 1);
        IdlePollInterval = 2;
    }

    void TearDown() override
    {
        m_gate.release_for_good();
        vl::set_idle_hook(nullptr);
        vl::set_message_box_responder(nullptr);
        vl::set_clock(nullptr);
        if (m_library) {
            vl::set_current_resource_handle(m_previous_resources);
            FreeLibrary(m_library);
        }
        module_shut_down();
        TraceFlag = 0;
        m_printer.stop();
        ::unsetenv("VALTO_ADMIN");
    }

    std::string text_of(UINT id) const
    {
        char text[1024] = {};
        LoadStringA(m_library, id, text, sizeof text);
        return text;
    }

    std::string box(UINT text, UINT flags) const
    {
        return "box " + text_of(text) + "|" + text_of(1100) + "|" + std::to_string(flags);
    }

    // The trace lines of one poll tick at t seconds that reads the printer;
    // fetch is what follows the read's prefix.
    static Events tick(double t, const std::string& fetch)
    {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%10.1f", t);
        Events lines = { "trace " + std::string(stamp) + "  ---OnTimer()---",
            "trace " + std::string(stamp) + "  Idling  :iResult=1", "trace " + std::string(stamp) + "  iResult=1",
            "trace             ----------" };
        Events read = status_read(t, fetch);
        lines.insert(lines.end(), read.begin(), read.end());
        return lines;
    }

    // The trace lines of one status read through the library at t seconds.
    static Events status_read(double t, const std::string& fetch)
    {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%10.1f", t);
        Events lines = { "trace " + std::string(stamp) + "  " + kFromPrinter + "       " + fetch };
        if (fetch == "<header>")
            lines.push_back("trace <dump of 102 bytes>");
        return lines;
    }

    std::string tool_started(HWND window) const
    {
        char ret[64];
        std::snprintf(ret, sizeof ret, "/Ret=WM:%08X;000004C8", vl::hwnd_value(window));
        return "tool /Act=Ch | /AN=" + std::string(kDriver) + " | " + ret + " | /LKP=A:On";
    }

    // A trace line as the event list keeps it: the reply's byte header and
    // its dump are named, not spelled out.
    static std::string trace_event(std::string line)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t header = line.find(" 0  1  2| 3  4  5  6|");
        if (header != std::string::npos)
            return "trace " + line.substr(0, header) + "<header>";
        const std::string indent(27, ' ');
        if (line.size() > indent.size() && line.compare(0, indent.size(), indent) == 0
            && (line.size() - indent.size()) % 3 == 0) {
            bool dump = true;
            for (size_t i = indent.size(); i < line.size(); i += 3)
                dump = dump && std::isxdigit(uint8_t(line[i])) && std::isxdigit(uint8_t(line[i + 1])) && line[i + 2] == ':';
            if (dump)
                return "trace <dump of " + std::to_string((line.size() - indent.size()) / 3) + " bytes>";
        }
        return "trace " + line;
    }

    // Brings the event list up to date with the trace file and the tool's log.
    void sync()
    {
        std::ifstream in(m_root.path() + "/drives/c/HERON.LOG", std::ios::binary);
        std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t end; (end = trace.find('\n', m_trace_read)) != std::string::npos; m_trace_read = end + 1)
            m_events.push_back(trace_event(trace.substr(m_trace_read, end - m_trace_read)));

        // One start of the tool: "argc=N", then N lines "argv[i]=...".
        const std::string& log = m_gate.text();
        for (;;) {
            size_t at = m_tool_read;
            std::vector<std::string> lines;
            size_t count = 0;
            while (true) {
                size_t end = log.find('\n', at);
                if (end == std::string::npos)
                    break;
                lines.push_back(log.substr(at, end - at));
                at = end + 1;
                if (lines.size() == 1)
                    count = size_t(std::strtoul(lines[0].c_str() + 5, nullptr, 10));
                if (lines.size() == count + 1)
                    break;
            }
            if (lines.empty() || lines.size() != count + 1)
                return;
            std::string event = "tool";
            for (size_t i = 2; i < lines.size(); ++i)
                event += std::string(i > 2 ? " | " : " ") + lines[i].substr(lines[i].find('=') + 1);
            m_events.push_back(event);
            m_tool_read = at;
        }
    }

    // The events after the first n.
    Events since(size_t n) const { return Events(m_events.begin() + std::min(n, m_events.size()), m_events.end()); }

    // Pumps the window's queue (the clock stands still) until done() holds
    // or the bound passes; false when it did not come.
    bool pump_until(const std::function<bool()>& done)
    {
        const auto stop = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < stop) {
            vl::pump_until_idle();
            sync();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Pumps for a while of real time: for things that must not come.
    void pump_for(std::chrono::milliseconds span)
    {
        const auto stop = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < stop) {
            vl::pump_until_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sync();
    }

    size_t count_events(const std::string& part) const
    {
        size_t n = 0;
        for (const auto& e : m_events)
            n += e.find(part) != std::string::npos;
        return n;
    }

    // Runs the window in its full form over the real library; script runs
    // once from inside its modal loop, and the window is cancelled
    // afterwards when it is still open.
    void run(const std::function<void(StatusWindow&)>& script)
    {
        CommLibrary comm;
        ASSERT_TRUE(comm.IsReady());
        StatusWindow window;
        window.start_with(nullptr, &comm, 0);
        bool ran = false;
        vl::set_idle_hook([&] {
            if (ran || !window.GetSafeHwnd())
                return;
            ran = true;
            script(window);
            if (window.GetSafeHwnd() && IsWindow(window.GetSafeHwnd()) && IsWindowVisible(window.GetSafeHwnd()))
                window.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        window.Run(kPrinter, "", kModel, "C:\\valto\\TN500.INI", 0);
        vl::set_idle_hook(nullptr);
        EXPECT_TRUE(ran);
    }

    // The first tick at 0.5 s finds the model, opens the channels and shows
    // the printer ready; the library's first status notice is read too.
    void first_tick(StatusWindow& w)
    {
        vl::advance_time(500);
        ASSERT_TRUE(pump_until([&] { return count_events("<header>") == 2; }))
            << "the library's first status notice\n" << testing::PrintToString(m_events);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), text_of(3000));
        Events expected = tick(0.5, "<header>");
        Events notice = status_read(0.5, "<header>");
        expected.insert(expected.end(), notice.begin(), notice.end());
        EXPECT_EQ(m_events, expected);
    }

    // The printer stops answering; the next query (the tick at 2.5 s) waits
    // out the library's bound and fails.
    void stall(StatusWindow& w)
    {
        ASSERT_EQ(m_printer.control("fault stall"), "ok\n");
        vl::advance_time(2000);
        EXPECT_EQ(item_text(w.GetSafeHwnd(), 212), text_of(2002)) << "no reply from the printer";
    }

    vl::testing::TempRoot m_root;
    vl::ManualClock m_clock { 0 };
    SimulatorProcess m_printer { kPrinter };
    ToolGate m_gate { m_root.path() + "/lkapiset.log" };
    HMODULE m_library = nullptr;
    HMODULE m_previous_resources = nullptr;
    Events m_events;
    size_t m_trace_read = 0;
    size_t m_tool_read = 0;
};

// How the tool is told to answer, and what the window makes of the answer.
struct ToolCase {
    const char* name;
    const char* mode;
    uint32_t reply_flags;
    UINT message;       // 0: no box
    int state;          // recovery state after the reply
    bool router_complete;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class RecoveryLiveReply : public RecoveryLive, public ::testing::WithParamInterface<ToolCase> { };

// The printer stops answering: the failed query leads to CheckErrorFlags
// (nothing recorded: go on), then StartRecovery starts the tool with the
// window's handle; the next tick stops polling while the tool works; the
// tool's reply is handled with its message box, and polling goes on once the
// tool has answered (it stays stopped while the tool says nothing).
TEST_P(RecoveryLiveReply, StalledPrinterStartsTheToolAndPollingStopsUntilTheReply)
{
    const ToolCase& c = GetParam();
    set_text(HKEY_LOCAL_MACHINE, kToolKey, "Mode", c.mode);
    set_dword(HKEY_LOCAL_MACHINE, kToolKey, "ReplyFlags", c.reply_flags);
    run([&](StatusWindow& w) {
        const HWND d = w.GetSafeHwnd();
        first_tick(w);
        if (HasFatalFailure())
            return;
        Events expected = m_events;
        stall(w);
        EXPECT_EQ(w.snapshot().recovery_state, Recovery::ToolStarted);
        Events failed = tick(2.5, kFailed);
        expected.insert(expected.end(), failed.begin(), failed.end());
        sync();
        EXPECT_EQ(m_events, expected) << "the tool waits at its log before it does anything";

        // Polling stops at the next due tick (4.5 s) and stays stopped.
        vl::advance_time(10000);
        sync();
        EXPECT_EQ(m_events, expected) << "no tick works while the tool works";
        EXPECT_EQ(w.snapshot().poll_timer, 0u);
        EXPECT_TRUE(w.snapshot().monitor.busy);

        m_gate.open();
        expected.push_back(tool_started(d));
        if (c.message) {
            expected.push_back(box(c.message, MB_OK | MB_ICONEXCLAMATION));
            EXPECT_TRUE(pump_until([&] { return count_events("box ") > 0; })) << testing::PrintToString(m_events);
        } else {
            EXPECT_TRUE(pump_until([&] { return count_events("tool ") > 0; })) << testing::PrintToString(m_events);
            pump_for(std::chrono::milliseconds(1000));
        }
        EXPECT_EQ(m_events, expected);
        EXPECT_EQ(w.snapshot().recovery_state, c.state);
        EXPECT_EQ(Recovery::RequestRouterComplete(), c.router_complete ? 1 : 0);
        ASSERT_EQ(vl::message_box_calls().size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(vl::message_box_calls()[0].owner, d);
        }

        ASSERT_EQ(m_printer.control("fault none"), "ok\n");
        size_t before = m_events.size();
        if (c.state == Recovery::ToolStarted) {
            // Without an answer polling stays stopped: the printer answers,
            // time goes on, and no tick works.
            vl::advance_time(10000);
            pump_for(std::chrono::milliseconds(200));
            EXPECT_EQ(since(before), Events {});
            EXPECT_EQ(w.snapshot().poll_timer, 0u);
        } else {
            // The answer (at 12.5 s) lets polling go on: the tick a second
            // later shows the printer ready, and no second tool is started.
            EXPECT_NE(w.snapshot().poll_timer, 0u);
            vl::advance_time(1000);
            sync();
            EXPECT_EQ(since(before), tick(13.5, "<header>"));
            EXPECT_EQ(item_text(d, 212), text_of(3000));
        }
        EXPECT_EQ(count_events("tool "), 1u);
    });
}

INSTANTIATE_TEST_SUITE_P(Tool, RecoveryLiveReply,
    ::testing::Values(
        // Repairs the router and answers 0x1: the router is complete now.
        ToolCase { "repairs", "repair", 0, 1229, Recovery::NotNeeded, true },
        // Answers 0x400 together with 0x1: only the first flag in order acts.
        ToolCase { "in_use_and_complete", "flags", 0x401, 1234, Recovery::Failed, false },
        // Fails without saying why: 0x80000.
        ToolCase { "fails", "fail", 0, 1235, Recovery::Failed, false },
        // Never answers: the state stays 1.
        ToolCase { "silent", "silent", 0, 0, Recovery::ToolStarted, false }),
    [](const auto& info) { return std::string(info.param.name); });

// A tool that answers before the next tick leaves the poll timer running:
// polling goes on with recovery state 2, a further failed query starts no
// second recovery, and the printer's status shows again once it answers.
TEST_F(RecoveryLive, AReplyBeforeTheNextTickLetsPollingGoOnWithoutASecondRecovery)
{
    m_gate.open();
    run([&](StatusWindow& w) {
        const HWND d = w.GetSafeHwnd();
        first_tick(w);
        if (HasFatalFailure())
            return;
        Events expected = m_events;
        stall(w);
        Events failed = tick(2.5, kFailed);
        expected.insert(expected.end(), failed.begin(), failed.end());
        expected.push_back(tool_started(d));
        expected.push_back(box(1229, MB_OK | MB_ICONEXCLAMATION));
        ASSERT_TRUE(pump_until([&] { return count_events("box ") > 0; })) << testing::PrintToString(m_events);
        EXPECT_EQ(m_events, expected);
        EXPECT_EQ(w.snapshot().recovery_state, Recovery::NotNeeded);
        EXPECT_NE(w.snapshot().poll_timer, 0u);

        // Still no answer at 4.5 s: the failure shows, nothing is started.
        size_t before = m_events.size();
        vl::advance_time(2000);
        pump_for(std::chrono::milliseconds(300));
        EXPECT_EQ(since(before), tick(4.5, kFailed));
        EXPECT_EQ(item_text(d, 212), text_of(2002));

        // The printer answers again: the tick at 6.5 s shows it ready.
        ASSERT_EQ(m_printer.control("fault none"), "ok\n");
        before = m_events.size();
        vl::advance_time(2000);
        sync();
        EXPECT_EQ(since(before), tick(6.5, "<header>"));
        EXPECT_EQ(item_text(d, 212), text_of(3000));
        EXPECT_EQ(w.snapshot().recovery_state, Recovery::NotNeeded);
        EXPECT_EQ(count_events("tool "), 1u);
        EXPECT_EQ(vl::message_box_calls().size(), 1u);
    });
}

// Conditions that other programs recorded while the window was open: at the
// failed query CheckErrorFlags shows one box for each (RST_FREPLACE, then
// ERR_OTHERS; a value of 2 raises nothing) and the window closes; the tool
// is never started.
TEST_F(RecoveryLive, RecordedErrorsShowTheirBoxesAndCloseTheWindow)
{
    m_gate.open();
    run([&](StatusWindow& w) {
        const HWND d = w.GetSafeHwnd();
        first_tick(w);
        if (HasFatalFailure())
            return;
        Events expected = m_events;
        set_dword(HKEY_LOCAL_MACHINE, kCommonKey, "RST_FREPLACE", 1);
        set_dword(HKEY_LOCAL_MACHINE, kCommonKey, "ERR_LKAPIINUSE", 2);
        set_dword(HKEY_LOCAL_MACHINE, kCommonKey, "ERR_OTHERS", 1);
        ASSERT_EQ(m_printer.control("fault stall"), "ok\n");
        vl::advance_time(2000);
        pump_for(std::chrono::milliseconds(500));
        Events failed = tick(2.5, kFailed);
        expected.insert(expected.end(), failed.begin(), failed.end());
        expected.push_back(box(1233, MB_OK));
        expected.push_back(box(1235, MB_OK));
        EXPECT_EQ(m_events, expected);
        EXPECT_TRUE(!IsWindow(d) || !IsWindowVisible(d)) << "the window closed";
        EXPECT_EQ(w.snapshot().recovery_state, Recovery::NotTried);
    });
    EXPECT_EQ(count_events("tool "), 0u);
}

} // namespace
