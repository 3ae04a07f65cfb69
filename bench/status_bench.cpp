// A full PrGetStatusB call on the decoded path (LKAPI load, probe, fetch,
// decode, registry store, classification, notification flags) with 1, 50 and
// 500 printer keys, beside its baseline: one dlopen/dlsym x11/dlclose cycle of
// the same LKAPI.DLL plus one raw SQLite write.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vl/core.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/test_root.h"

namespace {

typedef int32_t (*PrGetStatusBFn)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*, int32_t*, const char*,
                                  const char*, int32_t, const char*, int32_t*);

const char* const LkapiNames[11] = { "LKInitialize", "LKRelease", "LKGetDeviceID", "LKGetAvailableChannel",
                                     "LKOpenChannel", "LKCloseChannel", "LKSetOption", "LKReceiveCancel",
                                     "LKGetStatus", "LKReceive", "LKSend" };

// One machine root for the whole run; the double answers every status
// request with a 102-byte reply from its script file.
// The build folder: the benchmark runs from <build>/benchmarks, the modules
// are in <build>/bin and the LKAPI test double in <build>/testlib.
std::string build_folder()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path().string();
}

struct Machine {
    vl::testing::TempRoot root;
    std::string double_folder = build_folder() + "/testlib/lkapi-double";
    std::string lkapi = double_folder + "/LKAPI.DLL";
    int printers = 0;
    HMODULE module = nullptr;
    PrGetStatusBFn get_status = nullptr;

    Machine()
    {
        std::string script = root.path() + "/lkapi-script";
        std::ofstream out(script);
        out << "status ff";
        for (int i = 1; i < 102; ++i)
            out << (i == 17 ? " 54" : i == 18 ? " c0" : i == 11 ? " 01" : " 00");
        out << "\n";
        out.close();
        ::setenv("LKAPI_DOUBLE_SCRIPT", script.c_str(), 1);
        ::setenv("VALTO_PATH", (double_folder + ":" + build_folder() + "/bin").c_str(), 1);
        module = LoadLibraryA("VLSTAT01.DLL");
        if (module)
            get_status = reinterpret_cast<PrGetStatusBFn>(reinterpret_cast<void*>(GetProcAddress(module, "PrGetStatusB")));
    }

    // Adds printer keys up to n; the monitored printer is the last one in
    // enumeration order, so every lookup walks all of them.
    void grow_to(int n)
    {
        for (; printers < n; ++printers) {
            char path[128];
            std::snprintf(path, sizeof path, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\P%04d", printers);
            HKEY key;
            RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            std::string name = "Printer " + std::to_string(printers);
            RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), DWORD(name.size() + 1));
            RegCloseKey(key);
        }
    }
};

Machine& machine()
{
    static Machine* m = new Machine;
    return *m;
}

void BM_Baseline_DlopenCycleAndSqliteWrite(benchmark::State& state)
{
    Machine& m = machine();
    std::string db_path = m.root.path() + "/baseline.db";
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS v(k TEXT PRIMARY KEY, d BLOB)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO v(k, d) VALUES('Status', ?)", -1, &insert, nullptr);
    uint8_t reply[102] = { 0xFF };
    for (auto _ : state) {
        void* lib = dlopen(m.lkapi.c_str(), RTLD_NOW | RTLD_LOCAL);
        for (const char* name : LkapiNames)
            benchmark::DoNotOptimize(dlsym(lib, name));
        dlclose(lib);
        sqlite3_bind_blob(insert, 1, reply, sizeof reply, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
BENCHMARK(BM_Baseline_DlopenCycleAndSqliteWrite)->Unit(benchmark::kMicrosecond);

void BM_PrGetStatusB_Decoded(benchmark::State& state)
{
    Machine& m = machine();
    if (!m.get_status) {
        state.SkipWithError("VLSTAT01.DLL cannot be loaded");
        return;
    }
    int printers = int(state.range(0));
    m.grow_to(printers);
    std::string name = "Printer " + std::to_string(printers - 1);
    for (auto _ : state) {
        int32_t category = 0, code = 0, sound = 0, notify = 0, activity = 0;
        int32_t result = m.get_status(0, 0x10000006, 7, &category, &code, &sound, &notify, name.c_str(), "", 0,
                                      "TN-500", &activity);
        if (result != 1 || code != 4000) {
            state.SkipWithError("unexpected status");
            break;
        }
    }
    state.counters["printers"] = printers;
}
BENCHMARK(BM_PrGetStatusB_Decoded)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
