// What our programs cost while nothing happens: an open status window
// (headless, and on a private Xvfb) watching an idle simulator, `vlwatch
// poll` between its polls, and `vlprinter` with no client, each watched for
// a fixed time. A wake-up is counted each time the process's main thread
// was switched in after a switch out: the voluntary and nonvoluntary context
// switches in /proc/PID/task/PID/status (a preemption by other load counts
// too, so the figure errs high). Processor time is the whole process's (all
// threads, user and system) from /proc/PID/task/*/schedstat. Each is printed beside the
// rate the program's timers ask for, measured in the same run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BinFolder.h"
#include "RegistrySetup.h"
#include "testing/SimulatorProcess.h"
#include "vl/registry.h"
#include "vl/test_root.h"
#include "vl/test_xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPrinter = "VALTO TN-500";
constexpr int kWarmUpMs = 3000;
constexpr int kWatchMs = 10000;

struct Sample {
    uint64_t switches { 0 }; // of the main thread
    uint64_t cpu_ns { 0 }; // of the process
    Clock::time_point at;
    bool ok { false };
};

uint64_t status_field(const std::string& text, const char* name)
{
    size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(name), nullptr, 10);
}

Sample sample(pid_t pid)
{
    Sample s;
    s.at = Clock::now();
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::stringstream text;
    text << status.rdbuf();
    const std::string fields = text.str();
    s.switches = status_field(fields, "\nvoluntary_ctxt_switches:") + status_field(fields, "\nnonvoluntary_ctxt_switches:");
    // Processor time in nanoseconds, summed over the threads: the first
    // field of each /proc/PID/task/TID/schedstat (clock ticks in
    // /proc/PID/stat would be too coarse for a tenth of a percent).
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t ns = 0;
        if (schedstat >> ns)
            s.cpu_ns += ns;
    }
    if (fields.empty())
        return s;
    s.ok = true;
    return s;
}

struct Figures {
    double wakeups_per_s { -1 };
    double cpu_percent { -1 };
};

// Watches pid for kWatchMs after a warm-up; negative figures when it ended.
Figures watch(pid_t pid, int warm_up_ms = kWarmUpMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(warm_up_ms));
    Sample a = sample(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
    Sample b = sample(pid);
    int status = 0;
    if (!a.ok || !b.ok || ::waitpid(pid, &status, WNOHANG) == pid)
        return {};
    const double seconds = std::chrono::duration<double>(b.at - a.at).count();
    return { double(b.switches - a.switches) / seconds,
             100.0 * double(b.cpu_ns - a.cpu_ns) / 1e9 / seconds };
}

// Starts a program with its output in `log` (shown when it ends too soon).
pid_t spawn(const std::vector<std::string>& words, const char* display, const std::string& log)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (display)
            ::setenv("DISPLAY", display, 1);
        else
            ::unsetenv("DISPLAY");
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& w : words)
            argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void end(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// One program watched: its figures beside what its timers ask for. Wake-ups
// may exceed the timers' rate by `notices` a second (what arrives for the
// program to handle: a poll's reply). The status window's figures are goals;
// the others are shown for information.
enum class Judged { Goal, Information };

bool report(const char* what, const Figures& f, double timers_per_s, double notices_per_s, Judged judged,
            const std::string& log = {})
{
    const char* tag = judged == Judged::Goal ? "goal" : "info";
    if (f.wakeups_per_s < 0) {
        std::printf("%s | %-46s | ended before it could be watched%s\n", tag, what,
                    judged == Judged::Goal ? " | NOT MET" : "");
        if (!log.empty()) {
            std::ifstream in(log);
            std::printf("its output:\n%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        }
        return false;
    }
    const double allowed = timers_per_s + notices_per_s;
    std::printf("%s: %.1f wake-ups/s of its main thread (its timers ask for %.1f/s, replies %.1f/s), %.3f%% CPU\n",
                what, f.wakeups_per_s, timers_per_s, notices_per_s, f.cpu_percent);
    const bool wake_met = f.wakeups_per_s <= allowed;
    const bool cpu_met = f.cpu_percent < 0.1;
    std::printf("%s | %-46s | %6.2f wake-ups/s | asked for %5.2f /s  | at most that | %s\n", tag, what,
                f.wakeups_per_s, allowed, judged == Judged::Goal ? (wake_met ? "met" : "NOT MET") : "-");
    std::printf("%s | %-46s | %6.3f %% CPU      | under 0.1 %%        |              | %s\n", tag, what,
                f.cpu_percent, judged == Judged::Goal ? (cpu_met ? "met" : "NOT MET") : "-");
    return wake_met && cpu_met;
}

} // namespace

int main()
{
    vl::testing::TempRoot root;
    const std::string bin = use_bin_folder();

    // The machine as the demo sets it up: the registry, the driver and its
    // files, the install folder; then the simulator where the communication
    // library looks for it.
    const std::string out = root.path() + "/out";
    std::filesystem::create_directories(out);
    for (const char* step : { "10-machine", "20-driver", "25-install" }) {
        const std::string command = "cd '" VALTO_SOURCE_DIR "' && BIN='" + bin + "' OUT='" + out
            + "' bash demo/steps/" + step + ".sh > '" + out + "/setup.log' 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "idle_bench: the demo's step %s failed (see %s/setup.log)\n", step, out.c_str());
            return 1;
        }
    }
    vlprinter::testing::SimulatorProcess printer(kPrinter);
    if (!printer.start()) {
        std::fprintf(stderr, "idle_bench: vlprinter did not start\n");
        return 1;
    }
    const std::string lk_key = std::string("software\\VALTO\\LKPrinter\\Printers\\") + kPrinter;
    set_text(HKEY_LOCAL_MACHINE, lk_key.c_str(), "Host", "127.0.0.1");
    set_dword(HKEY_LOCAL_MACHINE, lk_key.c_str(), "StatusPort", uint32_t(printer.ports().status_port));
    set_dword(HKEY_LOCAL_MACHINE, lk_key.c_str(), "RawPort", uint32_t(printer.ports().raw_port));

    std::printf("idle programs, each watched for %d s after %d s (wake-ups: main thread's context switches)\n",
                kWatchMs / 1000, kWarmUpMs / 1000);
    report("vlprinter, no client", watch(printer.pid(), 500), 0, 0, Judged::Information);

    // The window's timers: the framework's poll (1000 ms), the warning's
    // blink and the animation (500 ms each).
    const double window_timers = 1.0 + 2.0 + 2.0;
    const std::vector<std::string> window = { bin + "/vlwatch", "window", kPrinter, "--interval", "1000" };
    const std::string log = root.path() + "/program.log";
    // The demo's machine has the module's trace on (a developer's switch,
    // read when the module loads): shown for information; an installation
    // leaves it off, which is the window a user has open.
    pid_t traced = spawn(window, nullptr, log);
    report("status window, headless, trace on", watch(traced), window_timers, 1.0, Judged::Information, log);
    end(traced);
    set_dword(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3", "log", 0);

    pid_t headless = spawn(window, nullptr, log);
    report("status window, headless", watch(headless), window_timers, 1.0, Judged::Goal, log);
    end(headless);

    pid_t xvfb = -1;
    const std::string display = vl::testing::start_xvfb("/usr/bin/Xvfb", xvfb);
    if (display.empty()) {
        std::printf("goal | %-46s | Xvfb did not start | NOT MET\n", "status window, X11");
    } else {
        pid_t on_x = spawn(window, display.c_str(), log);
        report("status window, X11", watch(on_x), window_timers, 1.0, Judged::Goal, log);
        end(on_x);
    }
    end(xvfb);

    pid_t poll =
        spawn({ bin + "/vlwatch", "poll", kPrinter, "--interval", "1000", "--count", "1000" }, nullptr, log);
    report("vlwatch poll, between polls", watch(poll), 1.0, 1.0, Judged::Information, log);
    end(poll);

    printer.stop();
    return 0;
}
