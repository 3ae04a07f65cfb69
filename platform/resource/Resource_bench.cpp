// LoadStringA and FindResourceA on VLMODRES.DLL beside the work they cannot
// avoid: converting the same UTF-16 text to CP932, and copying the bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "vl/core.h"
#include "vl/module.h"
#include "vl/resource.h"

namespace {

// Times LoadStringA, and the find, load, lock and copy of one resource, each beside a baseline
// that does only the conversion or only the copy. model() loads the DLL on its first call and
// keeps the handle for later ones, so both lookup benchmarks use the same module.
HMODULE model()
{
    static HMODULE module = LoadLibraryA("VLMODRES.DLL");
    return module;
}

const std::u16string k_text = u"\uFF95\uFF70\uFF7B\uFF9E\uFF70\u5B9A\u7FA9\uFF7B\uFF72\uFF7D\uFF9E"; // string 10020

void BM_ConvertText_Baseline(benchmark::State& state)
{
    char buffer[256];
    for (auto _ : state) {
        std::string s = vl::utf16_to_cp932(k_text);
        // The terminator is copied too, since LoadStringA also writes one.
        std::memcpy(buffer, s.c_str(), s.size() + 1);
        // Makes the result count as used, so the compiler cannot drop the work being timed.
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ConvertText_Baseline);

void BM_LoadStringA(benchmark::State& state)
{
    // Fetched before the loop, so that loading the DLL is not timed.
    HMODULE m = model();
    char buffer[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadStringA(m, 10020, buffer, sizeof buffer));
}
BENCHMARK(BM_LoadStringA);

void BM_CopyPaperTable_Baseline(benchmark::State& state)
{
    static char source[822], target[822];
    for (auto _ : state) {
        std::memcpy(target, source, sizeof target);
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_CopyPaperTable_Baseline);

void BM_FindAndLockPaperTable(benchmark::State& state)
{
    HMODULE m = model();
    static char target[822];
    for (auto _ : state) {
        HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(1025), MAKEINTRESOURCEA(513));
        const void* data = LockResource(LoadResource(m, r));
        std::memcpy(target, data, SizeofResource(m, r));
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_FindAndLockPaperTable);

} // namespace

BENCHMARK_MAIN();
