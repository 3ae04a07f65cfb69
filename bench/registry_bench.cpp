// Registry speed, each figure beside a raw SQLite baseline measured in the
// same run on the same registry.db:
//   DWORD read (open a five-level path, query, close)  vs one point query
//   102-byte binary write (WAL, synchronous=NORMAL)    vs one raw upsert
//   500 subkeys enumerated with a Name read from each  vs one join
// The "after ..." rows make each iteration find its cache dropped, as a write
// by another process does; they are shown for information.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vl/registry.h"
#include "vl/test_root.h"

namespace {

const char kDeepPath[] = "Software\\Valto\\WCH3\\WCHData\\Printer";
const char kBranch[] = "Software\\Valto\\WCH3\\WCHData\\VLLTarget";
constexpr int kPrinters = 500;

vl::testing::TempRoot* g_root;
sqlite3* g_raw;
int64_t g_deep_id;
int64_t g_branch_id;
uint64_t* g_generation;

void check(LONG rc, const char* what)
{
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s failed: %ld\n", what, long(rc));
        std::exit(1);
    }
}

int64_t key_id(const std::string& path)
{
    // Walk the key table as the registry lays it out (hive HKCU is row 2).
    int64_t id = 2;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (char& c : part)
            if (c >= 'a' && c <= 'z')
                c = char(c - 32);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(g_raw, "SELECT id FROM keys WHERE parent = ? AND fold = ?", -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_text(s, 2, part.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_ROW) {
            std::fprintf(stderr, "no key %s\n", path.c_str());
            std::exit(1);
        }
        id = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return id;
}

void setup()
{
    g_root = new vl::testing::TempRoot;
    HKEY key = nullptr;
    check(RegCreateKeyExA(HKEY_CURRENT_USER, kDeepPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "create");
    DWORD one = 1;
    check(RegSetValueExA(key, "ComStatus", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), "set");
    std::vector<BYTE> status(102, 0x5A);
    check(RegSetValueExA(key, "Status", 0, REG_BINARY, status.data(), DWORD(status.size())), "set");
    RegCloseKey(key);
    std::vector<vl::RegistryEdit> edits;
    for (int i = 0; i < kPrinters; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Printer%03d", i);
        vl::RegistryEdit edit;
        edit.kind = vl::RegistryEdit::Kind::SetValue;
        edit.root = HKEY_CURRENT_USER;
        edit.path = std::string(kBranch) + "\\" + name;
        edit.name = "Name";
        edit.type = REG_SZ;
        std::string value = std::string("LP ") + name;
        edit.data.assign(value.begin(), value.end() + 1);
        edits.push_back(edit);
        edit.name = "ComStatus";
        edit.type = REG_DWORD;
        edit.data = { 1, 0, 0, 0 };
        edits.push_back(edit);
    }
    check(vl::registry_apply(edits), "apply");

    std::string db = g_root->path() + "/registry.db";
    if (sqlite3_open(db.c_str(), &g_raw) != SQLITE_OK)
        std::exit(1);
    sqlite3_exec(g_raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    g_deep_id = key_id(kDeepPath);
    g_branch_id = key_id(kBranch);

    int fd = ::open((g_root->path() + "/run/registry.gen").c_str(), O_RDWR);
    void* map = fd >= 0 ? ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "registry.gen not mapped\n");
        std::exit(1);
    }
    ::close(fd);
    g_generation = static_cast<uint64_t*>(map);
}

// What another process's commit does to this process's cache: a value
// write drops the cached values, a key created or deleted the key paths too.
void value_written_elsewhere()
{
    __atomic_fetch_add(&g_generation[0], 1, __ATOMIC_ACQ_REL);
}

void key_made_elsewhere()
{
    __atomic_fetch_add(&g_generation[1], 1, __ATOMIC_ACQ_REL);
    __atomic_fetch_add(&g_generation[0], 1, __ATOMIC_ACQ_REL);
}

// ---- DWORD read ---------------------------------------------------------

void BM_DwordRead_RawPointQuery(benchmark::State& state)
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(g_raw, "SELECT data FROM vals WHERE key = ? AND fold = ?", -1, &s, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, g_deep_id);
        sqlite3_bind_text(s, 2, "COMSTATUS", -1, SQLITE_STATIC);
        DWORD value = 0;
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) == 4)
            std::memcpy(&value, sqlite3_column_blob(s, 0), 4);
        sqlite3_reset(s);
        benchmark::DoNotOptimize(value);
    }
    sqlite3_finalize(s);
}

void read_dword_through_registry()
{
    HKEY key = nullptr;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDeepPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, "ComStatus", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
    }
    benchmark::DoNotOptimize(value);
}

void BM_DwordRead_Registry(benchmark::State& state)
{
    for (auto _ : state)
        read_dword_through_registry();
}

void BM_DwordRead_AfterValueWrite(benchmark::State& state)
{
    for (auto _ : state) {
        value_written_elsewhere();
        read_dword_through_registry();
    }
}

void BM_DwordRead_AfterKeyChange(benchmark::State& state)
{
    for (auto _ : state) {
        key_made_elsewhere();
        read_dword_through_registry();
    }
}

// ---- 102-byte binary write ------------------------------------------------

void BM_BinaryWrite_RawUpsert(benchmark::State& state)
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(g_raw,
                       "INSERT INTO vals(key, name, fold, type, data) VALUES(?, 'Status', 'STATUS', 3, ?) "
                       "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
                       -1, &s, nullptr);
    std::vector<BYTE> status(102);
    int n = 0;
    for (auto _ : state) {
        status[0] = BYTE(++n);
        sqlite3_bind_int64(s, 1, g_deep_id);
        sqlite3_bind_blob(s, 2, status.data(), int(status.size()), SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE)
            state.SkipWithError("raw write failed");
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}

void BM_BinaryWrite_Registry(benchmark::State& state)
{
    HKEY key = nullptr;
    check(RegOpenKeyExA(HKEY_CURRENT_USER, kDeepPath, 0, KEY_ALL_ACCESS, &key), "open");
    std::vector<BYTE> status(102);
    int n = 0;
    for (auto _ : state) {
        status[0] = BYTE(++n);
        if (RegSetValueExA(key, "Status", 0, REG_BINARY, status.data(), DWORD(status.size())) != ERROR_SUCCESS)
            state.SkipWithError("registry write failed");
    }
    RegCloseKey(key);
}

// ---- enumerate 500 subkeys and read Name from each ------------------------

void BM_Enumerate500_RawJoin(benchmark::State& state)
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(g_raw,
                       "SELECT k.name, v.data FROM keys k JOIN vals v ON v.key = k.id "
                       "WHERE k.parent = ? AND v.fold = 'NAME' ORDER BY k.fold",
                       -1, &s, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, g_branch_id);
        int rows = 0;
        std::string last;
        while (sqlite3_step(s) == SQLITE_ROW) {
            last.assign(static_cast<const char*>(sqlite3_column_blob(s, 1)), size_t(sqlite3_column_bytes(s, 1)));
            ++rows;
        }
        sqlite3_reset(s);
        if (rows != kPrinters)
            state.SkipWithError("join returned the wrong count");
        benchmark::DoNotOptimize(last);
    }
    sqlite3_finalize(s);
}

void enumerate_through_registry(benchmark::State& state)
{
    HKEY branch = nullptr;
    check(RegOpenKeyExA(HKEY_CURRENT_USER, kBranch, 0, KEY_READ, &branch), "open");
    int found = 0;
    char sub[256], name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof sub;
        if (RegEnumKeyExA(branch, i, sub, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY printer = nullptr;
        if (RegOpenKeyExA(branch, sub, 0, KEY_READ, &printer) != ERROR_SUCCESS)
            continue;
        DWORD name_size = sizeof name;
        if (RegQueryValueExA(printer, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &name_size) ==
            ERROR_SUCCESS)
            ++found;
        RegCloseKey(printer);
    }
    RegCloseKey(branch);
    if (found != kPrinters)
        state.SkipWithError("enumeration found the wrong count");
}

void BM_Enumerate500_Registry(benchmark::State& state)
{
    for (auto _ : state)
        enumerate_through_registry(state);
}

void BM_Enumerate500_AfterValueWrite(benchmark::State& state)
{
    for (auto _ : state) {
        value_written_elsewhere();
        enumerate_through_registry(state);
    }
}

void BM_Enumerate500_AfterKeyChange(benchmark::State& state)
{
    for (auto _ : state) {
        key_made_elsewhere();
        enumerate_through_registry(state);
    }
}

// Prints the usual table, then each registry figure beside its baseline.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // The machine is shared: the best of the repetitions is the figure
        // least disturbed by other work, for both sides alike.
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            Figure& f = m_figures[run.run_name.function_name];
            double wall = run.GetAdjustedRealTime(), cpu = run.GetAdjustedCPUTime();
            if (f.wall == 0 || wall < f.wall)
                f.wall = wall;
            if (f.cpu == 0 || cpu < f.cpu)
                f.cpu = cpu;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        struct Pair {
            const char* what;
            const char* ours;
            const char* baseline;
            double limit;
        };
        const Pair pairs[] = {
            { "DWORD read, five-level path", "BM_DwordRead_Registry", "BM_DwordRead_RawPointQuery", 1.0 },
            { "  after a value write", "BM_DwordRead_AfterValueWrite", "BM_DwordRead_RawPointQuery", 0 },
            { "  after a key change", "BM_DwordRead_AfterKeyChange", "BM_DwordRead_RawPointQuery", 0 },
            { "102-byte binary write", "BM_BinaryWrite_Registry", "BM_BinaryWrite_RawUpsert", 1.5 },
            { "500 subkeys + Name each", "BM_Enumerate500_Registry", "BM_Enumerate500_RawJoin", 2.0 },
            { "  after a value write", "BM_Enumerate500_AfterValueWrite", "BM_Enumerate500_RawJoin", 0 },
            { "  after a key change", "BM_Enumerate500_AfterKeyChange", "BM_Enumerate500_RawJoin", 0 },
        };
        // Judged on processor time: with synchronous=NORMAL a write makes no
        // fsync, so its cost is processor time (user and system), while the
        // wall time on a shared machine mostly measures the other load.
        std::printf("\nregistry vs raw SQLite, best of the repetitions (cpu time; wall time in brackets)\n");
        std::printf("%-28s %22s %22s %7s %7s  %s\n", "", "registry", "baseline", "ratio", "(wall)", "target");
        for (const Pair& p : pairs) {
            auto ours = m_figures.find(p.ours), base = m_figures.find(p.baseline);
            if (ours == m_figures.end() || base == m_figures.end())
                continue;
            double ratio = ours->second.cpu / base->second.cpu;
            double wall_ratio = ours->second.wall / base->second.wall;
            char target[32] = "(information)";
            if (p.limit > 0)
                std::snprintf(target, sizeof target, "<= %.1fx %s", p.limit, ratio <= p.limit ? "met" : "MISSED");
            std::printf("%-28s %9.0f ns (%8.0f) %9.0f ns (%8.0f) %6.2fx (%5.2fx)  %s\n", p.what, ours->second.cpu,
                        ours->second.wall, base->second.cpu, base->second.wall, ratio, wall_ratio, target);
        }
    }

private:
    struct Figure {
        double cpu { 0 };
        double wall { 0 };
    };
    std::map<std::string, Figure> m_figures;
};

} // namespace

BENCHMARK(BM_DwordRead_RawPointQuery)->Repetitions(3);
BENCHMARK(BM_DwordRead_Registry)->Repetitions(3);
BENCHMARK(BM_DwordRead_AfterValueWrite)->Repetitions(3);
BENCHMARK(BM_DwordRead_AfterKeyChange)->Repetitions(3);
BENCHMARK(BM_BinaryWrite_RawUpsert)->Repetitions(3);
BENCHMARK(BM_BinaryWrite_Registry)->Repetitions(3);
BENCHMARK(BM_Enumerate500_RawJoin)->Repetitions(3);
BENCHMARK(BM_Enumerate500_Registry)->Repetitions(3);
BENCHMARK(BM_Enumerate500_AfterValueWrite)->Repetitions(3);
BENCHMARK(BM_Enumerate500_AfterKeyChange)->Repetitions(3);

int main(int argc, char** argv)
{
    // Repetitions interleaved at random, so that a change in the machine's
    // load during the run falls on registry and baseline alike.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    setup();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    sqlite3_close(g_raw);
    delete g_root;
    return 0;
}
