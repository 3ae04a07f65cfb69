// One `vlwatch monitor` watching 200 simulated printers on loopback at a 1 s
// interval, 20 of them stopped (SIGSTOP) so that every query of theirs runs
// into its time limit, with python-dbusmock's notification service on a
// private session bus recording every call. Once a second a live printer
// jams or is cleared; the time from that change to the Notify or
// CloseNotification in the service's log is each change's latency. Over the
// whole watch (MONITOR_BENCH_SECONDS, default 600) the monitor's processor
// time (all its threads, /proc/PID/task/*/schedstat) and its resident memory
// are sampled. Printed beside `vlwatch poll` of one printer (one query as a
// script makes it, a process of its own) measured in the same run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BinFolder.h"
#include "testing/SimulatorProcess.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using vlprinter::testing::SimulatorProcess;

int kPrinters = 200;
int kStopped = 20;
constexpr int kIntervalMs = 1000;
constexpr double kLatencyGoalMs = 2000;
constexpr double kCpuGoalPercent = 2.0;
// Memory counts as flat when the last minute's resident size is within this
// much of the first minute's (after the warm-up).
constexpr double kMemoryGrowthGoal = 0.05;

std::string name_of(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "B%03d", i);
    return name;
}

double wall_seconds() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

uint64_t cpu_ns(pid_t pid)
{
    uint64_t total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t ns = 0;
        if (schedstat >> ns)
            total += ns;
    }
    return total;
}

long rss_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void end(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The service's log: when each printer's notification came, and when each
// notification id was closed. dbusmock numbers new notifications 1, 2, ...
struct ServiceLog {
    std::map<std::string, std::vector<double>> shown; // printer -> Notify times
    std::map<std::string, std::vector<uint32_t>> ids; // printer -> ids of its new notifications
    std::map<uint32_t, std::vector<double>> closed; // id -> CloseNotification times
};

ServiceLog parse_log(const std::string& text)
{
    ServiceLog log;
    uint32_t next_id = 1;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        double at = std::strtod(line.c_str(), nullptr);
        size_t notify = line.find(" Notify \"vlwatch\" ");
        if (notify != std::string::npos) {
            const char* p = line.c_str() + notify + 18;
            uint32_t replaces = uint32_t(std::strtoul(p, nullptr, 10));
            // replaces, "icon", "summary"
            size_t q1 = line.find('"', notify + 18);
            size_t q2 = line.find('"', q1 + 1);
            size_t q3 = line.find('"', q2 + 1);
            size_t q4 = line.find('"', q3 + 1);
            std::string printer = line.substr(q3 + 1, q4 - q3 - 1);
            log.shown[printer].push_back(at);
            if (replaces == 0)
                log.ids[printer].push_back(next_id++);
            continue;
        }
        size_t close = line.find(" CloseNotification ");
        if (close != std::string::npos)
            log.closed[uint32_t(std::strtoul(line.c_str() + close + 19, nullptr, 10))].push_back(at);
    }
    return log;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t index = size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void goal_line(const char* what, double ours, const char* unit, double baseline, const char* baseline_what,
               const char* comparison, double limit, bool met)
{
    std::printf("goal | %-46s | %10.4g %-5s | baseline %10.4g %-5s (%s) | %s %g | %s\n", what, ours, unit, baseline,
                unit, baseline_what, comparison, limit, met ? "met" : "NOT MET");
    std::fflush(stdout);
}

} // namespace

int main()
{
    const std::string bin = use_bin_folder();
    int seconds = 600;
    if (const char* env = std::getenv("MONITOR_BENCH_SECONDS"))
        seconds = std::max(30, std::atoi(env));
    // A smaller run for trying things out; the goals are for 200.
    if (const char* env = std::getenv("MONITOR_BENCH_PRINTERS")) {
        kPrinters = std::max(20, std::atoi(env));
        kStopped = kPrinters / 10;
    }
    vl::testing::TempRoot root;
    const std::string out = root.path() + "/out";
    std::filesystem::create_directories(out);
    for (const char* step : { "10-machine", "20-driver", "25-install" }) {
        std::string command = "cd '" VALTO_SOURCE_DIR "' && BIN='" + bin + "' OUT='" + out + "' bash demo/steps/"
            + step + ".sh >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::printf("monitor_bench: the machine set-up step %s failed\n", step);
            return 1;
        }
    }
    // The demo's printer is not watched here: only the 200.
    std::system(("'" + bin + "/vlprinters' remove 'VALTO TN-500' >/dev/null 2>&1").c_str());

    std::vector<std::unique_ptr<SimulatorProcess>> printers;
    for (int i = 0; i < kPrinters; ++i) {
        printers.push_back(std::make_unique<SimulatorProcess>(name_of(i)));
        if (!printers.back()->start()) {
            std::printf("monitor_bench: simulator %s did not start\n", name_of(i).c_str());
            return 1;
        }
        // Watched as a person adds a printer of no spooler: its key with
        // the profile's defaults.
        if (std::system(("'" + bin + "/vlwatch' watch " + name_of(i) + " >/dev/null 2>&1").c_str()) != 0) {
            std::printf("monitor_bench: vlwatch watch %s failed\n", name_of(i).c_str());
            return 1;
        }
    }

    // The baseline: `vlwatch poll` of one printer, a process per query.
    std::vector<double> poll_ms;
    rusage before {}, after {};
    ::getrusage(RUSAGE_CHILDREN, &before);
    constexpr int kPolls = 20;
    for (int i = 0; i < kPolls; ++i) {
        auto start = Clock::now();
        std::system(("'" + bin + "/vlwatch' poll B000 --count 1 >/dev/null 2>&1").c_str());
        poll_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::getrusage(RUSAGE_CHILDREN, &after);
    auto seconds_of = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double poll_cpu_s = (seconds_of(after.ru_utime) - seconds_of(before.ru_utime) + seconds_of(after.ru_stime)
                               - seconds_of(before.ru_stime))
        / kPolls;
    const double baseline_ms = percentile(poll_ms, 0.5);
    // What scripting `vlwatch poll` of every printer at the same interval
    // would cost, in % of one core.
    const double baseline_cpu_percent = 100.0 * poll_cpu_s * kPrinters * 1000.0 / kIntervalMs;

    const std::string bus = root.path() + "/bus";
    std::string daemon_command = "dbus-daemon --session --address=unix:path=" + bus + " --fork --print-pid --nopidfile";
    FILE* daemon = ::popen(daemon_command.c_str(), "r");
    int bus_pid = 0;
    if (!daemon || std::fscanf(daemon, "%d", &bus_pid) != 1) {
        std::printf("monitor_bench: no private session bus\n");
        return 1;
    }
    ::pclose(daemon);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    const std::string log_path = root.path() + "/notify.log";
    pid_t service = vl::testing::spawn_logged({ "/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log_path },
                          root.path() + "/service.out");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pid_t monitor = vl::testing::spawn_logged({ bin + "/vlwatch", "monitor", "--interval", std::to_string(kIntervalMs), "--no-tray" },
                          root.path() + "/monitor.out");
    // Warm-up: every printer polled, the stopped ones stopped.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (int i = kPrinters - kStopped; i < kPrinters; ++i)
        ::kill(printers[size_t(i)]->pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(10));

    const uint64_t cpu_start = cpu_ns(monitor);
    const auto watch_start = Clock::now();
    std::vector<long> rss;
    struct Change {
        std::string printer;
        bool jam;
        double at;
    };
    std::vector<Change> changes;
    const int live = kPrinters - kStopped;
    std::vector<bool> jammed(size_t(live), false);
    auto change = [&](int i, bool jam) {
        SimulatorProcess& p = *printers[size_t(i)];
        double at = wall_seconds();
        if (p.control(std::string("set paper-jam ") + (jam ? "1" : "0")).find("ok") != std::string::npos) {
            jammed[size_t(i)] = jam;
            changes.push_back({ p.name(), jam, at });
        }
    };
    // Each second a live printer jams, and the one that jammed three
    // seconds before is cleared: every state lasts several polls.
    for (int tick = 0; std::chrono::duration<double>(Clock::now() - watch_start).count() < seconds; ++tick) {
        change(tick * 7 % live, true);
        if (tick >= 3)
            change((tick - 3) * 7 % live, false);
        if (tick % 10 == 0)
            rss.push_back(rss_kb(monitor));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (::waitpid(monitor, nullptr, WNOHANG) == monitor) {
            std::printf("monitor_bench: the monitor ended early:\n%s\n", read_file(root.path() + "/monitor.out").c_str());
            return 1;
        }
    }
    const double watched_s = std::chrono::duration<double>(Clock::now() - watch_start).count();
    const uint64_t cpu_end = cpu_ns(monitor);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the last changes' notifications

    // Each change's latency: the first Notify of its printer after a jam,
    // the first close of that printer's notification after a clearing.
    ServiceLog log = parse_log(read_file(log_path));
    std::vector<double> latencies;
    int missed = 0;
    std::map<std::string, size_t> nth_show;
    for (const Change& c : changes) {
        double seen = -1;
        if (c.jam) {
            for (double t : log.shown[c.printer]) {
                if (t >= c.at - 0.01) {
                    seen = t;
                    break;
                }
            }
            ++nth_show[c.printer];
        } else if (nth_show[c.printer] > 0 && nth_show[c.printer] <= log.ids[c.printer].size()) {
            for (double t : log.closed[log.ids[c.printer][nth_show[c.printer] - 1]]) {
                if (t >= c.at - 0.01) {
                    seen = t;
                    break;
                }
            }
        }
        if (seen < 0)
            ++missed;
        else
            latencies.push_back((seen - c.at) * 1000);
    }
    int stopped_alerts = 0;
    for (int i = kPrinters - kStopped; i < kPrinters; ++i)
        stopped_alerts += log.shown.count(name_of(i)) ? 1 : 0;

    const double cpu_percent = 100.0 * double(cpu_end - cpu_start) / 1e9 / watched_s;
    const size_t minute = std::max<size_t>(1, std::min<size_t>(rss.size() / 4, 12));
    double first = 0, last = 0;
    for (size_t i = 0; i < minute && i < rss.size(); ++i) {
        first += double(rss[i]) / double(minute);
        last += double(rss[rss.size() - 1 - i]) / double(minute);
    }
    std::printf("monitor_bench: %d printers (%d stopped), %zu changes over %.0f s, %d not seen, %d stopped printers "
                "alerted; resident memory %.0f kB at the start, %.0f kB at the end\n",
                kPrinters, kStopped, changes.size(), watched_s, missed, stopped_alerts, first, last);
    const double p95 = percentile(latencies, 0.95);
    goal_line("change to notification, 95th percentile", p95, "ms", baseline_ms, "vlwatch poll of one printer",
              "at most", kLatencyGoalMs, p95 >= 0 && p95 <= kLatencyGoalMs && missed == 0);
    goal_line("monitor processor time, % of one core", cpu_percent, "%", baseline_cpu_percent,
              "200 vlwatch poll a second", "at most", kCpuGoalPercent,
              cpu_percent <= kCpuGoalPercent);
    const double growth = first > 0 ? (last - first) / first : 1;
    goal_line("monitor memory growth, last vs first minute", growth * 100, "%", first, "kB at the start", "at most",
              kMemoryGrowthGoal * 100, growth <= kMemoryGrowthGoal);

    end(monitor);
    end(service);
    for (auto& p : printers) {
        ::kill(p->pid(), SIGCONT);
        p->stop();
    }
    ::kill(bus_pid, SIGTERM);
    return 0;
}
