// The status sheet's page as the spooler keeps it: the raster page drawn and
// encoded as PNG (the baseline of the PDF), the raster page alone (the
// baseline of the recording), the same drawing with its metafile recorded,
// and the recorded metafile played to a vector PDF.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "../platform/print/PageRecorder.h"
#include "Repetitions.h"
#include "vl/core.h"
#include "vl/emf.h"
#include "vl/emf_pdf.h"

namespace {

// At 300 dpi, 2480 by 3507 pixels are 210 by 297 mm, an A4 sheet. The offset is 300 / 6 = 50
// pixels, a sixth of an inch.
constexpr int kWidth = 2480, kHeight = 3507, kDpi = 300, kOffset = kDpi / 6;

// The sheet: its template, then one value per row in the sheet's font.
void draw_sheet(HDC dc, HENHMETAFILE form)
{
    RECT frame { 0, 0, kWidth, kHeight };
    PlayEnhMetaFile(dc, form, &frame);
    // The A function takes the face name as bytes in the font's code page, so the UTF-8 literal is
    // converted to code page 932 first.
    HFONT font = CreateFontA(38, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, vl::utf8_to_cp932("ＭＳ ゴシック").c_str());
    HGDIOBJ old = SelectObject(dc, font);
    const char* values[] = { "15 min", "A4", "85%", "60%", "12345 pages", "16MB", "USB", "Tray 1" };
    // Rows lie 65 pixels apart, so the eight values run from y = 489 to 489 + 7 * 65 = 944.
    int y = 489;
    for (const char* v : values) {
        TextOutA(dc, 1320, y, v, int(std::strlen(v)));
        y += 65;
    }
    TextOutA(dc, 100, 2858, "20001231", 8);
    // The old font goes back before the delete, since a font must not be deleted while it is
    // selected into a DC.
    SelectObject(dc, old);
    DeleteObject(font);
}

struct Page {
    vl::Surface surface { kWidth, kHeight };
    vl::DeviceInfo info;
    HDC dc;
    HENHMETAFILE form;
    std::shared_ptr<vl::PageRecorder> recorder = std::make_shared<vl::PageRecorder>(kWidth, kHeight, kDpi, kDpi);
    // The process id keeps runs at the same time apart, so that one run's destructor does not
    // remove another's files.
    std::string folder = std::filesystem::temp_directory_path() / ("pdf_bench." + std::to_string(::getpid()));

    Page()
    {
        info.kind = vl::DeviceInfo::Kind::Printer;
        info.dpi_x = info.dpi_y = kDpi;
        info.physical_width = kWidth;
        info.physical_height = kHeight;
        info.physical_offset_x = info.physical_offset_y = kOffset;
        // The drawable area is the page less the offset on each side: (50, 50) to (2430, 3457).
        dc = vl::create_dc_for_surface(
            surface, { kOffset, kOffset }, { kOffset, kOffset, kWidth - kOffset, kHeight - kOffset }, info);
        form = GetEnhMetaFileA((std::string(VALTO_BIN_DIR) + "/VLSHEET1.EMF").c_str());
        std::filesystem::create_directories(folder);
    }
    // The members outlive this body, so the DC is released while the surface it draws on still
    // exists.
    ~Page()
    {
        DeleteEnhMetaFile(form);
        vl::release_dc(dc);
        std::filesystem::remove_all(folder);
    }
    // Starts from a white page and an empty recording, so that each iteration does the same work.
    // Both steps fall inside the timing of the raster benchmarks.
    void draw(bool recording)
    {
        surface.fill(0x00FFFFFF);
        recorder->restart();
        vl::set_dc_recorder(dc, recording ? recorder : nullptr);
        draw_sheet(dc, form);
    }
};

Page& page()
{
    // A static object rather than a leaked one, so that its destructor removes the folder at exit.
    static Page p;
    return p;
}

void BM_RasterPageAndPng(benchmark::State& state)
{
    Page& p = page();
    if (!p.form) {
        state.SkipWithError("VLSHEET1.EMF is not built");
        return;
    }
    for (auto _ : state) {
        p.draw(false);
        benchmark::DoNotOptimize(vl::write_png(p.surface, p.folder + "/page.png"));
    }
}

void BM_RasterPage(benchmark::State& state)
{
    Page& p = page();
    for (auto _ : state)
        p.draw(false);
}

void BM_RasterPageRecorded(benchmark::State& state)
{
    Page& p = page();
    for (auto _ : state) {
        // finish() is timed as well, so the difference from BM_RasterPage is the whole cost of
        // recording.
        p.draw(true);
        benchmark::DoNotOptimize(p.recorder->finish());
    }
}

void BM_MetafileToPdf(benchmark::State& state)
{
    Page& p = page();
    // Drawn and recorded once before the loop, which leaves only the PDF writing in the timing.
    p.draw(true);
    std::vector<uint8_t> metafile = p.recorder->finish();
    std::string path = p.folder + "/page.pdf";
    for (auto _ : state) {
        if (!vl::write_metafile_pdf(metafile, p.surface, kDpi, kDpi, path)) {
            state.SkipWithError("the PDF was not written");
            break;
        }
    }
    state.counters["pdf_bytes"] = double(std::filesystem::file_size(path));
    state.counters["metafile_bytes"] = double(metafile.size());
}

} // namespace

BENCHMARK(BM_RasterPageAndPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterPageRecorded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetafileToPdf)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    initialize_with_repetitions(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
