// The output channel's throughput into a spooler that discards (a printer on
// the NUL: port), beside what the C library does with the same bytes in the
// same run: 64 MiB per iteration through VLOUTWriteChar, VLOUTWriteBYTE in
// 16-byte pieces and VLOUTPrintf("%d "); baselines fputc, fwrite of the same
// pieces, memcpy into a 4096-byte buffer with write(2) when full, and
// snprintf + fwrite. A table of the ratios follows the figures. Then
// VLOUTWriteChar is timed against the floor of any operation called once per
// byte in another module, a call there that does nothing, with the same empty
// call within this program beside them: all through one loop, in interleaved
// pieces, on the thread's processor clock, judged by their fastest pieces.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Goals.h"
#include "Repetitions.h"
#include "OutputChannel.h"
#include "vl/spool.h"
#include "vl/test_root.h"

extern "C" SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel);
extern "C" INT VlEnable(void** operations);
extern "C" INT vlbench_write_nothing(OutputChannel*, DWORD);

namespace {

constexpr size_t kBytes = size_t(64) << 20;
constexpr size_t kPiece = 16;

// Values for "%d ": up to five digits and a sign, the same in every run.
inline int value_at(size_t i)
{
    return int((i * 7919) & 0xFFFF) - 32768;
}

struct Machine {
    vl::testing::TempRoot root;
    HANDLE printer = nullptr;
    BYTE piece[kPiece];
    size_t printf_calls = 0; // calls of "%d " that make up about kBytes
    size_t printf_bytes = 0;

    Machine()
    {
        vl::add_printer({ "Bench", "VALTO TN-500", "NUL:" });
        OpenPrinterA(const_cast<char*>("Bench"), &printer, nullptr);
        for (size_t i = 0; i < kPiece; ++i)
            piece[i] = BYTE('a' + i);
        char text[16];
        while (printf_bytes < kBytes)
            printf_bytes += size_t(std::snprintf(text, sizeof text, "%d ", value_at(printf_calls++)));
    }
};

Machine& machine()
{
    static Machine* m = new Machine;
    return *m;
}

using StartFn = SHORT (*)(ChannelStartInfo*, OutputChannel**);

StartFn kernel_start()
{
    void* slots[VLOUT_SLOT_COUNT] = {};
    VlEnable(slots);
    return reinterpret_cast<StartFn>(slots[VLOUT_SLOT_START]);
}

OutputChannel* open_channel(StartFn start)
{
    ChannelStartInfo info {};
    info.hPrinter = machine().printer;
    OutputChannel* channel = nullptr;
    if (start(&info, &channel) != 1)
        std::abort();
    return channel;
}

void finish(benchmark::State& state, OutputChannel* channel, size_t bytes)
{
    if (channel->pfnEndPrinter(channel) != 1)
        state.SkipWithError("the channel failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// One call per byte through `write`. Every per-byte figure runs this one
// loop, so that the channel and the floor get the same code at the same
// address; the compiler must not learn which function it calls.
#if defined(__clang__)
#define ONE_COPY __attribute__((noinline))
#else
#define ONE_COPY __attribute__((noipa)) // not even a clone per constant argument
#endif
ONE_COPY void call_per_byte(PFN_VLOUTWriteChar write, OutputChannel* channel, size_t bytes)
{
    benchmark::DoNotOptimize(write);
    for (size_t i = 0; i < bytes; ++i)
        write(channel, DWORD(i));
}

void write_char(benchmark::State& state, StartFn start)
{
    OutputChannel* channel = open_channel(start);
    for (auto _ : state)
        call_per_byte(channel->pfnWriteChar, channel, kBytes);
    finish(state, channel, kBytes);
}

void write_byte_pieces(benchmark::State& state, StartFn start)
{
    OutputChannel* channel = open_channel(start);
    const PFN_VLOUTWriteBYTE write = channel->pfnWriteBYTE;
    const BYTE* piece = machine().piece;
    for (auto _ : state)
        for (size_t i = 0; i < kBytes; i += kPiece)
            write(channel, piece, kPiece);
    finish(state, channel, kBytes);
}

void printf_numbers(benchmark::State& state, StartFn start)
{
    OutputChannel* channel = open_channel(start);
    const PFN_VLOUTPrintf print = channel->pfnPrintf;
    const size_t calls = machine().printf_calls;
    for (auto _ : state)
        for (size_t i = 0; i < calls; ++i)
            print(channel, "%d ", value_at(i));
    finish(state, channel, machine().printf_bytes);
}

void BM_VLOUTUSR_WriteChar(benchmark::State& state)
{
    write_char(state, VLOUTStartPrinter);
}
void BM_VLOUTKRN_WriteChar(benchmark::State& state)
{
    write_char(state, kernel_start());
}
// An operation that does nothing within this program, shown beside the floor:
// where a call within a program is cheaper than one into another module, no
// channel can reach it.
__attribute__((noinline)) INT write_nothing(OutputChannel*, DWORD)
{
    return 1;
}

// The least a channel called once per byte can cost: the same loop calling,
// through the same kind of pointer, an operation in another module that does
// nothing. What a channel adds to it is its own work; what is left is the call.
void BM_Floor_EmptyCall(benchmark::State& state)
{
    OutputChannel* channel = open_channel(VLOUTStartPrinter);
    for (auto _ : state)
        call_per_byte(vlbench_write_nothing, channel, kBytes);
    finish(state, channel, kBytes);
}

double thread_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Per byte, the median piece and the fastest piece of each of the three:
// VLOUTWriteChar, the empty call in another module and the one here.
// Whatever else happens on the machine only adds time to a piece (in a
// virtual machine even to the thread's own clock, which counts what the host
// took away), so the fastest piece is what a call costs undisturbed: the
// figure judged.
struct AgainstFloor {
    enum { ours, floor, near, count };
    double median_ns[count];
    double fastest_ns[count];
    double median_ratio; // of ours to the floor, round by round
};

constexpr int kRounds = 42; // each of the six orders of the three seven times

// The three timed in rounds of one 4 MiB piece each, in an order that
// changes from round to round, so that a busy moment of the shared machine
// falls on all alike; the thread's processor time leaves out the time other
// programs had the processor.
AgainstFloor write_char_against_floor(StartFn start)
{
    constexpr size_t kPieceBytes = size_t(4) << 20;
    OutputChannel* channel = open_channel(start);
    const PFN_VLOUTWriteChar callees[AgainstFloor::count] = { channel->pfnWriteChar, vlbench_write_nothing,
                                                              write_nothing };
    for (PFN_VLOUTWriteChar call : callees) // warm: the buffer, the spooler, the branch predictors
        call_per_byte(call, channel, kPieceBytes);
    std::vector<double> seconds[AgainstFloor::count], ratios;
    int order[AgainstFloor::count] = { 0, 1, 2 };
    for (int round = 0; round < kRounds; ++round) {
        double took[AgainstFloor::count] = {};
        for (int which : order) {
            const double before = thread_seconds();
            call_per_byte(callees[which], channel, kPieceBytes);
            took[which] = thread_seconds() - before;
        }
        for (int i = 0; i < AgainstFloor::count; ++i)
            seconds[i].push_back(took[i]);
        ratios.push_back(took[AgainstFloor::ours] / took[AgainstFloor::floor]);
        std::next_permutation(order, order + AgainstFloor::count);
    }
    if (channel->pfnEndPrinter(channel) != 1)
        return {};
    const double per_byte = 1e9 / double(kPieceBytes);
    AgainstFloor f {};
    for (int i = 0; i < AgainstFloor::count; ++i) {
        f.median_ns[i] = median(seconds[i]) * per_byte;
        f.fastest_ns[i] = *std::min_element(seconds[i].begin(), seconds[i].end()) * per_byte;
    }
    f.median_ratio = median(ratios);
    return f;
}

void BM_Baseline_fputc(benchmark::State& state)
{
    FILE* out = std::fopen("/dev/null", "wb");
    for (auto _ : state)
        for (size_t i = 0; i < kBytes; ++i)
            std::fputc(int(i & 0xFF), out);
    std::fclose(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_VLOUTUSR_WriteBYTE16(benchmark::State& state)
{
    write_byte_pieces(state, VLOUTStartPrinter);
}
void BM_VLOUTKRN_WriteBYTE16(benchmark::State& state)
{
    write_byte_pieces(state, kernel_start());
}
void BM_Baseline_fwrite16(benchmark::State& state)
{
    FILE* out = std::fopen("/dev/null", "wb");
    const BYTE* piece = machine().piece;
    for (auto _ : state)
        for (size_t i = 0; i < kBytes; i += kPiece)
            std::fwrite(piece, 1, kPiece, out);
    std::fclose(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
void BM_Baseline_memcpy4096_write16(benchmark::State& state)
{
    const int fd = ::open("/dev/null", O_WRONLY);
    static BYTE buffer[4096];
    const BYTE* piece = machine().piece;
    size_t fill = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kBytes; i += kPiece) {
            if (fill + kPiece > sizeof buffer) {
                benchmark::DoNotOptimize(::write(fd, buffer, fill));
                fill = 0;
            }
            std::memcpy(buffer + fill, piece, kPiece);
            fill += kPiece;
        }
        benchmark::ClobberMemory();
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_VLOUTUSR_Printf_d(benchmark::State& state)
{
    printf_numbers(state, VLOUTStartPrinter);
}
void BM_VLOUTKRN_Printf_d(benchmark::State& state)
{
    printf_numbers(state, kernel_start());
}
void BM_Baseline_snprintf_fwrite(benchmark::State& state)
{
    FILE* out = std::fopen("/dev/null", "wb");
    const size_t calls = machine().printf_calls;
    char text[16];
    for (auto _ : state)
        for (size_t i = 0; i < calls; ++i)
            std::fwrite(text, 1, size_t(std::snprintf(text, sizeof text, "%d ", value_at(i))), out);
    std::fclose(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(machine().printf_bytes));
}

#define OUTPUT_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->MinTime(0.3)
OUTPUT_BENCH(BM_VLOUTUSR_WriteChar);
OUTPUT_BENCH(BM_VLOUTKRN_WriteChar);
OUTPUT_BENCH(BM_Floor_EmptyCall);
OUTPUT_BENCH(BM_Baseline_fputc);
OUTPUT_BENCH(BM_VLOUTUSR_WriteBYTE16);
OUTPUT_BENCH(BM_VLOUTKRN_WriteBYTE16);
OUTPUT_BENCH(BM_Baseline_fwrite16);
OUTPUT_BENCH(BM_Baseline_memcpy4096_write16);
OUTPUT_BENCH(BM_VLOUTUSR_Printf_d);
OUTPUT_BENCH(BM_VLOUTKRN_Printf_d);
OUTPUT_BENCH(BM_Baseline_snprintf_fwrite);

// Keeps each benchmark's bytes per second for the table of ratios: the
// median of its repetitions when there are several, else its one figure.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                rates[name] = it->second.value;
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                rates[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    initialize_with_repetitions(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char* ours;
        const char* baseline;
        double target;
    };
    const Pair pairs[] = {
        { "BM_VLOUTUSR_WriteChar", "BM_Baseline_fputc", 0.0 },
        { "BM_VLOUTKRN_WriteChar", "BM_Baseline_fputc", 0.0 },
        { "BM_Floor_EmptyCall", "BM_Baseline_fputc", 0.0 },
        { "BM_VLOUTUSR_WriteBYTE16", "BM_Baseline_fwrite16", 2.0 },
        { "BM_VLOUTKRN_WriteBYTE16", "BM_Baseline_fwrite16", 2.0 },
        { "BM_VLOUTUSR_WriteBYTE16", "BM_Baseline_memcpy4096_write16", 0.0 },
        { "BM_VLOUTUSR_Printf_d", "BM_Baseline_snprintf_fwrite", 3.0 },
        { "BM_VLOUTKRN_Printf_d", "BM_Baseline_snprintf_fwrite", 3.0 },
    };
    auto rate = [&](const char* name) {
        auto it = reporter.rates.find(std::string(name) + "/min_time:0.300");
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    std::printf("\n%-26s %-32s %10s %10s %7s %s\n", "channel", "baseline (same run)", "MiB/s", "base MiB/s",
                "ratio", "target");
    for (const Pair& p : pairs) {
        const double ours = rate(p.ours), base = rate(p.baseline);
        if (ours <= 0 || base <= 0)
            continue;
        const double ratio = ours / base;
        char target[32] = "(reference)";
        if (p.target > 0)
            std::snprintf(target, sizeof target, ">= %.0fx: %s", p.target, ratio >= p.target ? "met" : "NOT met");
        std::printf("%-26s %-32s %10.0f %10.0f %6.2fx %s\n", p.ours, p.baseline, ours / 1048576.0, base / 1048576.0,
                    ratio, target);
    }
    // The goals, as time per byte (lower is better) beside the baseline's.
    std::printf("\n");
    auto ns_per_byte = [&](const char* name) { return rate(name) > 0 ? 1e9 / rate(name) : 0.0; };
    print_goal("VLOUTPrintf(\"%d \"), user build, vs snprintf+fwrite", ns_per_byte("BM_VLOUTUSR_Printf_d"),
               ns_per_byte("BM_Baseline_snprintf_fwrite"), "ns/B", 1 / 3.0, Better::Lower);
    print_goal("VLOUTPrintf(\"%d \"), kernel build, vs snprintf+fwrite", ns_per_byte("BM_VLOUTKRN_Printf_d"),
               ns_per_byte("BM_Baseline_snprintf_fwrite"), "ns/B", 1 / 3.0, Better::Lower);
    const std::pair<const char*, StartFn> builds[] = {
        { "VLOUTWriteChar, user build, vs an empty call", VLOUTStartPrinter },
        { "VLOUTWriteChar, kernel build, vs an empty call", kernel_start() },
    };
    for (const auto& [what, start] : builds) {
        const AgainstFloor f = write_char_against_floor(start);
        std::printf("%s in another module: medians %.3f against %.3f ns/B (median of the %d round ratios %.3f), "
                    "fastest pieces %.3f against %.3f ns/B\n",
                    what, f.median_ns[AgainstFloor::ours], f.median_ns[AgainstFloor::floor], kRounds,
                    f.median_ratio, f.fastest_ns[AgainstFloor::ours], f.fastest_ns[AgainstFloor::floor]);
        print_goal(what, f.fastest_ns[AgainstFloor::ours], f.fastest_ns[AgainstFloor::floor], "ns/B", 1.1,
                   Better::Lower);
        print_information("the same vs an empty call within the benchmark", f.fastest_ns[AgainstFloor::ours],
                          f.fastest_ns[AgainstFloor::near], "ns/B");
    }
    benchmark::Shutdown();
    return 0;
}
