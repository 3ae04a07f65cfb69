// Tag store lookups and inserts beside a bare read(2) of the same file: a
// lookup reads at most the header and directory (none of it while the file
// is unchanged), so it should cost at most a small multiple of reading them;
// an insert rewrites the file, so its cost grows with the file's size and no
// faster.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Goals.h"
#include "Repetitions.h"
#include "TagFixture.h"
#include "TagStore.h"
#include "vl/test_root.h"

namespace {

struct Fixture {
    vl::testing::TempRoot root;
    std::string folder;
    TagStoreHandle handle {};
    std::vector<std::vector<uint8_t>> files; // by entry count

    Fixture()
    {
        folder = root.path() + "/tags";
        std::filesystem::create_directories(folder);
        handle = make_handle(folder, 1);
    }

    // A stamp file of n entries: 1..49 built in, the rest user entries.
    const std::vector<uint8_t>& file(int n)
    {
        if (files.size() <= size_t(n))
            files.resize(size_t(n) + 1);
        if (files[size_t(n)].empty()) {
            std::vector<FixtureEntry> entries;
            for (int i = 1; i <= n; ++i)
                entries.push_back({ uint16_t(i), uint8_t(i < 50 ? 1 : 0), "Stamp " + std::to_string(i),
                                    "S" + std::to_string(i), make_substance(uint16_t(i), 64, uint8_t(i)) });
            files[size_t(n)] = build_tag_file(entries, 1, 1);
        }
        return files[size_t(n)];
    }

    void install(int n)
    {
        const auto& bytes = file(n);
        std::ofstream(folder + "/STAMP.DAT", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ReadDirectory_Baseline(benchmark::State& state)
{
    fixture().install(200);
    std::string path = fixture().folder + "/STAMP.DAT";
    std::vector<char> buffer(8 + 200 * 528);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_ReadDirectory_Baseline);

void BM_VLTAGGetSubName(benchmark::State& state)
{
    fixture().install(200);
    // A file written a moment ago is read on every lookup (its time stamps
    // could hide a second change); tag files are written seldom, so the
    // figure is taken on one that has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    char name[260];
    for (auto _ : state)
        benchmark::DoNotOptimize(VLTAGGetSubName(&fixture().handle, 150, name, 1));
}
BENCHMARK(BM_VLTAGGetSubName);

void BM_ReadWholeFile_Baseline(benchmark::State& state)
{
    int n = int(state.range(0));
    fixture().install(n);
    std::string path = fixture().folder + "/STAMP.DAT";
    std::vector<char> buffer(fixture().file(n).size());
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        benchmark::DoNotOptimize(got);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ReadWholeFile_Baseline)->Arg(50)->Arg(100)->Arg(200)->Complexity(benchmark::oN);

void BM_VLTAGSubInsert(benchmark::State& state)
{
    int n = int(state.range(0));
    std::vector<uint8_t> data(64, 7);
    for (auto _ : state) {
        state.PauseTiming();
        fixture().install(n);
        state.ResumeTiming();
        benchmark::DoNotOptimize(VLTAGSubInsert(&fixture().handle, data.data(), "New stamp", 64, 1));
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_VLTAGSubInsert)->Arg(50)->Arg(100)->Arg(200)->Complexity(benchmark::oN);

} // namespace

int main(int argc, char** argv)
{
    initialize_with_repetitions(argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ntag lookups vs reading the file's header and directory bare, medians (processor time)\n");
    print_goal(reporter, "VLTAGGetSubName vs reading the directory bare", "BM_VLTAGGetSubName",
               "BM_ReadDirectory_Baseline", 3.0);
    benchmark::Shutdown();
    return 0;
}
