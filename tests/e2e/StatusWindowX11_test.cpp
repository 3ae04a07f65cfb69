// The whole system on a real X server: Xvfb on a free display, a fresh machine
// root laid out by the demo's own setup steps, vlprinter on loopback and the
// status window run by the framework stand-in (`vlwatch window --compact`) as
// a child process. Everything is checked from the outside, as a person at the
// display would see it: the window is found on the screen and looks like the
// headless rendering of the same state, a click on its details button grows
// it, a state set in the simulator shows on the display within two poll
// periods, and its OK button closes it and ends the process with status 0.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/SimulatorProcess.h"
#include "vl/gdi.h"
#include "vl/test_program.h"
#include "vl/test_root.h"
#include "vl/test_xvfb.h"
#include "x11/Xlib.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vl::x11::XDisplay;
using vl::x11::XImage;
using vl::x11::XWindow;
using vlprinter::testing::SimulatorProcess;

constexpr const char* PrinterName = "VALTO TN-500";

// The status window polls once per idle interval: ten ticks of one second
// (the language libraries give no interval of their own). A state set in the
// simulator must show within two of these.
constexpr auto PollPeriod = 10s;

// Positions in the status window's dialog template (outside/lang/dialogs.rc),
// in dialog units: left, top, width, height.
struct Units {
    int x, y, cx, cy;
};
constexpr Units AnimationUnits { 7, 7, 67, 54 };
constexpr Units OkUnits { 206, 66, 57, 14 };
constexpr Units DetailsUnits { 183, 84, 80, 14 };
constexpr Units TonerWarningUnits { 145, 129, 111, 8 };

// Dialog units to pixels of the whole window (frame and caption included):
// 6 x 13 base units, a 3-pixel dialog frame and a 19-pixel caption.
struct Box {
    int left, top, right, bottom;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    int cx() const { return (left + right) / 2; }
    int cy() const { return (top + bottom) / 2; }
};
Box window_box(Units u)
{
    const int left = 3 + u.x * 6 / 4, top = 3 + 19 + u.y * 13 / 8;
    return { left, top, left + u.cx * 6 / 4, top + u.cy * 13 / 8 };
}

std::string find_program(const char* name)
{
    for (const char* dir : { "/usr/bin", "/usr/local/bin", "/bin" }) {
        std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command line to its end: exit status and everything it wrote.
std::pair<int, std::string> run_shell(const std::string& command)
{
    vl::testing::ProgramRun run = vl::testing::run_shell(command);
    return { run.status, run.output };
}

// Waits (bounded) for a child to end; its exit status, or nothing.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds bound)
{
    const auto end = Clock::now() + bound;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end);
    return std::nullopt;
}

// SIGTERM, a bounded wait, then SIGKILL: for a child of this test only.
void end_child(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!wait_child(pid, 5s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// What the test needs of Xlib beyond the back end's table: the window tree,
// window names and attributes.
struct XWindowAttributes {
    int x, y, width, height, border_width, depth;
    void* visual;
    XWindow root;
    int c_class, bit_gravity, win_gravity, backing_store;
    unsigned long backing_planes, backing_pixel;
    int save_under;
    unsigned long colormap;
    int map_installed, map_state;
    long all_event_masks, your_event_mask, do_not_propagate_mask;
    int override_redirect;
    void* screen;
};
constexpr int IsViewable = 2;

struct XTree {
    int (*XQueryTree)(XDisplay*, XWindow, XWindow*, XWindow*, XWindow**, unsigned*) = nullptr;
    int (*XFetchName)(XDisplay*, XWindow, char**) = nullptr;
    int (*XGetWindowAttributes)(XDisplay*, XWindow, XWindowAttributes*) = nullptr;
    int (*XFree)(void*) = nullptr;

    bool load()
    {
        void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!lib)
            return false;
        XQueryTree = reinterpret_cast<decltype(XQueryTree)>(::dlsym(lib, "XQueryTree"));
        XFetchName = reinterpret_cast<decltype(XFetchName)>(::dlsym(lib, "XFetchName"));
        XGetWindowAttributes = reinterpret_cast<decltype(XGetWindowAttributes)>(::dlsym(lib, "XGetWindowAttributes"));
        XFree = reinterpret_cast<decltype(XFree)>(::dlsym(lib, "XFree"));
        return XQueryTree && XFetchName && XGetWindowAttributes && XFree;
    }
};

// Where a window is on the screen and how big, as the X server has it.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

class StatusWindowX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("VALTO_BIN"))
            ::setenv("VALTO_BIN", VALTO_BIN_DIR, 1);
        const std::string xvfb = find_program("Xvfb");
        if (xvfb.empty())
            GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        x = vl::x11::load_xlib(&error);
        if (!x)
            GTEST_SKIP() << "no usable libX11 for this build: " << error;
        if (!tree.load())
            GTEST_SKIP() << "libX11 lacks the window-tree functions";
        start_server(xvfb);
        ASSERT_NE(display, nullptr) << "Xvfb did not come up";
        root = x->XRootWindow(display, x->XDefaultScreen(display));

        machine.emplace();
        set_up_machine();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(printer.start()) << "vlprinter did not start";
        register_printer();
    }

    void TearDown() override
    {
        end_child(watch_pid);
        printer.stop();
        if (display)
            x->XCloseDisplay(display);
        end_child(server_pid);
        if (::testing::Test::HasFailure() && machine) {
            std::printf("vlwatch wrote:\n%s\n%s\n", read_file(root_path("watch.out")).c_str(),
                        read_file(root_path("watch.err")).c_str());
        }
    }

    void start_server(const std::string& xvfb)
    {
        display_name = vl::testing::start_xvfb(xvfb, server_pid);
        if (display_name.empty())
            return;
        display = x->XOpenDisplay(display_name.c_str());
    }

    std::string root_path(const std::string& relative) const { return machine->path() + "/" + relative; }

    // The registry, the driver's files and the install folder, laid out by
    // the demo's own steps.
    void set_up_machine()
    {
        const std::string out = root_path("out");
        std::filesystem::create_directories(out);
        for (const char* step : { "10-machine", "20-driver", "25-install" }) {
            auto [status, output] = run_shell("cd " + vl::testing::shell_quoted(VALTO_SOURCE_DIR) + " && BIN=" + vl::testing::shell_quoted(VALTO_BIN_DIR)
                                              + " OUT=" + vl::testing::shell_quoted(out) + " bash demo/steps/" + step + ".sh");
            ASSERT_EQ(status, 0) << step << ":\n" << output;
        }
    }

    std::pair<int, std::string> run_tool(const std::string& tool, const std::string& args)
    {
        return run_shell(vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/" + tool) + " " + args);
    }

    // The simulator's ports, where the communication library looks for them.
    void register_printer()
    {
        const std::string key = vl::testing::shell_quoted(std::string("HKLM\\software\\VALTO\\LKPrinter\\Printers\\") + PrinterName);
        const auto& ports = printer.ports();
        for (const std::string& value : { std::string("/v Host /t REG_SZ /d 127.0.0.1"),
                                          "/v StatusPort /t REG_DWORD /d " + std::to_string(ports.status_port),
                                          "/v RawPort /t REG_DWORD /d " + std::to_string(ports.raw_port) }) {
            auto [status, output] = run_tool("vlreg", "add " + key + " " + value + " /f");
            ASSERT_EQ(status, 0) << output;
        }
    }

    void set_state(const std::string& key, const std::string& value)
    {
        std::string output;
        ASSERT_EQ(vlprinter::testing::run_vlprinter({ "set", PrinterName, key, value }, &output), 0) << output;
    }

    // `vlwatch window PRINTER --compact --snapshot DIR` on the X display, in
    // English whatever the user's language (the checks read its texts).
    void start_window()
    {
        snapshot_dir = root_path("snapshots");
        std::filesystem::create_directories(snapshot_dir);
        std::vector<std::string> words;
        if (const char* emulator = std::getenv("VALTO_EMULATOR"); emulator && *emulator)
            words.push_back(emulator);
        for (const std::string& w : { std::string(VALTO_BIN_DIR) + "/vlwatch", std::string("window"),
                                      std::string(PrinterName), std::string("--compact"), std::string("--interval"),
                                      std::string("500"), std::string("--resources"), std::string("VLWCHENG.DLL"),
                                      std::string("--snapshot"), snapshot_dir })
            words.push_back(w);
        const std::string out = root_path("watch.out"), err = root_path("watch.err");
        watch_pid = ::fork();
        ASSERT_GE(watch_pid, 0);
        if (watch_pid == 0) {
            ::setenv("DISPLAY", display_name.c_str(), 1);
            ::setenv("VALTO_DISPLAY_BACKEND", "x11", 1);
            ::setenv("VALTO_COMPUTERNAME", "E2EPC", 1);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }

    // The top-level X window whose name holds the printer's name (0: none).
    XWindow find_window()
    {
        XWindow root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!tree.XQueryTree(display, root, &root_return, &parent, &children, &count))
            return 0;
        XWindow found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (tree.XFetchName(display, children[i], &name) && name) {
                if (std::string(name).find(PrinterName) != std::string::npos)
                    found = children[i];
                tree.XFree(name);
            }
        }
        if (children)
            tree.XFree(children);
        return found;
    }

    Placement placement(XWindow w)
    {
        XWindowAttributes a {};
        Placement p;
        if (!tree.XGetWindowAttributes(display, w, &a))
            return p;
        return { a.x, a.y, a.width, a.height, a.map_state == IsViewable };
    }

    // Polls cond every 50 ms until it holds or the bound has passed.
    static bool wait_for(std::chrono::milliseconds bound, const std::function<bool()>& cond)
    {
        const auto end = Clock::now() + bound;
        for (;;) {
            if (cond())
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    // What the display shows of a window: the screen's pixels at its place
    // (0x00RRGGBB), clipped to the screen.
    vl::Surface screenshot(const Placement& p)
    {
        vl::Surface shot(p.width, p.height, 0);
        const int left = std::max(p.x, 0), top = std::max(p.y, 0);
        const int right = std::min(p.x + p.width, 1024), bottom = std::min(p.y + p.height, 768);
        if (right <= left || bottom <= top)
            return shot;
        XImage* image = x->XGetImage(display, root, left, top, unsigned(right - left), unsigned(bottom - top), ~0UL,
                                     vl::x11::ZPixmap);
        if (!image)
            return shot;
        if (image->bits_per_pixel == 32) {
            for (int y = 0; y < image->height; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
                for (int i = 0; i < image->width; ++i)
                    shot.set_xrgb(left - p.x + i, top - p.y + y, row[i] & 0xFFFFFF);
            }
        }
        image->f.destroy_image(image);
        return shot;
    }

    // The share of pixels the screen and a headless rendering agree on,
    // leaving out what moves by itself: the animation and the blinking toner
    // warning.
    static double agreement(const vl::Surface& screen, const vl::Surface& rendered)
    {
        if (screen.width() != rendered.width() || screen.height() != rendered.height())
            return 0;
        const Box animation = window_box(AnimationUnits), warning = window_box(TonerWarningUnits);
        long same = 0, counted = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int i = 0; i < screen.width(); ++i) {
                if (animation.contains(i, y) || warning.contains(i, y))
                    continue;
                ++counted;
                same += screen.xrgb(i, y) == rendered.xrgb(i, y);
            }
        }
        return counted ? double(same) / double(counted) : 0;
    }

    // The snapshots vlwatch has written so far, and what their status text
    // says ("snapshot PATH: TEXT" lines).
    std::vector<std::pair<std::string, std::string>> snapshots()
    {
        std::vector<std::pair<std::string, std::string>> list;
        std::istringstream lines(read_file(root_path("watch.out")));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("snapshot ", 0) != 0)
                continue;
            const size_t colon = line.find(".png: ");
            if (colon != std::string::npos)
                list.emplace_back(line.substr(9, colon + 4 - 9), line.substr(colon + 6));
        }
        return list;
    }

    // Waits until the display shows the window as the newest snapshot whose
    // text holds `text` renders it; the agreement reached.
    double wait_until_shown(XWindow w, const std::string& text, std::chrono::milliseconds bound,
                            vl::Surface* shot_out = nullptr)
    {
        double best = 0;
        wait_for(bound, [&] {
            std::string path;
            for (const auto& [file, said] : snapshots()) {
                if (said.find(text) != std::string::npos)
                    path = file;
            }
            vl::Surface rendered;
            if (path.empty() || !vl::read_png(path, rendered))
                return false;
            vl::Surface shot = screenshot(placement(w));
            best = agreement(shot, rendered);
            if (shot_out)
                *shot_out = shot;
            return best >= 0.98;
        });
        return best;
    }

    // A left click through the X server (XTest when present, else sent
    // events to the window).
    void click(XWindow w, const Box& box)
    {
        const Placement p = placement(w);
        const int px = p.x + box.cx(), py = p.y + box.cy();
        if (x->XTestFakeMotionEvent && x->XTestFakeButtonEvent) {
            x->XTestFakeMotionEvent(display, -1, px, py, 0);
            x->XTestFakeButtonEvent(display, 1, 1, 0);
            x->XTestFakeButtonEvent(display, 1, 0, 0);
        } else {
            for (int type : { vl::x11::ButtonPress, vl::x11::ButtonRelease }) {
                vl::x11::XEvent e {};
                e.key.type = type;
                e.key.window = w;
                e.key.root = root;
                e.key.x = box.cx();
                e.key.y = box.cy();
                e.key.x_root = px;
                e.key.y_root = py;
                e.key.keycode = 1;
                e.key.same_screen = 1;
                x->XSendEvent(display, w, 0, vl::x11::ButtonPressMask | vl::x11::ButtonReleaseMask, &e);
            }
        }
        x->XFlush(display);
    }

    // Keeps what the display showed, for people, when VALTO_SNAPSHOT_DIR is set.
    static void keep(const vl::Surface& shot, const char* name)
    {
        if (const char* dir = std::getenv("VALTO_SNAPSHOT_DIR")) {
            EXPECT_TRUE(vl::write_png(shot, std::string(dir) + "/" + name + ".png"));
        }
    }

    const vl::x11::Xlib* x = nullptr;
    XTree tree;
    std::string display_name;
    pid_t server_pid = -1;
    XDisplay* display = nullptr;
    XWindow root = 0;
    std::optional<vl::testing::TempRoot> machine;
    SimulatorProcess printer { PrinterName };
    pid_t watch_pid = -1;
    std::string snapshot_dir;
};

TEST_F(StatusWindowX11, OpensExpandsFollowsThePrinterAndClosesWithOk)
{
    // A jammed printer: the compact popup opens and stays.
    set_state("paper-jam", "1");
    start_window();

    XWindow w = 0;
    ASSERT_TRUE(wait_for(30s, [&] {
        w = find_window();
        return w && placement(w).viewable;
    })) << "no window named after the printer on " << display_name;

    // The screen shows the window as the headless rendering of the same state.
    vl::Surface shot;
    double agreed = wait_until_shown(w, "jam", 15s, &shot);
    EXPECT_GE(agreed, 0.98) << "the display and the snapshot of the jam differ";
    keep(shot, "e2e_compact_jam");

    // The details button grows the window to its full form.
    const Placement compact = placement(w);
    click(w, window_box(DetailsUnits));
    EXPECT_TRUE(wait_for(10s, [&] { return placement(w).height > compact.height; }))
        << "height stayed " << placement(w).height;
    const Placement full = placement(w);
    EXPECT_EQ(full.width, compact.width);

    // A state set in the simulator shows on the display within two polls.
    const auto injected = Clock::now();
    set_state("paper-out", "1");
    set_state("paper-jam", "0");
    agreed = wait_until_shown(w, "empty", 2 * PollPeriod, &shot);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - injected);
    EXPECT_GE(agreed, 0.98) << "paper out did not show as rendered headless";
    EXPECT_LE(took, 2 * PollPeriod);
    EXPECT_EQ(shot.height(), full.height);
    keep(shot, "e2e_full_paper_out");

    // OK closes the window and ends the process with status 0.
    click(w, window_box(OkUnits));
    const std::optional<int> status = wait_child(watch_pid, 15s);
    ASSERT_TRUE(status.has_value()) << "vlwatch is still running after OK";
    watch_pid = -1;
    EXPECT_EQ(*status, 0);
    x->XSync(display, 0);
    EXPECT_EQ(find_window(), 0u) << "the window is still on the display";
    EXPECT_NE(read_file(root_path("watch.out")).find("window closed: 0"), std::string::npos);
}

} // namespace
