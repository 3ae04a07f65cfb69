// A small, bounded stand-in for libFuzzer's driver, so that every fuzz target
// runs briefly inside the test suite under the sanitizers: it feeds the seed
// files, then a fixed number of mutations of them (bit flips, byte changes,
// truncations, insertions, splices) from a fixed random seed.
//
// Usage: target [-runs=N] [-max_total_time=SECONDS] [-seed=S] [-artifact_prefix=P]
//               [SEED_FILE_OR_FOLDER ...]
// With -max_total_time it mutates until that time has passed, however many
// runs that takes. With -artifact_prefix, an input that ends the process (a
// sanitizer's report, a trap, an abort) is written to P followed by
// "crash-blind-SEED-RUN" before the process goes, as libFuzzer keeps its own.
//
// Built with VALTO_DRIVER_COUNTS_EDGES (the libFuzzer build, where every object
// carries libFuzzer's edge counters) it also prints how many edges the inputs
// reached, counted the way libFuzzer counts its "cov", so that this blind
// driver and libFuzzer can be compared over the same time.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present when a sanitizer's runtime is linked in: its reports end the
// process through the callback given here.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

void add_seed(std::vector<Bytes>& seeds, const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input being run, for the artifact written when it ends the process;
// the handlers below may only touch plain static storage.
const uint8_t* g_input = nullptr;
size_t g_input_size = 0;
unsigned g_seed = 0;
long g_run = -1; // -1 while the seed files run
char g_artifact_prefix[4096] = "";
volatile sig_atomic_t g_written = 0;

// Append text, or the decimal digits of value, to out and return the new end
// (no allocation: called from signal handlers).
char* put_text(char* out, const char* end, const char* text)
{
    while (*text && out < end)
        *out++ = *text++;
    return out;
}

char* put_number(char* out, const char* end, unsigned long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < int(sizeof digits));
    while (n > 0 && out < end)
        *out++ = digits[--n];
    return out;
}

void write_artifact()
{
    if (g_written || !g_artifact_prefix[0] || !g_input)
        return;
    g_written = 1;
    char path[sizeof g_artifact_prefix + 64] = {};
    const char* const last = path + sizeof path - 1; // the terminator's place
    char* at = put_text(path, last, g_artifact_prefix);
    at = put_text(at, last, "crash-blind-");
    at = put_number(at, last, g_seed);
    at = put_text(at, last, "-");
    at = g_run < 0 ? put_text(at, last, "seed") : put_number(at, last, (unsigned long)g_run);
    *at = 0;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    for (size_t done = 0; done < g_input_size;) {
        ssize_t n = ::write(fd, g_input + done, g_input_size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    const char note[] = "fuzz: the input that ended the run is kept in ";
    (void)!::write(2, note, sizeof note - 1);
    (void)!::write(2, path, size_t(at - path));
    (void)!::write(2, "\n", 1);
}

void on_fatal_signal(int signal_number)
{
    write_artifact();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Traps, aborts and arithmetic faults come as signals the sanitizers leave
// alone; memory faults and the sanitizers' own reports end through the
// death callback (without a sanitizer a memory fault keeps no artifact).
void keep_fatal_inputs()
{
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(write_artifact);
    for (int signal_number : { SIGILL, SIGABRT, SIGFPE })
        ::signal(signal_number, on_fatal_signal);
}

// Runs one input, remembered for the artifact while it runs.
void run_input(const Bytes& data)
{
    g_input = data.data();
    g_input_size = data.size();
    LLVMFuzzerTestOneInput(data.data(), data.size());
    g_input = nullptr;
}

Bytes mutate(const std::vector<Bytes>& seeds, std::mt19937& rng)
{
    Bytes data = seeds[rng() % seeds.size()];
    int steps = 1 + int(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 7) {
        case 0: // flip a bit
            if (!data.empty())
                data[rng() % data.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1: // set a byte to an interesting value
            if (!data.empty()) {
                static const uint8_t values[] = { 0, 1, 0x7F, 0x80, 0xFF, 0xFE, 0x10, 0x20 };
                data[rng() % data.size()] = values[rng() % sizeof values];
            }
            break;
        case 2: // truncate
            if (!data.empty())
                data.resize(rng() % data.size());
            break;
        case 3: // insert random bytes
        {
            size_t at = data.empty() ? 0 : rng() % (data.size() + 1);
            size_t n = 1 + rng() % 8;
            for (size_t i = 0; i < n; ++i)
                data.insert(data.begin() + long(at), uint8_t(rng()));
            break;
        }
        case 4: // splice with another seed
        {
            const Bytes& other = seeds[rng() % seeds.size()];
            if (!other.empty()) {
                size_t from = rng() % other.size();
                size_t at = data.empty() ? 0 : rng() % data.size();
                data.resize(at);
                data.insert(data.end(), other.begin() + long(from), other.end());
            }
            break;
        }
        case 5: // overwrite a little-endian 16- or 32-bit field with an extreme
            if (data.size() >= 4) {
                size_t at = rng() % (data.size() - 3);
                static const uint32_t values[] = { 0, 1, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 65535, 1000000 };
                uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
                std::memcpy(&data[at], &v, (rng() & 1) ? 2 : 4);
            }
            break;
        default: // random bytes
            for (auto& b : data)
                if (rng() % 16 == 0)
                    b = uint8_t(rng());
            break;
        }
    }
    return data;
}

#ifdef VALTO_DRIVER_COUNTS_EDGES
// The counter arrays of the instrumented modules, registered by each module's
// constructor, which may run before main: plain static storage only.
struct CounterRegion {
    uint8_t* start;
    uint8_t* stop;
};
constexpr size_t kMaxRegions = 512;
CounterRegion g_regions[kMaxRegions];
size_t g_region_count = 0;

// Which edges any input reached, region by region. The counters themselves
// wrap at 256, so after each input they are folded in here and cleared, as
// libFuzzer does after each of its runs.
std::vector<std::vector<bool>> g_reached;

void fold_edges()
{
    g_reached.resize(g_region_count);
    for (size_t r = 0; r < g_region_count; ++r) {
        const size_t size = size_t(g_regions[r].stop - g_regions[r].start);
        std::vector<bool>& reached = g_reached[r];
        reached.resize(size);
        for (size_t i = 0; i < size; ++i)
            if (g_regions[r].start[i]) {
                reached[i] = true;
                g_regions[r].start[i] = 0;
            }
    }
}

// Forgets what the modules' constructors and the uncounted first input
// reached: libFuzzer does not count that either.
void reset_edges()
{
    for (size_t r = 0; r < g_region_count; ++r)
        std::memset(g_regions[r].start, 0, size_t(g_regions[r].stop - g_regions[r].start));
}

size_t edges_reached()
{
    size_t edges = 0;
    for (const std::vector<bool>& reached : g_reached)
        for (bool edge : reached)
            edges += edge;
    return edges;
}
#endif

} // namespace

#ifdef VALTO_DRIVER_COUNTS_EDGES
extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop)
{
    if (start < stop && g_region_count < kMaxRegions)
        g_regions[g_region_count++] = { start, stop };
}
#endif

int main(int argc, char** argv)
{
    long runs = 10000;
    long seconds = 0;
    unsigned seed = 12345;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "-help=1") {
            std::printf("usage: %s [-runs=N] [-max_total_time=SECONDS] [-seed=N] [-artifact_prefix=PATH] "
                        "[SEED_FILE_OR_FOLDER...]\n"
                        "  Runs the fuzz target on the seeds and N mutations of them (default 10000).\n",
                argv[0]);
            return 0;
        }
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::atol(arg.c_str() + 6);
        } else if (arg.rfind("-max_total_time=", 0) == 0) {
            seconds = std::atol(arg.c_str() + 16);
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = unsigned(std::strtoul(arg.c_str() + 6, nullptr, 10));
        } else if (arg.rfind("-artifact_prefix=", 0) == 0) {
            std::snprintf(g_artifact_prefix, sizeof g_artifact_prefix, "%s", arg.c_str() + 17);
        } else if (arg.rfind("-", 0) == 0) {
            continue; // libFuzzer flags this driver does not know
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    add_seed(seeds, entry.path());
        } else if (std::filesystem::exists(arg)) {
            add_seed(seeds, arg);
        }
    }
    if (seeds.empty())
        seeds.push_back(Bytes());
    g_seed = seed;
    keep_fatal_inputs();
#ifdef VALTO_DRIVER_COUNTS_EDGES
    // As libFuzzer does, one empty input first, uncounted: a target's
    // one-time set-up (a machine root, a printer) is no edge of either side.
    const uint8_t nothing = 0;
    LLVMFuzzerTestOneInput(&nothing, 0);
    reset_edges();
#endif
    for (const Bytes& s : seeds) {
        run_input(s);
#ifdef VALTO_DRIVER_COUNTS_EDGES
        fold_edges();
#endif
    }
    std::mt19937 rng(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long done = 0;
    for (;; ++done) {
        if (seconds > 0) {
            if (done % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
                break;
        } else if (done >= runs) {
            break;
        }
        Bytes data = mutate(seeds, rng);
        g_run = done;
        run_input(data);
#ifdef VALTO_DRIVER_COUNTS_EDGES
        fold_edges();
#endif
    }
    std::printf("fuzz: %zu seeds, %ld mutations, no fault\n", seeds.size(), done);
#ifdef VALTO_DRIVER_COUNTS_EDGES
    std::printf("edges: %zu\n", edges_reached());
#endif
    std::fflush(stdout); // before a leak report at exit ends the process
    return 0;
}
