// vlwatch monitor end to end, as a person's desktop would run it: a machine
// root laid out by the demo's setup steps, the simulator on loopback, a
// private session bus (never the desktop's own) with python-dbusmock's
// notification service recording every call, and the monitor as a child
// process. What the person would see is read from the outside: the
// service's log, the shared window table, the X server's window tree.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "WindowTableOwner.h"
#include "testing/SimulatorProcess.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/resource.h"
#include "vl/test_program.h"
#include "vl/test_root.h"
#include "vl/test_xvfb.h"
#include "x11/Xlib.h"

namespace {

using namespace std::chrono_literals;
using vlprinter::testing::SimulatorProcess;

constexpr const char* kPrinter = "VALTO TN-500";
constexpr int kIntervalMs = 300;
// Long enough for a poll under qemu-i386 and a loaded machine; every wait
// below is bounded by it.
constexpr auto kPatience = 30s;
const std::string kPeer = std::string("/usr/bin/python3 ") + WATCH_SOURCE_DIR + "/testing/bus_peer.py";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A child process this test started, ended by its id.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    ~Child() { kill_now(); }
    bool start(const std::vector<std::string>& words, const std::string& output)
    {
        m_pid = vl::testing::spawn_logged(words, output);
        return m_pid > 0;
    }
    // SIGTERM and a bounded wait: the exit status, -1 when it had to be killed.
    int stop()
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        if (wait_until([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; })) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        kill_now();
        return -1;
    }
    void kill_now()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

std::vector<std::string> program(const std::string& name)
{
    std::vector<std::string> words;
    if (const char* emulator = std::getenv("VALTO_EMULATOR")) {
        std::istringstream in(emulator);
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    words.push_back(std::string(VALTO_BIN_DIR) + "/" + name);
    return words;
}

// One call of dbusmock's log.
struct Notify {
    uint32_t replaces;
    std::string icon, summary, body;
    int urgency;
};

std::vector<Notify> notifies(const std::string& log)
{
    std::vector<Notify> found;
    static const std::regex line(R"re(^\S+ Notify "vlwatch" (\d+) "([^"]*)" "([^"]*)" "([^"]*)" .*"urgency": (\d+))re");
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            found.push_back({ uint32_t(std::stoul(m[1])), m[2], m[3], m[4], std::stoi(m[5]) });
    }
    return found;
}

std::vector<uint32_t> closes(const std::string& log)
{
    std::vector<uint32_t> found;
    static const std::regex line(R"(^\S+ CloseNotification (\d+))");
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            found.push_back(uint32_t(std::stoul(m[1])));
    }
    return found;
}

// The machine, the simulator and a private session bus, all this test's own.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string out = m_root.path() + "/out";
        std::filesystem::create_directories(out);
        for (const char* step : { "10-machine", "20-driver", "25-install" }) {
            auto run = vl::testing::run_shell("cd " + vl::testing::shell_quoted(VALTO_SOURCE_DIR)
                                              + " && BIN=" + vl::testing::shell_quoted(VALTO_BIN_DIR)
                                              + " OUT=" + vl::testing::shell_quoted(out) + " bash demo/steps/" + step
                                              + ".sh");
            ASSERT_EQ(run.status, 0) << step << ": " << run.output;
        }
        ASSERT_TRUE(m_printer.start());
        const std::string bus = m_root.path() + "/bus";
        auto daemon = vl::testing::run_shell("dbus-daemon --session --address=unix:path=" + bus
                                             + " --fork --print-pid --nopidfile");
        ASSERT_EQ(daemon.status, 0) << daemon.output;
        m_bus_pid = std::atoi(daemon.output.c_str());
        ASSERT_GT(m_bus_pid, 0);
        m_address = "unix:path=" + bus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }

    void TearDown() override
    {
        m_monitor.kill_now();
        m_service.kill_now();
        m_watcher.kill_now();
        if (m_bus_pid > 0)
            ::kill(m_bus_pid, SIGTERM);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    bool peer(const std::string& arguments) { return vl::testing::run_shell(kPeer + " " + arguments).status == 0; }
    std::string peer_output(const std::string& arguments) { return vl::testing::run_shell(kPeer + " " + arguments).output; }

    // dbusmock's notification service, logging to log.
    bool start_service(const std::string& log)
    {
        return m_service.start({ "/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log },
                               log + ".out")
            && peer("wait-name org.freedesktop.Notifications 30");
    }
    bool start_watcher(const std::string& log)
    {
        return m_watcher.start({ "/usr/bin/python3", "-m", "dbusmock", "org.kde.StatusNotifierWatcher",
                                 "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "-l", log },
                               log + ".out")
            && peer("wait-name org.kde.StatusNotifierWatcher 30") && peer("add-watcher-method");
    }
    bool start_monitor(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> words = program("vlwatch");
        for (const char* w : { "monitor", "--interval" })
            words.push_back(w);
        words.push_back(std::to_string(kIntervalMs));
        words.insert(words.end(), extra.begin(), extra.end());
        return m_monitor.start(words, path("monitor.out"));
    }
    void set(const std::string& key, const std::string& value)
    {
        std::string reply = m_printer.control("set " + key + " " + value);
        ASSERT_NE(reply.find("ok"), std::string::npos) << key << " " << value << ": " << reply;
    }
    // Some polls of the monitor, for "nothing more happens".
    void let_polls_pass() { std::this_thread::sleep_for(std::chrono::milliseconds(5 * kIntervalMs)); }
    std::string path(const std::string& name) const { return m_root.path() + "/" + name; }

    // A string of the English language library, and the text the status
    // window shows for a code.
    static std::string library_string(unsigned number)
    {
        HMODULE library = LoadLibraryA("VLWCHENG.DLL");
        char text[512] = {};
        if (library) {
            LoadStringA(library, number, text, sizeof text);
            FreeLibrary(library);
        }
        return text;
    }
    static std::string window_text(int code) { return library_string(unsigned(2000 + code)); }

    int32_t window_slot()
    {
        int32_t value = 0;
        return wintable::read_slot(kPrinter, 1, &value) ? value : 0;
    }

    vl::testing::TempRoot m_root;
    SimulatorProcess m_printer { kPrinter };
    Child m_service, m_watcher, m_monitor;
    int m_bus_pid = -1;
    std::string m_address;
};

TEST_F(MonitorTest, NotificationsFollowThePrinterAndTheTrayItsWorstState)
{
    const std::string log = path("notify.log"), tray_log = path("watcher.log");
    ASSERT_TRUE(start_service(log));
    ASSERT_TRUE(start_watcher(tray_log));
    // Toner low (item 7) is switched off for this printer in the registry.
    auto watch = vl::testing::run_shell(vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/vlwatch")
                                        + " watch " + vl::testing::shell_quoted(kPrinter));
    ASSERT_EQ(watch.status, 0) << watch.output;
    std::string key = std::string("software\\VALTO\\WCH3\\WCHData\\VLLTarget\\0\\Notify");
    HKEY notify = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &notify), ERROR_SUCCESS);
    const DWORD off = 0;
    ASSERT_EQ(RegSetValueExA(notify, "007", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off),
              ERROR_SUCCESS);
    RegCloseKey(notify);

    ASSERT_TRUE(start_monitor());
    // The tray item registers with the watcher and is quiet while the
    // printer is ready.
    ASSERT_TRUE(wait_until([&] { return read_file(tray_log).find("RegisterStatusNotifierItem") != std::string::npos; }))
        << read_file(path("monitor.out"));
    const std::string item = read_file(tray_log).substr(read_file(tray_log).find("\"org.kde.") + 1);
    const std::string item_name = item.substr(0, item.find('"'));
    auto tray_status = [&] { return peer_output("get " + item_name + " /StatusNotifierItem org.kde.StatusNotifierItem Status"); };
    EXPECT_TRUE(wait_until([&] { return tray_status() == "Passive\n"; })) << tray_status();
    let_polls_pass();
    EXPECT_TRUE(notifies(read_file(log)).empty()) << read_file(log);

    // A jam: exactly one notification with the window's text, however many
    // polls see it.
    set("paper-jam", "1");
    ASSERT_TRUE(wait_until([&] { return notifies(read_file(log)).size() == 1; })) << read_file(log);
    let_polls_pass();
    std::vector<Notify> shown = notifies(read_file(log));
    ASSERT_EQ(shown.size(), 1u) << read_file(log);
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_EQ(shown[0].summary, kPrinter);
    EXPECT_EQ(shown[0].body, window_text(4030));
    EXPECT_EQ(shown[0].urgency, 1);
    EXPECT_TRUE(wait_until([&] { return tray_status() == "Active\n"; })) << tray_status();

    // Paper out, while the jam clears: the same notification, replaced.
    set("paper-out", "1");
    set("paper-jam", "0");
    ASSERT_TRUE(wait_until([&] { return notifies(read_file(log)).size() == 2; })) << read_file(log);
    shown = notifies(read_file(log));
    EXPECT_EQ(shown[1].replaces, 1u) << "replaced in place (dbusmock's first id is 1)";
    EXPECT_EQ(shown[1].body, window_text(3010));
    // Waiting for paper (flag 2): urgent.
    set("wait-paper", "1");
    ASSERT_TRUE(wait_until([&] { return notifies(read_file(log)).size() == 3; })) << read_file(log);
    shown = notifies(read_file(log));
    EXPECT_EQ(shown[2].replaces, 1u);
    EXPECT_EQ(shown[2].urgency, 2);
    EXPECT_EQ(shown[2].icon, "printer-error");
    EXPECT_TRUE(wait_until([&] { return tray_status() == "NeedsAttention\n"; })) << tray_status();

    // Recovered: closed, and nothing more while it stays ready, nor for a
    // state whose notify flag is 0.
    set("wait-paper", "0");
    set("paper-out", "0");
    ASSERT_TRUE(wait_until([&] { return closes(read_file(log)).size() == 1; })) << read_file(log);
    EXPECT_EQ(closes(read_file(log))[0], 1u);
    EXPECT_TRUE(wait_until([&] { return tray_status() == "Passive\n"; })) << tray_status();
    set("toner-low", "1");
    let_polls_pass();
    set("toner-low", "0");
    let_polls_pass();
    EXPECT_EQ(notifies(read_file(log)).size(), 3u) << read_file(log);
    EXPECT_EQ(closes(read_file(log)).size(), 1u) << read_file(log);

    // Details opens the printer's full window (it attaches to the table).
    set("paper-jam", "1");
    ASSERT_TRUE(wait_until([&] { return notifies(read_file(log)).size() == 4; })) << read_file(log);
    EXPECT_EQ(notifies(read_file(log))[3].replaces, 0u) << "a new notification after the close";
    EXPECT_EQ(window_slot(), 0);
    ASSERT_TRUE(peer("emit-action 2 details"));
    EXPECT_TRUE(wait_until([&] { return window_slot() != 0; })) << read_file(path("monitor.out"));

    // The service goes away and another comes: the jam is shown there.
    m_service.stop();
    const std::string log2 = path("notify2.log");
    ASSERT_TRUE(start_service(log2));
    EXPECT_TRUE(wait_until([&] { return notifies(read_file(log2)).size() == 1; })) << read_file(log2);
    if (!notifies(read_file(log2)).empty()) {
        EXPECT_EQ(notifies(read_file(log2))[0].body, window_text(4030));
    }

    // SIGTERM: the window closes, the alert goes, the monitor ends with 0.
    EXPECT_EQ(m_monitor.stop(), 0) << read_file(path("monitor.out"));
    EXPECT_NE(read_file(path("monitor.out")).find("monitor: stopped"), std::string::npos);
    EXPECT_EQ(closes(read_file(log2)).size(), 1u) << read_file(log2);
    EXPECT_FALSE(std::filesystem::exists(path("run/monitor.sock")));
}

// The monitor calls the module only when the printer's answer changed, or
// after 30 s: a person's changed choice is followed within that, and a
// printer that goes away alerts as the module's flags say for a failed query.
TEST_F(MonitorTest, AChangedChoiceIsFollowedAndAPrinterThatGoesAwayAlerts)
{
    const std::string log = path("notify.log");
    ASSERT_TRUE(start_service(log));
    auto watch = vl::testing::run_shell(vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/vlwatch")
                                        + " watch " + vl::testing::shell_quoted(kPrinter));
    ASSERT_EQ(watch.status, 0) << watch.output;
    HKEY notify = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\0\\Notify", 0,
                            KEY_ALL_ACCESS, &notify),
              ERROR_SUCCESS);
    auto choose_toner_low = [&](DWORD flag) {
        return RegSetValueExA(notify, "007", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), sizeof flag);
    };
    ASSERT_EQ(choose_toner_low(0), ERROR_SUCCESS);
    set("toner-low", "1");
    ASSERT_TRUE(start_monitor());
    let_polls_pass();
    EXPECT_TRUE(notifies(read_file(log)).empty()) << read_file(log);

    // The printer's answer stays the same; the person now wants to be told.
    ASSERT_EQ(choose_toner_low(1), ERROR_SUCCESS);
    RegCloseKey(notify);
    const auto chosen = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return notifies(read_file(log)).size() == 1; }, 30s + kPatience)) << read_file(log);
    EXPECT_EQ(notifies(read_file(log))[0].body, window_text(2010));
    std::printf("the changed choice was followed after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - chosen).count());

    // Switched off: the failed query's item (11) alerts while the printer has
    // its key, with the window's text for no status, in place of the other.
    const uint16_t status_port = m_printer.ports().status_port;
    m_printer.kill_now();
    ASSERT_TRUE(wait_until([&] { return notifies(read_file(log)).size() == 2; })) << read_file(log);
    std::vector<Notify> shown = notifies(read_file(log));
    EXPECT_EQ(shown[1].replaces, shown.size() > 1 ? 1u : 0u);
    EXPECT_EQ(shown[1].body, library_string(2002));
    // Back on the same port: the printer's own state again.
    ASSERT_TRUE(m_printer.start({ "--status-port", std::to_string(status_port) }));
    set("toner-low", "1");
    ASSERT_TRUE(wait_until([&] { return notifies(read_file(log)).size() == 3; })) << read_file(log);
    EXPECT_EQ(notifies(read_file(log))[2].body, window_text(2010));
    EXPECT_EQ(m_monitor.stop(), 0) << read_file(path("monitor.out"));
}

TEST_F(MonitorTest, StateOverThePrivateSocketAndOnce)
{
    set("paper-out", "1");
    auto once = vl::testing::run_shell(vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/vlwatch")
                                       + " monitor --once --json");
    ASSERT_EQ(once.status, 0) << once.output;
    EXPECT_NE(once.output.find("{\"name\":\"VALTO TN-500\",\"result\":1,\"status_code\":3010"), std::string::npos)
        << once.output;
    EXPECT_NE(once.output.find("\"toner_level\":80,\"cassettes\":[{\"level\":0,\"size\":13},{\"level\":60,\"size\":14}]"),
              std::string::npos)
        << once.output;

    // No notification service on this bus: the state is still there to ask.
    ASSERT_TRUE(start_monitor({ "--popup", "compact" }));
    const std::string socket = path("run/monitor.sock");
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(socket); })) << read_file(path("monitor.out"));
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto status = [] {
        return vl::testing::run_shell(vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/vlwatch")
                                      + " status --json");
    };
    EXPECT_TRUE(wait_until([&] { return status().output.find("\"status_code\":3010") != std::string::npos; }))
        << status().output;
    // A second monitor on the same root is refused.
    auto second = vl::testing::run_shell(vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/vlwatch")
                                         + " monitor");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("a monitor already runs"), std::string::npos) << second.output;
    EXPECT_EQ(m_monitor.stop(), 0);
    auto none = status();
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find("no monitor answers"), std::string::npos) << none.output;
}

TEST_F(MonitorTest, WithoutANotificationServiceTheCompactWindowOpensOnTheDisplay)
{
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "no libX11 for the i386 build";
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xwininfo"))
        GTEST_SKIP() << "Xvfb or xwininfo missing";
    pid_t server = -1;
    const std::string display = vl::testing::start_xvfb("/usr/bin/Xvfb", server);
    ASSERT_FALSE(display.empty());
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("VALTO_DISPLAY_BACKEND", "x11", 1);
    bool started = start_monitor();
    ::setenv("VALTO_DISPLAY_BACKEND", "headless", 1);
    auto on_screen = [&] {
        return vl::testing::run_shell("xwininfo -root -tree -display " + display).output.find(kPrinter)
            != std::string::npos;
    };
    if (started) {
        set("paper-jam", "1");
        EXPECT_TRUE(wait_until([&] { return window_slot() != 0 && on_screen(); })) << read_file(path("monitor.out"));
        // The compact window closes by itself once the printer is ready, and
        // no second one opened meanwhile.
        set("paper-jam", "0");
        EXPECT_TRUE(wait_until([&] { return !on_screen(); })) << read_file(path("monitor.out"));
        EXPECT_EQ(m_monitor.stop(), 0) << read_file(path("monitor.out"));
    }
    ::unsetenv("DISPLAY");
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    ASSERT_TRUE(started);
}

// The window of the tree named name (its id, 0 when there is none) and the
// names of its ancestors, as xwininfo tells them.
struct FoundWindow {
    unsigned long id = 0;
    unsigned width = 0, height = 0;
    std::vector<std::string> ancestors;
};

// The test's own hand on its private X server: where a window is, its
// pixels, the pointer and the button, through the window system's Xlib.
class XHand {
public:
    explicit XHand(const std::string& display)
    {
        m_x = vl::x11::load_xlib(nullptr);
        m_display = m_x ? m_x->XOpenDisplay(display.c_str()) : nullptr;
    }
    ~XHand()
    {
        if (m_display)
            m_x->XCloseDisplay(m_display);
    }
    bool usable() const { return m_display && m_x->XTestFakeButtonEvent && m_x->XTestFakeMotionEvent; }
    // The window's pixels, empty when it cannot be read.
    std::vector<uint32_t> pixels(const FoundWindow& window)
    {
        std::vector<uint32_t> out;
        if (!window.id)
            return out;
        auto* image
            = m_x->XGetImage(m_display, window.id, 0, 0, window.width, window.height, ~0UL, vl::x11::ZPixmap);
        if (!image)
            return out;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                uint32_t pixel = 0;
                std::memcpy(&pixel, image->data + y * image->bytes_per_line + x * 4, sizeof pixel);
                out.push_back(pixel & 0xFFFFFF);
            }
        }
        image->f.destroy_image(image);
        return out;
    }
    // The pointer to the middle of a window, and a click where it is.
    void point_at(const FoundWindow& window)
    {
        int x = 0, y = 0;
        unsigned long child = 0;
        m_x->XTranslateCoordinates(m_display, window.id, m_x->XRootWindow(m_display, 0), int(window.width / 2),
                                   int(window.height / 2), &x, &y, &child);
        m_x->XTestFakeMotionEvent(m_display, 0, x, y, 0);
        m_x->XSync(m_display, 0);
    }
    void point_away()
    {
        m_x->XTestFakeMotionEvent(m_display, 0, 1000, 700, 0);
        m_x->XSync(m_display, 0);
    }
    void click()
    {
        m_x->XTestFakeButtonEvent(m_display, 1, 1, 0);
        m_x->XTestFakeButtonEvent(m_display, 1, 0, 0);
        m_x->XSync(m_display, 0);
    }

private:
    const vl::x11::Xlib* m_x = nullptr;
    vl::x11::XDisplay* m_display = nullptr;
};

FoundWindow find_window(const std::string& display, const std::string& name)
{
    FoundWindow found;
    const std::string tree = vl::testing::run_shell("xwininfo -root -tree -display " + display).output;
    const std::regex line("^\\s*(0x[0-9a-f]+) \"" + name + "\".*  ([0-9]+)x([0-9]+)[+-]");
    std::istringstream in(tree);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line)) {
            found.id = std::stoul(m[1], nullptr, 16);
            found.width = unsigned(std::stoul(m[2]));
            found.height = unsigned(std::stoul(m[3]));
            break;
        }
    }
    for (unsigned long id = found.id; id != 0;) {
        const std::string info = vl::testing::run_shell("xwininfo -tree -id " + std::to_string(id) + " -display "
                                                        + display).output;
        std::smatch m;
        static const std::regex parent(R"re(Parent window id: (0x[0-9a-f]+) (\(the root window\)|"([^"]*)"|\(has no name\)))re");
        if (!std::regex_search(info, m, parent) || m[2] == "(the root window)")
            break;
        found.ancestors.push_back(m[3]);
        id = std::stoul(m[1], nullptr, 16);
    }
    return found;
}

// Where the desktop has an XEmbed system tray and no StatusNotifierWatcher,
// the icon docks in the tray (trayer, a real one) and shows what the item
// would: the worst state, each printer's state on hover, the full window on
// a click. A watcher on the bus takes the item instead, and nothing docks;
// a tray that goes and comes back gets the icon again.
TEST_F(MonitorTest, WithoutAWatcherTheIconDocksInAnXEmbedTray)
{
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "no libX11 for the i386 build";
    for (const char* tool : { "/usr/bin/Xvfb", "/usr/bin/xwininfo", "/usr/bin/trayer" }) {
        if (!std::filesystem::exists(tool))
            GTEST_SKIP() << tool << " missing";
    }
    pid_t server = -1;
    const std::string display = vl::testing::start_xvfb("/usr/bin/Xvfb", server);
    ASSERT_FALSE(display.empty());
    Child trayer;
    auto start_trayer = [&] {
        return trayer.start({ "/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                              "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false" },
                            path("trayer.out"))
            && wait_until([&] { return find_window(display, "panel").id != 0; });
    };
    auto icon = [&] { return find_window(display, "vlwatch"); };
    auto docked = [&] {
        const FoundWindow w = icon();
        return w.id != 0 && std::find(w.ancestors.begin(), w.ancestors.end(), "panel") != w.ancestors.end();
    };
    // Everything below runs with the server up; it is ended at the end.
    [&] {
        ::setenv("DISPLAY", display.c_str(), 1);
        ASSERT_TRUE(start_trayer()) << read_file(path("trayer.out"));
        const std::string log = path("notify.log"), tray_log = path("watcher.log");
        ASSERT_TRUE(start_service(log));
        ASSERT_TRUE(start_watcher(tray_log));
        ::setenv("VALTO_DISPLAY_BACKEND", "x11", 1);
        const bool started = start_monitor();
        ::setenv("VALTO_DISPLAY_BACKEND", "headless", 1);
        ASSERT_TRUE(started);

        // A watcher takes the item: nothing docks.
        ASSERT_TRUE(wait_until([&] { return read_file(tray_log).find("RegisterStatusNotifierItem") != std::string::npos; }))
            << read_file(path("monitor.out"));
        let_polls_pass();
        EXPECT_EQ(icon().id, 0u) << "docked beside a StatusNotifierWatcher";
        // Without one the icon docks in the tray.
        m_watcher.stop();
        ASSERT_TRUE(wait_until(docked)) << read_file(path("monitor.out"));

        // Its look follows the worst state and comes back with the printer.
        auto tree = [&] { return vl::testing::run_shell("xwininfo -root -tree -display " + display).output; };
        XHand hand(display);
        ASSERT_TRUE(hand.usable()) << "libXtst is needed to point and click";
        // Once the tray has mapped it, and it has drawn itself.
        ASSERT_TRUE(wait_until([&] { return !hand.pixels(icon()).empty(); })) << tree();
        let_polls_pass();
        const std::vector<uint32_t> quiet = hand.pixels(icon());
        set("paper-jam", "1");
        ASSERT_TRUE(wait_until([&] { return !notifies(read_file(log)).empty(); })) << read_file(log);
        std::vector<uint32_t> jammed;
        EXPECT_TRUE(wait_until([&] { return (jammed = hand.pixels(icon())) != quiet && !jammed.empty(); }));

        // Over it: a popup with each printer's state; away: gone.
        const std::string line = std::string(kPrinter) + ": " + window_text(4030);
        hand.point_at(icon());
        EXPECT_TRUE(wait_until([&] { return tree().find("\"" + line + "\"") != std::string::npos; })) << tree();
        hand.point_away();
        EXPECT_TRUE(wait_until([&] { return tree().find(line) == std::string::npos; })) << tree();

        // A click opens the printer's full window.
        EXPECT_EQ(window_slot(), 0);
        hand.point_at(icon());
        hand.click();
        EXPECT_TRUE(wait_until([&] { return window_slot() != 0; })) << read_file(path("monitor.out"));
        hand.point_away();

        set("paper-jam", "0");
        EXPECT_TRUE(wait_until([&] { return hand.pixels(icon()) == quiet; }));

        // The tray goes: the icon with it. Another comes: the icon docks there.
        trayer.stop(); // trayer ends by the signal itself, not by exiting
        EXPECT_TRUE(wait_until([&] { return icon().id == 0; })) << tree();
        ASSERT_TRUE(start_trayer()) << read_file(path("trayer.out"));
        EXPECT_TRUE(wait_until(docked)) << read_file(path("monitor.out"));

        EXPECT_EQ(m_monitor.stop(), 0) << read_file(path("monitor.out"));
    }();
    trayer.kill_now();
    ::unsetenv("DISPLAY");
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
}

TEST_F(MonitorTest, EachFailureSaysWhatWentWrongAndWritesNothing)
{
    // A printer that is configured but off: its status port refuses.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    ::close(probe);
    const std::string vlreg = vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/vlreg");
    ASSERT_EQ(vl::testing::run_shell(vlreg + " add 'HKLM\\software\\VALTO\\LKPrinter\\Printers\\Off' /v StatusPort /t REG_DWORD /d "
                                     + port + " /f")
                  .status,
              0);

    struct Case {
        const char* arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        { "poll NoSuchPrinter", 2,
          "there is no printer named \"NoSuchPrinter\": check the name, or add the printer with vlprinters add" },
        { "window NoSuchPrinter --count 2", 2, "there is no printer named \"NoSuchPrinter\"" },
        { "poll Off", 1, "the printer \"Off\" (127.0.0.1:" + port + ") does not answer: is it switched on and connected?" },
        { "window 'VALTO TN-500' --count 2 --snapshot /nonexistent/d", 2,
          "the snapshot folder /nonexistent/d does not exist: make it first (mkdir -p /nonexistent/d)" },
        { "poll 'VALTO TN-500' --model TN-500", 2, "--model applies to a network printer added with vlprinters add --uri" },
        { "poll 'VALTO TN-500' --resources NoSuch.DLL", 2, "the resource library NoSuch.DLL cannot be loaded: check the name" },
        { "unwatch NoSuchPrinter", 2, "\"NoSuchPrinter\" is not watched: vlwatch status lists the watched printers" },
        { "status", 1, "no monitor answers for this machine root (start one with: vlwatch monitor)" },
    };
    auto framework_keys = [&] {
        return vl::testing::run_shell(vlreg + " query 'HKCU\\software\\VALTO\\WCH3' /s").output;
    };
    const std::string before = framework_keys();
    for (const Case& c : cases) {
        auto run = vl::testing::run_shell(vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/vlwatch") + " "
                                          + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
        EXPECT_NE(run.output.find("vlwatch: " + c.message), std::string::npos) << c.arguments << ": " << run.output;
        EXPECT_EQ(run.output.find("window closed"), std::string::npos) << c.arguments << ": no window opens";
        EXPECT_EQ(framework_keys(), before) << c.arguments << " wrote to the registry";
    }
}

} // namespace
