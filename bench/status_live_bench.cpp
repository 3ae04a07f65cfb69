// Status queries per second through VLSTAT01.DLL's PrGetStatusB against a
// live vlprinter, beside the bare request/reply round trip on the same kind
// of loopback connection (TCP, no Nagle, a 3-byte request frame and its
// 105-byte reply frame, to the same simulator), alone and with one load of
// the communication library (which the module makes for every query), all in
// the same run. x_bare_load is the figure to hold within 1.5.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Goals.h"
#include "BinFolder.h"
#include "RegistrySetup.h"
#include "Repetitions.h"
#include "Wire.h"
#include "testing/SimulatorProcess.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/test_root.h"

namespace {

typedef int32_t (*PrSelectChanFn)(int32_t, const void*, int32_t, int32_t*, int32_t*, int32_t*);
typedef int32_t (*PrGetStatusBFn)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*, int32_t*, const char*,
                                  const char*, int32_t, const char*, int32_t*);
typedef int32_t (*LKInitializeFn)();
typedef int32_t (*LKGetAvailableChannelFn)(int32_t, const char*, void*, int32_t*);
typedef int32_t (*LKOpenChannelFn)(int32_t, const char*, int32_t);
typedef int32_t (*LKCloseChannelFn)(int32_t);

using Clock = std::chrono::steady_clock;

vlprinter::testing::SimulatorProcess* g_printer = nullptr;
double g_bare_ns = 0;
double g_bare_load_ns = 0;

template <typename Fn>
Fn bind(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A connected loopback socket to the simulator's status port, or -1.
int connect_status_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(g_printer->ports().status_port);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One status request frame and its reply, read to the last byte.
bool round_trip(int fd)
{
    const uint8_t request[] = { vlprinter::wire::op_status, 0, 0 };
    uint8_t reply[3 + 102];
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request))
        return false;
    size_t got = 0;
    while (got < sizeof reply) {
        ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    benchmark::DoNotOptimize(reply);
    return true;
}

double per_iteration_ns(benchmark::State& state, Clock::time_point started)
{
    double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
    return state.iterations() > 0 ? elapsed / double(state.iterations()) : 0;
}

// Baseline: the bare round trip.
void BM_BareRoundTrip(benchmark::State& state)
{
    int fd = connect_status_port();
    if (fd < 0) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    auto started = Clock::now();
    for (auto _ : state) {
        if (!round_trip(fd)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    g_bare_ns = per_iteration_ns(state, started);
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

// Baseline: the bare round trip plus one load and release of the
// communication library, which another user keeps loaded (as the framework
// does while the module loads it per call).
void BM_BareRoundTripPlusLibraryLoad(benchmark::State& state)
{
    HMODULE kept = LoadLibraryA("LKAPI.DLL");
    int fd = connect_status_port();
    if (!kept || fd < 0) {
        state.SkipWithError("cannot load LKAPI.DLL or connect to the simulator");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    auto started = Clock::now();
    for (auto _ : state) {
        HMODULE module = LoadLibraryA("LKAPI.DLL");
        benchmark::DoNotOptimize(GetProcAddress(module, "LKGetStatus"));
        bool ok = module && round_trip(fd);
        FreeLibrary(module);
        if (!ok) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    g_bare_load_ns = per_iteration_ns(state, started);
    ::close(fd);
    FreeLibrary(kept);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTripPlusLibraryLoad)->UseRealTime();

// PrGetStatusB on the status channel the framework opened, with the printer
// key and profile in place: decode, classify, flags, registry writes.
void BM_PrGetStatusB(benchmark::State& state)
{
    const char* name = g_printer->name().c_str();
    HMODULE lkapi = LoadLibraryA("LKAPI.DLL");
    HMODULE module = LoadLibraryA("VLSTAT01.DLL");
    auto initialize = bind<LKInitializeFn>(lkapi, "LKInitialize");
    auto release = bind<LKInitializeFn>(lkapi, "LKRelease");
    auto available = bind<LKGetAvailableChannelFn>(lkapi, "LKGetAvailableChannel");
    auto open = bind<LKOpenChannelFn>(lkapi, "LKOpenChannel");
    auto close = bind<LKCloseChannelFn>(lkapi, "LKCloseChannel");
    auto select = bind<PrSelectChanFn>(module, "PrSelectChan");
    auto get_status = bind<PrGetStatusBFn>(module, "PrGetStatusB");
    if (!initialize || !release || !available || !open || !close || !select || !get_status || initialize() != 0) {
        state.SkipWithError("cannot load LKAPI.DLL or VLSTAT01.DLL");
        return;
    }
    int32_t size = 16;
    std::vector<uint8_t> table(16);
    int32_t count = available(1, name, table.data(), &size);
    int32_t type = 0, reset_a = 0, reset_b = 0;
    int32_t channel = 0;
    if (count > 0 && select(0, table.data(), count, &type, &reset_a, &reset_b) == 0)
        channel = open(1, name, type);
    if (channel <= 0) {
        state.SkipWithError("no status channel");
    } else {
        auto started = Clock::now();
        for (auto _ : state) {
            int32_t category = 0, code = 0, sound = 0, notify = 0, activity = 0;
            int32_t result =
                get_status(0, type, channel, &category, &code, &sound, &notify, name, "", 0, "TN-500", &activity);
            if (result != 1 || code != 1000) {
                state.SkipWithError("status query failed");
                break;
            }
        }
        double ns = per_iteration_ns(state, started);
        if (g_bare_ns > 0 && g_bare_load_ns > 0 && ns > 0) {
            state.counters["bare_ns"] = g_bare_ns;
            state.counters["bare_load_ns"] = g_bare_load_ns;
            state.counters["x_bare"] = ns / g_bare_ns;
            state.counters["x_bare_load"] = ns / g_bare_load_ns;
        }
        close(channel);
    }
    release();
    FreeLibrary(module);
    FreeLibrary(lkapi);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrGetStatusB)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    vl::testing::TempRoot root;
    // The modules are loaded from the build's bin folder; vlprinter is
    // started from there too.
    use_bin_folder();
    vlprinter::testing::SimulatorProcess printer("BenchPrinter");
    if (!printer.start()) {
        std::fprintf(stderr, "status_live_bench: vlprinter did not start\n");
        return 1;
    }
    g_printer = &printer;
    const char* lk_key = "software\\VALTO\\LKPrinter\\Printers\\BenchPrinter";
    set_text(HKEY_LOCAL_MACHINE, lk_key, "Host", "127.0.0.1");
    set_dword(HKEY_LOCAL_MACHINE, lk_key, "StatusPort", printer.ports().status_port);
    set_text(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\1", "Name", "BenchPrinter");
    std::filesystem::create_directories(root.path() + "/drives/c/valto");
    std::ofstream(root.path() + "/drives/c/valto/TN500.INI") << "[TN-500]\r\nITEM001=1\r\nSoundNotifyEnable=1\r\n";
    const auto profile_written = Clock::now();
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", "TN-500", "C:\\valto\\TN500.INI");

    // A monitor polls a profile that was installed long before; the module
    // keeps a profile's text only once the file has been left alone for two
    // seconds, so the measured calls start after that.
    std::this_thread::sleep_until(profile_written + std::chrono::milliseconds(2100));
    initialize_with_repetitions(argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Judged on wall time: the round trip's cost is mostly the other
    // process's turn and the loopback, which processor time leaves out.
    const MedianReporter::Figure* ours = reporter.find("BM_PrGetStatusB/real_time");
    const MedianReporter::Figure* base = reporter.find("BM_BareRoundTripPlusLibraryLoad/real_time");
    std::printf("\nPrGetStatusB vs a bare round trip plus one library load, medians (wall time)\n");
    if (ours && base)
        print_goal("PrGetStatusB vs bare round trip + library load", ours->wall_ns / 1e3, base->wall_ns / 1e3, "us",
                   1.5, Better::Lower);
    else
        std::printf("goal | %-46s | not run | NOT MET\n", "PrGetStatusB vs bare round trip + library load");
    benchmark::Shutdown();
    g_printer = nullptr;
    printer.stop();
    return 0;
}
