// Status queries per second through LKAPI.DLL against a live vlprinter, beside
// the bare request/reply round trip on the same kind of loopback connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Wire.h"
#include "testing/SimulatorProcess.h"
#include "vl/test_root.h"

#ifndef LKAPI_PATH
#define LKAPI_PATH "LKAPI.DLL"
#endif

namespace {

using Init = int32_t (*)();
using Open = int32_t (*)(int32_t, const char*, uint32_t);
using Close = int32_t (*)(int32_t);
using GetStatus = int32_t (*)(int32_t, void*, int32_t*);

vlprinter::testing::SimulatorProcess* g_printer = nullptr;
double g_bare_ns = 0;

std::string lkapi_path()
{
    const char* bin = std::getenv("VALTO_BIN");
    return bin && *bin ? std::string(bin) + "/LKAPI.DLL" : std::string(LKAPI_PATH);
}

// The library as the status module binds it: loaded by path, calls looked up by name.
struct Binding {
    void* module = nullptr;
    Init initialize = nullptr;
    Init release = nullptr;
    Open open = nullptr;
    Close close = nullptr;
    GetStatus get_status = nullptr;

    bool load()
    {
        module = ::dlopen(lkapi_path().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return false;
        initialize = reinterpret_cast<Init>(::dlsym(module, "LKInitialize"));
        release = reinterpret_cast<Init>(::dlsym(module, "LKRelease"));
        open = reinterpret_cast<Open>(::dlsym(module, "LKOpenChannel"));
        close = reinterpret_cast<Close>(::dlsym(module, "LKCloseChannel"));
        get_status = reinterpret_cast<GetStatus>(::dlsym(module, "LKGetStatus"));
        return initialize && release && open && close && get_status && initialize() == 0;
    }
    void unload()
    {
        if (release)
            release();
        if (module)
            ::dlclose(module);
        module = nullptr;
    }
};

// The two-step fetch the status module makes for every query.
bool query(const Binding& lk, int32_t channel, uint8_t* reply)
{
    int32_t size = 0;
    if (lk.get_status(channel, nullptr, &size) != -4 || size != 102)
        return false;
    return lk.get_status(channel, reply, &size) == 102;
}

using Clock = std::chrono::steady_clock;

// Puts the bare round trip of this run beside the figure, and the ratio.
void report_against_bare(benchmark::State& state, Clock::time_point started)
{
    double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
    if (g_bare_ns > 0 && state.iterations() > 0) {
        state.counters["bare_ns"] = g_bare_ns;
        state.counters["x_bare"] = elapsed / double(state.iterations()) / g_bare_ns;
    }
}

// Baseline: one status request frame and its reply, read to the last byte.
void BM_BareRoundTrip(benchmark::State& state)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(g_printer->ports().status_port);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect to the simulator");
        ::close(fd);
        return;
    }
    const uint8_t request[] = { vlprinter::wire::op_status, 0, 0 };
    uint8_t reply[3 + 102];
    auto started = Clock::now();
    for (auto _ : state) {
        if (::send(fd, request, sizeof request, 0) != ssize_t(sizeof request)) {
            state.SkipWithError("send failed");
            break;
        }
        size_t got = 0;
        while (got < sizeof reply) {
            ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got != sizeof reply) {
            state.SkipWithError("short reply");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
    if (state.iterations() > 0)
        g_bare_ns = elapsed / double(state.iterations());
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

// LKGetStatus in two steps on a channel that stays open.
void BM_LKGetStatus(benchmark::State& state)
{
    Binding lk;
    if (!lk.load()) {
        state.SkipWithError("cannot load LKAPI.DLL");
        return;
    }
    int32_t channel = lk.open(1, g_printer->name().c_str(), 0x10000006);
    uint8_t reply[102];
    auto started = Clock::now();
    for (auto _ : state) {
        if (!query(lk, channel, reply)) {
            state.SkipWithError("status query failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    report_against_bare(state, started);
    lk.close(channel);
    lk.unload();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LKGetStatus)->UseRealTime();

// As the status module's status export does it: the library is loaded, bound,
// initialised and released around every query, while the framework (which
// owns the channel) keeps it loaded.
void BM_LKGetStatusWithLibraryLoad(benchmark::State& state)
{
    Binding framework;
    if (!framework.load()) {
        state.SkipWithError("cannot load LKAPI.DLL");
        return;
    }
    int32_t channel = framework.open(1, g_printer->name().c_str(), 0x10000006);
    uint8_t reply[102];
    auto started = Clock::now();
    for (auto _ : state) {
        Binding per_call;
        bool ok = per_call.load() && query(per_call, channel, reply);
        per_call.unload();
        if (!ok) {
            state.SkipWithError("status query failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    report_against_bare(state, started);
    framework.close(channel);
    framework.unload();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LKGetStatusWithLibraryLoad)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    vl::testing::TempRoot root;
    vlprinter::testing::SimulatorProcess printer("BenchPrinter");
    if (!printer.start()) {
        std::fprintf(stderr, "lkapi_bench: vlprinter did not start\n");
        return 1;
    }
    g_printer = &printer;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_printer = nullptr;
    printer.stop();
    return 0;
}
