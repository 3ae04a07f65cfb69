// One complete status sheet (template, twelve items, PNG and PDF written)
// beside its baseline: a blank page of the same size encoded to PNG.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "StatusSheet.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/print.h"
#include "vl/test_root.h"

namespace {

namespace fs = std::filesystem;

// Builds a status data file in memory, sets up a printer with its driver files and a template,
// then times StatusSheetApp as it turns that data into printed output. The other benchmark times
// only the PNG encoding of an empty surface, and both report milliseconds so the figures can be
// read side by side.
const char kPrinter[] = "VALTO TN-500";
const char kDataFile[] = "C:\\sheet\\status.dat";

// A zeroed 524-byte head holds the driver path at 0, the printer name at 260 and the item count at
// 520; the items follow. Ten number items and two texts give 524 + 80 + 21 + 17 = 642 bytes.
std::vector<uint8_t> data_file()
{
    std::vector<uint8_t> out(524, 0);
    const char driver[] = "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\VLSPDAT1.DAT";
    // The terminator is left out of the copy because the zeroed head already supplies it.
    std::memcpy(out.data(), driver, sizeof driver - 1);
    std::memcpy(out.data() + 260, kPrinter, sizeof kPrinter - 1);
    // Appends low byte first: 514 (0x202) becomes 02 02 00 00.
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t items[][2] = { { 0x200, 514 }, { 0x300, 14 }, { 0x400, 85 }, { 0x500, 60 }, { 0x600, 12345 },
        { 0x700, 12 }, { 0x700, 13 }, { 0x100, 259 }, { 0x800, 2049 }, { 0x900, 20001231 } };
    for (const auto& item : items) {
        word(item[0]);
        word(item[1]);
    }
    for (const char* text : { "VALTO TN-500", "Ver 1.00" }) {
        word(uint32_t(-1));
        // The length counts the terminator, so "Ver 1.00" is stored as 9.
        word(uint32_t(std::strlen(text) + 1));
        out.insert(out.end(), text, text + std::strlen(text) + 1);
    }
    // Must equal the items appended above, ten numbers plus two texts; change it together with
    // them.
    uint32_t count = 12;
    std::memcpy(out.data() + 520, &count, 4);
    return out;
}

void BM_BlankPagePng(benchmark::State& state)
{
    vl::testing::TempRoot root;
    vl::Surface page(2480, 3507);
    std::string path = root.path() + "/blank.png";
    for (auto _ : state)
        benchmark::DoNotOptimize(vl::write_png(page, path));
}

void BM_StatusSheet(benchmark::State& state)
{
    vl::testing::TempRoot root;
    std::string bin = std::getenv("VALTO_BIN") ? std::getenv("VALTO_BIN") : VALTO_BIN_DIR;
    // The template beside the running program, as VLSHEET1 finds it.
    char own[260] = {};
    DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    // Swaps the last three characters for EMF, so the program's name has to end in a three-letter
    // extension.
    std::string template_path = vl::host_path(std::string(own, length - 3) + "EMF");
    fs::copy_file(bin + "/VLSHEET1.EMF", template_path, fs::copy_options::overwrite_existing);

    std::string drivers = vl::host_path(vl::kDriverFolder);
    fs::create_directories(drivers);
    std::string dat = root.path() + "/VLSPDAT1.DAT";
    std::ofstream(dat) << "[User Mode Printer Driver Information]\nSplResourceModule=VLMODRES.DLL\n";
    vl::PrinterSetup setup;
    setup.name = kPrinter;
    setup.driver = kPrinter;
    setup.port = "NUL:";
    setup.data_file = dat;
    vl::add_printer(setup);
    fs::copy_file(bin + "/VLMODRES.DLL", drivers + "/VLMODRES.DLL", fs::copy_options::overwrite_existing);
    fs::create_directories(vl::host_path("C:\\sheet"));
    std::vector<uint8_t> bytes = data_file();
    for (auto _ : state) {
        state.PauseTiming();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // timing resumes.
        std::ofstream(vl::host_path(kDataFile), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        state.ResumeTiming();
        // Constructed and destroyed inside the timed part, so both count towards the figure.
        StatusSheetApp app;
        vl::afx::run_app(app, GetModuleHandleA(nullptr), kDataFile);
    }
    if (vl::printed_pages().empty())
        state.SkipWithError("no page printed");
    fs::remove(template_path);
}

BENCHMARK(BM_BlankPagePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusSheet)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
