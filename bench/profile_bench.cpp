// Profile lookups beside the cost of reading the file once: a cached lookup
// should cost far less than the raw read that an uncached one would need.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vl/core.h"
#include "vl/profile.h"
#include "vl/test_root.h"

namespace {

// A model profile of a realistic size: 20 sections of 40 keys.
struct ProfileFixture {
    vl::testing::TempRoot root;
    std::string windows = "C:\\model.ini";
    std::string host;
    ProfileFixture()
    {
        host = vl::host_path(windows);
        std::ofstream out(host, std::ios::binary);
        for (int s = 0; s < 20; ++s) {
            out << "[Section" << s << "]\r\n";
            for (int k = 0; k < 40; ++k)
                out << "Key" << k << " = value of key " << k << " in section " << s << "\r\n";
        }
    }
};

ProfileFixture& fixture()
{
    // A static object, so that its machine root is removed at exit.
    static ProfileFixture f;
    return f;
}

void BM_RawFileRead_Baseline(benchmark::State& state)
{
    const std::string& host = fixture().host;
    char buffer[65536];
    for (auto _ : state) {
        int fd = ::open(host.c_str(), O_RDONLY);
        ssize_t total = 0, n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_RawFileRead_Baseline);

void BM_GetPrivateProfileString(benchmark::State& state)
{
    const char* file = fixture().windows.c_str();
    char value[128];
    int i = 0;
    for (auto _ : state) {
        char section[32], key[32];
        std::snprintf(section, sizeof section, "section%d", i % 20);
        std::snprintf(key, sizeof key, "KEY%d", (i * 7) % 40);
        ++i;
        benchmark::DoNotOptimize(GetPrivateProfileStringA(section, key, "", value, sizeof value, file));
    }
}
BENCHMARK(BM_GetPrivateProfileString);

void BM_GetPrivateProfileInt(benchmark::State& state)
{
    const char* file = fixture().windows.c_str();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPrivateProfileIntA("Section3", "Key39", -1, file));
}
BENCHMARK(BM_GetPrivateProfileInt);

void BM_GetPrivateProfileSection(benchmark::State& state)
{
    const char* file = fixture().windows.c_str();
    static char buffer[8192];
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPrivateProfileSectionA("Section19", buffer, sizeof buffer, file));
}
BENCHMARK(BM_GetPrivateProfileSection);

} // namespace

BENCHMARK_MAIN();
